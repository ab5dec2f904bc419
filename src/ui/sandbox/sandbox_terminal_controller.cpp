/*
 * Turns typed lines into shell requests and the replies into text lines, and keeps the prompt,
 * history and SSH settings that go with them. submit() prints the command, sets the busy flag and
 * starts _run(), which sends the current folder along, takes the new one from the reply and clears
 * the flag. Coroutines that go on after a service answers take a lifeline watch first and check it
 * before touching members, as the controller may be gone by then. Whether the terminal is remote
 * is read from the settings store each time.
 */
#include "ui/sandbox/sandbox_terminal_controller.h"

#include "harness/core/json.h"
#include "services/persona_store.h"
#include "services/sandbox/sandbox_runtime.h"
#include "ui/page_host/page_reply.h"
#include "ui/sandbox/ssh_dialog_controller.h"
#include "ui/sandbox/terminal_text.h"

namespace pavlune {

namespace {

// Must not contain "SSH": remote() looks for that text in the stored environment name.
const QString kLocalEnvironment = QStringLiteral("内置沙箱");

// Strips the end only, so the indentation of a first output line survives, which trimmed() would
// remove.
QString trimmedEnd(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

// Strings come out without quotes and other values as JSON, so 12 gives "12" and true gives
// "true".
QString textOf(const Json& value, const QString& absent) {
    if (value.is_null())
        return absent;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// A missing key and a null value both give `absent`.
QString field(const Json& map, const char* key, const QString& absent) {
    return map.contains(key) ? textOf(map.at(key), absent) : absent;
}

}  // namespace

SandboxTerminalController::SandboxTerminalController(PersonaStore& settings, TerminalServices services,
                                                     PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _settings(settings), _services(std::move(services)) {
    // The limits are set before the first line goes in.
    _lines.setMaxLines(kMaxLines);
    _lines.setMaxBytes(kMaxBytes);
    connect(&_settings, &PersonaStore::changed, this, &SandboxTerminalController::promptChanged);
    _append(TerminalText::lastLogin(_services.now ? _services.now() : QDateTime::currentDateTime()));
    _loadSsh();
}

SandboxTerminalController::~SandboxTerminalController() = default;

bool SandboxTerminalController::remote() const { return _settings.sandboxEnvironment().contains("SSH"); }

QString SandboxTerminalController::title() const {
    return remote() ? QStringLiteral("沙箱终端 · 远端") : QStringLiteral("沙箱终端");
}

QString SandboxTerminalController::hostShown() const { return TerminalText::hostShown(remote(), _ssh); }

// With `_cwd` "." the local prompt is "pva@sandbox:~$ "; with "src" it is "pva@sandbox:~/src$ ".
QString SandboxTerminalController::prompt() const {
    return hostShown() + u':' + TerminalText::cwdShown(_cwd) + QStringLiteral("$ ");
}

QStringList SandboxTerminalController::welcome() const { return TerminalText::welcome(remote(), _ssh); }

QString SandboxTerminalController::status() const {
    if (!remote())
        return QStringLiteral("bash/sh");
    const bool connected = _services.sshConnected && _services.sshConnected();
    return connected ? QStringLiteral("ssh · connected") : QStringLiteral("ssh · 未连接");
}

void SandboxTerminalController::_append(const QString& text, int kind) {
    _lines.append(text, kind);
    emit outputAdded();
}

void SandboxTerminalController::_setBusy(bool busy) {
    if (busy == _busy)
        return;
    _busy = busy;
    emit busyChanged();
}

QCoro::Task<> SandboxTerminalController::_loadSsh() {
    if (!_services.loadSsh)
        co_return;
    const Lifeline::Watch alive = watch();
    // The copy lives in the coroutine frame, so the callable outlasts the controller if that goes
    // while the load is pending.
    const auto load = _services.loadSsh;
    std::optional<SshConfig> settings;
    try {
        settings = co_await load();
    } catch (...) {
        // Unreadable settings: the terminal runs without them.
    }
    if (!alive.alive())
        co_return;
    _ssh = std::move(settings);
    emit promptChanged();
}

bool SandboxTerminalController::submit(const QString& input) {
    const QString command = input.trimmed();
    if (command.isEmpty() || _busy)
        return false;
    // Only a direct repeat is skipped: ls, ls, pwd, ls is kept as ls, pwd, ls.
    if (_history.isEmpty() || _history.last() != command) {
        _history.append(command);
        if (_history.size() > kMaxHistory)
            _history.removeFirst();
    }
    // A new command ends any browsing, so the next arrow up starts from the newest entry.
    _historyAt = -1;
    _draft.clear();
    // The command shows as typed, but as plain text like any output.
    _append(prompt() + TerminalText::plain(command), CommandLine);
    // Set before _run(), which may finish without suspending; the other way round its reset would
    // come first and the terminal would stay busy.
    _setBusy(true);
    _run(command);
    return true;
}

// Takes the command by value because the coroutine outlives the call from submit().
QCoro::Task<> SandboxTerminalController::_run(QString command) {
    Json payload{{"action", "shell"}, {"command", command.toStdString()}, {"cwd", _cwd.toStdString()}};
    const std::optional<PageReply> reply = co_await send(QStringLiteral("code_task"), std::move(payload));
    if (!reply)
        co_return;  // the page closed
    if (reply->raised()) {
        _append(QStringLiteral("sandbox: ") + *reply->failure);
    } else if (!reply->isMap()) {
        _append(QStringLiteral("sandbox: ") + shapeText::kUnexpected);
    } else {
        const Json& map = reply->payload;
        // A reply without a folder puts the prompt back to ".", shown as "~".
        _cwd = field(map, "cwd", QStringLiteral("."));
        const QString out = field(map, "stdout", QString());
        // Tested on the raw output, since plain() would eat the escapes and leave "lear". The
        // marker may stand anywhere, and the rest of that output is not shown.
        if (out.contains(TerminalText::kClearMarker)) {
            _lines.clear();
            emit outputAdded();
        } else if (!out.trimmed().isEmpty()) {
            // The cap comes last because plain() can lengthen text: one 0x85 character becomes the
            // four characters "\x85".
            _append(TerminalText::capped(TerminalText::plain(trimmedEnd(out))));
        } else if (!reply->ok()) {
            // The error text appears only when stdout is blank; a failed command that printed
            // something shows just that.
            _append(TerminalText::capped(TerminalText::plain(trimmedEnd(field(map, "error", QStringLiteral("执行失败"))))));
        }
        emit promptChanged();
    }
    _setBusy(false);
}

// `_historyAt` is -1 while the user's own text is shown, else an index into `_history`. With ls,
// pwd stored, the first call saves the draft and gives pwd (1), the second gives ls (0), and a
// third returns an invalid QVariant.
QVariant SandboxTerminalController::historyUp(const QString& current) {
    if (_history.isEmpty() || _historyAt == 0)
        return {};
    if (_historyAt == -1) {
        _draft = current;
        _historyAt = int(_history.size()) - 1;
    } else {
        --_historyAt;
    }
    return _history.at(_historyAt);
}

// Walks back towards the newest entry; one step past it restores the draft saved by historyUp()
// and ends browsing.
QVariant SandboxTerminalController::historyDown() {
    if (_historyAt == -1)
        return {};
    if (_historyAt < _history.size() - 1)
        return _history.at(++_historyAt);
    _historyAt = -1;
    return _draft;
}

void SandboxTerminalController::showEnvReport() { _report(); }

QCoro::Task<> SandboxTerminalController::_report() {
    if (!_services.report)
        co_return;
    const Lifeline::Watch alive = watch();
    const auto report = _services.report;
    const Json r = co_await report();
    if (!alive.alive())
        co_return;
    QStringList lines{QStringLiteral("$ env-report（后端唯一真源）")};
    // Only a boolean true reads "yes"; a missing key or another type reads "no".
    const auto flag = [&r](const char* key) {
        return r.contains(key) && r.at(key).is_boolean() && r.at(key).get<bool>() ? QStringLiteral("yes")
                                                                                    : QStringLiteral("no");
    };
    const QString dash = QStringLiteral("—");
    if (r.is_object() && r.contains("ok") && r.at("ok") == Json(true)) {
        lines << QStringLiteral("kernel : ") + field(r, "kernel", dash)
              << QStringLiteral("uid    : ") + field(r, "uid", dash) + QStringLiteral("  distro: ") +
                     field(r, "distro", dash)
              << QStringLiteral("disk   : ") + field(r, "disk_free_mb", "?") + QStringLiteral(" MB 可用 / ") +
                     field(r, "disk_total_mb", "?") + QStringLiteral(" MB")
              << QStringLiteral("pkg    : ") + field(r, "package_manager", dash) + QStringLiteral("  writable: ") +
                     flag("writable")
              << QStringLiteral("single environment: ") + flag("single_environment");
        if (r.contains("tools") && r.at("tools").is_object()) {
            QStringList tools;
            // A tool whose value is null is still listed, as in "gcc=null".
            for (const auto& [key, value] : r.at("tools").items())
                tools << QString::fromStdString(key) + u'=' + textOf(value, QStringLiteral("null"));
            lines << QStringLiteral("tools  : ") + tools.join(QStringLiteral(", "));
        }
    } else {
        // An answer that is no object becomes an empty one, so the lookups below fall through to
        // the fixed text.
        const Json map = r.is_object() ? r : Json::object();
        // An empty "error" counts as missing, and "note" is tried next.
        QString why = field(map, "error", QString());
        if (why.isEmpty())
            why = field(map, "note", QStringLiteral("自检未通过"));
        lines << QStringLiteral("失败：") + why;
        if (map.contains("installing") && map.at("installing") == Json(true))
            lines << QStringLiteral("Linux 环境初始化中，可稍后重试。");
    }
    // Appends straight to `_lines` rather than through _append(), so the view is told once for the
    // whole report.
    for (const QString& line : lines)
        _lines.append(TerminalText::plain(line), OutputLine);
    emit outputAdded();
}

QObject* SandboxTerminalController::openSshDialog() {
    // The dialog gets copies of the settings and services; a later change to `_ssh` does not reach
    // a dialog already open.
    auto* dialog = new SshDialogController(_ssh, _services, this);
    return dialog;
}

QCoro::Task<> SandboxTerminalController::sshSaved(SshConfig settings, bool persisted) {
    // Taken over even when they could not be persisted, so they hold for as long as this terminal
    // lives.
    _ssh = std::move(settings);
    emit promptChanged();
    if (!shown())
        co_return;
    if (!persisted)
        emit toast(QStringLiteral("配置仅保存在内存：本机加密存储不可用（桌面缺少密钥环等）"), false);
    if (_services.setEnvironment) {
        const auto set = _services.setEnvironment;
        co_await set(SandboxRuntime::kSshEnvironment);
    }
}

QCoro::Task<> SandboxTerminalController::sshCleared() {
    _ssh.reset();
    emit promptChanged();
    // Switches back only from a remote environment; clearing SSH settings while local leaves the
    // choice alone.
    if (!shown() || !remote() || !_services.setEnvironment)
        co_return;
    const auto set = _services.setEnvironment;
    co_await set(kLocalEnvironment);
}

}  // namespace pavlune
