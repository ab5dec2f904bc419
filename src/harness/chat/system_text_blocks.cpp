/*
 * Produces the separate text blocks that describe the local machine to the model: recalled
 * conversation lines, the shell environment, the workspace listing and the enabled skills. Each
 * block is built afresh from the store's records or files on every call, and caps on lines, depth
 * and text length keep the prompt small. Recall ranks the records with keywordsOf() and
 * rankedCandidates() before filtering them, while the workspace listing comes from the recursive
 * walkTree(). Apart from the environment block, a source with nothing to show gives an empty
 * string, which callers can test to leave out the heading.
 */
#include "harness/chat/system_text_blocks.h"

#include <qcoro/qcorofuture.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "harness/chat/skill_docs.h"
#include "harness/core/size_text.h"
#include "harness/store/harness_store.h"
#include "harness/store/newest_records.h"

namespace pavlune {

namespace {

constexpr int kMemoryCandidates = 120;
constexpr int kMemoryLines = 8;
constexpr int kMemoryTextLimit = 240;
constexpr int kTreeLines = 80;
constexpr int kTreeDepth = 2;
constexpr int kSkillLines = 20;
constexpr int kSkillDescriptionLimit = 200;

// Splits on white space and common Latin and Chinese punctuation, keeping distinct pieces of at
// least two UTF-16 code units. "Fix the bug, a bug" gives "fix", "the" and "bug": "a" is too short
// and the second "bug" a repeat. Chinese text without punctuation stays one long keyword.
QStringList keywordsOf(const QString& prompt) {
    static const QRegularExpression separators(QStringLiteral("[\\s,，。？?！!、]+"));
    QStringList keywords;
    for (const QString& piece : prompt.toLower().split(separators, Qt::SkipEmptyParts)) {
        if (piece.size() >= 2 && !keywords.contains(piece))
            keywords << piece;
    }
    return keywords;
}

struct Candidate {
    // Points into the caller's record vector, which must stay alive and unchanged while candidates
    // are in use.
    const Json* record;
    int score = 0;
};

// The newest records that are not messaging turns, the most keywords matched first, newer first
// among equals.
std::vector<Candidate> rankedCandidates(const std::vector<Json>& records, const QStringList& keywords) {
    std::vector<Candidate> candidates;
    // Walking backwards puts newer records first, as the vector holds the oldest first.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const Json& record = *it;
        if (textAt(record, "session_id") == QLatin1String(SystemTextBlocks::kMessagingSession))
            continue;
        const QString text = textAt(record, "text").toLower();
        // Counts how many keywords occur, not how often: a text with "bug" three times scores 1
        // for it. Matching is by substring, so "bug" also hits "debug".
        const int score = int(std::count_if(keywords.begin(), keywords.end(),
                                            [&](const QString& k) { return text.contains(k); }));
        candidates.push_back({&record, score});
    }
    // The sort must be stable, or records with equal scores would lose their newest-first order.
    // Without keywords all scores are 0 and the order is purely by age.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    return candidates;
}

// Lists a folder depth first into the shared `lines`, so the line cap holds for the whole tree and
// not per folder. The walk starts at depth 1 with a limit of 2: for a/b/c.txt it lists "a/" and
// "a/b/", but the call for b has depth 3 and returns at once.
void walkTree(const QString& folder, const QString& prefix, int depth, QStringList& lines) {
    if (depth > kTreeDepth || lines.size() >= kTreeLines)
        return;
    QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // A case-sensitive comparison by code units gives a fixed order, with "B" before "a".
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return QString::compare(a.fileName(), b.fileName(), Qt::CaseSensitive) < 0;
    });
    for (const QFileInfo& entry : entries) {
        if (lines.size() >= kTreeLines)
            return;
        const QString name = entry.fileName();
        if (name.startsWith('.'))
            continue;
        const QString relative = prefix.isEmpty() ? name : prefix + "/" + name;
        // Links are left out before the folder test, so the walk cannot follow one out of the
        // workspace or round in a loop.
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            lines << relative + "/";
            walkTree(entry.absoluteFilePath(), relative, depth + 1, lines);
        } else if (entry.isFile()) {
            const QString lower = name.toLower();
            if (lower.endsWith(QLatin1String(".db")) || lower.endsWith(QLatin1String(".sqlite")))
                continue;
            lines << relative + " (" + sizeText(entry.size()) + ")";
        }
    }
}

}  // namespace

