#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <optional>

#include "harness/plugin_kernel/mcp_transport.h"

namespace pavlune {

// One wake-up of one waiting coroutine: fired at most once, and destroyed with its wait, so that no
// queued delivery can outlive the coroutine it would resume.
class McpWake : public QObject {
    Q_OBJECT
signals:
    void fired();
};

// JSON-RPC with a local MCP server started as a child process: one message per line on its
// standard input and output. The program runs with its arguments directly (no shell), under the
// reaper (`ProcessReaper`) in a session of its own, with the sandbox's environment. Lines that are
// no reply to a request in flight (the server's notifications and requests, late replies, log
// lines) are skipped; a reply that does not parse (nested too deep, malformed) fails the request it
// answers. `close()` ends the child and every process it started, daemons included, and reaps it.
class McpStdioTransport : public McpTransport {
public:
    // Starts the child at once; a start failure shows in the first request.
    McpStdioTransport(QString program, QStringList arguments, QString workDir, McpLimits limits);
    ~McpStdioTransport() override;

    QCoro::Task<Json> request(Json request, std::chrono::milliseconds limit) override;
    QCoro::Task<> notify(Json notification, std::chrono::milliseconds limit) override;
    void close() override;

    // The reaper's process id (the server's own without the reaper program).
    qint64 processId() const { return _process.processId(); }

private:
    using Deadline = std::chrono::steady_clock::time_point;

    // Waits until the child has started; throws McpError when it is not (or no longer) running.
    QCoro::Task<> untilRunning(Deadline deadline, std::chrono::milliseconds limit);
    // Waits until something changes (a reply, a failure, the child's start or end) or `limit` passes.
    QCoro::Task<> waitForChange(std::chrono::milliseconds limit);
    void wakeAll();
    void send(const Json& message);
    void readOutput();
    void takeLine(const QByteArray& line);
    // An answer that cannot be read fails the request it answers at once instead of leaving it to
    // wait out its limit: the one its first-level "id" names, or else the only one waiting.
    void failUnreadable(const QByteArray& text, const QString& reason);
    void failPending(const QString& text);
    void ended();

    QProcess _process;
    McpLimits _limits;
    QByteArray _partial;
    // The rest of an oversized line is dropped up to its line break.
    bool _skippingLine = false;
    QSet<qint64> _pending;
    QHash<qint64, Json> _replies;
    QHash<qint64, QString> _failures;
    QList<McpWake*> _wakes;
    QByteArray _errorTail;
    std::optional<QString> _gone;
    bool _closed = false;
};

}  // namespace pavlune
