/*
 * Holds publishing accounts, their drafts and an audit log in one JSON document, and moves a draft
 * from draft through pending and approved to published or failed, with rejected leading back to
 * pending. An edit finds its record through Shared, refuses before it changes anything, and
 * otherwise changes the document in memory, logs the change and saves, in that order; a denied
 * publish is logged and saved too. AccountOps objects over the same folder get the same Shared
 * from a table of weak pointers. publishDraft is the one operation that suspends, so it keeps its
 * own hold on that state and looks its draft up again afterwards.
 */
#include "harness/account_ops/account_ops.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>
#include <QTime>
#include <array>
#include <map>

#include "harness/core/error_text.h"
#include "harness/core/time_util.h"
#include "harness/store/durable_file.h"
#include "harness/store/harness_store.h"

namespace pavlune {

// The one document of a data folder, shared by every AccountOps over it.
struct AccountOps::Shared {
    explicit Shared(HarnessStore& s) : store(s) {}

    // Compares the file's identity at every call and may replace the whole document, so a
    // reference taken earlier does not outlive a new read.
    Json& document();
    void save();
    // Points into the document's own array, so a change through the pointer changes the document.
    // Null when no entry has the id.
    Json* account(const QString& id);
    Json* draft(const QString& id);
    // Changes memory only; the caller saves afterwards, so that the edit and its audit entry reach
    // the file in one write.
    void log(const QString& actor, const QString& action, const QString& object, const QString& detail,
             Json* draft = nullptr);

