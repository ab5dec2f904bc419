#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// A publishing account as the user enters it. Named fields, so that two texts cannot trade places
// unnoticed at a call site (`{.channel = ..., .name = ..., .credentialRef = ...}`).
struct NewAccount {
    QString channel = {};
    QString name = {};
    QString credentialRef = {};
};

// A draft as the user writes it.
struct NewDraft {
    QString accountId = {};
    QString content = {};
    QStringList mediaPaths = {};
    QString scheduledAt = {};
    QString target = {};
};

// Publishing with a person in the loop, in "account_ops.json": accounts (a channel, a name and a
// reference to where the credential lives, never the credential), drafts that are submitted,
// approved by a person and only then published through the sender, and an append-only audit log.
//
// Every `AccountOps` over one data folder shares one document in memory, so two pages (or a page
// opened twice) never write over each other's changes; the document is read again when something
// else replaced the file. A draft is handed to the sender at most once per approval: the attempt is
// saved before the send, a second publish meanwhile is refused, and an attempt that never came back
// (the program ended during the send) keeps the draft from being sent again until a person rejects
// it. Refusals are replies {ok: false, error}; only the store's own failures throw.
class AccountOps {
public:
    static constexpr const char* kFileName = "account_ops.json";
    static constexpr int kAuditShown = 30;

    // Publishes one request on `channel`, answering the channel's reply {ok, error, ...}.
    using Sender = std::function<QCoro::Task<Json>(QString channel, Json request)>;

    AccountOps(HarnessStore& store, Sender sender);
    ~AccountOps();
    AccountOps(const AccountOps&) = delete;
    AccountOps& operator=(const AccountOps&) = delete;

    // Copies of the accounts, in creation order.
    Json listAccounts();
    // Copies of the drafts (those with `status` when it is not blank), each with its own "audit" list.
    Json listDrafts(const QString& status = {});
    // The last 30 audit entries, oldest first.
    Json audit();

    Json addAccount(const NewAccount& account);
    Json toggleAccount(const QString& accountId, bool enabled);
    Json removeAccount(const QString& accountId);

    Json createDraft(const NewDraft& draft);
    Json submitDraft(const QString& draftId);
    Json approveDraft(const QString& draftId, const QString& approvedBy = QStringLiteral("human"));
    Json rejectDraft(const QString& draftId, const QString& reason);

    // {ok: true, draft, result} once the sender confirmed, else {ok: false, error, ...}.
    QCoro::Task<Json> publishDraft(QString draftId);

    // Why a credential reference is refused, or nothing when it is a reference.
    static std::optional<QString> credentialRefError(const QString& reference);
    // Whether `text` is an ISO-8601 date or date-time.
    static bool isIsoTime(const QString& text);

    struct Shared;

private:
    // Audits and saves a refused publish, answering `reply`.
    static Json denyPublish(Shared& shared, const QString& draftId, const QString& detail, const Json& reply);

    Sender _sender;
    std::shared_ptr<Shared> _shared;
};

}  // namespace pavlune
