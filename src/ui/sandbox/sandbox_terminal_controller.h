#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QStringList>
#include <functional>
#include <optional>

#include "design/text_lines.h"
#include "harness/core/json.h"
#include "services/sandbox/ssh_config.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

class PersonaStore;
class SshDialogController;

// What the terminal reaches besides its requests; tests hand in their own.
struct TerminalServices {
    // The backend's environment report, or {"ok": false, "error"} (never fails).
    std::function<QCoro::Task<Json>()> report;
    // Chooses the sandbox environment (stored in the settings record, told to the backend).
    std::function<QCoro::Task<>(QString)> setEnvironment;
    // The saved SSH settings, or none.
    std::function<QCoro::Task<std::optional<SshConfig>>()> loadSsh;
    // Whether the SSH runner holds a connected session.
    std::function<bool()> sshConnected;
    // What the SSH dialog does with the settings.
    std::function<QCoro::Task<bool>(SshConfig)> saveSsh;
    std::function<QCoro::Task<QString>(SshConfig)> testSsh;
    std::function<void()> disconnectSsh;
    std::function<QCoro::Task<>()> clearSsh;
    std::function<QDateTime()> now;
};

// The sandbox terminal: one shell command per line through "code_task" "shell", the output as
// plain text lines (bounded: the newest 10,000 lines or 4 MiB, one reply at most 1 MiB), the
// command history, the environment report and the SSH settings that switch the environment.
class SandboxTerminalController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool remote READ remote NOTIFY promptChanged)
    Q_PROPERTY(QString title READ title NOTIFY promptChanged)
    Q_PROPERTY(QString hostShown READ hostShown NOTIFY promptChanged)
    Q_PROPERTY(QString prompt READ prompt NOTIFY promptChanged)
    Q_PROPERTY(QStringList welcome READ welcome NOTIFY promptChanged)
    Q_PROPERTY(QString status READ status NOTIFY promptChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(pavlune::TextLines* lines READ lines CONSTANT)
public:
    static constexpr int kMaxLines = 10000;
    static constexpr qint64 kMaxBytes = 4LL * 1024 * 1024;
    static constexpr int kMaxHistory = 1000;
    // The kinds of the output lines, for the view's colours.
    enum LineKind { OutputLine = 0, CommandLine = 1 };
    Q_ENUM(LineKind)

    SandboxTerminalController(PersonaStore& settings, TerminalServices services, PageRequest request,
                              QObject* parent = nullptr);
    ~SandboxTerminalController() override;

    bool remote() const;
    QString title() const;
    QString hostShown() const;
    QString prompt() const;
    QStringList welcome() const;
    QString status() const;
    bool busy() const { return _busy; }
    TextLines* lines() { return &_lines; }
    const QStringList& history() const { return _history; }
    const QString& cwd() const { return _cwd; }
    const std::optional<SshConfig>& sshSettings() const { return _ssh; }

    // Sends the trimmed line; false (nothing happens, the input keeps its text) when it is blank or
    // a command is running.
    Q_INVOKABLE bool submit(const QString& input);
    // Arrow up and down in the input: the text to show, or undefined to leave the input alone.
    Q_INVOKABLE QVariant historyUp(const QString& current);
    Q_INVOKABLE QVariant historyDown();
    Q_INVOKABLE void showEnvReport();
    // The SSH dialog over this terminal's settings; owned by the terminal, gone when it closes.
    Q_INVOKABLE QObject* openSshDialog();

    // What the SSH dialog reports.
    QCoro::Task<> sshSaved(SshConfig settings, bool persisted);
    QCoro::Task<> sshCleared();

signals:
    void promptChanged();
    void busyChanged();
    // After each output change: the view jumps to the end.
    void outputAdded();
    void toast(const QString& text, bool error);

private:
    QCoro::Task<> _run(QString command);
    QCoro::Task<> _report();
    QCoro::Task<> _loadSsh();
    void _append(const QString& text, int kind = OutputLine);
    void _setBusy(bool busy);

    PersonaStore& _settings;
    TerminalServices _services;
    TextLines _lines;
    QStringList _history;
    int _historyAt = -1;
    QString _draft;
    bool _busy = false;
    QString _cwd = QStringLiteral(".");
    std::optional<SshConfig> _ssh;
};

}  // namespace pavlune
