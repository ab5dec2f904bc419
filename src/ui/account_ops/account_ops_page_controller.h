#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "harness/account_ops/account_ops.h"
#include "ui/page_host/action_guard.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

class EmbeddedBackend;
class HarnessStore;

// The account operations page "账号运营": publishing accounts, their drafts that a person submits,
// approves and only then publishes, and the newest entries of the audit log. It works on an
// `AccountOps` of its own over the data folder; every rule on the data is the store's, and its
// messages are shown unchanged. One change runs at a time; whatever it throws clears the busy flag
// and is told.
//
// Accounts and drafts are named by id, not by their row: a reload while a dialog is open (another
// page over the same data folder may have changed the lists) never turns an action onto another row.
class AccountOpsPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString accountsTitle READ accountsTitle NOTIFY changed)
    Q_PROPERTY(QString draftsTitle READ draftsTitle NOTIFY changed)
    Q_PROPERTY(QString auditTitle READ auditTitle NOTIFY changed)
    // {"id", "name", "channel", "credential", "enabled"}.
    Q_PROPERTY(QVariantList accounts READ accounts NOTIFY changed)
    // {"id", "account", "status", "tone", "content", "media", "details", "error", "actions"}; actions
    // is "submit", "review", "publish" or "".
    Q_PROPERTY(QVariantList drafts READ drafts NOTIFY changed)
    // The newest 20, newest first: {"title", "subtitle"}.
    Q_PROPERTY(QVariantList audit READ audit NOTIFY changed)
    // The accounts a draft may be written for: {"id", "label"}.
    Q_PROPERTY(QVariantList draftAccounts READ draftAccounts NOTIFY changed)
public:
    static constexpr int kAuditListed = 20;

    // `store` null: the data folder could not be opened, which the page tells.
    AccountOpsPageController(HarnessStore* store, AccountOps::Sender sender, QObject* parent = nullptr);
    ~AccountOpsPageController() override;

    // Publications go to the messaging service of `backend`; without one (or once it is gone) every
    // publication is refused with the text the drafts then record.
    static AccountOps::Sender senderFor(EmbeddedBackend* backend);
    static AccountOps::Sender previewSender();

    bool loading() const { return _loading; }
    bool busy() const { return _guard.anyBusy(); }
    QString error() const { return _error; }
    QString accountsTitle() const;
    QString draftsTitle() const;
    QString auditTitle() const;
    QVariantList accounts() const;
    QVariantList drafts() const;
    QVariantList audit() const;
    QVariantList draftAccounts() const;

    Q_INVOKABLE void load();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void addAccount(const QString& channel, const QString& name, const QString& credentialRef);
    Q_INVOKABLE void toggle(const QString& accountId);
    // The title of the question before the account is removed.
    Q_INVOKABLE QString removeTitle(const QString& accountId) const;
    Q_INVOKABLE void remove(const QString& accountId);
    // Whether a draft can be written now; tells why not.
    Q_INVOKABLE bool canCreateDraft();
    // `media` holds one path a line.
    Q_INVOKABLE void createDraft(const QString& accountId, const QString& content, const QString& media,
                                 const QString& scheduledAt, const QString& target);
    Q_INVOKABLE void submit(const QString& draftId);
    Q_INVOKABLE void approve(const QString& draftId);
    Q_INVOKABLE void reject(const QString& draftId, const QString& reason);
    Q_INVOKABLE void publish(const QString& draftId);

    QCoro::Task<> loadNow();
    QCoro::Task<> refreshNow();
    QCoro::Task<> createDraftNow(NewDraft draft);
    // One guarded change: at most one at a time (a call meanwhile does nothing), its reply or failure
    // told, the lists read again.
    QCoro::Task<> runNow(std::function<QCoro::Task<Json>(AccountOps*)> action);

    static QString statusLabel(const QString& status);
    static QString statusTone(const QString& status);

signals:
    void changed();
    void toast(const QString& text, bool error);

private:
    Json _accountOf(const QString& id) const;
    QString _accountName(const Json& draft) const;
    void _change(std::function<Json(AccountOps&)> change);

    HarnessStore* _store;
    AccountOps::Sender _sender;
    // Shared with a publication under way, which may outlive the page.
    std::shared_ptr<AccountOps> _ops;
    Json _accounts = Json::array();
    Json _drafts = Json::array();
    Json _audit = Json::array();
    bool _loading = true;
    QString _error;
    ActionGuard _guard;
};

}  // namespace pavlune
