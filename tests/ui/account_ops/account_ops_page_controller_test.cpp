// The account operations page over a real store in a data folder of its own and a scripted
// publishing sender: the rows it shows, one guarded change at a time, the store's refusals shown
// unchanged, a thrown failure that clears the busy flag, and a page closed during a publication.
#include <QSignalSpy>
#include <memory>

#include "harness/core/async.h"
#include "harness/core/signal_wait.h"
#include "support/backend_fixture.h"
#include "ui/account_ops/account_ops_page_controller.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// The messaging channel as the page's store sees it: every publication is recorded and answered
// with `answer`, held back while `hold` is set until `release()`.
class ScriptedSender {
public:
    // The lambda only forwards to a static coroutine, whose parameters live in the coroutine's own
    // frame. Were the lambda itself the coroutine, its captured `this` would last only as long as
    // the lambda object. The sender keeps a pointer to this object, which must therefore outlive
    // it.
    AccountOps::Sender sender() {
        return [this](QString channel, Json request) { return _reply(this, std::move(channel), std::move(request)); };
    }
    // Clears the flag before waking the suspended reply, so later publications are answered at
    // once.
    void release() {
        hold = false;
        emit _gate.done();
    }

    // Read when the reply finishes, so a value set while a publication is held back still applies
    // to it.
    Json answer = Json{{"ok", true}, {"results", Json::array()}};
    // One entry per publication: channel, target and content with a space between, as in "qq u-1
    // 只发一次".
    QStringList calls;
    bool hold = false;

private:
    // Records the call before any wait, so a test can see a held publication in `calls` while it
    // is still unanswered.
    static QCoro::Task<Json> _reply(ScriptedSender* self, QString channel, Json request) {
        self->calls << channel + QLatin1Char(' ') + textAt(request, "target") + QLatin1Char(' ') +
                           textAt(request, "content");
        if (self->hold)
            co_await signalWithin(&self->_gate, &pavlune::detail::Settled::done);
        co_return self->answer;
    }

    pavlune::detail::Settled _gate;
};

// Works on one store from two sides: tests arrange accounts and drafts through `ops`, then load
// the page and check what it shows. The page does not follow changes made through `ops` by itself,
// so they are made before open() or followed by a refresh.
class AccountOpsPage : public pavlune::test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        ops = std::make_unique<AccountOps>(*store, channel.sender());
        page = std::make_unique<AccountOpsPageController>(store.get(), channel.sender());
    }
    // A fatal assertion in here ends only this helper; the calling test goes on, marked as failed.
    void open() {
        run(page->loadNow());
        ASSERT_FALSE(page->loading());
        ASSERT_EQ(page->error(), "");
    }
    QString addAccount(const QString& name, const QString& channelId = QStringLiteral("qq")) {
        const Json reply = ops->addAccount({.channel = channelId, .name = name, .credentialRef = "env:QQ_TOKEN"});
        return textAt(valueAt(reply, "account"), "id");
    }
    QString addDraft(const QString& accountId, const QString& content, const QStringList& media = {}) {
        const Json reply = ops->createDraft({.accountId = accountId, .content = content, .mediaPaths = media, .target = "u-1"});
        return textAt(valueAt(reply, "draft"), "id");
    }
    // Finds a row by id, so tests do not depend on the order of the list. An unknown id gives an
    // empty map, whose fields read as empty strings.
    QVariantMap draftRow(const QString& id) const {
        for (const QVariant& row : page->drafts()) {
            if (row.toMap()["id"] == id)
                return row.toMap();
        }
        return {};
    }
    // A spy holds one argument list per signal: the text comes first, then the flag that marks a
    // refusal.
    QStringList toastTexts(const QSignalSpy& toasts) const {
        QStringList texts;
        for (const QList<QVariant>& toast : toasts)
            texts << toast[0].toString();
        return texts;
    }

    // Declared first and so destroyed last, because the senders held by `ops` and `page` point to
    // it.
    ScriptedSender channel;
    std::unique_ptr<AccountOps> ops;
    std::unique_ptr<AccountOpsPageController> page;
};

