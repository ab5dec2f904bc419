/*
 * Turns a tool call's JSON arguments into a ToolResult whose text is ready to show in the chat.
 * Handlers built in tools() capture the object and forward to private member coroutines, which
 * read arguments with textAt and reach the store, shell, sandbox and registry through the shared
 * context. Writing and searching memory meet in the "turns" collection: both sides take the
 * session from sessionOf, and ownerOf reads back the owner field that the write stored. A change
 * to that field or to the memory session's name must therefore keep all of these in step.
 */
#include "harness/agent/builtin_tools.h"

#include "harness/chat/chat_turn.h"

#include <QDateTime>
#include <QStringList>
#include <cmath>
#include <stdexcept>

#include "agent/sandbox/sandboxed_shell.h"
#include "harness/agent/agent_loop.h"
#include "harness/chat/chat_turn.h"
#include "harness/chat/shell_rounds.h"
#include "harness/core/control_domains.h"
#include "harness/core/size_text.h"
#include "harness/core/time_util.h"
#include "harness/shell/shell_runner.h"
#include "harness/store/harness_store.h"
#include "harness/system/system_topics.h"
#include "harness/tools/safe_expression.h"

namespace pavlune {

namespace {

// A recall lists at most this many hits, whatever number the search returns.
constexpr int kRecallLines = 8;
// Counted in UTF-16 code units and shared by recall lines and attachment previews. The ellipsis
// comes on top, so a cut line has 91 units.
constexpr int kLineLimit = 90;
constexpr int kPreviewLines = 4;

// Builds an object schema in which each named property is a string. Names in `required` should
// also appear in `names`, since nothing here checks it.
Json textSchema(const QStringList& names, const QStringList& required) {
    Json properties = Json::object();
    for (const QString& name : names)
        properties[u8(name)] = {{"type", "string"}};
    Json schema = {{"type", "object"}, {"properties", properties}};
    // With no required names the key is left out altogether, as for "recall", whose query may be
    // missing.
    if (!required.isEmpty())
        schema["required"] = toJsonArray(required);
    return schema;
}

// Leaves "cwd" optional, because _shell supplies "." when it is not given.
Json shellSchema() {
    Json properties = {{"command", {{"type", "string"}, {"description", "要执行的 shell 命令"}}},
                       {"cwd", {{"type", "string"}, {"description", "工作目录，相对 sandbox 根"}}}};
    return {{"type", "object"}, {"properties", properties}, {"required", {"command"}}};
}

// A text on one line, cut to 90 code units with "…".
QString oneLine(const QString& text) {
    // Line breaks become spaces before the trim, so breaks at either end vanish too and do not
    // count towards the limit.
    QString line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
    return line.size() > kLineLimit ? line.left(kLineLimit) + QStringLiteral("…") : line;
}

// `micros` is the part below one millisecond, 0 to 999, appended directly to the three millisecond
// digits. For .123 and 7 the padding gives ".123007"; without it the result would read ".1237".
// Zero adds nothing and leaves three digits.
QString clockText(const QDateTime& time, qint64 micros) {
    QString text = time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

// Reports one attachment block: its first line as the title, then the line count, character count
// and preview of the text between the two content markers.
QString summarizeBlock(int number, const QString& block) {
    const QStringList lines = block.split(QLatin1Char('\n'));
    // split returns at least one element even for an empty text, so first() has a line to read.
    QString out = QString::number(number) + QStringLiteral(". ") + lines.first() + QStringLiteral("\n");
    // The first occurrence of each marker counts; -1 means that it has not been found.
    qsizetype start = -1;
    qsizetype end = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (start < 0 && trimmed == QStringLiteral("--- 文件内容 ---"))
            start = i;
        if (end < 0 && trimmed == QStringLiteral("--- 内容结束 ---"))
            end = i;
    }
    // Covers a missing start marker, a missing end marker and an end that comes before the start.
    // Past this point the length passed to mid below cannot be negative.
    if (start < 0 || end <= start)
        return out + QStringLiteral("   - 二进制或不可解码：仅登记元信息，未伪造文本内容。\n");
    const QStringList body = lines.mid(start + 1, end - start - 1);
    out += QStringLiteral("   - 文本行数：") + QString::number(body.size()) + QStringLiteral("\n");
    // The joined size includes the line breaks between lines but not the markers: "ab" and "c"
    // count as 4.
    out += QStringLiteral("   - 字符数：") + QString::number(body.join(QLatin1Char('\n')).size()) +
           QStringLiteral("\n");
    QStringList preview;
    // The first four lines are taken before blank ones are skipped, so blank lines use up places
    // and the preview may be shorter than four.
    for (const QString& line : body.mid(0, kPreviewLines)) {
        if (line.trimmed().isEmpty())
            continue;
        preview << (line.size() > kLineLimit ? line.left(kLineLimit) + QStringLiteral("…") : line);
    }
    if (!preview.isEmpty())
        out += QStringLiteral("   - 开头预览：") + preview.join(QStringLiteral(" / ")) + QStringLiteral("\n");
    return out;
}

}  // namespace

// The handlers hold a plain `this`, so this object must outlive the returned tools wherever they
// are kept.
QList<AgentTool> BuiltinTools::tools() {
    // Lets each entry below list its description and handler last for readability, while the
    // initializer follows AgentTool's own field order.
    const auto tool = [](const char* name, ApprovalTier tier, Json parameters, const char* description,
                         AgentTool::Handler handler) {
        return AgentTool{QString::fromUtf8(name), QString::fromUtf8(description), std::move(handler),
                         std::move(parameters), tier};
    };
    const Json none = Json::object();
    return {
        tool("evaluate", ApprovalTier::read, textSchema({"expression"}, {"expression"}),
             "安全求值算术/逻辑表达式，无 I/O、无副作用", [this](Json a) { return _evaluate(std::move(a)); }),
        tool("capabilities", ApprovalTier::read, none, "列出内置 AgentLoop 的全部真实工具与控制域",
             [this](Json a) { return _capabilities(std::move(a)); }),
        tool("self_test", ApprovalTier::read, none, "运行内置真实自检并逐项报告结果",
             [this](Json a) { return _selfTest(std::move(a)); }),
        tool("attachment_summary", ApprovalTier::read, textSchema({"text"}, {"text"}),
             "真实解析随消息附上的附件内容并报告行数、字符数与开头预览",
             [this](Json a) { return _attachmentSummary(std::move(a)); }),
        tool("current_time", ApprovalTier::read, none, "返回设备当前本地时间与 UTC 时间",
             [this](Json a) { return _currentTime(std::move(a)); }),
        tool("list_models", ApprovalTier::read, none, "扫描本地真实已下载的模型文件",
             [this](Json a) { return _listModels(std::move(a)); }),
        tool("remember", ApprovalTier::write, textSchema({"text"}, {"text"}),
             "把一段文本真实写入本地记忆（重启可恢复）", [this](Json a) { return _remember(std::move(a)); }),
        tool("recall", ApprovalTier::read, textSchema({"query"}, {}), "检索本地记忆中真实存在的相关记录",
             [this](Json a) { return _recall(std::move(a)); }),
        tool("sandbox_eval", ApprovalTier::exec, textSchema({"expression"}, {"expression"}),
             "在受限 Isolate 沙箱中求值表达式（cube 能力契约 + REFUSE）",
             [this](Json a) {
                 // Passes on the expression alone, so other arguments, such as the session name,
                 // do not reach the sandbox operation.
                 Json args = {{"expression", u8(textAt(a, "expression"))}};
                 return _sandboxRun(QStringLiteral("eval_expression"), std::move(args),
                                    QStringLiteral("(无输出)"));
             }),
        tool("run_sandbox_tests", ApprovalTier::exec, none, "运行内置沙箱真实测试套件",
             [this](Json) {
                 return _sandboxRun(QStringLiteral("run_test"), Json::object(), QStringLiteral("测试通过"));
             }),
        // The commands run in the host's own shell, not in an isolated machine: the description says so.
        tool("shell", ApprovalTier::exec, shellSchema(),
             "在本机系统 shell 中执行命令（工作目录为沙箱文件夹，不是隔离环境；沙箱环境选 SSH "
             "时在远端主机执行），"
             "可安装依赖、编译、读写文件、运行脚本，返回 stdout/stderr 与退出码；与终端页同一执行通道",
             [this](Json a) { return _shell(std::move(a)); }),
    };
}

// Evaluation and formatting share one try block: an error thrown by the evaluator and the
// overflow_error of _formatValue both become a failed result carrying their message.
QCoro::Task<ToolResult> BuiltinTools::_evaluate(Json arguments) const {
    try {
        co_return ToolResult::success(_formatValue(SafeExpression::eval(textAt(arguments, "expression"))));
    } catch (const std::exception& error) {
        co_return ToolResult::failure(QString::fromStdString(error.what()));
    }
}

// Reads the shared registry at call time rather than tools(), so tools registered from elsewhere
// are listed as well.
QCoro::Task<ToolResult> BuiltinTools::_capabilities(Json) const {
    QString content = QStringLiteral("**PVA 内置能力清单（全部真实可用）**\n\n");
    for (const AgentTool& tool : _context.tools.tools()) {
        content += QStringLiteral("- `") + tool.name + QStringLiteral("`（") + approvalTierName(tool.tier) +
                   QStringLiteral("）：") + tool.description + QStringLiteral("\n");
    }
    content += QStringLiteral("\n控制域 ") + QString::number(controlDomains().size()) +
               QStringLiteral(" 个：") + controlDomains().join(QStringLiteral("、")) + QStringLiteral("\n");
    co_return ToolResult::success(content);
}

QCoro::Task<ToolResult> BuiltinTools::_selfTest(Json) const {
    // The report is a local of the coroutine, which keeps the reference to its "checks" valid
    // below.
    const Json report = co_await _system._selfTestAsync();
    QString content = QStringLiteral("**内置自检：") +
                      (report["status"] == "ok" ? QStringLiteral("全部通过") : QStringLiteral("存在失败项")) +
                      QStringLiteral("**\n\n");
    const Json& checks = report["checks"];
    // A check passes only when its value is the boolean true; any other value is shown as failed.
    for (auto it = checks.begin(); it != checks.end(); ++it) {
        content += QStringLiteral("- ") + qs(it.key()) + QStringLiteral(": ") +
                   (it.value() == true ? QStringLiteral("通过") : QStringLiteral("失败")) +
                   QStringLiteral("\n");
    }
    content += QStringLiteral("\n沙箱 cube：") + _context.sandbox().cubeNames().join(QStringLiteral("、")) +
               QStringLiteral("\n");
    co_return ToolResult::success(content);
}

QCoro::Task<ToolResult> BuiltinTools::_attachmentSummary(Json arguments) const {
    co_return ToolResult::success(_summarizeAttachments(textAt(arguments, "text")));
}

QCoro::Task<ToolResult> BuiltinTools::_currentTime(Json) const {
    // The clock is read once, so both lines show the same instant. 1234567 microseconds split into
    // 1234 ms for QDateTime and a rest of 567 for clockText.
    const qint64 micros = nowMicros();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
    const qint64 rest = micros % 1000;
    co_return ToolResult::success(QStringLiteral("本地时间：") + clockText(local, rest) +
                                  QStringLiteral("\nUTC：") + clockText(local.toUTC(), rest) +
                                  QStringLiteral("Z"));
}

QCoro::Task<ToolResult> BuiltinTools::_listModels(Json) const {
    // Model files are listed one by one with their sizes, while the download folder contributes
    // just a count.
    const Json models = _context.store.scanFiles(QStringLiteral("models"), {QStringLiteral(".gguf")});
    const Json downloads = _context.store.scanFiles(QStringLiteral("downloads"),
                                                    {QStringLiteral(".gguf"), QStringLiteral(".bin")});
    QString content = QStringLiteral("**本地模型（真实文件扫描）**\n");
    for (const Json& file : models) {
        content += QStringLiteral("- ") + textAt(file, "name") + QStringLiteral(" · ") +
                   _humanSize(valueAt(file, "size", 0).get<qint64>()) + QStringLiteral("\n");
    }
    if (models.empty())
        content += QStringLiteral("模型目录：暂无 .gguf 文件\n");
    content += QStringLiteral("下载目录：") + QString::number(downloads.size()) + QStringLiteral(" 个文件\n");
    co_return ToolResult::success(content);
}

QCoro::Task<ToolResult> BuiltinTools::_remember(Json arguments) const {
    // Trimming first makes a text of blanks count as empty, so it is refused before anything is
    // stored.
    const QString text = textAt(arguments, "text").trimmed();
    if (text.isEmpty())
        co_return ToolResult::failure(QStringLiteral("记忆内容为空"));
    // Stored under the shared memory session; the owner field is what ties the record to the
    // session that wrote it and lets ownerOf find it again.
    const Json record = {{"session_id", kMemorySession},
                         {"role", "memory"},
                         {"text", u8(text)},
                         {"ts", nowTs()},
                         {kOwnerField, u8(sessionOf(arguments))}};
    // Awaiting the insert first means that the success text is sent with the record's real id, and
    // not at all if the insert throws.
    const qint64 id = co_await _context.store.insert(QStringLiteral("turns"), record);
    co_return ToolResult::success(QStringLiteral("已写入本地记忆（记录 #") + QString::number(id) +
                                  QStringLiteral("）：\n> ") + text);
}

QCoro::Task<ToolResult> BuiltinTools::_recall(Json arguments) const {
    const QString query = textAt(arguments, "query");
    const RecordsView turns = _context.store.view(QStringLiteral("turns"));
    // The hits are pointers into the store's records. They are turned into texts here with no
    // suspension in between, so no other coroutine on this thread can change the store meanwhile.
    const QStringList hits = AgentLoop::_retrieve(query, sessionRecords(turns, sessionOf(arguments)));
    if (hits.isEmpty()) {
        co_return ToolResult::success(QStringLiteral("本地记忆中没有与「") +
                                      (query.isEmpty() ? QStringLiteral("最近记录") : query) +
                                      QStringLiteral("」相关的内容。"));
    }
    // The heading gives the full number of hits: 12 hits show 12 here, followed by eight lines.
    QString content =
        QStringLiteral("**检索到 ") + QString::number(hits.size()) + QStringLiteral(" 条相关记忆**\n\n");
    for (const QString& hit : hits.mid(0, kRecallLines))
        content += QStringLiteral("- ") + oneLine(hit) + QStringLiteral("\n");
    co_return ToolResult::success(content);
}

// Shared by both sandbox tools. Parameters are taken by value because the coroutine suspends
// twice, and references to a caller's temporaries could dangle by then.
QCoro::Task<ToolResult> BuiltinTools::_sandboxRun(QString cube, Json arguments, QString emptyOutput) const {
    SandboxedShell& sandbox = _context.sandbox();
    // Loading is awaited before exec, so the operation is not sent to a sandbox that is still
    // starting.
    co_await sandbox.ensureLoaded();
    const SandboxResult result = co_await sandbox.exec(std::move(cube), std::move(arguments));
    if (!result.ok)
        co_return ToolResult::failure(result.error.value_or(QStringLiteral("沙箱执行失败")));
    // Output made of whitespace alone counts as empty and is replaced by the caller's own text.
    const QString output = result.stdoutText.trimmed();
    co_return ToolResult::success(output.isEmpty() ? emptyOutput : output);
}

QCoro::Task<ToolResult> BuiltinTools::_shell(Json arguments) const {
    // Builds a fresh request from these two fields, so extra arguments in the call do not reach
    // the runner.
    const Json request = {{"command", u8(textAt(arguments, "command"))},
                          {"cwd", u8(textAt(arguments, "cwd", "."))}};
    const Json result = co_await _context.shell.exec(request);
    // The shell's raw result is judged by the same helper that the chat's shell rounds provide,
    // which decides between success and failure text.
    const Json outcome = ShellRounds::toolOutcome(result);
    if (outcome["ok"] != true)
        co_return ToolResult::failure(textAt(outcome, "error"));
    // The directory and the "real" value come from the raw result and travel as structured data
    // beside the text; a failure carries its error text alone.
    const Json data = {{"cwd", valueAt(result, "cwd")}, {"real", valueAt(result, "real")}};
    co_return ToolResult::success(textAt(outcome, "content"), data);
}

// Cuts the text into blocks, each running from one marker to the next, and numbers them from 1.
// Text before the first marker is ignored.
QString BuiltinTools::_summarizeAttachments(const QString& text) {
    static const QString marker = QStringLiteral("[附件]");
    QString out;
    int number = 0;
    for (qsizetype at = text.indexOf(marker); at >= 0;) {
        // Searching from behind the current marker keeps the loop moving. With markers at 5 and
        // 40, the blocks are mid(5, 35) and mid(40, -1), where -1 means up to the end; `next` is
        // then -1 and ends the loop.
        const qsizetype next = text.indexOf(marker, at + marker.size());
        out += summarizeBlock(++number, text.mid(at, next < 0 ? -1 : next - at));
        at = next;
    }
    if (number == 0)
        return QStringLiteral("消息里没有可解析的附件块。");
    return QStringLiteral("**附件已接收并真实解析**\n\n") + out +
           QStringLiteral("\n附件内容已进入本次对话上下文，可以直接基于它继续提问。\n");
}

// Uses binary gigabytes: 1610612736 bytes give "1.50 GB", and anything below 1073741824 goes to
// sizeText.
QString BuiltinTools::_humanSize(qint64 bytes) {
    // The workspace listing's size text, with gigabytes added for model files.
    if (bytes >= 1073741824)
        return QString::number(bytes / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
    return sizeText(bytes);
}

// Values that are not real keep their own text form; reals lose needless decimals.
QString BuiltinTools::_formatValue(const ExpressionValue& value) {
    if (!value.isReal())
        return value.textForm();
    const double real = value.realValue();
    // Must come before the whole-number test, since floor leaves infinity unchanged and it would
    // pass as a whole number.
    if (std::isinf(real))
        throw std::overflow_error("无穷大的结果没有整数形式");
    // Whole reals print without a decimal point or exponent: 3.0 gives "3". Comparing with 0 also
    // catches negative zero, which would otherwise print a sign.
    if (!std::isnan(real) && std::floor(real) == real)
        return real == 0 ? QStringLiteral("0") : QString::number(real, 'f', 0);
    // Six decimals at most, then trailing zeros go: 2.5 becomes "2.500000" and then "2.5". The
    // test for a point leaves a text such as "nan" untouched.
    QString text = QString::number(real, 'f', 6);
    while (text.contains(QLatin1Char('.')) && text.endsWith(QLatin1Char('0')))
        text.chop(1);
    // Needed when the decimals all round to zero: 2.0000001 becomes "2.000000", then "2.", then
    // "2".
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // A tiny negative value rounds to zero, which has no sign.
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// An absent and an empty session name both lead to the default session, so memory calls without a
// name share one scope.
QString BuiltinTools::sessionOf(const Json& arguments) {
    const QString session = textAt(arguments, kSessionArgument);
    return session.isEmpty() ? QString::fromLatin1(kDefaultSession) : session;
}

// Serves as the key function for sessionRecords, so its result must depend on the record alone.
QString BuiltinTools::ownerOf(const Json& record) {
    const QString session = textAt(record, "session_id");
    if (session == QLatin1String(kMemorySession))
        return textAt(record, kOwnerField);
    // An inbound sender's turns belong to that sender alone within the shared messaging session.
    return ChatTurnPayload::scopeOf(session, textAt(record, "sender"));
}

// Matches `session` against what ownerOf returns. For an inbound sender that is the scope made by
// scopeOf, so callers must pass the name in that form, not the bare shared session.
std::vector<const Json*> BuiltinTools::sessionRecords(const RecordsView& turns, const QString& session) {
    return turns.where(&BuiltinTools::ownerOf, session);
}

}  // namespace pavlune
