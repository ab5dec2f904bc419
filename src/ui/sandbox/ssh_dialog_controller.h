#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QVariantMap>
#include <optional>

#include "services/sandbox/ssh_config.h"
#include "ui/sandbox/sandbox_terminal_controller.h"

namespace pavlune {

// The SSH settings dialog of the terminal: fills, tests, saves, disconnects and clears the host's
// settings. Saved secrets never go back into the view: their fields start empty with
// "已保存（留空沿用）", and a field left empty keeps the saved secret, which stays in this object.
class SshDialogController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the terminal")
    Q_PROPERTY(QString host READ host CONSTANT)
    Q_PROPERTY(QString port READ port CONSTANT)
    Q_PROPERTY(QString user READ user CONSTANT)
    Q_PROPERTY(QString auth READ auth CONSTANT)
    Q_PROPERTY(bool hasInitial READ hasInitial CONSTANT)
    Q_PROPERTY(QString passwordHint READ passwordHint CONSTANT)
    Q_PROPERTY(QString keyHint READ keyHint CONSTANT)
    Q_PROPERTY(QString passphraseHint READ passphraseHint CONSTANT)
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool success READ success NOTIFY changed)
public:
    static inline const QString kKeptSecret = QStringLiteral("已保存（留空沿用）");

    SshDialogController(std::optional<SshConfig> initial, TerminalServices services,
                        SandboxTerminalController* terminal);

    QString host() const { return _initial ? _initial->host : QString(); }
    QString port() const { return QString::number(_initial ? _initial->port : 22); }
    QString user() const { return _initial ? _initial->user : QString(); }
    QString auth() const { return _initial ? _initial->auth : SshConfig::kAuthPassword; }
    bool hasInitial() const { return _initial.has_value(); }
    QString passwordHint() const;
    QString keyHint() const;
    QString passphraseHint() const;
    bool testing() const { return _testing; }
    const QString& message() const { return _message; }
    bool success() const { return _success; }

    // The settings the fields say ({"host", "port", "user", "auth", "password", "key",
    // "passphrase"}, texts as typed): only the chosen method's credential, a saved one where its
    // field is empty, port 22 when the port is no number.
    SshConfig collect(const QVariantMap& fields) const;

    Q_INVOKABLE void test(const QVariantMap& fields);
    Q_INVOKABLE void save(const QVariantMap& fields);
    Q_INVOKABLE void disconnect();
    Q_INVOKABLE void clear();
    // The dialog has left the screen; what is still on its way is dropped.
    Q_INVOKABLE void close();

signals:
    void changed();
    // Saved or cleared: the view closes the dialog.
    void done();

private:
    bool _fillIn(const SshConfig& config);
    void _say(QString message, bool success);
    QCoro::Task<> _test(SshConfig config);
    QCoro::Task<> _save(SshConfig config);
    QCoro::Task<> _clear();

    std::optional<SshConfig> _initial;
    TerminalServices _services;
    SandboxTerminalController* _terminal;
    bool _testing = false;
    QString _message;
    bool _success = false;
    Lifeline _lifeline;  // last: ended before the rest goes
};

}  // namespace pavlune
