#include "harness/plugin_kernel/mcp_stdio_transport.h"

#include <QDir>

#include "harness/core/signal_wait.h"
#include "harness/shell/process_reaper.h"
#include "harness/shell/system_shell.h"

namespace pavlune {

namespace {

// How much of the child's error output is kept to explain its end.
constexpr qsizetype kErrorTail = 200;
// How long closing waits for the server and what it started to end; killing takes milliseconds.
constexpr std::chrono::milliseconds kStopLimit{3000};

QString closedText() {
    return mcpConnectFailure(QStringLiteral("客户端已关闭"));
}

// What the first level of a JSON object's text says: its "id" when that is an integer, and whether
// it names a "method". Read by counting brackets rather than by parsing, so that it also serves for
// text nested too deep to parse.
struct Envelope {
    std::optional<qint64> id;
    bool method = false;
};

// The end of the string whose opening quote is at `start` (the index after its closing quote).
qsizetype stringEnd(const QByteArray& text, qsizetype start) {
    for (qsizetype i = start + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

qsizetype skipSpace(const QByteArray& text, qsizetype at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    return at;
}

std::optional<qint64> integerAt(const QByteArray& text, qsizetype at) {
    qsizetype end = at;
    if (end < text.size() && text[end] == '-')
        ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    // A fraction or an exponent makes it no integer id.
    if (end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E'))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.sliced(at, end - at).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

Envelope envelopeOf(const QByteArray& text) {
    Envelope envelope;
    int depth = 0;
    for (qsizetype i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            const qsizetype end = stringEnd(text, i);
            const qsizetype next = skipSpace(text, end);
            if (depth == 1 && next < text.size() && text[next] == ':') {
                const QByteArray key = text.sliced(i + 1, end - i - 2);
                if (key == "id")
                    envelope.id = integerAt(text, skipSpace(text, next + 1));
                else if (key == "method")
                    envelope.method = true;
            }
            i = end;
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        ++i;
    }
    return envelope;
}

}  // namespace

McpStdioTransport::McpStdioTransport(QString program, QStringList arguments, QString workDir,
                                     McpLimits limits)
    : _limits(limits) {
    QDir().mkpath(workDir);
    ProcessReaper::prepare(_process, program, arguments, workDir, SystemShell::environment(workDir));
    QProcess* process = &_process;
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [this] { readOutput(); });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [this] {
        _errorTail = (_errorTail + _process.readAllStandardError()).right(kErrorTail);
    });
    QObject::connect(process, &QProcess::started, process, [this] { wakeAll(); });
    QObject::connect(process, &QProcess::finished, process, [this] { ended(); });
    QObject::connect(process, &QProcess::errorOccurred, process, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        _gone = _process.errorString();
        wakeAll();
    });
    _process.start();
}

McpStdioTransport::~McpStdioTransport() {
    QObject::disconnect(&_process, nullptr, nullptr, nullptr);
    ProcessReaper::stop(_process, kStopLimit);
}

void McpStdioTransport::close() {
    if (_closed)
        return;
    _closed = true;
    // Reaped here, the child leaves no zombie behind the closed client.
    ProcessReaper::stop(_process, kStopLimit);
    wakeAll();
}

QCoro::Task<> McpStdioTransport::waitForChange(std::chrono::milliseconds limit) {
    McpWake wake;
    _wakes.append(&wake);
    co_await signalWithin(&wake, &McpWake::fired, limit);
    _wakes.removeAll(&wake);
}

void McpStdioTransport::wakeAll() {
    const QList<McpWake*> wakes = std::exchange(_wakes, {});
    for (McpWake* wake : wakes)
        emit wake->fired();
}

QCoro::Task<> McpStdioTransport::untilRunning(Deadline deadline, std::chrono::milliseconds limit) {
    while (!_closed && !_gone && _process.state() == QProcess::Starting) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw McpError(mcpConnectFailure(QStringLiteral("等待进程启动超时（%1 ms）").arg(limit.count())));
        co_await waitForChange(left);
    }
    if (_closed)
        throw McpError(closedText());
    if (_gone)
        throw McpError(mcpConnectFailure(*_gone));
    if (_process.state() != QProcess::Running)
        throw McpError(mcpConnectFailure(_process.errorString()));
}

void McpStdioTransport::send(const Json& message) {
    // dump() escapes line breaks inside texts, so a message is always exactly one line.
    _process.write(QByteArray::fromStdString(message.dump()) + '\n');
}

QCoro::Task<Json> McpStdioTransport::request(Json request, std::chrono::milliseconds limit) {
    const Deadline deadline = std::chrono::steady_clock::now() + limit;
    co_await untilRunning(deadline, limit);
    const qint64 id = request["id"].get<qint64>();
    _pending.insert(id);
    send(request);
    std::optional<Json> reply;
    std::optional<QString> failure;
    while (!reply && !failure) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (_replies.contains(id))
            reply = _replies.take(id);
        else if (_failures.contains(id))
            failure = _failures.take(id);
        else if (_closed)
            failure = closedText();
        else if (_gone)
            failure = mcpConnectFailure(*_gone);
        else if (left.count() <= 0)
            failure = mcpConnectFailure(QStringLiteral("等待响应超时（%1 ms）").arg(limit.count()));
        else
            co_await waitForChange(left);
    }
    _pending.remove(id);
    _replies.remove(id);
    _failures.remove(id);
    if (failure)
        throw McpError(*failure);
    co_return std::move(*reply);
}

