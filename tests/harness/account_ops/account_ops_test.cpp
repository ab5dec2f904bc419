#include "harness/account_ops/account_ops.h"

#include <QDir>

#include "harness/core/error_text.h"
#include "harness/core/secret_store.h"
#include "harness/core/signal_wait.h"
#include "support/backend_fixture.h"

namespace pavlune {
namespace {

using test::run;

// A sender that records every call and answers what the test sets, or waits for the gate first.
struct RecordingSender {
    Json answer = {{"ok", true}};
    bool fails = false;
    bool gated = false;
    detail::Settled gate;
    QList<Json> requests;
    QStringList channels;
    // What the data folder's file held when the sender was called.
    Json fileAtCall;
    QString file;

    AccountOps::Sender bind() {
        return [this](QString channel, Json request) -> QCoro::Task<Json> { return call(std::move(channel), std::move(request)); };
    }

    QCoro::Task<Json> call(QString channel, Json request) {
        channels.append(channel);
        requests.append(request);
        if (!file.isEmpty())
            fileAtCall = parseJsonOrDiscarded(test::fileBytes(file));
        if (gated)
            co_await signalWithin(&gate, &detail::Settled::done);
        if (fails)
            throw StateError(QStringLiteral("通道断开"));
        co_return Json(answer);
    }
};

class AccountOpsTest : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        sender.file = store->file(AccountOps::kFileName);
        ops = std::make_unique<AccountOps>(*store, sender.bind());
    }

    Json saved() const { return parseJsonOrDiscarded(test::fileBytes(store->file(AccountOps::kFileName))); }

    QString addAccount(const QString& channel = "wechat", const QString& name = "官方号") {
        const Json reply = ops->addAccount({.channel = channel, .name = name, .credentialRef = "env:WECHAT_TOKEN"});
        EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        return textAt(reply["account"], "id");
    }

    QString approvedDraft(const QString& account, const QString& content = "新品上线") {
        const QString id = textAt(ops->createDraft({.accountId = account, .content = content})["draft"], "id");
        EXPECT_TRUE(ops->submitDraft(id)["ok"].get<bool>());
        EXPECT_TRUE(ops->approveDraft(id)["ok"].get<bool>());
        return id;
    }

    Json draftOf(const QString& id) {
        for (const Json& draft : ops->listDrafts()) {
            if (textAt(draft, "id") == id)
                return draft;
        }
        return nullptr;
    }

    static QStringList actionsOf(const Json& draft) {
        QStringList actions;
        for (const Json& entry : draft["audit"])
            actions.append(textAt(entry, "action"));
        return actions;
    }

    RecordingSender sender;
    std::unique_ptr<AccountOps> ops;
};

TEST(AccountOpsCredentialRef, ReferencesAreAcceptedAndSecretsRefused) {
    const QString generic = "请填写凭据引用（如 env:WECHAT_TOKEN / vault://...），不要填写明文密钥";
    const QString plain = "检测到明文密钥，拒绝保存；请填写凭据引用（如 env:WECHAT_TOKEN）";
    const struct {
        QString reference;
        QString error;  // empty: accepted
    } cases[] = {
        {"env:WECHAT_TOKEN", ""},
        {"vault://team/wechat/token", ""},
        {"main-account", ""},
        {"", "credential_ref 不能为空，请填写凭据引用"},
        {" env:WECHAT_TOKEN", "credential_ref 不能包含首尾空格"},
        {"env:A\nB", "credential_ref 不能包含换行"},
        {"env:A\rB", "credential_ref 不能包含换行"},
        {"sk-abc", plain},
        {"SK-abc", plain},
        {"ghp_abcdef", plain},
        {"github_pat_11AAA", plain},
        {"xoxb-1-2", plain},
        {"AKIAIOSFODNN7EXAMPLE", plain},
        {"AIzaSyA1", plain},
        {"glpat-xyz", plain},
        {"bearer x", plain},
        {"Bearer:abc", plain},
        {"-----BEGIN PRIVATE KEY-----", "检测到私钥内容，拒绝保存；请填写凭据引用"},
        {"eyJhbGciOiJI.eyJzdWIiOiIx.sig", "检测到 JWT 明文令牌，拒绝保存；请填写凭据引用"},
        {"a1b2c3d4e5f6a7b8c9d0a1b2c3d4e5f6a7b8c9d0", "检测到疑似明文密钥，拒绝保存；请填写凭据引用"},
        {"two words", generic},
        {"a-name-that-is-longer-than-thirty-two-characters", "检测到疑似明文密钥，拒绝保存；请填写凭据引用"},
        {"name with/slash", generic},
    };
    for (const auto& c : cases) {
        const std::optional<QString> error = AccountOps::credentialRefError(c.reference);
        EXPECT_EQ(error.value_or(QString()), c.error) << c.reference.toStdString();
    }
}

