/*
 * Answers a prompt with built-in means only, trying three ways in a fixed order: an arithmetic
 * expression, a tool chosen by command or keyword, and finally a search of the session's records
 * that ends in a help text. Both tool paths go through _run, which applies the limits for inbound
 * messages and adds the session id where it is needed. Each path collects its steps in a
 * trajectory snapshot and publishes it once, before the answer is returned.
 */
#include "harness/agent/agent_loop.h"

#include <QRegularExpression>
#include <algorithm>

#include "harness/agent/builtin_tools.h"
#include "harness/store/harness_store.h"
#include "harness/tools/safe_expression.h"

namespace pavlune {

namespace {

// Limits only what helpText lists; the trajectory reports the full number of hits.
constexpr int kHelpHits = 3;
// In characters, not counting the ellipsis added to a shortened line.
constexpr int kHitLimit = 90;

struct CommandRoute {
    const char* command;
    const char* tool;
    const char* restKey;  // the argument that takes the rest of the line, or nullptr
};

// The names must be lower case, because the typed command is lower-cased before it is compared.
const CommandRoute kCommands[] = {
    {"help", "capabilities", nullptr},
    {"status", "self_test", nullptr},
    {"selftest", "self_test", nullptr},
    {"time", "current_time", nullptr},
    {"models", "list_models", nullptr},
    {"memory", "recall", "query"},
    {"recall", "recall", "query"},
    {"remember", "remember", "text"},
    {"sandbox", "sandbox_eval", "expression"},
};

struct KeywordRoute {
    const char* pattern;
    // Exclusive: with 20, a text of 19 characters can match and one of 20 cannot. This keeps
    // longer sentences that merely mention a keyword away from the tools.
    int limit;
    const char* tool;
    // Passes the whole trimmed prompt, keyword included, as the "text" argument.
    bool withText;
};

// The first matching row wins, so the order matters: "help selftest" fits the first two rows and
// goes to "capabilities".
const KeywordRoute kKeywords[] = {
    {"你能做什么|有什么功能|能力|帮助|help", 24, "capabilities", false},
    {"运行测试|自测|自检|selftest", 20, "self_test", false},
    {"几点|现在时间|当前时间|今天几号|日期", 20, "current_time", false},
    {"有哪些模型|模型列表|已下载模型", 20, "list_models", false},
    {"记住|记一下|备忘", 80, "remember", true},
};

// The tools that keep to the asking session.
bool sessionScoped(const QString& tool) {
    return tool == QLatin1String("remember") || tool == QLatin1String("recall");
}

// Readable form for the trajectory only, such as {query: budget}; the tool itself gets the JSON.
QString argumentText(const Json& arguments) {
    QStringList entries;
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        entries << qs(it.key()) + QStringLiteral(": ") + textOf(it.value());
    return QStringLiteral("{") + entries.join(QStringLiteral(", ")) + QStringLiteral("}");
}

std::optional<ApprovalTier> tierOf(const ToolRegistry& tools, const QString& name) {
    for (const AgentTool& tool : tools.tools()) {
        if (tool.name == name)
            return tool.tier;
    }
    return std::nullopt;
}

// A trial run whose value is dropped. It separates real expressions from prose that happens to use
// the same characters.
bool evaluates(const QString& expression) {
    try {
        SafeExpression::eval(expression);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

QCoro::Task<QString> AgentLoop::_agentLoop(QString prompt, QString sessionId, TurnOrigin origin) const {
    // The result of append() is assigned back at each step, so the snapshot grows only through
    // these assignments.
    TrajectorySnapshot snapshot = TrajectorySnapshot(prompt).append(TrajectoryCellKind::user, prompt);

    if (const std::optional<QString> expression = _extractExpression(prompt)) {
        // _extractExpression has already tried the expression, but the answer comes from this tool
        // call, so that the checks in _run apply to it too.
        const Intent intent{QStringLiteral("evaluate"), {{"expression", u8(*expression)}}};
        const ToolResult run = co_await _run(intent, sessionId, origin);
        snapshot = snapshot
                       .append(TrajectoryCellKind::tool,
                               QStringLiteral("evaluate(") + *expression + QStringLiteral(")"))
                       .append(TrajectoryCellKind::result, run.content);
        // Published before the result is examined, so a failed run shows up in the trajectory as
        // well.
        _publish(snapshot);
        if (!run.ok)
            co_return QStringLiteral("这个表达式没能求值：") + run.error;
        co_return QStringLiteral("计算结果：`") + *expression + QStringLiteral("` = **") + run.content +
            QStringLiteral("**\n\n（由内置安全表达式求值器真实计算，沙箱内无 I/O、无副作用。）");
    }

    if (const std::optional<Intent> intent = _routeIntent(prompt)) {
        const ToolResult run = co_await _run(*intent, sessionId, origin);
        snapshot =
            snapshot
                .append(TrajectoryCellKind::tool, intent->tool + QStringLiteral("(") +
                                                      argumentText(intent->arguments) + QStringLiteral(")"))
                .append(TrajectoryCellKind::result, run.content);
        _publish(snapshot);
        co_return run.ok ? run.content : QStringLiteral("工具执行失败：") + run.error;
    }

    const RecordsView turns = _context.store.view(QStringLiteral("turns"));
    const QStringList hits = _retrieve(prompt, BuiltinTools::sessionRecords(turns, sessionId));
    snapshot = snapshot.append(
        TrajectoryCellKind::context,
        hits.isEmpty() ? QStringLiteral("无相关记忆")
                       : QStringLiteral("命中 ") + QString::number(hits.size()) + QStringLiteral(" 条记忆"));
    _publish(snapshot);
    co_return helpText(hits);
}

// Takes the intent by value: the session argument added below stays out of the caller's copy, and
// therefore out of the arguments shown in the trajectory.
QCoro::Task<ToolResult> AgentLoop::_run(Intent intent, QString sessionId, TurnOrigin origin) const {
    if (origin == TurnOrigin::inboundMessage) {
        // Outside senders may read, but never change the device or run anything on it.
        const std::optional<ApprovalTier> tier = tierOf(_context.tools, intent.tool);
        if (tier && *tier != ApprovalTier::read) {
            co_return ToolResult::failure(QStringLiteral("来自消息平台的请求不能运行写入或执行类工具（") +
                                          intent.tool + QStringLiteral("）"));
        }
    }
    // Assigned after routing, so it replaces a value of that name which is already among the
    // arguments.
    if (sessionScoped(intent.tool))
        intent.arguments[BuiltinTools::kSessionArgument] = u8(sessionId);
    co_return co_await _context.tools.run(intent.tool, intent.arguments);
}

void AgentLoop::_publish(const TrajectorySnapshot& snapshot) const {
    _context.emitEvent(QStringLiteral("trajectory"), snapshot.toJson());
}

// Strips a leading request word and a closing mark, then filters by characters and finally by a
// trial evaluation. "计算 sqrt(144)" becomes "sqrt(144)", which has a digit and a parenthesis and is
// accepted if it evaluates.
std::optional<QString> AgentLoop::_extractExpression(const QString& text) {
    static const QRegularExpression requestWord(
        QStringLiteral("^(请|帮我|计算|算一下|算算|求值|evaluate|calc)\\s*[:：,，]?\\s*"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression trailingMark(QStringLiteral("[?？。！!＝=]\\s*$"));
    static const QRegularExpression allowed(QStringLiteral("^[0-9\\s+\\-*/%().,?:<>!&|\"'A-Za-z_]+$"));
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    static const QRegularExpression operatorMark(QStringLiteral("[+\\-*/%()]"));
    // Matches whole words only: the lookarounds keep "file" from being found inside "profile".
    static const QRegularExpression forbidden(
        QStringLiteral(
            "(?<![A-Za-z0-9_])(import|eval|exec|system|process|file|http|new|var|c\\+\\+)(?![A-Za-z0-9_])"),
        QRegularExpression::CaseInsensitiveOption);

    QString rest = text.trimmed();
    rest.remove(requestWord);
    rest.remove(trailingMark);
    rest = rest.trimmed();
    // A digit and an operator are both required, so a plain word or a lone number such as 2024
    // goes on to the other routes.
    if (!allowed.match(rest).hasMatch() || !rest.contains(digit) || !rest.contains(operatorMark))
        return std::nullopt;
    // The word test stands first, so a text containing one of these words is turned away without
    // being evaluated.
    if (rest.contains(forbidden) || !evaluates(rest))
        return std::nullopt;
    return rest;
}

std::optional<AgentLoop::Intent> AgentLoop::_routeIntent(const QString& text) const {
    const QString t = text.trimmed();
    // Tested first, so a text with this marker goes to the attachment tool even if it starts with
    // a slash or contains a keyword.
    if (t.contains(QStringLiteral("[附件]")))
        return Intent{QStringLiteral("attachment_summary"), {{"text", u8(t)}}};

    if (t.startsWith(QLatin1Char('/'))) {
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        // Splitting at runs of blanks and joining with one space turns "/remember a  b" into the
        // text "a b". A lone slash yields one empty word, which matches no command.
        const QStringList words = t.mid(1).split(blanks);
        const QString command = words.first().toLower();
        const QString rest = words.mid(1).join(QLatin1Char(' '));
        for (const CommandRoute& route : kCommands) {
            if (command != QLatin1String(route.command))
                continue;
            Json arguments = Json::object();
            // Commands without such a key ignore the rest of the line: "/status now" runs like
            // "/status".
            if (route.restKey)
                arguments[route.restKey] = u8(rest);
            return Intent{QString::fromLatin1(route.tool), arguments};
        }
        // A mounted MCP tool is reached only by naming it in full.
        if (_mcpTools.contains(words.first())) {
            // Reads name=value pairs, with a value ending at the next blank. "city=Paris days=3"
            // gives two arguments, both as text; if a name is repeated, the last value stays.
            static const QRegularExpression pair(QStringLiteral("(\\w+)=([^\\s]+)"));
            Json arguments = Json::object();
            for (auto it = pair.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                arguments[u8(match.captured(1))] = u8(match.captured(2));
            }
            return Intent{words.first(), arguments};
        }
    }

    // Also reached by a slash text that named no known command or tool, so a keyword in it can
    // still choose a tool.
    for (const KeywordRoute& route : kKeywords) {
        const QRegularExpression pattern(QString::fromUtf8(route.pattern),
                                         QRegularExpression::CaseInsensitiveOption);
        if (t.size() >= route.limit || !t.contains(pattern))
            continue;
        Json arguments = Json::object();
        if (route.withText)
            arguments["text"] = u8(t);
        return Intent{QString::fromLatin1(route.tool), arguments};
    }
    return std::nullopt;
}

// Turns a JSON array into the pointer list the other overload works on. Anything but an array
// counts as no records.
QStringList AgentLoop::_retrieve(const QString& query, const Json& records) {
    std::vector<const Json*> list;
    if (records.is_array()) {
        for (const Json& record : records)
            list.push_back(&record);
    }
    return _retrieve(query, list);
}

QStringList AgentLoop::_retrieve(const QString& query, const std::vector<const Json*>& records) {
    // Terms are runs of at least 2 Chinese characters, 3 Latin letters or 2 digits. A Chinese run
    // is not split into words, so a record must contain it in full.
    static const QRegularExpression termPattern(
        QStringLiteral("[\\x{4e00}-\\x{9fa5}]{2,}|[A-Za-z]{3,}|[0-9]{2,}"));
    QStringList terms;
    for (auto it = termPattern.globalMatch(query); it.hasNext();) {
        const QString term = it.next().captured(0).toLower();
        // Repeated words count once: "Budget 2024 budget" gives the terms "budget" and "2024", so
        // a record can score 2 at most.
        if (!terms.contains(term))
            terms << term;
    }
    if (terms.isEmpty())
        return {};

    std::vector<std::pair<QString, int>> kept;
    for (const Json* record : records) {
        const QString recordText = textAt(*record, "text");
        if (recordText.size() > kRetrieveTextLimit)
            continue;
        const QString lower = recordText.toLower();
        // Counts how many different terms occur, not how often, and a term also matches inside a
        // longer word.
        const int hits = int(std::count_if(terms.begin(), terms.end(),
                                           [&](const QString& term) { return lower.contains(term); }));
        if (hits > 0)
            kept.emplace_back(recordText, hits);
    }
    // Most hits first; the stable sort leaves records with equal hits in the order they were
    // given.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList texts;
    for (const auto& [recordText, hits] : kept)
        texts << recordText;
    return texts;
}

QString AgentLoop::helpText(const QStringList& hits) {
    QStringList lines;
    lines << QStringLiteral("我是 **PVA 内置本地引擎**（纯 ") + QString::fromLatin1(kLanguage) +
                 QStringLiteral(" AgentLoop），当前没有加载外部大模型，所以不会编造一个看似聪明的答案。")
          << QString();
    if (hits.isEmpty()) {
        lines << QStringLiteral("本地记忆里暂时没有与这句话相关的内容。");
    } else {
        lines << QStringLiteral("我在本地记忆里找到这些相关记录：");
        for (const QString& hit : hits.mid(0, kHelpHits)) {
            // Works on a copy and turns line breaks into blanks, so that each record stays within
            // its own list item.
            const QString line = QString(hit).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
            lines << QStringLiteral("- ") +
                         (line.size() > kHitLimit ? line.left(kHitLimit) + QStringLiteral("…") : line);
        }
    }
    // These examples depend on kCommands, kKeywords and _extractExpression; a change there has to
    // be carried over here, or the text promises inputs that no longer work.
    lines << QString() << QStringLiteral("现在就能真实做到的事（直接在对话框输入即可）：")
          << QStringLiteral("- **算数**：输入 `2 + 3 * 4` 或 `计算 sqrt(144)`")
          << QStringLiteral("- **能力清单**：输入 `/help` 或 `你能做什么`")
          << QStringLiteral("- **本地状态**：输入 `/status`、`/models`、`/memory`")
          << QStringLiteral("- **记住事情**：输入 `/remember 项目X的截止日是周五`")
          << QStringLiteral("- **运行自测**：输入 `/selftest` 或 `运行测试`") << QString()
          << QStringLiteral(
                 "需要真正的语言模型对话，请在蒸馏面板配置 OpenAI 兼容 API 凭据，或下载本地 GGUF "
                 "模型；配置后我会真实调用，绝不伪造回复。");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace pavlune
