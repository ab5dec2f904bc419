#pragma once

#include <qcoro/qcorotask.h>
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "harness/core/action_table.h"
#include "harness/core/backend_context.h"
#include "harness/core/confined_folder.h"
#include "harness/core/json.h"
#include "harness/net/transfer_watch.h"
#include "harness/proot_sandbox/proot_runner.h"
#include "harness/proot_sandbox/userland_layout.h"
#include "harness/proot_sandbox/userland_table.h"

namespace pavlune {

class HarnessStore;
class UserlandFetch;

// The Linux userland in the data folder: installs it (downloads checked against their SHA-256, the
// root file system unpacked, a JavaScript runtime provisioned, "READY.json" written last) while
// reporting byte-exact progress, and runs commands inside it through proot. At most one installation
// runs at a time; it goes on in the background on the event loop. Every file it writes is opened
// below the data folder's descriptor, so a link in the data folder that leads out of it ("debian_ext"
// or anything below) is refused and nothing is written outside.
class ProotSandbox {
public:
    // A progress report: phase ("download" or "extract"), bytes received, bytes expected (-1 when
    // unknown) and bytes per second.
    using Listener = std::function<void(const QString& phase, qint64 received, qint64 total, double speed)>;

    struct RunOptions {
        // Without an installed userland the run answers nothing.
        bool requireInstalled = true;
        std::chrono::milliseconds timeout = ProotRunner::kDefaultLimit;
    };

    // The response head within 30 s (connecting, then answering), then at most 30 s of silence while
    // the body flows.
    static constexpr TransferLimits kDownloadLimits{std::chrono::seconds(15), std::chrono::seconds(15),
                                                    std::chrono::seconds(30)};
    // Progress is reported at most this often while data flows, and once at the end of each file.
    static constexpr qint64 kTickMs = 250;

    // `table`: what to install on this machine; none for an architecture without a userland.
    explicit ProotSandbox(HarnessStore& store,
                          std::optional<UserlandTable> table = UserlandTable::forThisMachine(),
                          TransferLimits limits = kDownloadLimits);
    ~ProotSandbox();
    ProotSandbox(const ProotSandbox&) = delete;
    ProotSandbox& operator=(const ProotSandbox&) = delete;

    // Starts an installation unless one runs or the userland is installed, and answers at once with
    // {"ok", "note"} (or {"ok": false, "error"} where there is nothing to install).
    Json install(Listener onProgress);

    // {"ok", "installed", "step", "installing", "downloaded", "total", "percent", "speed", ["error"],
    // "rootfs", "proot", "note"}.
    Json status() const;

    // The last progress report as {"phase", "received", "total", "speed"} while installing.
    std::optional<Json> progressSnapshot() const;

    bool installed() const { return _layout.installed(); }
    const UserlandLayout& layout() const { return _layout; }

    // Runs `command` inside the userland (ProotRunner); nothing when it must be installed and is not.
    QCoro::Task<std::optional<ShellResult>> run(QString command, QString cwd, RunOptions options) const;
    QCoro::Task<std::optional<ShellResult>> run(QString command, QString cwd) const;
    QCoro::Task<Json> provisionJs() const;

    // The "code_task" actions "debian_install" and "debian_status"; each progress report goes out as a
    // "proot_progress" event. `sandbox` gives the userland, creating it on first use.
    static void registerActions(ActionTable& actions, std::function<ProotSandbox&()> sandbox,
                                BackendContext::Emit emitEvent);

private:
    QCoro::Task<> _install();
    // `fetch` belongs to the installation, which awaits each download to its end.
    QCoro::Task<> _download(UserlandFetch* fetch, UserlandArtifact artifact, qint64 later);
    QCoro::Task<> _unpack();
    void _prepare() const;
    // Files of the installation, each opened below the data folder's descriptor: a link that leads
    // out of the data folder is refused with a StateError. `path` is one of the layout's.
    QString _entry(const QString& path) const;
    FileHandle _open(const QString& path, int flags) const;
    void _makeFolder(const QString& path) const;
    // Removes a file of the installation if it is there.
    void _remove(const QString& path) const;
    void _tick(qint64 fileExpected, qint64 later);
    void _extractTick(qint64 read, qint64 size);
    void _report(const QString& phase, qint64 received, qint64 total, double speed);
    QString _targetOf(UserlandArtifact::Role role) const;
    qint64 _plannedTotal() const;
    QString _note() const;

    HarnessStore& _store;
    std::optional<UserlandTable> _table;
    UserlandLayout _layout;
    ProotRunner _runner;
    TransferLimits _limits;

    QString _step = QStringLiteral("idle");
    std::optional<QString> _error;
    bool _installing = false;
    qint64 _downloaded = 0;
    qint64 _finished = 0;
    qint64 _total = 0;
    double _speed = 0;
    Json _lastReport;
    QElapsedTimer _clock;
    qint64 _sampleAt = 0;
    qint64 _sampleBytes = 0;
    qint64 _lastTick = 0;
    Listener _listener;
    // Measured sizes of what this installation put in place, for "READY.json".
    qint64 _prootBytes = 0;
    qint64 _tallocBytes = 0;
    qint64 _rootfsBytes = 0;
};

}  // namespace pavlune
