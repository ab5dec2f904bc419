/*
 * Installs the Linux userland and runs commands in it. install() resets the shared progress fields
 * and starts _install, which downloads and checks each artifact, unpacks the root file system,
 * prepares it, provisions Node.js and writes READY.json last. Progress flows through the two tick
 * methods, which thin it out, into _report, which keeps the newest report for progressSnapshot and
 * calls the listener. File changes made directly here go through the store's folder handle by
 * relative path, and their failures become StateError, which _install turns into the text shown by
 * status().
 */
#include "harness/proot_sandbox/proot_sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSysInfo>
#include <algorithm>
#include <cstring>
#include <memory>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/later_ptr.h"
#include "harness/core/size_text.h"
#include "harness/core/time_util.h"
#include "harness/proot_sandbox/userland_fetch.h"
#include "harness/proot_sandbox/userland_unpacker.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

// The first five are values of "step" in status(); the last two are the "phase" of a progress
// report. The sets differ: step "downloading" goes with phase "download".
const QString kIdle = QStringLiteral("idle");
const QString kDownloading = QStringLiteral("downloading");
const QString kExtracting = QStringLiteral("extracting");
const QString kReady = QStringLiteral("ready");
const QString kFailed = QStringLiteral("failed");
const QString kDownloadPhase = QStringLiteral("download");
const QString kExtractPhase = QStringLiteral("extract");

// A speed measured over a shorter span than this would jump about, so the previous value is kept.
constexpr qint64 kSpeedSampleMs = 50;
constexpr const char* kResolvConf = "nameserver 1.1.1.1\nnameserver 8.8.8.8\n";

// What a failed installation shows: the installer's own failures read "Bad state: " + the message.
QString failureText() {
    // Rethrows the exception being handled in order to sort it by type. Call it only from inside a
    // catch block: without a current exception, `throw;` ends the program.
    try {
        throw;
    } catch (const StateError& error) {
        return QStringLiteral("Bad state: ") + QString::fromUtf8(error.what());
    } catch (...) {
        return currentErrorText();
    }
}

// How a path that leads out of the data folder is refused.
QString refusalText(const ConfinementError& error, const QString& path) {
    return error.unsupported() ? QString::fromUtf8(error.what()) : QStringLiteral("路径越界被拒绝：") + path;
}

// Shared by the snapshot and the event sent by registerActions, so both have the same keys.
Json reportMap(const QString& phase, qint64 received, qint64 total, double speed) {
    return {{"phase", u8(phase)}, {"received", received}, {"total", total}, {"speed", speed}};
}

}  // namespace

// The layout is built from the stored table and the runner from the layout, so the members must
// stay declared in that order. Without a table the layout gets null and link emulation is off.
ProotSandbox::ProotSandbox(HarnessStore& store, std::optional<UserlandTable> table, TransferLimits limits)
    : _store(store),
      _table(std::move(table)),
      _layout(UserlandLayout::of(store, _table ? &*_table : nullptr)),
      _runner(_layout, _table && _table->linkEmulation),
      _limits(limits) {
    _clock.start();
}

ProotSandbox::~ProotSandbox() = default;

qint64 ProotSandbox::_plannedTotal() const {
    return _table ? _table->plannedTotal() : 0;
}

QString ProotSandbox::_note() const {
    if (!_table) {
        return QStringLiteral("这台机器的处理器架构（") + QSysInfo::currentCpuArchitecture() +
               QStringLiteral("）没有可安装的 Linux 用户态。");
    }
    return _table->rootfsName + " + " + _table->prootLabel + QStringLiteral("，共约 ") +
           sizeText(_plannedTotal()) +
           QStringLiteral("；流式下载按真实接收字节上报进度，apk/python/pip 在用户态真实执行。");
}