// A status outside the known set, the empty one included, is shown as it stands in the neutral
// tone.
TEST(AccountOpsPageText, StatusLabelsAndTones) {
    const struct {
        const char* status;
        const char* label;
        const char* tone;
    } cases[] = {{"draft", "草稿", "textSub"},        {"pending", "待审批", "orange"},   {"approved", "已批准", "primary"},
                 {"rejected", "已驳回", "red"},       {"published", "已发布", "green"}, {"failed", "发布失败", "red"},
                 {"queued", "queued", "textSub"},     {"", "", "textSub"}};
    for (const auto& c : cases) {
        EXPECT_EQ(AccountOpsPageController::statusLabel(c.status), c.label) << c.status;
        EXPECT_EQ(AccountOpsPageController::statusTone(c.status), c.tone) << c.status;
    }
}

// Takes one draft to each of the six statuses through the store, then checks the row the page
// builds from it.
TEST_F(AccountOpsPage, DraftRowsByStatus) {
    const QString account = addAccount("主号");
    const QString plain = addDraft(account, "正文");
    const QString pending = addDraft(account, "待审");
    ops->submitDraft(pending);
    const QString approved = addDraft(account, "已批");
    ops->submitDraft(approved);
    ops->approveDraft(approved);
    const QString rejected = addDraft(account, "驳回");
    ops->submitDraft(rejected);
    ops->rejectDraft(rejected, "不合适");
    const QString published = addDraft(account, "发出");
    ops->submitDraft(published);
    ops->approveDraft(published);
    run(ops->publishDraft(published));
    // From here on the channel refuses, so only the last draft fails; the one published above has
    // already had its success answer.
    channel.answer = Json{{"ok", false}, {"error", "对端拒收"}};
    const QString failed = addDraft(account, "失败");
    ops->submitDraft(failed);
    ops->approveDraft(failed);
    run(ops->publishDraft(failed));
    open();

    // `actions` names the step a row offers. A rejected draft can be submitted again, while
    // published and failed ones offer nothing.
    const struct {
        QString id;
        const char* status;
        const char* actions;
        const char* error;
    } cases[] = {{plain, "草稿", "submit", ""},           {pending, "待审批", "review", ""},
                 {approved, "已批准", "publish", ""},      {rejected, "已驳回", "submit", ""},
                 {published, "已发布", "", ""},            {failed, "发布失败", "", "错误：对端拒收"}};
    for (const auto& c : cases) {
        const QVariantMap row = draftRow(c.id);
        EXPECT_EQ(row["status"].toString(), c.status) << c.status;
        EXPECT_EQ(row["actions"].toString(), c.actions) << c.status;
        EXPECT_EQ(row["error"].toString(), c.error) << c.status;
        EXPECT_EQ(row["account"].toString(), "主号") << c.status;
    }
    EXPECT_EQ(page->draftsTitle(), "草稿（6）");
    EXPECT_EQ(page->accountsTitle(), "账号（1）");
}

TEST_F(AccountOpsPage, DraftLinesForMediaScheduleAndARemovedAccount) {
    // The blanks around the name are there to be trimmed: the row below is expected to show the
    // bare name.
    const QString kept = addAccount("  主号 ");
    const QString gone = addAccount("旧号", "wechat");
    const QString mediaOnly = addDraft(kept, "", {"/tmp/a.png", "/tmp/b.mp4"});
    const Json scheduled = ops->createDraft(
        {.accountId = gone, .content = "早安", .scheduledAt = "2026-11-18T09:00:00", .target = "群聊"});
    const QString orphan = textAt(valueAt(scheduled, "draft"), "id");
    ops->submitDraft(orphan);
    // Removing an account keeps its drafts; their rows then show a generic word in place of the
    // name. The draft's own audit count stays at 2, one for creating and one for submitting it,
    // against 1 for the draft that was only created.
    ops->removeAccount(gone);
    open();

    const QVariantMap media = draftRow(mediaOnly);
    EXPECT_EQ(media["content"].toString(), "（仅素材）");
    EXPECT_EQ(media["media"].toString(), "素材 2 个：/tmp/a.png / /tmp/b.mp4");
    EXPECT_EQ(media["account"].toString(), "主号");
    EXPECT_EQ(media["details"].toString(), "目标 u-1 · 审计 1 条");
    const QVariantMap row = draftRow(orphan);
    EXPECT_EQ(row["account"].toString(), "账号");
    EXPECT_EQ(row["content"].toString(), "早安");
    EXPECT_EQ(row["media"].toString(), "");
    EXPECT_EQ(row["details"].toString(), "目标 群聊 · 排期 2026-11-18T09:00:00 · 审计 2 条");
}

