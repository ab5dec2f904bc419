/*
 * Turns the JSON of weight files, knowledge packs and benchmark replies into the texts to show,
 * and prepares typed names and part counts. No function keeps state between calls apart from the
 * constant question table, so the order of calls is free. For the benchmark, the table supplies
 * the question that judge marks, and scoreLine turns a number of hits into the score. Missing
 * statistics show as fixed words or zeros, or their line is left out, so a sparse reply still
 * gives a readable text.
 */
#include "ui/models/models_rules.h"

#include <cmath>
#include <cstring>

namespace pavlune::modelsRules {

namespace {

// Doubles, so that dividing a byte count by them keeps the fraction: 1610612736 / kGb is 1.5,
// shown as "1.50 GB".
constexpr double kKb = 1024.0;
constexpr double kMb = 1048576.0;
constexpr double kGb = 1073741824.0;

// A null value shows as 0; anything else goes to textOf without a check that it is a number.
QString numberAt(const Json& map, const char* key) {
    const Json value = valueAt(map, key);
    return value.is_null() ? QStringLiteral("0") : textOf(value);
}

}  // namespace

QString sizeText(qint64 bytes) {
    if (bytes <= 0)
        return QStringLiteral("大小未知");
    if (bytes >= static_cast<qint64>(kGb))
        return QString::number(bytes / kGb, 'f', 2) + QStringLiteral(" GB");
    return QString::number(bytes / kMb, 'f', 1) + QStringLiteral(" MB");
}

// Differs from sizeText only between 1 byte and 1 MiB: 1536 bytes give "1.5 KB" here but "0.0 MB"
// there.
QString sizeTextAuto(qint64 bytes) {
    if (bytes <= 0)
        return QStringLiteral("大小未知");
    if (bytes < static_cast<qint64>(kMb))
        return QString::number(bytes / kKb, 'f', 1) + QStringLiteral(" KB");
    return sizeText(bytes);
}

qint64 sizeOf(const Json& entry) {
    const Json size = valueAt(entry, "size");
    if (size.is_number_float()) {
        const double value = size.get<double>();
        // Casting a double outside the qint64 range is undefined behaviour, so NaN, infinities and
        // magnitudes from 9.0e18 up become 0, which the size texts show as unknown.
        return std::isfinite(value) && std::fabs(value) < 9.0e18 ? static_cast<qint64>(std::trunc(value)) : 0;
    }
    if (size.is_number_unsigned())
        return static_cast<qint64>(size.get<quint64>());
    return size.is_number_integer() ? size.get<qint64>() : 0;
}

bool isKnowledge(const Json& entry) {
    return textAt(entry, "kind") == QStringLiteral("knowledge");
}

// Takes off one extension at most, matching case: "a.gguf" gives "a", while "a.GGUF" stays whole.
QString renamePrefill(const QString& name) {
    for (const char* extension : {".gguf", ".json"})
        if (name.endsWith(QLatin1String(extension)))
            return name.chopped(static_cast<int>(std::strlen(extension)));
    return name;
}

QString renameTarget(const QString& typed, bool knowledge) {
    const QString extension = knowledge ? QStringLiteral(".json") : QStringLiteral(".gguf");
    // The lower-case copy serves the comparison only, so "Model.GGUF" is kept as typed. The other
    // kind's extension does not count: "a.json" for a weight file becomes "a.json.gguf".
    return typed.toLower().endsWith(extension) ? typed : typed + extension;
}

// Out-of-range counts are refused, not clamped: " 4 " gives 4, while "11", "3.5" and an empty text
// give nothing.
std::optional<int> splitCount(const QString& text) {
    bool ok = false;
    const int count = text.trimmed().toInt(&ok);
    if (!ok || count < 2 || count > 10)
        return std::nullopt;
    return count;
}

const QList<BenchQuestion>& benchQuestions() {
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. scoreLine has the number of questions written in as 5; change both together.
    static const QList<BenchQuestion> table{
        {"中国的首都是哪座城市？", {"北京"}},
        {"12 乘以 8 等于多少？请直接给出数字。", {"96"}},
        {"太阳系中距离太阳最近的行星是哪一颗？", {"水星"}},
        {"请用一句话说明“编程”是什么。", {"指令", "代码", "程序"}},
        {"“未雨绸缪”这个成语的意思是什么？", {"事先", "准备", "提前"}},
    };
    return table;
}

BenchRow judge(const BenchQuestion& question, const Json& reply, const std::optional<QString>& failure) {
    // The row starts out as failed, so the two failure paths below fill in the answer text only.
    BenchRow row{question.question, {}, QStringLiteral("✗ 失败"), false};
    if (failure) {
        row.answer = QStringLiteral("推理失败：") + *failure;
        return row;
    }
    const QString engine = textAt(reply, "engine");
    const QString answer = textAt(reply, "reply", textAt(reply, "text"));
    // Only an answer of the local model is judged: anything else would score a fallback's words.
    if (engine.startsWith(QStringLiteral("llama.cpp"))) {
        row.answer = answer;
        // One keyword anywhere in the answer is enough, compared as a case-sensitive substring.
        for (const QString& keyword : question.keywords)
            row.hit = row.hit || answer.contains(keyword);
        row.mark = row.hit ? QStringLiteral("✓ 命中") : QStringLiteral("✗ 未命中");
        return row;
    }
    // Shows just the first line of the other engine's text, or the engine's name when there is no
    // text.
    row.answer = QStringLiteral("推理失败：") + (answer.isEmpty() ? engine : answer.section(QLatin1Char('\n'), 0, 0));
    return row;
}

QString scoreLine(int hits) {
    // Each hit is worth 20 points: 3 hits give 60.
    const int score = static_cast<int>(std::lround(hits * 100.0 / 5));
    return QStringLiteral("得分：%1 / 5（%2 分）").arg(hits).arg(score);
}

QString harnessStats(const Json& data) {
    QStringList lines{QStringLiteral("版本：") + textAt(data, "version", QStringLiteral("未知")),
                      QStringLiteral("公式：") + textAt(data, "equation", QStringLiteral("agent = model + harness"))};
    const Json harness = valueAt(data, "harness");
    if (harness.is_object()) {
        lines << QStringLiteral("工作轨迹：") + numberAt(harness, "work_traces") + QStringLiteral(" 条")
              << QStringLiteral("对话轮数：") + numberAt(harness, "dialog_turns")
              << QStringLiteral("后端：") + textAt(harness, "backend", QStringLiteral("未知"));
        const Json tools = valueAt(harness, "tools");
        if (tools.is_array() && !tools.empty()) {
            QStringList names;
            for (const Json& tool : tools)
                names << textOf(tool);
            lines << QStringLiteral("工具：") + names.join(QStringLiteral(" · "));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Type, time, topic count and question pairs are always listed; the other lines appear only when
// the pack holds their data.
QString packStats(const Json& pack) {
    const Json topics = valueAt(pack, "topics");
    const Json corpus = valueAt(pack, "corpus_stats");
    QStringList lines{QStringLiteral("类型：知识蒸馏包（统计抽取，非神经网络权重）"),
                      QStringLiteral("生成时间：") + textAt(pack, "generated_at", QStringLiteral("未知")),
                      QStringLiteral("话题簇：") + QString::number(topics.is_array() ? topics.size() : 0) +
                          QStringLiteral(" 个")};
    if (topics.is_array() && !topics.empty()) {
        QStringList shown;
        // At most five topics are named, in the pack's order, though the count above covers them
        // all. An entry that is not an object keeps its place as "?(0)".
        for (std::size_t i = 0; i < std::min<std::size_t>(5, topics.size()); ++i) {
            const Json& topic = topics[i];
            shown << (topic.is_object() ? textAt(topic, "keyword", QStringLiteral("?")) + QStringLiteral("(") +
                                              numberAt(topic, "count") + QStringLiteral(")")
                                        : QStringLiteral("?(0)"));
        }
        lines << QStringLiteral("高频话题：") + shown.join(QStringLiteral(" · "));
    }
    lines << QStringLiteral("问答对：") + (corpus.is_object() ? numberAt(corpus, "qa_pairs_extracted") : QStringLiteral("0")) +
                 QStringLiteral(" 条");
    if (corpus.is_object()) {
        lines << QStringLiteral("蒸馏语料：") + numberAt(corpus, "paired_turns") + QStringLiteral(" 轮 （对话记录 ") +
                     numberAt(corpus, "turn_records") + QStringLiteral(" 条）")
              << QStringLiteral("token 估算：") + numberAt(corpus, "estimated_tokens");
        const Json range = valueAt(corpus, "time_range");
        // The start decides whether the time line appears; without it the end is not shown either.
        if (range.is_object() && !textAt(range, "from").isEmpty())
            lines << QStringLiteral("语料时间：") + textAt(range, "from") + QStringLiteral(" ~ ") + textAt(range, "to");
    }
    const Json preferences = valueAt(pack, "preferences");
    if (preferences.is_object() && !textAt(preferences, "summary").isEmpty())
        lines << QStringLiteral("偏好摘要：") + textAt(preferences, "summary");
    return lines.join(QLatin1Char('\n'));
}

}  // namespace pavlune::modelsRules