// Returns at once with a note; the outcome is seen later through status() or the listener. Neither
// early answer replaces the listener, so a second call during an installation does not redirect
// its progress.
Json ProotSandbox::install(Listener onProgress) {
    if (installed())
        return BackendCore::_ok({{"note", "Debian 用户态已就绪。"}});
    if (_installing)
        return BackendCore::_ok({{"note", "安装已在进行中。"}});
    if (!_table)
        return BackendCore::_err(_note());
    // All fields are reset before _install is called, because a QCoro task starts running
    // immediately and goes on to its first real wait, or even to a failure, before this method
    // continues.
    _installing = true;
    _error.reset();
    _step = kDownloading;
    _listener = std::move(onProgress);
    _downloaded = 0;
    _finished = 0;
    _total = _plannedTotal();
    _speed = 0;
    // Gives progressSnapshot a valid report before the first tick arrives.
    _lastReport = reportMap(kDownloadPhase, 0, _total, 0);
    _sampleAt = _clock.elapsed();
    _sampleBytes = 0;
    _lastTick = _sampleAt;
    _prootBytes = _tallocBytes = _rootfsBytes = 0;
    _install();  // goes on in the background
    return BackendCore::_ok({{"note", u8(QStringLiteral("真实流式下载中：进度按接收字节实时上报（约 ") +
                                         sizeText(_total) + "）。")}});
}

Json ProotSandbox::status() const {
    const bool ready = installed();
    const qint64 total = _total < 1 ? _plannedTotal() : _total;
    // With 30 of 120 bytes this is 25.0. The clamp covers a download that turns out larger than
    // planned, and a total of 0 gives 0 without a division.
    const double percent =
        total < 1 ? 0.0 : std::clamp(double(_downloaded) * 100.0 / double(total), 0.0, 100.0);
    Json map = {{"ok", true},
                {"installed", ready},
                {"step", u8(ready && _step == kIdle ? kReady : _step)},
                {"installing", _installing},
                {"downloaded", _downloaded},
                {"total", total},
                {"percent", percent},
                {"speed", _speed}};
    if (_error)
        map["error"] = u8(*_error);
    map["rootfs"] = ready ? u8(_layout.rootfsDir) : "";
    map["proot"] = QFileInfo(_layout.prootBin).isFile() ? u8(_layout.prootBin) : "";
    map["note"] = u8(_note());
    return map;
}

std::optional<Json> ProotSandbox::progressSnapshot() const {
    if (!_installing)
        return std::nullopt;
    return _lastReport;
}

QCoro::Task<std::optional<ShellResult>> ProotSandbox::run(QString command, QString cwd,
                                                          RunOptions options) const {
    // An empty optional means the command was not run at all, which differs from a result that
    // reports a failure. With requireInstalled off, the runner is tried regardless.
    if (options.requireInstalled && !installed())
        co_return std::nullopt;
    co_return co_await _runner.run(std::move(command), std::move(cwd), options.timeout);
}

QCoro::Task<std::optional<ShellResult>> ProotSandbox::run(QString command, QString cwd) const {
    return run(std::move(command), std::move(cwd), RunOptions{});
}

QCoro::Task<Json> ProotSandbox::provisionJs() const {
    return _runner.provisionJs();
}