QCoro::Task<> McpStdioTransport::notify(Json notification, std::chrono::milliseconds limit) {
    // A pipe takes the line at once and nothing comes back: only the start is waited for.
    co_await untilRunning(std::chrono::steady_clock::now() + limit, limit);
    send(notification);
}

void McpStdioTransport::readOutput() {
    _partial += _process.readAllStandardOutput();
    qsizetype start = 0;
    for (qsizetype end = _partial.indexOf('\n'); end >= 0; end = _partial.indexOf('\n', start)) {
        if (_skippingLine)
            _skippingLine = false;
        else if (end - start > _limits.maxBody)
            failPending(mcpTooLarge(_limits.maxBody));
        else
            takeLine(_partial.sliced(start, end - start));
        start = end + 1;
    }
    _partial.remove(0, start);
    if (_partial.size() > _limits.maxBody) {
        // Which request the line answers cannot be known before its end: every one waiting fails.
        if (!_skippingLine)
            failPending(mcpTooLarge(_limits.maxBody));
        _skippingLine = true;
        _partial.clear();
    }
}

void McpStdioTransport::takeLine(const QByteArray& line) {
    const QByteArray text = line.trimmed();
    Json message;
    try {
        message = parseJson(text);
    } catch (const JsonTooDeep& error) {
        failUnreadable(text, qs(error.what()));
        return;
    } catch (const Json::exception&) {
        failUnreadable(text, {});
        return;
    }
    if (!message.is_object() || message.contains("method") || !valueAt(message, "id").is_number_integer())
        return;
    const qint64 id = message["id"].get<qint64>();
    if (!_pending.contains(id) || _replies.contains(id))
        return;
    _replies.insert(id, message);
    wakeAll();
}

void McpStdioTransport::failUnreadable(const QByteArray& text, const QString& reason) {
    // Output that is no JSON object at all (a server's log line) answers nothing.
    if (!text.startsWith('{'))
        return;
    const Envelope envelope = envelopeOf(text);
    if (envelope.method)
        return;
    std::optional<qint64> answered = envelope.id;
    if (!answered) {
        // Without a readable id the line can only be the answer when one request alone awaits one.
        QList<qint64> waiting;
        for (const qint64 id : std::as_const(_pending)) {
            if (!_replies.contains(id) && !_failures.contains(id))
                waiting.append(id);
        }
        if (waiting.size() == 1)
            answered = waiting.first();
    }
    if (!answered || !_pending.contains(*answered) || _replies.contains(*answered) ||
        _failures.contains(*answered))
        return;
    _failures.insert(*answered, mcpNotJson(reason));
    wakeAll();
}

void McpStdioTransport::failPending(const QString& text) {
    for (const qint64 id : std::as_const(_pending)) {
        if (!_replies.contains(id))
            _failures.insert(id, text);
    }
    wakeAll();
}

void McpStdioTransport::ended() {
    QString text = QStringLiteral("进程已退出（退出码 %1）").arg(SystemShell::exitCodeOf(_process));
    const QString errors = QString::fromUtf8(_errorTail).trimmed();
    if (!errors.isEmpty())
        text += QStringLiteral("：") + errors;
    _gone = text;
    wakeAll();
}

}  // namespace pavlune