TEST(AccountOpsIsoTime, DatesAndTimesInTheCommonForms) {
    const struct {
        QString text;
        bool valid;
    } cases[] = {
        {"2026-11-18T09:00:00", true}, {"2026-11-18", true},          {"20261118T0900", true},
        {"2026-11-18 09:00", true},    {"2026-11-18T09:00:00.5Z", true}, {"2026-11-18T09:00:00+08:00", true},
        {"明天上午", false},            {"2026-13-01", false},          {"2026-02-30", false},
        {"2026-11-18T25:00", false},   {"2026-11-18T", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountOps::isIsoTime(c.text), c.valid) << c.text.toStdString();
}

TEST_F(AccountOpsTest, AccountsAreCheckedAndUniquePerChannel) {
    const struct {
        NewAccount account;
        QString error;
    } cases[] = {
        {{.channel = " ", .name = "a", .credentialRef = "env:X"}, "渠道不能为空"},
        {{.channel = "qq", .name = "  ", .credentialRef = "env:X"}, "账号名称不能为空"},
        {{.channel = "qq", .name = "a", .credentialRef = "sk-live"}, "检测到明文密钥，拒绝保存；请填写凭据引用（如 env:WECHAT_TOKEN）"},
        {{.channel = " wechat ", .name = " 官方号 ", .credentialRef = "env:X"}, ""},
        {{.channel = "wechat", .name = "官方号", .credentialRef = "env:Y"}, "同渠道下账号名称已存在"},
        {{.channel = "qq", .name = "官方号", .credentialRef = "env:Y"}, ""},
    };
    for (const auto& c : cases) {
        const Json reply = ops->addAccount(c.account);
        EXPECT_EQ(reply["ok"].get<bool>(), c.error.isEmpty()) << reply.dump();
        EXPECT_EQ(textAt(reply, "error"), c.error);
    }
    const Json accounts = ops->listAccounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0]["channel"], "wechat");
    EXPECT_EQ(accounts[0]["name"], "官方号");
    EXPECT_EQ(accounts[0]["enabled"], true);
    EXPECT_TRUE(textAt(accounts[0], "id").startsWith("acct-"));
    // Only what was accepted was written, and audited with the reference, never a secret.
    EXPECT_EQ(saved()["accounts"], accounts);
    EXPECT_EQ(textAt(ops->audit()[0], "detail"), "wechat/官方号（credential_ref=env:X）");
}