QCoro::Task<> ProotSandbox::_install() {
    // One HTTP client per installation, gone with it. A failed transfer can end the installation
    // from inside its reply's signal, so the client and its replies outlive that emission.
    LaterPtr<QNetworkAccessManager> http(new QNetworkAccessManager);
    // Nobody waits for this task, so no failure may leave it: the catch-all below stores it as
    // step and text, and the flag is cleared on either path.
    try {
        _makeFolder(_layout.extDir);
        // A table that names a system proot relies on that file, so its absence ends the
        // installation before any download starts.
        if (!_table->systemProot.isEmpty() && !QFileInfo(_table->systemProot).isFile()) {
            throw StateError(QStringLiteral("系统中没有 proot（") + _table->systemProot +
                             QStringLiteral("）：请先安装 Debian 软件包 proot"));
        }
        UserlandFetch fetch(*http, _limits, _store.folder(), _store.root());
        // `later` is the planned size of the files after the current one. For a plan of 33 with
        // sizes 2, 1 and 30 it is 31, then 30, then 0; the maximum keeps it from going negative if
        // the sizes exceed the plan.
        qint64 later = _plannedTotal();
        for (const UserlandArtifact& artifact : _table->downloads) {
            later -= artifact.size;
            co_await _download(&fetch, artifact, std::max<qint64>(later, 0));
        }
        co_await _unpack();
        _prepare();
        // Still 0 when no proot was downloaded; the size of the one in use is recorded then.
        if (_prootBytes == 0)
            _prootBytes = QFileInfo(_layout.prootBin).size();
        // A reported failure is only recorded under "js" and does not fail the installation. This
        // must follow _prepare, which makes the downloaded proot executable.
        const Json js = co_await _runner.provisionJs();
        const Json ready = {{"installed_at", u8(localIsoNow())}, {"rootfs", u8(_table->rootfsName)},
                            {"proot_bytes", _prootBytes},        {"talloc_bytes", _tallocBytes},
                            {"rootfs_bytes", _rootfsBytes},      {"js", js}};
        // Written after all other steps, so a failed installation does not get this far.
        _store.writeJsonNow(QStringLiteral("debian_ext/READY.json"), ready);
        _step = kReady;
    } catch (...) {
        _step = kFailed;
        _error = failureText();
    }
    _installing = false;
}

// The root file system's artifact lands on the archive path, from which _unpack reads it.
QString ProotSandbox::_targetOf(UserlandArtifact::Role role) const {
    switch (role) {
        case UserlandArtifact::Role::Proot:
            return _layout.extDir + "/proot";
        case UserlandArtifact::Role::Talloc:
            return _layout.tallocLib;
        case UserlandArtifact::Role::Rootfs:
            break;
    }
    return _layout.archive;
}

// The artifact is a copy because the coroutine uses it across waits; `fetch` is a pointer to
// _install's local, which lives until all downloads are done.
QCoro::Task<> ProotSandbox::_download(UserlandFetch* fetch, UserlandArtifact artifact, qint64 later) {
    const QString target = _targetOf(artifact.role);
    const QString name = UserlandFetch::nameOf(artifact.url);
    // The digests are compared as plain text below, so an upper-case one from the table is lowered
    // first. An empty one is replaced by the checksum published beside the file.
    QString digest = artifact.sha256.toLower();
    if (digest.isEmpty()) {
        try {
            digest = co_await fetch->checksum(artifact.url + ".sha256");
        } catch (...) {
            // An old copy must not stay in place of a file that cannot be checked.
            _remove(target);
            throw;
        }
    }
    // `received` counts from the start of this file, so it is added to the fixed sum of the
    // earlier ones: 2 before and 5 received gives 7, however often the callback runs.
    const qint64 before = _downloaded;
    const FetchedFile fetched =
        co_await fetch->toFile(artifact.url, _entry(target), [this, before, later](qint64 received, qint64 expected) {
            _downloaded = before + received;
            _tick(expected, later);
        });
    _downloaded = before + fetched.bytes;
    _finished += fetched.bytes;
    // Reported without the tick's time limit, so that the end of each file is seen even when it is
    // small. -1 stands for an unknown total.
    _report(kDownloadPhase, _downloaded, fetched.expected < 0 ? -1 : _finished + later, _speed);
    // Downloaded code is never used unchecked.
    if (fetched.sha256 != digest) {
        _remove(target);
        throw StateError(QStringLiteral("下载 ") + name + QStringLiteral(" 校验失败：SHA-256 为 ") +
                         fetched.sha256 + QStringLiteral("，应为 ") + digest +
                         QStringLiteral("；文件已删除"));
    }
    // The sizes are kept for READY.json, and only once the file has passed its check.
    switch (artifact.role) {
        case UserlandArtifact::Role::Proot:
            _prootBytes = fetched.bytes;
            break;
        case UserlandArtifact::Role::Talloc:
            _tallocBytes = fetched.bytes;
            break;
        case UserlandArtifact::Role::Rootfs:
            _rootfsBytes = fetched.bytes;
            break;
    }
}