    HarnessStore& store;
    // Empty before the first document() call and again after a failed save.
    std::optional<Json> doc;
    // The file the document was read from or last written to.
    FileIdentity identity;
    // The bytes of a file that held no JSON object, set aside at the next save instead of lost.
    std::optional<QByteArray> unreadable;
    // Drafts whose sender call has not come back yet.
    QSet<QString> publishing;
};

namespace {

// Set on a draft from the moment it is handed to the sender until the outcome is saved. Found on a
// draft that was read from the file, it marks a send whose outcome nobody saw.
const char* kOpenAttempt = "attempt_unconfirmed";

// The shared documents by data folder. Everything runs on the event loop, so no lock.
std::map<QString, std::weak_ptr<AccountOps::Shared>>& sharedByFolder() {
    // Weak pointers, so the table does not keep a document alive: it goes with the last AccountOps
    // or running publish that holds it.
    static std::map<QString, std::weak_ptr<AccountOps::Shared>> table;
    return table;
}

std::shared_ptr<AccountOps::Shared> sharedFor(HarnessStore& store) {
    auto& table = sharedByFolder();
    // Indexing adds an empty entry for an unknown folder, and locking that gives null just as an
    // expired one does, so both cases are handled by the creation below.
    std::shared_ptr<AccountOps::Shared> shared = table[store.root()].lock();
    if (!shared) {
        shared = std::make_shared<AccountOps::Shared>(store);
        table[store.root()] = shared;
    }
    return shared;
}

// The fields are written after "ok", so a field of that name would replace it.
Json ok(Json fields = Json::object()) {
    Json reply = {{"ok", true}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        reply[it.key()] = std::move(it.value());
    return reply;
}

// The counterpart of ok(): extra fields such as the draft's status travel next to the error text.
Json refuse(const QString& message, Json fields = Json::object()) {
    Json reply = {{"ok", false}, {"error", u8(message)}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        reply[it.key()] = std::move(it.value());
    return reply;
}

// A list of the entries of `value` that are objects; anything else reads as an empty list.
Json objectsOf(const Json& value) {
    Json kept = Json::array();
    if (value.is_array()) {
        for (const Json& entry : value) {
            if (entry.is_object())
                kept.push_back(entry);
        }
    }
    return kept;
}

// Gives readers a draft whose "media_paths" and "audit" are arrays whatever the file held. Only
// the copy is put in order; the stored draft stays as it is.
Json draftCopy(const Json& draft) {
    Json copy = draft;
    copy["media_paths"] = draft.contains("media_paths") && draft["media_paths"].is_array() ? draft["media_paths"]
                                                                                            : Json::array();
    copy["audit"] = objectsOf(valueAt(draft, "audit"));
    return copy;
}

// A missing "enabled" counts as enabled.
bool enabled(const Json& account) {
    // Only a boolean false disables an account; a value of another type, such as the text "false",
    // counts as enabled.
    const Json value = valueAt(account, "enabled");
    return !(value.is_boolean() && !value.get<bool>());
}

bool hasMedia(const Json& draft) {
    const Json media = valueAt(draft, "media_paths");
    return media.is_array() && !media.empty();
}

// Prefixes of well-known plain keys and tokens (compared with the lower-cased value): hosted API
// secret and publishable keys, GitHub classic, OAuth and fine-grained tokens, Slack tokens, AWS
// access-key ids, Google API keys and GitLab personal tokens.
constexpr std::array<const char*, 16> kSecretPrefixes = {
    "sk-",   "pk-",   "sk_live_", "sk_test_", "pk_live_", "pk_test_", "ghp_", "gho_",
    "github_pat_", "xoxa-", "xoxb-", "xoxp-", "xoxr-", "xoxs-", "akia", "aiza"};

// Expects text that is already lower-cased, which is why the prefixes are written in lower case
// too: a key starting with "AKIA" is found through "akia".
bool looksLikePlainSecret(const QString& lower) {
    for (const char* prefix : kSecretPrefixes) {
        if (lower.startsWith(QLatin1String(prefix)))
            return true;
    }
    // The word must be followed by a colon or a blank, so a reference named "bearer-main" is not
    // caught here.
    static const QRegularExpression bearer(QStringLiteral("^bearer[:\\s]"));
    return lower.startsWith(QLatin1String("glpat-")) || bearer.match(lower).hasMatch();
}

}  // namespace

AccountOps::AccountOps(HarnessStore& store, Sender sender)
    : _sender(std::move(sender)), _shared(sharedFor(store)) {}

AccountOps::~AccountOps() = default;

// The first failing check decides the message. The checks for plain secrets have to come before
// the two accepting patterns: "sk-abc" would pass as a short name and "bearer:abc" as a scheme.
std::optional<QString> AccountOps::credentialRefError(const QString& reference) {
    if (reference.isEmpty())
        return QStringLiteral("credential_ref 不能为空，请填写凭据引用");
    // Refused rather than trimmed, so that what is stored is exactly what was entered.
    if (reference.front().isSpace() || reference.back().isSpace())
        return QStringLiteral("credential_ref 不能包含首尾空格");
    if (reference.contains('\n') || reference.contains('\r'))
        return QStringLiteral("credential_ref 不能包含换行");
    if (looksLikePlainSecret(reference.toLower()))
        return QStringLiteral("检测到明文密钥，拒绝保存；请填写凭据引用（如 env:WECHAT_TOKEN）");
    if (reference.contains(QLatin1String("-----BEGIN")))
        return QStringLiteral("检测到私钥内容，拒绝保存；请填写凭据引用");
    // Matches two dot-separated parts of at least 8 characters, the first after "eyJ", and a
    // second dot. Case matters here, so the reference is tested as entered and not in lower case.
    static const QRegularExpression jwt(QStringLiteral("^eyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\."));
    if (jwt.match(reference).hasMatch())
        return QStringLiteral("检测到 JWT 明文令牌，拒绝保存；请填写凭据引用");
    // A scheme is a letter, further letters, digits or "+.-", then a colon; what follows the colon
    // is not looked at. "env:WECHAT_TOKEN" passes this way.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    // One leading letter or digit plus up to 31 more characters, so a bare name may have 32 at
    // most.
    static const QRegularExpression shortName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]{0,31}$"));
    if (scheme.match(reference).hasMatch() || shortName.match(reference).hasMatch())
        return std::nullopt;
    // Whatever gets this far is refused in any case; this test only picks the message. A run of 40
    // hex digits has no scheme and is too long for a name, so it is reported as a likely key.
    static const QRegularExpression longRun(QStringLiteral("^[A-Za-z0-9+/=_-]{20,}$"));
    if (longRun.match(reference).hasMatch())
        return QStringLiteral("检测到疑似明文密钥，拒绝保存；请填写凭据引用");
    return QStringLiteral("请填写凭据引用（如 env:WECHAT_TOKEN / vault://...），不要填写明文密钥");
}

bool AccountOps::isIsoTime(const QString& text) {
    // Dashes and colons are optional, and a zone is allowed only after an hour. "20240131T0930"
    // gives 2024, 01, 31 in groups 1 to 3 and 09, 30 in groups 4 and 5. The zone's digits are
    // matched but not checked for range.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-?(\\d{2})-?(\\d{2})"
        "(?:[T ](\\d{2})(?::?(\\d{2})(?::?(\\d{2})(?:[.,]\\d+)?)?)?(Z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    // The pattern checks digits only, so the calendar is checked here: 2023-02-29 has the right
    // form but is no date.
    if (!QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()).isValid())
        return false;
    if (match.captured(4).isEmpty())
        return true;
    // 24:00 is not accepted; seconds up to 60 allow a leap second.
    const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
    // QTime accepts no second 60, so the value is capped at 59 for it and the real one is compared
    // separately: 23:59:60 is tested as 23:59:59 and passes, while 23:59:61 fails the last
    // condition.
    return QTime(match.captured(4).toInt(), match.captured(5).isEmpty() ? 0 : match.captured(5).toInt(),
                 std::min(second, 59))
               .isValid() &&
           second <= 60;
}

Json& AccountOps::Shared::document() {
    Shared& shared = *this;
    const std::optional<struct stat> status = store.folder().status(kFileName);
    // Taken before the bytes are read. If the file is replaced between the two steps, the next
    // call sees a different identity and reads again instead of keeping the older content.
    const FileIdentity identity = status ? FileIdentity::of(*status) : FileIdentity();
    // A document read before stays while its file is the one read or written; a file replaced by
    // anything else (a restored snapshot) is read again so that a save does not undo it.
    if (shared.doc && identity == shared.identity)
        return *shared.doc;
    // The starting document when there is no file or its content is not a JSON object.
    Json document = {{"version", 1}};
    // Bytes set aside from an earlier read belong to a file that has since been replaced.
    shared.unreadable.reset();
    if (status) {
        const std::optional<QByteArray> bytes = store.readBytesNow(kFileName);
        Json value = bytes ? parseJsonOrDiscarded(*bytes) : Json(Json::value_t::discarded);
        if (value.is_object())
            document = std::move(value);
        else if (bytes)
            shared.unreadable = *bytes;
    }
    // From here on the three lists exist and hold only objects, which the other methods rely on
    // when they iterate and append without checking. Entries of other types are dropped and will
    // be absent from the next save.
    for (const char* list : {"accounts", "drafts", "audit"})
        document[list] = objectsOf(valueAt(document, list));
    shared.doc = std::move(document);
    shared.identity = identity;
    return *shared.doc;
}

// Needs a document in memory, so document() must have run before. A failure is passed on to the
// caller, whose operation then ends without an ok reply.
void AccountOps::Shared::save() {
    Shared& shared = *this;
    try {
        // Done before the main file is written: if setting the bytes aside throws, the write below
        // is not reached and the file still holds them.
        if (shared.unreadable) {
            // A file that could not be read is kept beside the new one instead of being lost.
            store.writeBytesNow(QString(kFileName) + ".corrupt-" + QString::number(nowMicros()), *shared.unreadable);
            shared.unreadable.reset();
        }
        (*shared.doc)["updated_at"] = u8(localIsoNow());
        store.writeJsonNow(kFileName, *shared.doc);
    } catch (...) {
        // What is in memory is no longer what the file holds: the next operation reads the file.
        shared.doc.reset();
        throw;
    }
    // Remembers the file just written as the known one; otherwise the next document() call would
    // take this save for an outside change and read it back.
    const std::optional<struct stat> status = store.folder().status(kFileName);
    shared.identity = status ? FileIdentity::of(*status) : FileIdentity();
}

Json* AccountOps::Shared::account(const QString& id) {
    for (Json& entry : document()["accounts"]) {
        if (textAt(entry, "id") == id)
            return &entry;
    }
    return nullptr;
}

Json* AccountOps::Shared::draft(const QString& id) {
    for (Json& entry : document()["drafts"]) {
        if (textAt(entry, "id") == id)
            return &entry;
    }
    return nullptr;
}

// Adds the same entry to the common log and, when a draft is given, to that draft's own list. The
// draft must point into the current document for the entry to be saved with it.
void AccountOps::Shared::log(const QString& actor, const QString& action, const QString& object, const QString& detail,
                     Json* draft) {
    const Json entry = {{"id", u8(prefixedId("audit"))}, {"ts", u8(localIsoNow())}, {"actor", u8(actor)},
                        {"action", u8(action)},          {"object", u8(object)},      {"detail", u8(detail)}};
    document()["audit"].push_back(entry);
    if (draft) {
        // A missing or non-array "audit" becomes an empty array first, because an entry can only
        // be appended to an array.
        if (!(*draft)["audit"].is_array())
            (*draft)["audit"] = objectsOf((*draft)["audit"]);
        (*draft)["audit"].push_back(entry);
    }
}

Json AccountOps::listAccounts() {
    return _shared->document()["accounts"];
}

Json AccountOps::listDrafts(const QString& status) {
    // A blank status means no filter; otherwise the match is exact, including case.
    const QString wanted = status.trimmed();
    Json drafts = Json::array();
    for (const Json& entry : _shared->document()["drafts"]) {
        if (wanted.isEmpty() || textAt(entry, "status") == wanted)
            drafts.push_back(draftCopy(entry));
    }
    return drafts;
}

Json AccountOps::audit() {
    const Json& log = _shared->document()["audit"];
    // Compared before subtracting, since the unsigned difference would wrap for a short log. With
    // 45 entries it starts at index 15 and returns 15 to 44; with 12 it starts at 0.
    const size_t from = log.size() > size_t(kAuditShown) ? log.size() - size_t(kAuditShown) : 0;
    Json last = Json::array();
    for (size_t i = from; i < log.size(); ++i)
        last.push_back(log[i]);
    return last;
}

// Channel and name are trimmed before they are checked and stored; the credential reference is
// not, because credentialRefError refuses blanks at its ends.
Json AccountOps::addAccount(const NewAccount& account) {
    const QString channel = account.channel.trimmed();
    const QString name = account.name.trimmed();
    if (channel.isEmpty())
        return refuse(QStringLiteral("渠道不能为空"));
    if (name.isEmpty())
        return refuse(QStringLiteral("账号名称不能为空"));
    if (const std::optional<QString> error = credentialRefError(account.credentialRef))
        return refuse(*error);
    // The pair of channel and name must be unique, compared exactly. A disabled account still
    // occupies its name.
    for (const Json& entry : _shared->document()["accounts"]) {
        if (textAt(entry, "channel") == channel && textAt(entry, "name") == name)
            return refuse(QStringLiteral("同渠道下账号名称已存在"));
    }
    const QString now = localIsoNow();
    const QString id = prefixedId("acct");
    Json record = {{"id", u8(id)},         {"channel", u8(channel)},    {"name", u8(name)},
                   {"credential_ref", u8(account.credentialRef)}, {"enabled", true},
                   {"created_at", u8(now)}, {"updated_at", u8(now)}};
    _shared->document()["accounts"].push_back(record);
    _shared->log("human", "account.add", id,
        channel + "/" + name + QStringLiteral("（credential_ref=") + account.credentialRef + QStringLiteral("）"));
    _shared->save();
    return ok({{"account", record}});
}

// Setting the state an account already has is not treated specially: it is logged and saved again.
Json AccountOps::toggleAccount(const QString& accountId, bool on) {
    Json* found = _shared->account(accountId);
    if (!found)
        return refuse(QStringLiteral("账号不存在"));
    (*found)["enabled"] = on;
    (*found)["updated_at"] = u8(localIsoNow());
    // Copied after the change, so the log detail and the reply show the new state without going
    // through the pointer again.
    const Json copy = *found;
    _shared->log("human", on ? "account.enable" : "account.disable", accountId,
        textAt(copy, "channel") + "/" + textAt(copy, "name"));
    _shared->save();
    return ok({{"account", copy}});
}

// Drafts of the account are left in place; publishDraft later denies them because their account is
// not found.
Json AccountOps::removeAccount(const QString& accountId) {
    Json& accounts = _shared->document()["accounts"];
    for (size_t i = 0; i < accounts.size(); ++i) {
        if (textAt(accounts[i], "id") != accountId)
            continue;
        // Read before the erase, which destroys the entry and moves the later ones down. The loop
        // returns afterwards and so does not go on with shifted indexes.
        const QString detail = textAt(accounts[i], "channel") + "/" + textAt(accounts[i], "name");
        accounts.erase(i);
        _shared->log("human", "account.remove", accountId, detail);
        _shared->save();
        return ok({{"deleted", u8(accountId)}});
    }
    return refuse(QStringLiteral("账号不存在"));
}

// All checks come before the append, so a refused request leaves neither a draft nor an audit
// entry.
Json AccountOps::createDraft(const NewDraft& request) {
    const Json* owner = _shared->account(request.accountId);
    if (!owner)
        return refuse(QStringLiteral("账号不存在"));
    if (!enabled(*owner))
        return refuse(QStringLiteral("账号已停用，不能新建草稿"));
    const QString content = request.content.trimmed();
    // Blank paths are dropped, so a list holding nothing else counts as no media in the check
    // below.
    QStringList media;
    for (const QString& path : request.mediaPaths) {
        if (!path.trimmed().isEmpty())
            media.append(path.trimmed());
    }
    if (content.isEmpty() && media.isEmpty())
        return refuse(QStringLiteral("草稿内容和素材至少填写一项"));
    const QString scheduledAt = request.scheduledAt.trimmed();
    // The schedule is optional. It is checked for form and stored as text; publishDraft hands it
    // to the sender and does not wait for it.
    if (!scheduledAt.isEmpty() && !isIsoTime(scheduledAt))
        return refuse(QStringLiteral("scheduled_at 不是有效的 ISO8601 时间"));
    const QString channel = textAt(*owner, "channel");
    // A blank target falls back to the account's channel.
    const QString target = request.target.trimmed().isEmpty() ? channel : request.target.trimmed();
    const QString accountName = textAt(*owner, "name");
    const QString now = localIsoNow();
    const QString id = prefixedId("draft");
    Json& drafts = _shared->document()["drafts"];
    drafts.push_back({{"id", u8(id)},
                      {"account_id", u8(request.accountId)},
                      {"channel", u8(channel)},
                      {"content", u8(content)},
                      {"media_paths", toJsonArray(media)},
                      {"target", u8(target)},
                      {"status", "draft"},
                      {"scheduled_at", u8(scheduledAt)},
                      {"created_at", u8(now)},
                      {"updated_at", u8(now)},
                      {"error", ""},
                      {"audit", Json::array()}});
    // Logged after the append, with the stored draft, so that the copy in the reply already
    // contains its "draft.create" entry.
    _shared->log("human", "draft.create", id, QStringLiteral("账号 ") + accountName + QStringLiteral("，目标 ") + target,
        &drafts.back());
    _shared->save();
    return ok({{"draft", draftCopy(drafts.back())}});
}

// Accepts a new draft or a rejected one, which is how a draft gets a second round. Fields of the
// earlier round, such as "reject_reason", remain; the status decides what is allowed next.
Json AccountOps::submitDraft(const QString& draftId) {
    Json* found = _shared->draft(draftId);
    if (!found)
        return refuse(QStringLiteral("草稿不存在"));
    const QString status = textAt(*found, "status");
    if (status != "draft" && status != "rejected")
        return refuse(QStringLiteral("仅 draft/rejected 草稿可提交，当前 ") + status);
    // Checked again although createDraft demands content or media, since the draft may have come
    // from a file that something else wrote.
    if (textAt(*found, "content").trimmed().isEmpty() && !hasMedia(*found))
        return refuse(QStringLiteral("草稿内容为空，无法提交"));
    const QString now = localIsoNow();
    (*found)["status"] = "pending";
    (*found)["submitted_at"] = u8(now);
    (*found)["updated_at"] = u8(now);
    (*found)["error"] = "";
    _shared->log("human", "draft.submit", draftId, QStringLiteral("提交人工审批"), found);
    _shared->save();
    return ok({{"draft", draftCopy(*found)}});
}

// Only a pending draft can be approved, so a second approval of the same draft is refused.
Json AccountOps::approveDraft(const QString& draftId, const QString& approvedBy) {
    Json* found = _shared->draft(draftId);
    if (!found)
        return refuse(QStringLiteral("草稿不存在"));
    const QString status = textAt(*found, "status");
    if (status != "pending")
        return refuse(QStringLiteral("仅 pending 草稿可审批通过，当前 ") + status);
    // A blank name is recorded as "human". The result is also the actor of the audit entry.
    const QString approver = approvedBy.trimmed().isEmpty() ? QStringLiteral("human") : approvedBy.trimmed();
    const QString now = localIsoNow();
    (*found)["status"] = "approved";
    (*found)["approved_at"] = u8(now);
    (*found)["approved_by"] = u8(approver);
    (*found)["updated_at"] = u8(now);
    _shared->log(approver, "draft.approve", draftId, QStringLiteral("人工确认通过"), found);
    _shared->save();
    return ok({{"draft", draftCopy(*found)}});
}

// Also takes back an approval that has not been used. The draft then has to be submitted and
// approved again before it can be published.
Json AccountOps::rejectDraft(const QString& draftId, const QString& reason) {
    Json* found = _shared->draft(draftId);
    if (!found)
        return refuse(QStringLiteral("草稿不存在"));
    const QString status = textAt(*found, "status");
    if (status != "pending" && status != "approved")
        return refuse(QStringLiteral("仅 pending/approved 草稿可驳回，当前 ") + status);
    // A send in flight still ends in "published" or "failed"; it is not withdrawn under it.
    if (_shared->publishing.contains(draftId))
        return refuse(QStringLiteral("草稿正在发布中，请等待发布结果"));
    const QString trimmed = reason.trimmed();
    const QString now = localIsoNow();
    (*found)["status"] = "rejected";
    (*found)["rejected_at"] = u8(now);
    (*found)["reject_reason"] = u8(trimmed);
    (*found)["updated_at"] = u8(now);
    // The person has seen an attempt that never came back and sent the draft back for review.
    found->erase(kOpenAttempt);
    _shared->log("human", "draft.reject", draftId,
        trimmed.isEmpty() ? QStringLiteral("人工驳回") : QStringLiteral("人工驳回：") + trimmed, found);
    _shared->save();
    return ok({{"draft", draftCopy(*found)}});
}

// The caller builds the reply before this call, so a draft copy inside it does not yet show the
// denial entry. The draft is looked up by id so that the entry also lands in its own list.
Json AccountOps::denyPublish(Shared& shared, const QString& draftId, const QString& detail, const Json& reply) {
    shared.log("system", "draft.publish_denied", draftId, detail, shared.draft(draftId));
    shared.save();
    return reply;
}

// The id is taken by value because the coroutine needs it after the suspension, when a caller's
// string may be gone.
QCoro::Task<Json> AccountOps::publishDraft(QString draftId) {
    // The shared document and a copy of the sender carry the publish through: the page may drop
    // this object while the sender runs.
    const std::shared_ptr<Shared> shared = _shared;
    const Sender sender = _sender;
    Json* found = shared->draft(draftId);
    if (!found)
        co_return refuse(QStringLiteral("草稿不存在"));
    const QString status = textAt(*found, "status");
    if (status != "approved") {
        const Json reply = refuse(QStringLiteral("仅 approved 草稿可发布，当前 ") + status,
                                  {{"status", u8(status)}, {"draft", draftCopy(*found)}});
        co_return denyPublish(*shared, draftId, QStringLiteral("状态 ") + status + QStringLiteral(" 不是 approved，拒绝调用发布通道"),
                              reply);
    }
    // Must be tested before the open-attempt mark: a running send carries that mark too and would
    // otherwise be reported as one that never came back.
    if (shared->publishing.contains(draftId)) {
        co_return denyPublish(*shared, draftId, QStringLiteral("发布已在进行中"),
                              refuse(QStringLiteral("草稿正在发布中，未再次调用发布通道"),
                                     {{"status", u8(status)}, {"draft", draftCopy(*found)}}));
    }
    // The mark without a running send means that the outcome was not saved. The status is still
    // approved then, so the status check alone would let the draft go out again.
    if (isTrueAt(*found, kOpenAttempt)) {
        co_return denyPublish(*shared,
            draftId, QStringLiteral("上次发布尝试没有结果"),
            refuse(QStringLiteral("上次发布尝试没有得到结果（可能已经发出），未再次调用发布通道；请先核对，需要重发时驳回后重新提交审批"),
                   {{"status", u8(status)}, {"draft", draftCopy(*found)}}));
    }
    const QString accountId = textAt(*found, "account_id");
    // The account is checked at publishing time because it may have been removed or disabled since
    // the draft was created or approved.
    const Json* owner = shared->account(accountId);
    if (!owner) {
        co_return denyPublish(*shared, draftId, QStringLiteral("关联账号不存在"),
                              refuse(QStringLiteral("关联账号不存在，未调用发布通道")));
    }
    if (!enabled(*owner)) {
        co_return denyPublish(*shared, draftId, QStringLiteral("关联账号已停用"),
                              refuse(QStringLiteral("关联账号已停用，未调用发布通道")));
    }
    const QString channel = textAt(*owner, "channel");
    const QString target = textAt(*found, "target");
    // Channel, name and credential reference come from the account as it is now, content, media
    // and target from the draft. The request holds its own values, so the sender needs no pointer
    // into the document.
    const Json request = {{"draft_id", u8(draftId)},
                          {"account_id", u8(accountId)},
                          {"account_name", valueAt(*owner, "name", "")},
                          {"channel", u8(channel)},
                          {"credential_ref", valueAt(*owner, "credential_ref", "")},
                          {"content", valueAt(*found, "content", "")},
                          {"media_paths", hasMedia(*found) ? (*found)["media_paths"] : Json::array()},
                          {"target", u8(target)},
                          {"scheduled_at", valueAt(*found, "scheduled_at", "")}};
    const QString now = localIsoNow();
    (*found)["attempted_at"] = u8(now);
    (*found)["updated_at"] = u8(now);
    (*found)[kOpenAttempt] = true;
    shared->log("system", "draft.publish_attempt", draftId, QStringLiteral("channel=") + channel + QStringLiteral(" target=") + target,
        found);
    // Saved before the send: should the program end during it, the draft shows the open attempt
    // and is not sent a second time unseen.
    shared->save();
    // Inserted only after the save succeeded: if the save throws, the coroutine ends above and the
    // id does not stay in the set, where it would block later publishes and rejections.
    shared->publishing.insert(draftId);
    Json reply;
    // An exception becomes a failed reply, so the cleanup and the saving of the outcome below run
    // for it as well.
    try {
        reply = co_await sender(channel, request);
    } catch (...) {
        reply = refuse(QStringLiteral("发布调用异常：") + currentErrorText());
    }
    // Nothing suspends between here and the final save, so no other operation on the event loop
    // can run while the id is gone but the outcome is not yet recorded.
    shared->publishing.remove(draftId);
    // Both conditions are needed: a reply of ok true with the error "timeout" counts as failed.
    const bool sent = isTrueAt(reply, "ok") && textOf(valueAt(reply, "error")).trimmed().isEmpty();
    const QString at = localIsoNow();
    // Looked up again: the file may have been read anew while the sender ran.
    found = shared->draft(draftId);
    QString error;
    // The draft may be missing from a document that was read anew. The outcome then still goes
    // into the common log, and the reply carries an empty draft object.
    if (found) {
        found->erase(kOpenAttempt);
        (*found)["updated_at"] = u8(at);
        (*found)["result"] = reply;
        if (sent) {
            (*found)["status"] = "published";
            (*found)["published_at"] = u8(at);
            (*found)["error"] = "";
        }
    }
    if (sent) {
        shared->log("system", "draft.publish_success", draftId, QStringLiteral("通道确认发布成功"), found);
        shared->save();
        co_return ok({{"draft", found ? draftCopy(*found) : Json::object()}, {"result", reply}});
    }
    // A channel that fails without giving a reason gets a general text, so that neither the draft
    // nor the reply has a blank error.
    error = textOf(valueAt(reply, "error")).trimmed();
    if (error.isEmpty())
        error = QStringLiteral("发布通道返回失败");
    if (found) {
        (*found)["status"] = "failed";
        (*found)["failed_at"] = u8(at);
        (*found)["error"] = u8(error);
    }
    shared->log("system", "draft.publish_failed", draftId, error, found);
    shared->save();
    co_return refuse(error, {{"status", "failed"}, {"draft", found ? draftCopy(*found) : Json::object()}, {"result", reply}});
}

}  // namespace pavlune