// Tells two limits apart: the title counts the entries the store returns, at most kAuditShown,
// while the list stops at kAuditListed. Both entry counts exceed the list's limit.
TEST_F(AccountOpsPage, TheAuditListsTheNewestTwentyOfWhatTheStoreReturns) {
    for (const int entries : {25, 40}) {
        // A fresh store each round, so the audit holds just this round's entries. `ops` and `page`
        // are rebuilt as well, since they were made on the previous store.
        store = std::make_unique<HarnessStore>(pavlune::test::freshFolder("audit") + "/pavlune_harness");
        ops = std::make_unique<AccountOps>(*store, channel.sender());
        for (int i = 0; i < entries; ++i)
            addAccount(QStringLiteral("号%1").arg(i));
        page = std::make_unique<AccountOpsPageController>(store.get(), channel.sender());
        open();
        const int kept = std::min(entries, int(AccountOps::kAuditShown));
        EXPECT_EQ(page->auditTitle(), QStringLiteral("审计日志（append-only，最近 %1 条）").arg(kept));
        const QVariantList rows = page->audit();
        ASSERT_EQ(rows.size(), AccountOpsPageController::kAuditListed) << entries;
        const Json accounts = ops->listAccounts();
        for (int i = 0; i < rows.size(); ++i) {
            // Accounts are listed oldest first and audit rows newest first, so the index runs
            // backwards: with 25 entries, row 0 belongs to account 24 and row 19 to account 5.
            const QString newest = textAt(accounts[size_t(entries - 1 - i)], "id");
            EXPECT_EQ(rows[i].toMap()["title"].toString(), QStringLiteral("account.add · ") + newest) << entries << i;
        }
        // A local ISO time without its "T" and fraction, then the actor and the detail.
        const QString subtitle = rows[0].toMap()["subtitle"].toString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d · human · .+"))
                        .match(subtitle)
                        .hasMatch())
            << subtitle.toStdString();
    }
}

// Runs each change through the page and waits for both the toast and the end of the busy state,
// after which the rows must show the new state.
TEST_F(AccountOpsPage, GuardedChangesTellTheStoresAnswerAndReload) {
    open();
    QSignalSpy toasts(page.get(), &AccountOpsPageController::toast);
    const struct {
        const char* credential;
        bool refused;
    } cases[] = {{"env:QQ_TOKEN", false}, {"sk-abcdefghijklmnopqrstuvwxyz123456", true}, {"", true}};
    int added = 0;
    for (const auto& c : cases) {
        // The expected refusal is taken from the store's own check, so the test follows its
        // wording and proves that the page passes it on unchanged.
        const std::optional<QString> refusal = AccountOps::credentialRefError(c.credential);
        ASSERT_EQ(refusal.has_value(), c.refused) << c.credential;
        // Emptied every round, so index 0 below is this round's toast and not an earlier one.
        toasts.clear();
        page->addAccount("qq", QStringLiteral("号%1").arg(added + 1), c.credential);
        ASSERT_TRUE(spinUntil([&] { return !toasts.isEmpty() && !page->busy(); })) << c.credential;
        EXPECT_EQ(toasts[0][0].toString(), refusal.value_or(QStringLiteral("操作完成"))) << c.credential;
        EXPECT_EQ(toasts[0][1].toBool(), c.refused);
        if (!c.refused)
            ++added;
        EXPECT_EQ(page->accounts().size(), added) << c.credential;
    }
    const QVariantMap account = page->accounts()[0].toMap();
    EXPECT_EQ(account["credential"].toString(), "凭据引用：env:QQ_TOKEN");
    EXPECT_TRUE(account["enabled"].toBool());
    for (const QVariant& row : page->accounts())
        EXPECT_FALSE(row.toMap()["credential"].toString().contains("sk-")) << "a refused secret is never kept or shown";

    // Off and on again: the switch turns over what the store holds.
    const QString id = account["id"].toString();
    // The account starts enabled, so the first toggle turns it off and the second on. Only enabled
    // accounts are offered for a new draft, hence 0 and then 1.
    for (const bool expected : {false, true}) {
        toasts.clear();
        page->toggle(id);
        ASSERT_TRUE(spinUntil([&] { return !toasts.isEmpty() && !page->busy(); }));
        EXPECT_EQ(page->accounts()[0].toMap()["enabled"].toBool(), expected);
        EXPECT_EQ(page->draftAccounts().size(), expected ? 1 : 0);
    }
    EXPECT_EQ(page->removeTitle(id), "移除账号「号1」？");
    toasts.clear();
    page->remove(id);
    ASSERT_TRUE(spinUntil([&] { return !toasts.isEmpty() && !page->busy(); }));
    EXPECT_EQ(page->accountsTitle(), "账号（0）");
    EXPECT_EQ(toastTexts(toasts), QStringList{"操作完成"});
}

