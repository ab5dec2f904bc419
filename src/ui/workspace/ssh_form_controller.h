#pragma once

#include <QtQml/qqmlregistration.h>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "services/sandbox/ssh_workspace.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

// The SSH workspace's settings form: checks the fields, tests a real login, stamps the settings
// with the test's time and the host's description and saves them only after a passing test.
// Saved secrets never go back into the view: their fields start empty with "已保存（留空沿用）",
// and a field left empty keeps the saved secret of the same method, which stays in this object.
class SshFormController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the workspace page")
    Q_PROPERTY(QString host READ host CONSTANT)
    Q_PROPERTY(QString port READ port CONSTANT)
    Q_PROPERTY(QString user READ user CONSTANT)
    Q_PROPERTY(QString auth READ auth NOTIFY changed)
    Q_PROPERTY(bool isKey READ isKey NOTIFY changed)
    Q_PROPERTY(QString secretHint READ secretHint NOTIFY changed)
    Q_PROPERTY(QString passphraseHint READ passphraseHint NOTIFY changed)
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(bool passed READ passed NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
public:
    static inline const QString kKeptSecret = QStringLiteral("已保存（留空沿用）");

    SshFormController(std::optional<SshWorkspaceConfig> saved, std::shared_ptr<SshWorkspace> service,
                      PageRequest request, QObject* parent = nullptr);

    QString host() const { return _saved ? _saved->host : QString(); }
    QString port() const { return QString::number(_saved ? _saved->port : 22); }
    QString user() const { return _saved ? _saved->user : QString(); }
    const QString& auth() const { return _auth; }
    bool isKey() const { return _auth == QStringLiteral("私钥"); }
    QString secretHint() const;
    QString passphraseHint() const;
    bool testing() const { return _testing; }
    bool passed() const { return _passed; }
    const QString& message() const { return _message; }

    // The method chosen in the drop-down ("密码" when none): the pass and the message go.
    Q_INVOKABLE void chooseAuth(const QString& auth);
    // "连接测试" with the fields {"host", "port", "user", "secret", "passphrase"} as typed.
    Q_INVOKABLE void test(const QVariantMap& fields);

    // The clock the test's stamp is read from (tests set it).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

signals:
    void changed();

private:
    QCoro::Task<> _test(SshWorkspaceConfig config);
    void _set(bool testing, bool passed, QString message);
    bool _keepsSaved() const { return _saved && _saved->auth == _auth; }

    std::optional<SshWorkspaceConfig> _saved;
    std::shared_ptr<SshWorkspace> _service;
    QString _auth;
    bool _testing = false;
    bool _passed = false;
    QString _message;
};

}  // namespace pavlune