QCoro::Task<> ProotSandbox::_unpack() {
    _step = kExtracting;
    _report(kExtractPhase, _downloaded, _total, 0);
    // Counts the report just made as a tick, so the next one waits the full interval.
    _lastTick = _clock.elapsed();
    _makeFolder(_layout.rootfsDir);
    // O_PATH gives a reference to the folder without opening it for reading. Ownership moves to
    // the unpacker.
    FileHandle rootfs = _open(_layout.rootfsDir, O_PATH | O_DIRECTORY);
    co_await UserlandUnpacker::unpack(_layout.archive, std::move(rootfs),
                                      [this](qint64 read, qint64 size) { _extractTick(read, size); });
    // The size must be read before the archive is removed. Received equal to total marks the end
    // of the phase, which the last tick may have skipped.
    const qint64 size = QFileInfo(_layout.archive).size();
    _report(kExtractPhase, size, size, 0);
    _remove(_layout.archive);
}

QString ProotSandbox::_entry(const QString& path) const {
    // With the root "/data", "/data/debian_ext" becomes "debian_ext"; the extra 1 drops the slash.
    // The path must lie below the root and the root must not end in a slash, for nothing is
    // checked here.
    return path.mid(_store.root().size() + 1);
}

FileHandle ProotSandbox::_open(const QString& path, int flags) const {
    // Both kinds of failure become StateError, so failureText shows them with its prefix and the
    // path is named in either case.
    try {
        return _store.folder().open(_entry(path), flags);
    } catch (const ConfinementError& error) {
        throw StateError(refusalText(error, path));
    } catch (const std::system_error& error) {
        throw StateError(QStringLiteral("无法打开：") + path + "（" + QString::fromLocal8Bit(error.code().message()) +
                         "）");
    }
}

void ProotSandbox::_makeFolder(const QString& path) const {
    try {
        _store.folder().makeFolders(_entry(path));
    } catch (const ConfinementError& error) {
        throw StateError(refusalText(error, path));
    } catch (const std::system_error&) {
        throw StateError(QStringLiteral("无法创建目录：") + path);
    }
}

void ProotSandbox::_remove(const QString& path) const {
    // Used for tidying up, partly while another error is on its way, so a failure here must not
    // replace that one.
    try {
        _store.folder().remove(_entry(path));
    } catch (const std::exception&) {
        // Not there, or not below the data folder: nothing of ours to remove.
    }
}

void ProotSandbox::_prepare() const {
    // Inside the root file system links are the userland's own: they are never followed, and a
    // folder that a link stands for is left alone.
    const FileHandle rootfs = _open(_layout.rootfsDir, O_PATH | O_DIRECTORY);
    // Only the folders' existence matters, so the returned handles are dropped at once. This runs
    // after the unpacking and adds what the archive did not bring.
    for (const char* folder : {"tmp", "root", "proc", "sys", "dev"})
        UserlandUnpacker::folderBelow(rootfs.get(), QString::fromLatin1(folder));
    _makeFolder(_layout.tmpDir);
    // The user's working area may be a link to a folder of theirs anywhere; nothing is written into
    // it here, it is only made when missing.
    if (!_store.folder().status(_entry(_layout.sandboxDir), false))
        _makeFolder(_layout.sandboxDir);
    // Written as a new file renamed over the old name, never through it: a link standing there, or
    // a second name of a file elsewhere (a hard link), is replaced, not written. A linked "etc"
    // leaves it unwritten.
    const FileHandle etc = UserlandUnpacker::folderBelow(rootfs.get(), QStringLiteral("etc"));
    // A negative handle means there is no "etc" to write into, and the step is skipped.
    if (etc.get() >= 0) {
        const QString path = _layout.rootfsDir + QStringLiteral("/etc/resolv.conf");
        try {
            replaceEntry(
                etc.get(), "resolv.conf",
                [&](int fd) { writeFully(fd, kResolvConf, qint64(std::strlen(kResolvConf)), path); }, path);
        } catch (const std::system_error&) {
            // The userland works without it, only names cannot be looked up inside.
        }
    }
    // The downloaded proot and its library must be executable; modes inside the root file system
    // come from the archive.
    for (const QString& path : {_layout.extDir + "/proot", _layout.tallocLib}) {
        // With a system proot these files need not exist, so anything but a plain file is passed
        // over.
        if (!isPlainFile(_store.folder().status(_entry(path), false)))
            continue;
        // The mode is changed through the open file and not by name, so it applies to the very
        // file that was opened; O_NOFOLLOW refuses a link. fchmod does not work on an O_PATH
        // handle, hence O_RDONLY.
        const FileHandle file = _open(path, O_RDONLY | O_NOFOLLOW);
        if (::fchmod(file.get(), 0755) != 0)
            throw StateError(QStringLiteral("chmod 失败：") + path + QStringLiteral(" 无法设为可执行"));
    }
}

