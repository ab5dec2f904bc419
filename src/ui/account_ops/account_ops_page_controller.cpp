/*
 * Drives the account operations page: it keeps copies of the accounts, drafts and audit entries,
 * turns them into rows for the view, and passes the user's actions to AccountOps. loadNow must
 * succeed first, since it creates the store object that the actions need. Most actions go through
 * runNow, which lets one run at a time, shows its result as a toast and reads the lists again;
 * creating a draft has its own path. The rows come from the copies, so a change is visible only
 * after refreshNow has replaced them and emitted changed.
 */
#include "ui/account_ops/account_ops_page_controller.h"

#include <QHash>
#include <QPointer>

#include "harness/backend/embedded_backend.h"
#include "harness/core/error_text.h"
#include "ui/page_host/page_reply.h"

namespace pavlune {

namespace {

const QString kNoChannel = QStringLiteral("未接入发布通道（请在宿主注入真实 send 回调）");

// Only an explicit false switches an account off; a missing or non-boolean value counts as
// enabled.
bool enabled(const Json& account) {
    const Json value = valueAt(account, "enabled");
    return !(value.is_boolean() && !value.get<bool>());
}

// Wraps a reply that is already there in a task, so that immediate changes fit the same runNow as
// a publication that waits for the network.
QCoro::Task<Json> answered(Json reply) {
    co_return reply;
}

// Stands in for a real channel: it ignores both arguments and answers with `ok` false, which
// reaches the user as an ordinary failed reply and not as an exception.
QCoro::Task<Json> refused(QString, Json) {
    co_return Json{{"ok", false}, {"error", u8(kNoChannel)}};
}

// A free coroutine with value parameters, so its frame owns them while the send is under way. The
// guarded pointer turns null when the backend is destroyed, and a send started after that is
// refused.
QCoro::Task<Json> sendThrough(QPointer<EmbeddedBackend> backend, QString channel, Json request) {
    if (!backend)
        co_return Json{{"ok", false}, {"error", u8(kNoChannel)}};
    co_return co_await backend->accountOpsSend(std::move(channel), std::move(request));
}

// The action's reply lands in `reply`. The store is held here, so a publication keeps it while
// the page that started it is gone.
QCoro::Task<> replyInto(std::shared_ptr<AccountOps> ops, std::function<QCoro::Task<Json>(AccountOps*)> action,
                        std::shared_ptr<Json> reply) {
    *reply = co_await action(ops.get());
}

// Made outside the coroutine that runs it: a closure built in a coroutine's body trips the
// coroutine checks and, inside a co_await expression, g++ 12.
ActionGuard::Action stepOf(std::shared_ptr<AccountOps> ops, std::function<QCoro::Task<Json>(AccountOps*)> action,
                           std::shared_ptr<Json> reply) {
    return [ops = std::move(ops), action = std::move(action), reply = std::move(reply)] {
        // The closure is no coroutine itself; it copies its captures into the parameters of
        // replyInto, whose frame keeps them even when the closure is gone before the action ends.
        return replyInto(ops, action, reply);
    };
}

}  // namespace

AccountOpsPageController::AccountOpsPageController(HarnessStore* store, AccountOps::Sender sender, QObject* parent)
    : PageController(PageRequest(), parent),
      _store(store),
      _sender(std::move(sender)),
      _guard(
          watch(), [this] { emit changed(); }, [this](const QString& text) { emit toast(text, true); }) {}

AccountOpsPageController::~AccountOpsPageController() = default;

// The sender does not own the backend. It may outlive it, and then answers as the preview sender
// does.
AccountOps::Sender AccountOpsPageController::senderFor(EmbeddedBackend* backend) {
    if (!backend)
        return previewSender();
    return [backend = QPointer<EmbeddedBackend>(backend)](QString channel, Json request) {
        return sendThrough(backend, std::move(channel), std::move(request));
    };
}

AccountOps::Sender AccountOpsPageController::previewSender() {
    return refused;
}

QString AccountOpsPageController::statusLabel(const QString& status) {
    static const QHash<QString, QString> labels = {
        {"draft", "草稿"},     {"pending", "待审批"},   {"approved", "已批准"},
        {"rejected", "已驳回"}, {"published", "已发布"}, {"failed", "发布失败"}};
    // A status without a label is shown as it is stored.
    return labels.value(status, status);
}

QString AccountOpsPageController::statusTone(const QString& status) {
    static const QHash<QString, QString> tones = {{"pending", "orange"},  {"approved", "primary"}, {"rejected", "red"},
                                                  {"published", "green"}, {"failed", "red"}};
    // "draft" has no entry and takes this muted tone, as does any unknown status.
    return tones.value(status, QStringLiteral("textSub"));
}

QString AccountOpsPageController::accountsTitle() const {
    return QStringLiteral("账号（%1）").arg(_accounts.size());
}

QString AccountOpsPageController::draftsTitle() const {
    return QStringLiteral("草稿（%1）").arg(_drafts.size());
}

QString AccountOpsPageController::auditTitle() const {
    return QStringLiteral("审计日志（append-only，最近 %1 条）").arg(_audit.size());
}

QVariantList AccountOpsPageController::accounts() const {
    QVariantList rows;
    for (const Json& account : _accounts) {
        rows << QVariantMap{{"id", textAt(account, "id")},
                            {"name", textAt(account, "name")},
                            {"channel", textAt(account, "channel")},
                            {"credential", QStringLiteral("凭据引用：") + textAt(account, "credential_ref")},
                            {"enabled", enabled(account)}};
    }
    return rows;
}

Json AccountOpsPageController::_accountOf(const QString& id) const {
    for (const Json& account : _accounts) {
        if (textAt(account, "id") == id)
            return account;
    }
    // A null value, not an object, tells callers that no account has this id.
    return {};
}

// A draft can name an account that is no longer in the list; it then gets the general word for an
// account, as does one whose name is blank.
QString AccountOpsPageController::_accountName(const Json& draft) const {
    const QString name = textAt(_accountOf(textAt(draft, "account_id")), "name").trimmed();
    return name.isEmpty() ? QStringLiteral("账号") : name;
}

QVariantList AccountOpsPageController::drafts() const {
    QVariantList rows;
    for (const Json& draft : _drafts) {
        const QString status = textAt(draft, "status");
        const QString content = textAt(draft, "content");
        QString media;
        const Json paths = valueAt(draft, "media_paths");
        if (paths.is_array() && !paths.empty()) {
            QStringList texts;
            for (const Json& path : paths)
                texts << textOf(path);
            // Two paths give "素材 2 个：a.png / b.png"; without media the text stays empty.
            media = QStringLiteral("素材 %1 个：").arg(texts.size()) + texts.join(QStringLiteral(" / "));
        }
        QString details = QStringLiteral("目标 ") + textAt(draft, "target");
        const QString scheduledAt = textAt(draft, "scheduled_at");
        if (!scheduledAt.isEmpty())
            details += QStringLiteral(" · 排期 ") + scheduledAt;
        const Json audit = valueAt(draft, "audit");
        details += QStringLiteral(" · 审计 %1 条").arg(audit.is_array() ? audit.size() : 0);
        const QString error = textAt(draft, "error");
        // Names the step the view may offer next: a draft or rejected one can be submitted, a
        // pending one reviewed, an approved one published. Other statuses, such as published and
        // failed, leave it empty and offer none.
        QString actions;
        if (status == QLatin1String("draft") || status == QLatin1String("rejected"))
            actions = QStringLiteral("submit");
        else if (status == QLatin1String("pending"))
            actions = QStringLiteral("review");
        else if (status == QLatin1String("approved"))
            actions = QStringLiteral("publish");
        rows << QVariantMap{{"id", textAt(draft, "id")},
                            {"account", _accountName(draft)},
                            {"status", statusLabel(status)},
                            {"tone", statusTone(status)},
                            {"content", content.isEmpty() ? QStringLiteral("（仅素材）") : content},
                            {"media", media},
                            {"details", details},
                            {"error", error.isEmpty() ? QString() : QStringLiteral("错误：") + error},
                            {"actions", actions}};
    }
    return rows;
}

QVariantList AccountOpsPageController::audit() const {
    QVariantList rows;
    // Walks from the end, so the entries stored last come first, up to kAuditListed. The index is
    // unsigned, hence the test on i > 0 and the access to i - 1: with three entries it reads 2, 1,
    // 0.
    for (size_t i = _audit.size(); i > 0 && rows.size() < kAuditListed; --i) {
        const Json& entry = _audit[i - 1];
        QString subtitle = storedTimeText(textAt(entry, "ts")) + QStringLiteral(" · ") + textAt(entry, "actor");
        const QString detail = textAt(entry, "detail");
        if (!detail.isEmpty())
            subtitle += QStringLiteral(" · ") + detail;
        rows << QVariantMap{{"title", textAt(entry, "action") + QStringLiteral(" · ") + textAt(entry, "object")},
                            {"subtitle", subtitle}};
    }
    return rows;
}

// The choices for a new draft; disabled accounts are left out, and canCreateDraft relies on that.
QVariantList AccountOpsPageController::draftAccounts() const {
    QVariantList rows;
    for (const Json& account : _accounts) {
        if (enabled(account))
            rows << QVariantMap{{"id", textAt(account, "id")},
                                {"label", textAt(account, "name") + QStringLiteral(" · ") + textAt(account, "channel")}};
    }
    return rows;
}

void AccountOpsPageController::load() {
    loadNow();
}

// Reads everything into locals and assigns the members only when all three reads have succeeded,
// so a failure in the last one does not leave a page with half its data.
QCoro::Task<> AccountOpsPageController::loadNow() {
    try {
        if (!_store)
            throw StateError(QStringLiteral("数据目录不可用"));
        auto ops = std::make_shared<AccountOps>(*_store, _sender);
        Json accounts = ops->listAccounts();
        Json drafts = ops->listDrafts();
        Json audit = ops->audit();
        _ops = std::move(ops);
        _accounts = std::move(accounts);
        _drafts = std::move(drafts);
        _audit = std::move(audit);
    } catch (...) {
        // The store stays unset, so every action of the page does nothing.
        _error = QStringLiteral("账号运营读取失败：") + currentErrorText();
    }
    // Reached after success and failure alike; otherwise a failed load would leave the page
    // loading for good.
    _loading = false;
    emit changed();
    co_return;
}

void AccountOpsPageController::refresh() {
    refreshNow();
}

// Does nothing before a successful load or while the page is not shown. When a read fails, the old
// lists stay on view and only a toast tells of it.
QCoro::Task<> AccountOpsPageController::refreshNow() {
    if (!_ops || !shown())
        co_return;
    try {
        Json accounts = _ops->listAccounts();
        Json drafts = _ops->listDrafts();
        Json audit = _ops->audit();
        _accounts = std::move(accounts);
        _drafts = std::move(drafts);
        _audit = std::move(audit);
        emit changed();
    } catch (...) {
        emit toast(QStringLiteral("刷新失败：") + currentErrorText(), true);
    }
}

// Runs one action through the guard. A second one started while the first is busy is dropped, not
// queued. The reply lives in shared memory because the action may still write it when this page no
// longer exists.
QCoro::Task<> AccountOpsPageController::runNow(std::function<QCoro::Task<Json>(AccountOps*)> action) {
    if (!_ops || busy())
        co_return;
    // Taken before the wait, since afterwards `this` may already be destroyed.
    const Lifeline::Watch page = watch();
    auto reply = std::make_shared<Json>();
    ActionGuard::Action step = stepOf(_ops, std::move(action), reply);
    const bool finished = co_await _guard.run(QStringLiteral("操作失败："), std::move(step));
    // From here on members are used again, so a page that has gone must stop first.
    if (!page.alive())
        co_return;
    // The reply is read only for an action that ran through; otherwise it may still be the empty
    // value it began as.
    if (finished) {
        // Finishing is not succeeding: a reply without a true `ok` shows its own error text, or a
        // general one.
        const bool ok = isTrueAt(*reply, "ok");
        emit toast(ok ? QStringLiteral("操作完成") : textAt(*reply, "error", QStringLiteral("操作失败")), !ok);
    }
    // Also after a failure, so that the rows show what the store now holds.
    co_await refreshNow();
}

// For changes that give their reply at once. The store call is made when the guard runs the
// action, not here, so a change dropped because the page is busy never touches the store.
void AccountOpsPageController::_change(std::function<Json(AccountOps&)> change) {
    runNow([change = std::move(change)](AccountOps* ops) { return answered(change(*ops)); });
}

void AccountOpsPageController::addAccount(const QString& channel, const QString& name, const QString& credentialRef) {
    const NewAccount account{.channel = channel, .name = name, .credentialRef = credentialRef};
    _change([account](AccountOps& ops) { return ops.addAccount(account); });
}

void AccountOpsPageController::toggle(const QString& accountId) {
    const Json account = _accountOf(accountId);
    if (!account.is_object())
        return;
    // The new state is the opposite of what the page shows, not of what the store holds at that
    // moment. An account without an "enabled" value is shown as on, so its first toggle switches
    // it off.
    const bool turnOn = !enabled(account);
    _change([accountId, turnOn](AccountOps& ops) { return ops.toggleAccount(accountId, turnOn); });
}

QString AccountOpsPageController::removeTitle(const QString& accountId) const {
    return QStringLiteral("移除账号「") + textAt(_accountOf(accountId), "name") + QStringLiteral("」？");
}

void AccountOpsPageController::remove(const QString& accountId) {
    _change([accountId](AccountOps& ops) { return ops.removeAccount(accountId); });
}

// Asked before a draft is written. Without a loaded store it says no silently, as the load error
// is already set; without an enabled account it also tells the user what to do first.
bool AccountOpsPageController::canCreateDraft() {
    if (!_ops)
        return false;
    if (draftAccounts().isEmpty()) {
        emit toast(QStringLiteral("请先添加并启用一个账号"), true);
        return false;
    }
    return true;
}

void AccountOpsPageController::createDraft(const QString& accountId, const QString& content, const QString& media,
                                           const QString& scheduledAt, const QString& target) {
    QStringList paths;
    // One path per line, trimmed, with blank lines skipped: "a.png", an empty line and " b.png "
    // give two paths.
    for (const QString& line : media.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            paths << line.trimmed();
    }
    createDraftNow(
        NewDraft{.accountId = accountId, .content = content, .mediaPaths = paths, .scheduledAt = scheduledAt, .target = target});
}

// Calls the store directly instead of through runNow, so it is not held back by a running action
// and words its own messages. An exception or a reply without a true `ok` ends it with a toast and
// no refresh; only a created draft leads to new rows.
QCoro::Task<> AccountOpsPageController::createDraftNow(NewDraft draft) {
    if (!_ops)
        co_return;
    Json reply;
    try {
        reply = _ops->createDraft(draft);
    } catch (...) {
        emit toast(QStringLiteral("创建失败：") + currentErrorText(), true);
        co_return;
    }
    if (!isTrueAt(reply, "ok")) {
        emit toast(textAt(reply, "error", QStringLiteral("创建失败")), true);
        co_return;
    }
    emit toast(QStringLiteral("草稿已创建（draft），需提交并人工审批"), false);
    co_await refreshNow();
}

void AccountOpsPageController::submit(const QString& draftId) {
    _change([draftId](AccountOps& ops) { return ops.submitDraft(draftId); });
}

void AccountOpsPageController::approve(const QString& draftId) {
    _change([draftId](AccountOps& ops) { return ops.approveDraft(draftId); });
}

void AccountOpsPageController::reject(const QString& draftId, const QString& reason) {
    _change([draftId, reason](AccountOps& ops) { return ops.rejectDraft(draftId, reason); });
}

void AccountOpsPageController::publish(const QString& draftId) {
    // Uses runNow directly because publishDraft is itself a task that has to be awaited, which
    // _change cannot do. The task works on the store object that replyInto holds, so it can finish
    // after the page is closed.
    runNow([draftId](AccountOps* ops) { return ops->publishDraft(draftId); });
}

}  // namespace pavlune