TEST_F(AccountOpsPage, ANewDraftNeedsAnEnabledAccount) {
    const QString account = addAccount("主号");
    ops->toggleAccount(account, false);
    open();
    QSignalSpy toasts(page.get(), &AccountOpsPageController::toast);
    // The check does more than answer: when no account is enabled it also tells the user why.
    EXPECT_FALSE(page->canCreateDraft());
    EXPECT_EQ(toastTexts(toasts), QStringList{"请先添加并启用一个账号"});

    ops->toggleAccount(account, true);
    // The account was enabled behind the page's back, so the page has to reload before it can
    // know.
    run(page->refreshNow());
    toasts.clear();
    EXPECT_TRUE(page->canCreateDraft());
    EXPECT_TRUE(toasts.isEmpty());
    ASSERT_EQ(page->draftAccounts().size(), 1);
    EXPECT_EQ(page->draftAccounts()[0].toMap()["label"].toString(), "主号 · qq");

    // The media field's lines are trimmed and blank ones dropped; a refused draft is told unchanged.
    page->createDraft(account, "你好", " /tmp/a.png \n\n  \n/tmp/b.png", "", "");
    ASSERT_EQ(toastTexts(toasts), QStringList{"草稿已创建（draft），需提交并人工审批"});
    ASSERT_EQ(page->drafts().size(), 1);
    EXPECT_EQ(page->drafts()[0].toMap()["media"].toString(), "素材 2 个：/tmp/a.png / /tmp/b.png");
    // Puts the same bad schedule to the store directly to learn the refusal text. A refused draft
    // is not kept, so the count below stays at 1.
    const Json refusal = AccountOps(*store, channel.sender()).createDraft({.accountId = account, .scheduledAt = "明天"});
    ASSERT_FALSE(isTrueAt(refusal, "ok"));
    toasts.clear();
    page->createDraft(account, "", "", "明天", "");
    EXPECT_EQ(toastTexts(toasts), QStringList{textAt(refusal, "error")});
    EXPECT_EQ(page->drafts().size(), 1);
}

TEST_F(AccountOpsPage, ASecondTapOnPublishFallsOnTheBusyFlag) {
    const QString account = addAccount("主号");
    const QString draft = addDraft(account, "只发一次");
    ops->submitDraft(draft);
    ops->approveDraft(draft);
    open();
    QSignalSpy toasts(page.get(), &AccountOpsPageController::toast);
    // Keeps the first publication open, so that the calls after it arrive while the page is busy.
    channel.hold = true;
    page->publish(draft);
    ASSERT_TRUE(page->busy());
    page->publish(draft);
    page->reject(draft, "改主意");
    page->addAccount("qq", "另一个", "env:X");
    // Checked without spinning the event loop: the first publish has already reached the sender.
    // The later actions are dropped rather than queued, so after the release there is still one
    // call, one toast and one account.
    EXPECT_EQ(channel.calls, QStringList{"qq u-1 只发一次"});
    channel.release();
    ASSERT_TRUE(spinUntil([&] { return !page->busy() && !toasts.isEmpty(); }));
    EXPECT_EQ(toastTexts(toasts), QStringList{"操作完成"});
    EXPECT_EQ(channel.calls.size(), 1);
    EXPECT_EQ(draftRow(draft)["status"].toString(), "已发布");
    EXPECT_EQ(page->accounts().size(), 1);
}