TEST_F(AccountOpsTest, DraftsKeepWhatWasGivenTrimmed) {
    const QString account = addAccount();
    Json reply = ops->createDraft({.accountId = account, .content = " ", .mediaPaths = {" ", " a.png "}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_EQ(reply["draft"]["media_paths"], Json::array({"a.png"}));
    EXPECT_EQ(reply["draft"]["target"], "wechat");
    EXPECT_EQ(reply["draft"]["status"], "draft");
    EXPECT_EQ(actionsOf(reply["draft"]), QStringList{"draft.create"});

    const struct {
        NewDraft draft;
        QString error;
    } refused[] = {
        {{.accountId = "acct-0", .content = "x"}, "账号不存在"},
        {{.accountId = account, .content = "", .mediaPaths = {" "}}, "草稿内容和素材至少填写一项"},
        {{.accountId = account, .content = "x", .scheduledAt = "明天"}, "scheduled_at 不是有效的 ISO8601 时间"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(textAt(ops->createDraft(c.draft), "error"), c.error);

    reply = ops->createDraft(
        {.accountId = account, .content = " 早安 ", .scheduledAt = "2026-11-18T09:00:00", .target = " user-1 "});
    EXPECT_EQ(reply["draft"]["content"], "早安");
    EXPECT_EQ(reply["draft"]["scheduled_at"], "2026-11-18T09:00:00");
    EXPECT_EQ(reply["draft"]["target"], "user-1");

    ops->toggleAccount(account, false);
    EXPECT_EQ(textAt(ops->createDraft({.accountId = account, .content = "x"}), "error"), "账号已停用，不能新建草稿");
    EXPECT_EQ(ops->listDrafts().size(), 2u);
    EXPECT_EQ(ops->listDrafts(" draft ").size(), 2u);
    EXPECT_EQ(ops->listDrafts("pending").size(), 0u);
}

TEST_F(AccountOpsTest, OnlyTheAllowedTransitionsHappen) {
    const QString account = addAccount();
    // Each draft is brought to its state through the real operations, then every operation is tried.
    const auto draftIn = [&](const QString& status) {
        const QString id = textAt(ops->createDraft({.accountId = account, .content = "x"})["draft"], "id");
        if (status == "draft")
            return id;
        ops->submitDraft(id);
        if (status == "pending")
            return id;
        if (status == "rejected") {
            ops->rejectDraft(id, "");
            return id;
        }
        ops->approveDraft(id);
        if (status == "approved")
            return id;
        sender.answer = status == "published" ? Json{{"ok", true}} : Json{{"ok", false}};
        run(ops->publishDraft(id));
        return id;
    };
    const QStringList statuses = {"draft", "pending", "approved", "rejected", "published", "failed"};
    const struct {
        QString operation;
        QStringList from;
        QString to;
        QString refusal;
    } rules[] = {
        {"submit", {"draft", "rejected"}, "pending", "仅 draft/rejected 草稿可提交，当前 "},
        {"approve", {"pending"}, "approved", "仅 pending 草稿可审批通过，当前 "},
        {"reject", {"pending", "approved"}, "rejected", "仅 pending/approved 草稿可驳回，当前 "},
        {"publish", {"approved"}, "published", "仅 approved 草稿可发布，当前 "},
    };
    for (const auto& rule : rules) {
        for (const QString& status : statuses) {
            const QString id = draftIn(status);
            ASSERT_EQ(textAt(draftOf(id), "status"), status);
            sender.answer = {{"ok", true}};
            Json reply;
            if (rule.operation == "submit")
                reply = ops->submitDraft(id);
            else if (rule.operation == "approve")
                reply = ops->approveDraft(id);
            else if (rule.operation == "reject")
                reply = ops->rejectDraft(id, "不合适");
            else
                reply = run(ops->publishDraft(id));
            const bool allowed = rule.from.contains(status);
            EXPECT_EQ(reply["ok"].get<bool>(), allowed) << rule.operation.toStdString() << " from " << status.toStdString();
            EXPECT_EQ(textAt(draftOf(id), "status"), allowed ? rule.to : status);
            if (!allowed) {
                EXPECT_EQ(textAt(reply, "error"), rule.refusal + status);
            }
        }
    }
    EXPECT_EQ(textAt(ops->submitDraft("draft-0"), "error"), "草稿不存在");
    EXPECT_EQ(textAt(run(ops->publishDraft("draft-0")), "error"), "草稿不存在");
}

TEST_F(AccountOpsTest, PublishingAnApprovedDraftCallsTheSenderOnce) {
    const QString account = addAccount();
    const QString id = textAt(ops->createDraft({.accountId = account,
                                                .content = "新品上线",
                                                .mediaPaths = {"a.png"},
                                                .scheduledAt = "2026-11-18",
                                                .target = "user-9"})["draft"],
                              "id");
    ops->submitDraft(id);
    ops->approveDraft(id, " 小王 ");
    const Json reply = run(ops->publishDraft(id));
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_EQ(reply["result"], sender.answer);
    EXPECT_EQ(reply["draft"]["status"], "published");
    EXPECT_EQ(reply["draft"]["approved_by"], "小王");
    EXPECT_EQ(actionsOf(reply["draft"]), (QStringList{"draft.create", "draft.submit", "draft.approve",
                                                      "draft.publish_attempt", "draft.publish_success"}));
    EXPECT_EQ(textAt(reply["draft"]["audit"][2], "actor"), "小王");
    ASSERT_EQ(sender.requests.size(), 1);
    EXPECT_EQ(sender.channels[0], "wechat");
    const Json expected = {{"draft_id", u8(id)},        {"account_id", u8(account)}, {"account_name", "官方号"},
                           {"channel", "wechat"},        {"credential_ref", "env:WECHAT_TOKEN"},
                           {"content", "新品上线"},       {"media_paths", {"a.png"}},  {"target", "user-9"},
                           {"scheduled_at", "2026-11-18"}};
    EXPECT_EQ(sender.requests[0], expected);
    EXPECT_FALSE(reply["draft"].contains("attempt_unconfirmed"));
    EXPECT_EQ(saved()["drafts"][0]["status"], "published");
}

TEST_F(AccountOpsTest, AFailedSendIsRecordedOnTheDraft) {
    const QString account = addAccount();
    const struct {
        Json answer;
        bool fails;
        QString error;
    } cases[] = {
        {{{"ok", true}, {"error", " quota "}}, false, "quota"},
        {{{"ok", false}}, false, "发布通道返回失败"},
        {{{"ok", false}, {"error", "微信 iLink 尚未完成扫码登录（本机无凭据）"}}, false, "微信 iLink 尚未完成扫码登录（本机无凭据）"},
        {{{"ok", true}}, true, "发布调用异常：通道断开"},
    };
    for (const auto& c : cases) {
        const QString id = approvedDraft(account);
        sender.answer = c.answer;
        sender.fails = c.fails;
        const Json reply = run(ops->publishDraft(id));
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_EQ(textAt(reply, "error"), c.error);
        EXPECT_EQ(reply["status"], "failed");
        EXPECT_EQ(textAt(draftOf(id), "error"), c.error);
        EXPECT_EQ(textAt(draftOf(id), "status"), "failed");
        EXPECT_EQ(actionsOf(draftOf(id)).last(), "draft.publish_failed");
        // A failed draft is final.
        EXPECT_FALSE(run(ops->publishDraft(id))["ok"].get<bool>());
    }
    EXPECT_EQ(sender.requests.size(), 4);
}

TEST_F(AccountOpsTest, RefusedPublishesAreAuditedWithoutCallingTheSender) {
    const QString account = addAccount();
    const QString pending = textAt(ops->createDraft({.accountId = account, .content = "x"})["draft"], "id");
    ops->submitDraft(pending);
    Json reply = run(ops->publishDraft(pending));
    EXPECT_EQ(textAt(reply, "error"), "仅 approved 草稿可发布，当前 pending");
    EXPECT_EQ(reply["status"], "pending");
    EXPECT_EQ(textAt(saved()["audit"].back(), "action"), "draft.publish_denied");
    EXPECT_EQ(textAt(saved()["audit"].back(), "actor"), "system");

    const QString approved = approvedDraft(account);
    ops->toggleAccount(account, false);
    EXPECT_EQ(textAt(run(ops->publishDraft(approved)), "error"), "关联账号已停用，未调用发布通道");
    ops->removeAccount(account);
    EXPECT_EQ(textAt(run(ops->publishDraft(approved)), "error"), "关联账号不存在，未调用发布通道");
    EXPECT_EQ(textAt(saved()["audit"].back(), "detail"), "关联账号不存在");
    EXPECT_EQ(ops->listDrafts().size(), 2u);
    EXPECT_TRUE(sender.requests.isEmpty());
}

TEST_F(AccountOpsTest, TwoPublishesAtOnceSendOnce) {
    const QString id = approvedDraft(addAccount());
    sender.gated = true;
    QCoro::Task<Json> first = ops->publishDraft(id);
    ASSERT_EQ(sender.requests.size(), 1);
    // A second page over the same data folder, and the same page again, while the send runs.
    AccountOps other(*store, sender.bind());
    const Json second = run(other.publishDraft(id));
    const Json third = run(ops->publishDraft(id));
    EXPECT_EQ(textAt(second, "error"), "草稿正在发布中，未再次调用发布通道");
    EXPECT_EQ(textAt(third, "error"), "草稿正在发布中，未再次调用发布通道");
    // Nor can it be taken back for review under the send.
    EXPECT_EQ(textAt(ops->rejectDraft(id, ""), "error"), "草稿正在发布中，请等待发布结果");
    emit sender.gate.done();
    const Json reply = run(std::move(first));
    EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_EQ(sender.requests.size(), 1);
    EXPECT_EQ(textAt(draftOf(id), "status"), "published");
}

TEST_F(AccountOpsTest, AnAttemptIsOnDiskBeforeTheSendAndBlocksAnUnseenSecondSend) {
    const QString account = addAccount();
    const QString id = approvedDraft(account);
    const QString file = store->file(AccountOps::kFileName);
    sender.gated = true;
    QCoro::Task<Json> first = ops->publishDraft(id);
    ASSERT_EQ(sender.requests.size(), 1);
    const Json atCall = sender.fileAtCall;
    EXPECT_EQ(textAt(atCall["audit"].back(), "action"), "draft.publish_attempt");
    EXPECT_EQ(atCall["drafts"][0]["attempt_unconfirmed"], true);
    EXPECT_FALSE(textAt(atCall["drafts"][0], "attempted_at").isEmpty());
    emit sender.gate.done();
    run(std::move(first));

    // The program ended during the send: the file is what was saved before it.
    const QByteArray beforeSend = QByteArray::fromStdString(atCall.dump());
    ops.reset();
    test::writeFile(file, beforeSend);
    sender.gated = false;
    AccountOps restarted(*store, sender.bind());
    const Json again = run(restarted.publishDraft(id));
    EXPECT_FALSE(again["ok"].get<bool>());
    EXPECT_TRUE(textAt(again, "error").startsWith("上次发布尝试没有得到结果")) << textAt(again, "error").toStdString();
    EXPECT_EQ(sender.requests.size(), 1);
    // A person looks, sends it back and approves it again: now it may go out.
    EXPECT_TRUE(restarted.rejectDraft(id, "核对后重发")["ok"].get<bool>());
    EXPECT_TRUE(restarted.submitDraft(id)["ok"].get<bool>());
    EXPECT_TRUE(restarted.approveDraft(id)["ok"].get<bool>());
    EXPECT_TRUE(run(restarted.publishDraft(id))["ok"].get<bool>());
    EXPECT_EQ(sender.requests.size(), 2);
}

TEST_F(AccountOpsTest, APublishOutlivesTheObjectThatStartedIt) {
    const QString id = approvedDraft(addAccount());
    sender.gated = true;
    QCoro::Task<Json> first = ops->publishDraft(id);
    ops.reset();
    emit sender.gate.done();
    EXPECT_TRUE(run(std::move(first))["ok"].get<bool>());
    EXPECT_EQ(textAt(saved()["drafts"][0], "status"), "published");
}

TEST_F(AccountOpsTest, PagesOverOneFolderShareTheirChanges) {
    AccountOps other(*store, sender.bind());
    EXPECT_TRUE(other.listAccounts().empty());
    addAccount("wechat", "甲");
    EXPECT_TRUE(other.addAccount({.channel = "qq", .name = "乙", .credentialRef = "env:Q"})["ok"].get<bool>());
    EXPECT_EQ(saved()["accounts"].size(), 2u);
    EXPECT_EQ(ops->listAccounts().size(), 2u);
    // A file replaced by something else (a restored snapshot) is read again, not written over.
    Json restored = saved();
    restored["accounts"].erase(1);
    test::writeFile(store->file(AccountOps::kFileName), QByteArray::fromStdString(restored.dump()));
    EXPECT_EQ(ops->listAccounts().size(), 1u);
    addAccount("feishu", "丙");
    EXPECT_EQ(saved()["accounts"].size(), 2u);
}

TEST_F(AccountOpsTest, AnUnreadableFileIsKeptAside) {
    test::writeFile(store->file(AccountOps::kFileName), "{not json");
    EXPECT_TRUE(ops->listAccounts().empty());
    addAccount();
    const QStringList kept = QDir(store->root()).entryList({"account_ops.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(test::fileBytes(store->root() + "/" + kept[0]), "{not json");
    EXPECT_EQ(saved()["version"], 1);
}

TEST_F(AccountOpsTest, TheAuditShowsTheLastThirtyAndIdsIncrease) {
    const QString account = addAccount();
    for (int i = 0; i < 34; ++i)
        ops->toggleAccount(account, i % 2 == 0);
    const Json last = ops->audit();
    ASSERT_EQ(last.size(), 30u);
    const Json all = saved()["audit"];
    EXPECT_EQ(all.size(), 35u);
    EXPECT_EQ(last, Json(std::vector<Json>(all.begin() + 5, all.end())));
    qint64 previous = 0;
    for (const Json& entry : all) {
        const qint64 micros = textAt(entry, "id").section('-', 1).toLongLong();
        EXPECT_GT(micros, previous);
        previous = micros;
    }
}

// The backend's sender hands the draft's text and target to the messaging service's "send".
class AccountOpsSendTest : public test::BackendFixture {};

TEST_F(AccountOpsSendTest, GoesThroughTheMessagingSend) {
    const struct {
        Json request;
        QString error;
    } cases[] = {
        {{{"content", "  "}, {"target", "u1"}}, "消息内容为空"},
        {{{"content", "hi"}, {"target", "u1"}}, "微信 iLink 尚未完成扫码登录（本机无凭据）"},
    };
    for (const auto& c : cases) {
        const Json reply = run(backend->accountOpsSend("wechat", c.request));
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_EQ(textAt(reply, "error"), c.error) << reply.dump();
    }
    const Json unknown = run(backend->accountOpsSend("fax", {{"content", "hi"}}));
    EXPECT_EQ(textAt(unknown, "error"), "未知渠道：fax（支持 qq / wechat / feishu）");
}

// A key store that answers a read only when told, as a locked keyring does while it asks for its
// password.
class WaitingSecretStore : public MemorySecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString reference) override {
        ++reads;
        co_await signalWithin(&answer, &detail::Settled::done);
        co_return co_await MemorySecretStore::read(reference);
    }

    detail::Settled answer;
    int reads = 0;
};

TEST_F(AccountOpsSendTest, AFailureOfTheMessagingServiceIsRecordedAsAFailedCall) {
    const auto keys = std::make_shared<WaitingSecretStore>();
    backend->setSecretStore(keys);
    store->writeJsonNow("feishu_direct.json", {{"client_id", "cli_1"}, {"client_secret_ref", "feishu"}});
    AccountOps ops(*store, [sender = backend.get()](QString channel, Json request) {
        return sender->accountOpsSend(std::move(channel), std::move(request));
    });
    const QString account = textAt(
        ops.addAccount({.channel = "feishu", .name = "飞书号", .credentialRef = "env:FEISHU"})["account"],
        "id");
    const QString id = textAt(
        ops.createDraft({.accountId = account, .content = "新品上线", .target = "ou_1"})["draft"], "id");
    ASSERT_TRUE(ops.submitDraft(id)["ok"].get<bool>());
    ASSERT_TRUE(ops.approveDraft(id)["ok"].get<bool>());

    // The backend closes while the send waits for the key store.
    QCoro::Task<Json> publishing = ops.publishDraft(id);
    ASSERT_TRUE(test::spinUntil([&] { return keys->reads > 0; }));
    backend.reset();
    emit keys->answer.done();
    const Json reply = run(std::move(publishing));
    EXPECT_EQ(textAt(reply, "error"), "发布调用异常：后端已关闭，本次操作未完成") << reply.dump();
    EXPECT_EQ(reply["status"], "failed");
    const Json draft = ops.listDrafts()[0];
    EXPECT_EQ(textAt(draft, "error"), "发布调用异常：后端已关闭，本次操作未完成");
    EXPECT_EQ(textAt(draft, "status"), "failed");
}

}  // namespace
}  // namespace pavlune
