/*
 * Drives one login through a daemon process: start() checks for Node.js and launches the daemon,
 * poll() reads its new output and reports the login state, and cancel() kills it. Only poll()
 * calls _scan(), so links and success lines are noticed when someone polls, not when they are
 * printed. What _scan() finds stays in members until _forget() resets it for the next start or
 * cancel. start() checks its lifeline watch after each wait, since the controller can be destroyed
 * meanwhile.
 */
#include "harness/im_service/qq_sandbox_controller.h"

#include <QRegularExpression>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/owner_gone.h"
#include "harness/shell/managed_proc.h"

namespace pavlune {

namespace {

const char* kNoNode =
    "沙箱里没有 Node.js，无法运行腾讯官方 dud-qqbot。本应用不会替你安装系统软件包：请先在终端里安装 Node.js 与 npm"
    "（Debian/Ubuntu 执行 `sudo apt install nodejs npm`，Alpine 执行 `apk add nodejs npm`，或前往 https://nodejs.org "
    "下载），安装后重试。本应用不会伪造扫码二维码。";

// What the tool prints once QQ took the login; the bare word "success" is not among them, since the
// package runner prints it about its own work.
const std::array<const char*, 7> kSuccessHints = {"绑定成功",       "bind success", "登录成功",     "绑定完成",
                                                  "已连接",         "already logged", "login success"};

// Written in lower case because isBindLink() lowers the link before searching; a hint with a
// capital letter would never match.
const std::array<const char*, 4> kBindHints = {"bind", "qbot", "qq.com", "qzone"};

bool isBindLink(const QString& link) {
    const QString lower = link.toLower();
    return std::any_of(kBindHints.begin(), kBindHints.end(),
                       [&lower](const char* hint) { return lower.contains(QLatin1String(hint)); });
}

}  // namespace

QqSandboxController::QqSandboxController(RunOnce runOnce, StartDaemon startDaemon)
    : _runOnce(std::move(runOnce)), _startDaemon(std::move(startDaemon)) {}

QqSandboxController::~QqSandboxController() {
    _lifeline.end();
}

bool QqSandboxController::isSuccessLine(const QString& line) {
    const QString lower = line.trimmed().toLower();
    // The package runner's own lines ("npm warn ...", "npm notice ...") are not the tool's.
    if (lower.startsWith(QLatin1String("npm ")) || lower.startsWith(QLatin1String("npx ")))
        return false;
    // Some hints are Chinese text in UTF-8, which QLatin1String would garble so that they match
    // nothing.
    return std::any_of(kSuccessHints.begin(), kSuccessHints.end(),
                       [&lower](const char* hint) { return lower.contains(QString::fromUtf8(hint)); });
}

QCoro::Task<Json> QqSandboxController::start() {
    const Lifeline::Watch watch = _lifeline.watch();
    const Json node = co_await _runOnce(QStringLiteral("node --version"));
    ensureAlive(watch);
    // An ok result alone is not enough: a command that printed no version counts as no Node.js.
    if (!isTrueAt(node, "ok") || textAt(node, "stdout").trimmed().isEmpty())
        co_return BackendCore::_err(QString::fromUtf8(kNoNode));
    std::shared_ptr<ManagedProc> daemon;
    try {
        QHash<QString, QString> environment;
        environment.insert(QStringLiteral("NPM_CONFIG_YES"), QStringLiteral("true"));
        daemon = co_await _startDaemon(std::move(environment));
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        // A failure to start becomes an {ok: false} reply, but only while the controller still
        // exists.
        ensureAlive(watch);
        co_return BackendCore::_err(QStringLiteral("启动 dud 失败：") + currentFailureText());
    }
    ensureAlive(watch);
    const QString keptQr = _qr;
    _forget();
    _qr = keptQr;
    _daemon = std::move(daemon);
    co_return BackendCore::_ok({{"active", true}, {"connector", "qq"}, {"status", "waiting"}});
}

void QqSandboxController::_scan() {
    const QString output = _daemon->output();
    // _scanned counts from the daemon's first character, while output() holds only what is kept,
    // so the dropped count converts between them: with 5000 read and 1200 dropped, reading goes on
    // at index 3800; with 6000 dropped, at 0.
    const qint64 dropped = _daemon->droppedChars();
    // Output that was dropped before it was read is skipped.
    const qint64 from = std::max<qint64>(_scanned - dropped, 0);
    QString fresh = _partial + output.mid(from);
    _scanned = dropped + output.size();
    // While the daemon runs, only text up to the last newline is taken: "abc\nde" gives end 4 and
    // leaves "de" for the next scan, and no newline gives -1 + 1 = 0. Once it has ended, the
    // unfinished last line is taken too.
    const qsizetype end = _daemon->running() ? fresh.lastIndexOf('\n') + 1 : fresh.size();
    _partial = fresh.mid(end);
    // A line without an end is kept only up to the daemon's own bound.
    if (_partial.size() > ManagedProc::kKeptChars)
        _partial = _partial.right(ManagedProc::kKeptChars);
    fresh.truncate(end);
    static const QRegularExpression link(QStringLiteral("https?://\\S+"));
    for (const QString& line : fresh.split('\n')) {
        if (isSuccessLine(line))
            _confirmed = true;
        for (auto it = link.globalMatch(line); it.hasNext();) {
            QString match = it.next().captured();
            // The pattern also takes punctuation that closes the sentence around a link, so a link
            // ending in "/a)." is cut back to "/a".
            while (!match.isEmpty() && QStringLiteral(".,);]}'\"").contains(match.back()))
                match.chop(1);
            if (match.isEmpty())
                continue;
            if (!_firstLink)
                _firstLink = match;
            if (!_bindLink && isBindLink(match))
                _bindLink = match;
        }
    }
    // A bind link found later replaces a plain link already shown.
    if (_bindLink)
        _qr = *_bindLink;
    else if (_firstLink)
        _qr = *_firstLink;
}

Json QqSandboxController::poll() {
    if (!_daemon)
        return {{"active", false}, {"status", "idle"}};
    _scan();
    // Checked before running(), so a tool that exits after a successful login still reports
    // confirmed.
    if (_confirmed) {
        Json reply = {{"active", true}, {"status", "confirmed"}};
        if (!_qr.isEmpty())
            reply["qr_content"] = u8(_qr);
        return reply;
    }
    if (_daemon->running()) {
        Json reply = {{"active", true}, {"status", "waiting"}};
        if (!_qr.isEmpty())
            reply["qr_content"] = u8(_qr);
        reply["expires_in"] = 300;
        return reply;
    }
    const QString output = _daemon->output();
    return {{"active", false},
            {"status", "error"},
            {"error", u8(QStringLiteral("dud 进程已退出（exit=%1），未检测到扫码绑定。尾部输出：\n")
                             .arg(_daemon->exitCode().value_or(-1)) +
                         output.right(kTailChars))}};
}

QCoro::Task<Json> QqSandboxController::cancel() {
    const Lifeline::Watch watch = _lifeline.watch();
    // The copy keeps the daemon alive across _forget() and kill(); clearing first makes a poll()
    // during the kill answer idle.
    const std::shared_ptr<ManagedProc> daemon = _daemon;
    _forget();
    _qr.clear();
    if (daemon)
        co_await daemon->kill();
    co_return BackendCore::_ok({{"active", false}, {"status", "idle"}});
}

void QqSandboxController::_forget() {
    _daemon.reset();
    _scanned = 0;
    _partial.clear();
    _firstLink.reset();
    _bindLink.reset();
    _confirmed = false;
}

}  // namespace pavlune