QCoro::Task<QString> SystemTextBlocks::_persistentMemoryBlock(QString prompt, Json history,
                                                              MemoryScope scope) const {
    if (scope.fromMessaging)
        co_return QString();
    // Only the newest records are looked at, so the block costs the same however long the history,
    // and it does not wait for the whole history while the backend still reads it.
    const std::vector<Json> records =
        co_await newestRecords(_store, QStringLiteral("turns"), kMemoryCandidates);
    if (records.empty())
        co_return QString();

    // Texts the model already receives as this conversation's history, so that recall does not
    // repeat them.
    QSet<QString> known;
    if (history.is_array()) {
        for (const Json& message : history)
            known.insert(textAt(message, "content"));
    }
    const QStringList keywords = keywordsOf(prompt);

    const std::vector<Candidate> candidates = rankedCandidates(records, keywords);

    QStringList lines;
    // The cap counts accepted lines, so rejected candidates do not use up places and the loop
    // moves on to lower-ranked ones.
    for (const Candidate& c : candidates) {
        if (lines.size() >= kMemoryLines)
            break;
        const QString role = textAt(*c.record, "role");
        const QString text = textAt(*c.record, "text").trimmed();
        if (role != QLatin1String("user") && role != QLatin1String("assistant"))
            continue;
        // Overlong texts are dropped whole, not cut: 240 code units pass, 241 do not.
        if (text.isEmpty() || text == prompt || known.contains(text) || text.size() > kMemoryTextLimit)
            continue;
        lines << "- [" + role + "] " + text;
    }
    if (lines.isEmpty())
        co_return QString();
    co_return QStringLiteral("\n\n【长期记忆（本机真实对话记录，跨会话召回）】\n") + lines.join('\n') +
        QStringLiteral("\n以上是既往事实，回答时可直接引用；当前会话以本轮 messages 为准。");
}

QString SystemTextBlocks::_linuxCapabilityBlock(const QString& environment) {
    // Any environment text containing "SSH" gets the fixed remote wording; otherwise the text
    // itself is shown as the name of the local shell.
    const QString line = environment.contains(QLatin1String("SSH"))
                             ? QStringLiteral("远端沙箱（SSH）：命令在远端 Linux 真实执行")
                             : environment + QStringLiteral("（系统真实 shell）");
    return QStringLiteral("\n\n【你的 Linux 环境】") + line +
           QStringLiteral(
               "可以安装依赖、编译运行代码、读写文件、调用命令行工具。需要执行命令时，在回答中输出一个 "
               "pva-shell "
               "代码块，格式严格为：\n```pva-shell\n要执行的命令\n```\n系统会在沙箱里真实执行并把 "
               "stdout/stderr "
               "与退出码回传给你，你再据此继续推理并给出最终答案；不要声称无法执行、不要编造命令输出。只有确"
               "实需要执行"
               "时才输出该代码块，普通代码示例请用常规语言标记。只按真实探测结果描述机器（内核、uid、磁盘、已"
               "装工具），"
               "不要把同一台机器说成两套环境；若系统提示降级为内置解释器，可用命令范围会如实给出，不要假装完"
               "整 Linux。");
}

QString SystemTextBlocks::_workspaceTreeBlock() const {
    const QString workspace = _store.root() + "/sandbox";
    if (!QFileInfo(workspace).isDir())
        return {};
    QStringList lines;
    // The empty prefix makes the listed paths relative to the sandbox folder, so its absolute
    // location does not appear.
    walkTree(workspace, QString(), 1, lines);
    return lines.join('\n');
}

QCoro::Task<QString> SystemTextBlocks::_enabledSkillPool() const {
    const Json files = _store.scanFiles("skills", {".md", ".json"});
    const QSet<QString> disabled = co_await SkillDocs(_store)._skillDisabled();
    QString pool;
    int count = 0;
    for (const Json& file : files) {
        // Only skills that reach the pool are counted; disabled or unreadable files do not take
        // one of the 20 places.
        if (count >= kSkillLines)
            break;
        const QString name = textAt(file, "name");
        // The disabled set holds file names, so the check uses the file's name and not the display
        // name parsed below.
        if (name.isEmpty() || disabled.contains(name))
            continue;
        QFile f(_store.root() + "/skills/" + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const ParsedSkill skill = SkillDocs::_parseSkillDoc(name, QString::fromUtf8(f.readAll()));
        QString description = skill.description;
        // A description of 250 code units becomes its first 200 plus the ellipsis; one of exactly
        // 200 stays as it is.
        if (description.size() > kSkillDescriptionLimit)
            description = description.left(kSkillDescriptionLimit) + "…";
        pool += "- " + skill.name + QStringLiteral("：") +
                (description.isEmpty() ? QStringLiteral("（无描述）") : description) + "\n";
        ++count;
    }
    // Trailing white space goes, as the block is embedded between other texts.
    while (!pool.isEmpty() && pool.back().isSpace())
        pool.chop(1);
    co_return pool;
}

}  // namespace pavlune
