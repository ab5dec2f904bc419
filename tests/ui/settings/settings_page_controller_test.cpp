/*
 * Drives the settings page controller without a screen, against a real PersonaStore kept in memory
 * and a SettingsServices whose functions each test fills in. Input goes in through the
 * controller's methods; results are read from the store, from the recorded toast signals and from
 * what the service functions noted. Update checks and cache cleaning finish later, so those tests
 * spin the event loop until a condition holds. The fixture's make() has to run before toasts(),
 * because it creates the spy that toasts() reads.
 */
#include "ui/settings/settings_page_controller.h"

#include <qcoro/qcorofuture.h>
#include <QPromise>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <memory>

#include "design/pva_language.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

// A check the page awaits until the test answers it.
struct PendingCheck {
    QPromise<UpdateInfo> promise;
    // Started at once, so a future taken from the promise counts as running until answer()
    // finishes it.
    PendingCheck() { promise.start(); }
    // The result has to go in before finish(), since a finished promise takes no more results. For
    // the same reason one PendingCheck can be answered only once.
    void answer(const UpdateInfo& info) {
        promise.addResult(info);
        promise.finish();
    }
};

// The argument is taken by value so that the coroutine frame owns it; the caller's copy may be
// gone when the task is read.
QCoro::Task<UpdateInfo> answerWith(UpdateInfo info) { co_return info; }
// Stays suspended until the promise is answered. Copies of a QFuture share one state, so several
// checks can wait for the same answer.
QCoro::Task<UpdateInfo> answerWhenReady(QFuture<UpdateInfo> future) { co_return co_await future; }

struct SettingsPage : ::testing::Test {
    void SetUp() override {
        store = std::make_unique<PersonaStore>(std::make_shared<MemorySecretStore>());
        // The expected toasts are Chinese, so the display language is fixed here. PvaLanguage is
        // one shared instance that outlives the test, which is why TearDown sets the locale again.
        PvaLanguage::instance().setLocale("zh_CN");
    }
    void TearDown() override { PvaLanguage::instance().setLocale(""); }
    // Builds a page on the fixture's store and points the spy at its toasts. A second call
    // replaces the spy, so toasts() then tells only of the newest page.
    std::unique_ptr<SettingsPageController> make(SettingsServices services = {}) {
        auto page = std::make_unique<SettingsPageController>(*store, std::move(services), PageRequest{});
        spy = std::make_unique<QSignalSpy>(page.get(), &SettingsPageController::toast);
        return page;
    }
    // Gives the toast texts in the order they were sent. It dereferences the spy, so make() must
    // have been called.
    QStringList toasts() const {
        QStringList out;
        for (const auto& args : *spy)
            out.append(args[0].toString());
        return out;
    }

    std::unique_ptr<PersonaStore> store;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(SettingsPage, LanguageIsSetOnlyWhenAnotherKnownOneIsChosen) {
    auto page = make();
    store->setLanguage("简体中文");
    // Created after the first setLanguage, so that the change made as preparation is not counted.
    QSignalSpy changed(store.get(), &PersonaStore::changed);
    for (const QString& same : {QString("简体中文"), QString(), QString("Klingon")})
        page->pickLanguage(same);
    EXPECT_EQ(changed.count(), 0);
    page->pickLanguage("English");
    EXPECT_EQ(store->language(), "English");
    EXPECT_EQ(page->language(), "English");
}

TEST_F(SettingsPage, ColourModeStoresTheChineseValueWhateverTheDisplayLanguage) {
    auto page = make();
    // With English on display, the stored value must still be the Chinese one, and the English
    // label must be refused.
    PvaLanguage::instance().setLocale("en");
    page->setThemeMode("浅色");
    EXPECT_EQ(store->themeMode(), "浅色");
    page->setThemeMode("Light");  // a label is not a stored value
    EXPECT_EQ(store->themeMode(), "浅色");
    // Negating the current value makes this a real change whatever the default is.
    page->setNotifications(!store->permissionNotifications());
    EXPECT_EQ(page->notifications(), store->permissionNotifications());
}

TEST_F(SettingsPage, VersionAndVoiceFallBackUntilKnown) {
    SettingsServices services;
    services.installedVersion = [] { return QString(); };
    // Passing a copy of services lets the same object be altered and used for the next page.
    EXPECT_EQ(make(services)->version(), "0.0.11");
    services.installedVersion = [] { return QStringLiteral("1.4.2"); };
    EXPECT_EQ(make(services)->version(), "1.4.2");
    store->setVoice("", "");
    EXPECT_EQ(make()->voiceSubtitle(), "晓伊（微软 neural）");
}

struct CheckCase {
    const char* name;
    UpdateInfo answer;
    QStringList toasts;
    bool offered;
};

class UpdateCheck : public SettingsPage, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UpdateCheck, TellsTheOutcomeOrOpensTheUpdateDialog) {
    std::optional<UpdateInfo> offered;
    SettingsServices services;
    const UpdateInfo answer = GetParam().answer;
    services.checkLatest = [answer] { return answerWith(answer); };
    services.offerUpdate = [&](UpdateInfo info) { offered = std::move(info); };
    auto page = make(std::move(services));
    page->checkUpdate();
    // The toast and the offer may come at different moments, so the wait covers both: when an
    // offer is expected it must have arrived, otherwise the toast count alone decides.
    ASSERT_TRUE(spinUntil([&] { return spy->count() == GetParam().toasts.size() && (offered || !GetParam().offered); }));
    EXPECT_EQ(toasts(), GetParam().toasts);
    EXPECT_EQ(offered.has_value(), GetParam().offered);
}