void ProotSandbox::_tick(qint64 fileExpected, qint64 later) {
    const qint64 now = _clock.elapsed();
    // A tick that comes too early changes nothing, so the bytes it brought count in the next
    // sample.
    if (now - _lastTick < kTickMs)
        return;
    if (now - _sampleAt > kSpeedSampleMs) {
        // Bytes since the last sample, scaled to a second: 512000 bytes in 250 ms give 2048000.
        // The test above also rules out a zero divisor.
        _speed = double(_downloaded - _sampleBytes) * 1000.0 / double(now - _sampleAt);
        _sampleAt = now;
        _sampleBytes = _downloaded;
    }
    _lastTick = now;
    // The current file's announced size takes the place of its planned one. With 2 finished, 1
    // expected and 30 later the total is 33.
    _report(kDownloadPhase, _downloaded, fileExpected < 0 ? -1 : fileExpected + _finished + later, _speed);
}

void ProotSandbox::_extractTick(qint64 read, qint64 size) {
    const qint64 now = _clock.elapsed();
    // Shares _lastTick with the download, whose phase is over by now; no speed is worked out for
    // unpacking.
    if (now - _lastTick < kTickMs)
        return;
    _lastTick = now;
    _report(kExtractPhase, read, size, 0);
}

void ProotSandbox::_report(const QString& phase, qint64 received, qint64 total, double speed) {
    // Stored before the listener runs, so a snapshot taken from inside the listener already shows
    // this report.
    _lastReport = reportMap(phase, received, total, speed);
    // The unpacking counts archive bytes, not the download's.
    if (phase == kDownloadPhase && total > 0)
        _total = total;
    if (_listener)
        _listener(phase, received, total, speed);
}

void ProotSandbox::registerActions(ActionTable& actions, std::function<ProotSandbox&()> sandbox,
                                   BackendContext::Emit emitEvent) {
    // Both answer at once: the handlers do their work before returning the finished task.
    actions
        .on("debian_status",
            [sandbox, emitEvent](Json) {
                // The sandbox is asked for on each request, not when the actions are registered.
                // During an installation the latest report is also sent as an event, ahead of the
                // reply.
                ProotSandbox& userland = sandbox();
                if (const std::optional<Json> snapshot = userland.progressSnapshot())
                    emitEvent(QStringLiteral("proot_progress"), *snapshot);
                return replyNow(userland.status());
            })
        .on("debian_install", [sandbox, emitEvent](Json) {
            return replyNow(sandbox().install(
                [emitEvent](const QString& phase, qint64 received, qint64 total, double speed) {
                    emitEvent(QStringLiteral("proot_progress"), reportMap(phase, received, total, speed));
                }));
        });
}

}  // namespace pavlune
