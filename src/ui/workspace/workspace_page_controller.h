#pragma once

#include <QtQml/qqmlregistration.h>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "services/sandbox/ssh_workspace.h"
#include "ui/page_host/page_controller.h"
#include "ui/workspace/ssh_browser_controller.h"
#include "ui/workspace/ssh_form_controller.h"

namespace pavlune {

// The workspace page: the local workspace (a folder inside the backend's sandbox folder, its path
// in the persona store) and the SSH workspace (settings in the key store), which one is current
// (the sandbox environment in the store and in the backend's policy), the local one's display
// name (the alias store), creation, deletion, the SSH form and the remote browser. The store and
// the backend's policy are changed together, and a policy the backend did not take is reported.
class WorkspacePageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString root READ root NOTIFY changed)
    Q_PROPERTY(QString localName READ localName NOTIFY changed)
    Q_PROPERTY(QString localStatus READ localStatus NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool sshCurrent READ sshCurrent NOTIFY changed)
    Q_PROPERTY(bool hasSsh READ hasSsh NOTIFY changed)
    Q_PROPERTY(bool sshVerified READ sshVerified NOTIFY changed)
    Q_PROPERTY(QString sshLine READ sshLine NOTIFY changed)
    Q_PROPERTY(QString sshRemoteInfo READ sshRemoteInfo NOTIFY changed)
public:
    static inline const QString kAliasKey = QStringLiteral("pavlune.workspace.alias.v1");
    static inline const QString kLocalEnvironment = QStringLiteral("工作区沙箱");
    static inline const QString kSshEnvironment = QStringLiteral("远端沙箱（SSH）");
    static inline const QString kBuiltinEnvironment = QStringLiteral("内置沙箱");

    WorkspacePageController(PersonaStore& store, std::shared_ptr<SshWorkspace> ssh,
                            std::shared_ptr<SecretStore> secrets, PageRequest request, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    const QString& error() const { return _error; }
    QString root() const { return _store.workspaceRoot().value_or(QString()); }
    QString localName() const;
    const QString& localStatus() const { return _localStatus; }
    QString statusText() const;
    const QString& sandboxRoot() const { return _sandboxRoot; }
    bool sshCurrent() const { return _store.sandboxEnvironment() == kSshEnvironment; }
    bool hasSsh() const { return _sshSettings.has_value(); }
    const std::optional<SshWorkspaceConfig>& sshSettings() const { return _sshSettings; }
    bool sshVerified() const { return _sshSettings && !_sshSettings->verifiedAt.isEmpty(); }
    QString sshLine() const;
    QString sshRemoteInfo() const { return sshVerified() ? _sshSettings->remoteInfo : QString(); }
    const Json& aliases() const { return _aliases; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void createLocal();
    Q_INVOKABLE void setLocalCurrent();
    Q_INVOKABLE void setSshCurrent();
    // The new display name as typed (blank changes nothing).
    Q_INVOKABLE void rename(const QString& name);
    // The delete confirmation's title and message; empty without a local workspace.
    Q_INVOKABLE QStringList deleteLocalDialog() const;
    Q_INVOKABLE void deleteLocal();
    Q_INVOKABLE void deleteSsh();
    // The SSH form over the saved settings, and its end: a test still running is dropped, and
    // `done` ("完成") reads the saved settings again.
    Q_INVOKABLE pavlune::SshFormController* sshForm();
    Q_INVOKABLE void formFinished(pavlune::SshFormController* form, bool done);
    // The remote browser over the saved settings; null without any.
    Q_INVOKABLE pavlune::SshBrowserController* sshBrowser();

signals:
    void changed();
    void toast(const QString& text, bool error);

private:
    QCoro::Task<> _load();
    QCoro::Task<> _verifyLocal();
    QCoro::Task<> _createLocal();
    QCoro::Task<> _setCurrent(QString environment, QString done, QString notSynced);
    QCoro::Task<> _deleteLocal();
    QCoro::Task<> _deleteSsh();
    QCoro::Task<> _reloadSsh();
    // Sets the environment back to the built-in sandbox in the store and in the backend; false
    // (and the failure told) when the backend did not take it.
    QCoro::Task<bool> _backToBuiltin();
    // The policy request; nothing when the page closed meanwhile.
    QCoro::Task<std::optional<PageReply>> _sendPolicy(QString environment);
    QCoro::Task<> _writeAliases();
    std::optional<QString> _relative() const;

    PersonaStore& _store;
    std::shared_ptr<SshWorkspace> _ssh;
    std::shared_ptr<SecretStore> _secrets;
    QString _sandboxRoot;
    QString _localStatus = QStringLiteral("none");
    bool _loading = true;
    QString _error;
    std::optional<SshWorkspaceConfig> _sshSettings;
    Json _aliases = Json::object();
};

}  // namespace pavlune
