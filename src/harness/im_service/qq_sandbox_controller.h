#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "harness/core/async.h"
#include "harness/core/json.h"

namespace pavlune {

class ManagedProc;

// The QQ sandbox login: the QQ bot command-line tool run as a daemon of the sandbox, its output read
// into the shape of the QR-login replies (the link to show, waiting, confirmed, or the end of the
// output when it stopped). Node.js must already be there: the program installs no system packages.
// The output is read once, as it grows, one whole line at a time; a login counts as confirmed only
// from a success line of the tool itself, never from the package runner's own lines.
class QqSandboxController {
public:
    // Runs one shell command in the sandbox, answering its shell result map.
    using RunOnce = std::function<QCoro::Task<Json>(QString command)>;
    // Starts the QQ bot daemon with extra environment variables. Throws when it cannot start.
    using StartDaemon = std::function<QCoro::Task<std::shared_ptr<ManagedProc>>(QHash<QString, QString> environment)>;

    static constexpr int kTailChars = 1000;

    QqSandboxController(RunOnce runOnce, StartDaemon startDaemon);
    ~QqSandboxController();

    // {ok: true, active: true, connector: "qq", status: "waiting"} or {ok: false, error}.
    QCoro::Task<Json> start();
    // {active, status, qr_content?, expires_in?, error?}; never fails.
    Json poll();
    // {ok: true, active: false, status: "idle"}.
    QCoro::Task<Json> cancel();

    // Whether one whole output line is the tool telling that the login succeeded.
    static bool isSuccessLine(const QString& line);

private:
    // Reads the lines the daemon printed since the last scan (all of it once the daemon ended).
    void _scan();
    void _forget();

    RunOnce _runOnce;
    StartDaemon _startDaemon;
    std::shared_ptr<ManagedProc> _daemon;
    // How much of the daemon's output has been read, counted from its start.
    qint64 _scanned = 0;
    // The start of a line still being printed.
    QString _partial;
    std::optional<QString> _firstLink;
    std::optional<QString> _bindLink;
    QString _qr;
    bool _confirmed = false;
    Lifeline _lifeline;
};

}  // namespace pavlune