// The versions are the same in each case, so only the flag and the error steer the outcome. The
// "latest" toast names the current version, 0.0.11, even though latest holds 0.0.12.
UpdateInfo answered(bool available, std::optional<QString> error) {
    UpdateInfo i;
    i.available = available;
    i.current = "0.0.11";
    i.latest = "0.0.12";
    i.error = std::move(error);
    return i;
}

// Every case begins with the toast for the start of the check. An available update adds no second
// toast, because the offer takes its place.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateCheck,
    ::testing::Values(CheckCase{"latest", answered(false, std::nullopt), {"检查更新…", "已是最新版本 v0.0.11"}, false},
                      CheckCase{"available", answered(true, std::nullopt), {"检查更新…"}, true},
                      // a newer release without an installer for this platform comes as an error
                      CheckCase{"noInstaller", answered(false, QString("没有适用于本平台的安装包")),
                                {"检查更新…", "检查更新失败：没有适用于本平台的安装包"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsPage, ACheckThatEndsAfterThePageClosedChangesNothing) {
    PendingCheck pending;
    bool offered = false;
    SettingsServices services;
    // The future is taken here, before the page exists, and each call hands out a copy, so a
    // single answer ends both checks.
    services.checkLatest = [future = pending.promise.future()] { return answerWhenReady(future); };
    services.offerUpdate = [&](UpdateInfo) { offered = true; };
    auto page = make(std::move(services));
    page->checkUpdate();
    page->checkUpdate();  // two quick checks: each tells its own start
    // The page is closed but not destroyed before the answer comes, so it is close() that has to
    // silence the checks.
    page->close();
    pending.answer(answered(true, std::nullopt));
    EXPECT_EQ(toasts(), (QStringList{"检查更新…", "检查更新…"}));
    // A window: the pending checks must end and still say nothing.
    test::spin(std::chrono::milliseconds(100));
    EXPECT_FALSE(offered);
    EXPECT_EQ(spy->count(), 2);
}

TEST_F(SettingsPage, CleaningRunsOffTheLoopAndReportsWhatWent) {
    QThread* ran = nullptr;
    QSemaphore started;
    QSemaphore gate;  // holds the cleaning until the test has looked at the busy page
    SettingsServices services;
    services.cleanCache = [&] {
        ran = QThread::currentThread();
        started.release();
        // Blocks the thread that cleans. If the cleaning ran on the test's own thread,
        // clearCache() would never return, as gate.release() comes after it.
        gate.acquire();
        return CacheCleanResult{1536, 2};
    };
    auto page = make(std::move(services));
    page->clearCache();
    // available() looks at the semaphore without taking from it. Once it is 1, the cleaning has
    // begun and is held at the gate, so the page must be busy.
    ASSERT_TRUE(spinUntil([&] { return started.available() == 1; }));
    EXPECT_TRUE(page->cleaning());
    page->clearCache();  // busy: no second cleaning
    gate.release();
    ASSERT_TRUE(spinUntil([&] { return !page->cleaning(); }));
    EXPECT_NE(ran, QThread::currentThread());
    // A second cleaning would have added toasts of its own. 1536 bytes / 1024 gives the 1.5 KB.
    EXPECT_EQ(toasts(), (QStringList{"正在清理…", "已清理 2 个临时文件，释放 1.5 KB"}));
}

struct CleanCase {
    CacheCleanResult result;
    const char* text;
};

class CleanedText : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanedText, CountsFilesAndSizes) {
    EXPECT_EQ(SettingsPageController::cleanedText(GetParam().result), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Results, CleanedText,
                         ::testing::Values(CleanCase{{1536, 2}, "已清理 2 个临时文件，释放 1.5 KB"},
                                           CleanCase{{100, 0}, "没有可清理的缓存"},
                                           CleanCase{{512, 1}, "已清理 1 个临时文件，释放 512 B"},
                                           CleanCase{{3 * 1048576 / 2, 7}, "已清理 7 个临时文件，释放 1.5 MB"}));

struct SponsorCase {
    const char* name;
    QString link;
    // What the openUrl handler returns; false stands for a system that could not open the link.
    bool handlerTakesIt;
    QStringList opened;
    QStringList toasts;
};

class SponsorLink : public SettingsPage, public ::testing::WithParamInterface<SponsorCase> {};

TEST_P(SponsorLink, OpensOnlyTheConfiguredLink) {
    QStringList opened;
    SettingsServices services;
    services.sponsorLink = GetParam().link;
    const bool takes = GetParam().handlerTakesIt;
    services.openUrl = [&opened, takes](const QUrl& url) {
        opened << url.toString();
        return takes;
    };
    auto page = make(std::move(services));
    // Pressed twice to show that no press is swallowed: each one calls the handler again, and each
    // refusal is told again.
    page->openSponsorLink();
    page->openSponsorLink();
    EXPECT_EQ(opened, GetParam().opened);
    EXPECT_EQ(toasts(), GetParam().toasts);
}

const QString kNoWeChat = "本机未能直接拉起微信识别，请截图后用微信扫一扫";

// In the first case the handler would accept anything, yet it is never called, because an empty
// link stops the press before it, without a toast.
INSTANTIATE_TEST_SUITE_P(
    Links, SponsorLink,
    ::testing::Values(SponsorCase{"none", "", true, {}, {}},
                      SponsorCase{"taken", "wxp://f2f0abc", true, {"wxp://f2f0abc", "wxp://f2f0abc"}, {}},
                      // once per press, and the sheet stays
                      SponsorCase{"noHandler", "wxp://f2f0abc", false, {"wxp://f2f0abc", "wxp://f2f0abc"},
                                  {kNoWeChat, kNoWeChat}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