TEST_F(AccountOpsPage, APublicationRefusedByTheChannelShowsItsErrorOnTheDraft) {
    const QString account = addAccount("主号");
    const QString draft = addDraft(account, "发不出");
    ops->submitDraft(draft);
    ops->approveDraft(draft);
    // Replaces the page with one that uses the built-in preview sender, which refuses every
    // publication; the scripted channel plays no part from here.
    page = std::make_unique<AccountOpsPageController>(store.get(), AccountOpsPageController::previewSender());
    open();
    QSignalSpy toasts(page.get(), &AccountOpsPageController::toast);
    page->publish(draft);
    ASSERT_TRUE(spinUntil([&] { return !page->busy() && !toasts.isEmpty(); }));
    EXPECT_EQ(toastTexts(toasts), QStringList{"未接入发布通道（请在宿主注入真实 send 回调）"});
    EXPECT_EQ(draftRow(draft)["status"].toString(), "发布失败");
    EXPECT_EQ(draftRow(draft)["error"].toString(), "错误：未接入发布通道（请在宿主注入真实 send 回调）");
}

TEST_F(AccountOpsPage, AThrownFailureClearsTheBusyFlagAndIsTold) {
    open();
    QSignalSpy toasts(page.get(), &AccountOpsPageController::toast);
    // The co_return is never reached but makes the lambda a coroutine. Without it the exception
    // would leave the call itself instead of arriving through the awaited task.
    run(page->runNow([](AccountOps*) -> QCoro::Task<Json> {
        throw std::runtime_error("磁盘已满");
        co_return Json();
    }));
    EXPECT_FALSE(page->busy());
    EXPECT_EQ(toastTexts(toasts), QStringList{"操作失败：磁盘已满"});
    // The page still takes the next change.
    toasts.clear();
    page->addAccount("qq", "主号", "env:QQ_TOKEN");
    ASSERT_TRUE(spinUntil([&] { return !toasts.isEmpty() && !page->busy(); }));
    EXPECT_EQ(toastTexts(toasts), QStringList{"操作完成"});
}

// A null store stands for the missing data folder. Here canCreateDraft() answers false without a
// toast, unlike the case where accounts exist but none is enabled.
TEST_F(AccountOpsPage, WithoutADataFolderTheLoadFailsAndEveryActionIsInert) {
    page = std::make_unique<AccountOpsPageController>(nullptr, channel.sender());
    run(page->loadNow());
    EXPECT_FALSE(page->loading());
    EXPECT_EQ(page->error(), "账号运营读取失败：数据目录不可用");
    QSignalSpy toasts(page.get(), &AccountOpsPageController::toast);
    page->addAccount("qq", "主号", "env:QQ_TOKEN");
    EXPECT_FALSE(page->canCreateDraft());
    page->createDraft("acct", "x", "", "", "");
    run(page->refreshNow());
    EXPECT_FALSE(page->busy());
    EXPECT_TRUE(toasts.isEmpty());
    // `ops` still uses the fixture's real store, which must have stayed empty.
    EXPECT_TRUE(ops->listAccounts().empty());
}

TEST_F(AccountOpsPage, APageClosedDuringAPublicationLetsItFinishAndTellsNothing) {
    const QString account = addAccount("主号");
    const QString draft = addDraft(account, "离开后");
    ops->submitDraft(draft);
    ops->approveDraft(draft);
    open();
    QSignalSpy toasts(page.get(), &AccountOpsPageController::toast);
    channel.hold = true;
    page->publish(draft);
    page->close();
    // The page is destroyed while its publication is still suspended in the sender, so what
    // remains of the publication has to finish without it.
    page.reset();
    channel.release();
    // Read through `ops`, as the page is gone; the stored status shows that the outcome was saved
    // all the same.
    ASSERT_TRUE(spinUntil([&] { return textAt(ops->listDrafts()[0], "status") == "published"; }));
    EXPECT_TRUE(toasts.isEmpty());
}

}  // namespace
