/*
 * Checks the update gate, which waits, asks for the latest release once and offers a dialog, and
 * the dialog's controller, which goes from idle through downloading to failed or done. The gate
 * tests put FixedCheck in place of the release check and read a flag and a counter kept in the
 * fixture. The dialog tests put ManualInstall in place of the install, whose coroutine stays
 * suspended until the test calls finish(). Timers and coroutines advance only while the event loop
 * runs, so a change made by the test is followed by spin or spinUntil. The last test drives the
 * QML dialog through the same controller.
 */
#include "ui/update_gate/update_gate.h"

#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QDir>
#include <QQmlContext>
#include <QQuickItem>
#include <QSignalSpy>

#include "support/qml_probe.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::spin;
using pavlune::test::spinUntil;

namespace {

// A release check that answers a fixed result and counts its calls.
class FixedCheck : public ReleaseCheck {
public:
    // The counter is borrowed from the fixture, so it can still be read after the gate has dropped
    // the check.
    FixedCheck(UpdateInfo info, int* calls) : _info(std::move(info)), _calls(calls) {}
    QCoro::Task<UpdateInfo> checkLatest() const override {
        ++*_calls;
        UpdateInfo info = _info;
        co_return info;
    }

private:
    UpdateInfo _info;
    int* _calls;
};

// The versions are fixed, which is where "v0.1.0 → v9.1.0" in the expected texts comes from. The
// url has three forms that matter: absent, present but empty, and filled. The size stays unset, so
// a test that wants one sets it afterwards.
UpdateInfo release(bool available, std::optional<QString> url, std::optional<QString> error = {}) {
    UpdateInfo info;
    info.available = available;
    info.current = "0.1.0";
    info.latest = "9.1.0";
    info.apkUrl = std::move(url);
    info.error = std::move(error);
    return info;
}

class UpdateGateTest : public ::testing::Test {
protected:
    UpdateGateOptions options(const UpdateInfo& info) {
        UpdateGateOptions o;
        // The release is captured by value because callers pass a temporary that is gone before
        // the delay ends. Each call of the factory makes a new check, but all of them count into
        // the same calls.
        o.check = [this, info] { return std::make_unique<FixedCheck>(info, &calls); };
        // Gates made from one fixture share this flag. Once a check has begun, a later gate finds
        // it set and does not check; a test that wants another check must set it back to false.
        o.checkBegun = &begun;
        // The windows in the tests are chosen around this value: 100 ms ends before it, 500 ms and
        // 600 ms end after it. Changing it means changing them too.
        o.delay = 300ms;
        return o;
    }

    bool begun = false;
    int calls = 0;
};

TEST_F(UpdateGateTest, ChecksOnceAfterTheDelayAndOffersAnAvailableRelease) {
    UpdateGate gate(options(release(true, "https://x/a.tar.gz")));
    gate.start();
    // A window shorter than the delay: no check may begin in it.
    spin(100ms);
    EXPECT_EQ(calls, 0) << "checked before the delay";
    ASSERT_TRUE(spinUntil([&] { return gate.dialog() != nullptr; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(gate.dialog()->title(), "发现新版本 v9.1.0");

    // The second gate would count into the same calls, so a count that stays at 1 shows that it
    // did not check, and its null dialog that it did not take over the first gate's answer either.
    UpdateGate second(options(release(true, "https://x/a.tar.gz")));
    second.start();
    // A window past the delay: the second gate must not check again.
    spin(600ms);
    EXPECT_EQ(calls, 1) << "a second gate checked again";
    EXPECT_EQ(second.dialog(), nullptr);

    // The spy is attached after the dialog appeared, so it counts only the change that closing
    // causes. The dialog is awaited because it need not be gone when close() returns.
    QSignalSpy changed(&gate, &UpdateGate::dialogChanged);
    gate.dialog()->close();
    EXPECT_TRUE(spinUntil([&] { return gate.dialog() == nullptr; }));
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(UpdateGateTest, NothingIsShownWithoutAnInstallableRelease) {
    // A dialog needs both an available release and a url with text in it. The first case has the
    // url but is not available; the last is available, but its url is present and empty, so a test
    // for presence alone would let it through.
    const UpdateInfo cases[] = {
        release(false, "https://x/a.tar.gz"),  // not newer, asset fields filled
        release(false, std::nullopt, "发现新版本 v9.1.0，但该 Release 未附带本平台的安装包资产"),
        release(false, std::nullopt, "检查更新超时（15s）：网络不可达或 GitHub 响应缓慢"),
        release(true, QString()),
    };
    for (const UpdateInfo& info : cases) {
        // Without this reset the first case would leave the flag set, and the gates after it would
        // never check.
        begun = false;
        calls = 0;
        UpdateGate gate(options(info));
        gate.start();
        // Waiting for the call proves that the answer was given; otherwise a missing dialog could
        // just mean that the delay was still running.
        ASSERT_TRUE(spinUntil([&] { return calls == 1; }));
        // A window: no dialog may follow the answer.
        spin(50ms);
        EXPECT_EQ(gate.dialog(), nullptr) << info.error.value_or("").toStdString();
    }
}

TEST_F(UpdateGateTest, AGateGoneBeforeTheDelayNeverChecks) {
    {
        // The gate dies at the end of this block, long before its 300 ms are over. The flag must
        // stay false as well, so that a later gate could still do the check.
        UpdateGate gate(options(release(true, "https://x/a.tar.gz")));
        gate.start();
    }
    // A window past the delay: the gone gate must never check.
    spin(500ms);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(begun);
}

// An install that the test finishes by hand, reporting progress on the way.
struct ManualInstall {
    // The callback handed in by the dialog. It is empty until run() has been entered; after that
    // the test calls it to play the part of the download.
    UpdateService::Progress progress;
    std::optional<InstallOutcome> outcome;
    int starts = 0;

    // The returned function keeps a pointer to this object, so a ManualInstall has to be declared
    // before the dialog that uses it. The release passed in is ignored.
    UpdateDialogController::Install function() {
        return [this](UpdateInfo, UpdateService::Progress onProgress) { return run(std::move(onProgress)); };
    }
    // Clearing the outcome first is what makes a retry wait: with the old result still there, the
    // second run would end at once. The loop looks every 10 ms, so a result is picked up only
    // while the event loop runs.
    QCoro::Task<InstallOutcome> run(UpdateService::Progress onProgress) {
        ++starts;
        progress = std::move(onProgress);
        outcome.reset();
        while (!outcome)
            co_await QCoro::sleepFor(10ms);
        InstallOutcome result = *outcome;
        co_return result;
    }
    // Only stores the result; the dialog learns of it at the next poll of run(), so callers spin
    // until the state changes.
    void finish(InstallOutcome result) { outcome = std::move(result); }
};

// Walks one dialog through idle, downloading, failed, downloading again and done. The order
// matters, since each part starts from the state and the byte counts the one before left.
TEST(UpdateDialogTest, StatesTextsAndButtons) {
    UpdateInfo info = release(true, "https://x/a.tar.gz");
    ManualInstall install;
    UpdateDialogController dialog(info, install.function());
    // The release has neither a size nor notes, so the fallback texts for both are expected here.
    EXPECT_EQ(dialog.state(), "idle");
    EXPECT_EQ(dialog.text(), "v0.1.0 → v9.1.0 · 安装包 大小未知");
    EXPECT_EQ(dialog.notesHeading(), "更新说明");
    EXPECT_EQ(dialog.notes(), "已修复已知问题");
    EXPECT_EQ(dialog.primaryAction(), "立即下载");
    EXPECT_EQ(dialog.secondaryAction(), "以后再说");

    dialog.primary();
    // No spin is needed: the state changes within primary(). Both button texts are empty while the
    // download runs, and a progress of -1 stands for a total that is not known yet.
    EXPECT_EQ(dialog.state(), "downloading");
    EXPECT_EQ(dialog.title(), "下载更新");
    EXPECT_EQ(dialog.text(), "正在下载 v9.1.0…");
    EXPECT_EQ(dialog.primaryAction(), "");
    EXPECT_EQ(dialog.secondaryAction(), "");
    EXPECT_EQ(dialog.progress(), -1);
    EXPECT_EQ(dialog.sizeLine(), "大小未知 / 大小未知");
    QSignalSpy closed(&dialog, &UpdateDialogController::closed);
    dialog.close();
    EXPECT_EQ(closed.size(), 0) << "closed while downloading";

    ASSERT_TRUE(install.progress);
    // 1024 of 4096 bytes is 0.25. The size line carries no speed yet, because too little time has
    // passed since the start.
    install.progress(1024, 4096);
    EXPECT_EQ(dialog.progress(), 0.25);
    EXPECT_EQ(dialog.sizeLine(), "1.0 KB / 4.0 KB") << "a speed within the first 500 ms";
    install.progress(2048, 0);  // a report without a total keeps the last one
    EXPECT_EQ(dialog.total(), 4096);
    // Time passing is the point here: the speed is shown only once 500 ms of transfer have passed.
    spin(600ms);
    install.progress(3072, 4096);
    EXPECT_TRUE(dialog.sizeLine().startsWith("3.0 KB / 4.0 KB · ")) << dialog.sizeLine().toStdString();
    EXPECT_TRUE(dialog.sizeLine().endsWith(" MB/s"));

    // A default outcome counts as a failure. It has no message, so the text ends in the fallback
    // for an unknown error.
    install.finish(InstallOutcome{});
    ASSERT_TRUE(spinUntil([&] { return dialog.state() == "failed"; }));
    EXPECT_EQ(dialog.title(), "发现新版本 v9.1.0");
    EXPECT_EQ(dialog.text(), "下载 / 安装失败：未知错误");
    EXPECT_EQ(dialog.primaryAction(), "重试");
    EXPECT_EQ(dialog.secondaryAction(), "以后再说");

    dialog.primary();  // retry starts from nothing
    // The second start shows that the retry called the install again, and the received bytes fall
    // from 3072 back to 0.
    EXPECT_EQ(install.starts, 2);
    EXPECT_EQ(dialog.received(), 0);
    InstallOutcome ok;
    ok.ok = true;
    ok.path = "/ota/a.tar.gz";
    install.finish(ok);
    ASSERT_TRUE(spinUntil([&] { return dialog.state() == "done"; }));
    EXPECT_EQ(dialog.title(), "更新");
    EXPECT_EQ(dialog.text(),
              "下载完成，更新包已通过签名校验：程序即将退出，并以新版本 v9.1.0 自动重新启动。");
    EXPECT_EQ(dialog.primaryAction(), "关闭");
    EXPECT_EQ(dialog.secondaryAction(), "");
    // Nothing calls close() here. The spy has been attached since the first download and was still
    // empty after the refused close, so this one signal comes from the done dialog closing itself.
    EXPECT_TRUE(spinUntil([&] { return closed.size() == 1; }, 3s)) << "the done dialog stays open";
}

TEST(UpdateDialogTest, TheOutcomesMessageIsShown) {
    ManualInstall install;
    UpdateInfo info = release(true, "https://x/a.tar.gz");
    // 3 × 1048576 bytes is shown as 3.0 MB. The same number is the total as soon as the download
    // starts, before a progress report has come.
    info.size = 3 * 1048576;
    UpdateDialogController dialog(info, install.function());
    EXPECT_EQ(dialog.text(), "v0.1.0 → v9.1.0 · 安装包 3.0 MB");
    dialog.startDownload();
    EXPECT_EQ(dialog.total(), 3 * 1048576);
    InstallOutcome failed;
    failed.message = "UpdateDownloadError: 下载失败：HTTP 404（u）";
    install.finish(failed);
    ASSERT_TRUE(spinUntil([&] { return dialog.state() == "failed"; }));
    EXPECT_EQ(dialog.text(), "下载 / 安装失败：UpdateDownloadError: 下载失败：HTTP 404（u）");
}

TEST(UpdateDialogTest, SpeedTexts) {
    // 499 ms is just under the 500 ms threshold, so there is no text at all. 3145728 bytes are 3
    // MB, over 2 s that is 1.5 MB/s. Zero bytes after the threshold still give a speed, 0.0.
    EXPECT_EQ(UpdateDialogController::speedText(3145728, 499), "");
    EXPECT_EQ(UpdateDialogController::speedText(3145728, 2000), " · 1.5 MB/s");
    EXPECT_EQ(UpdateDialogController::speedText(0, 800), " · 0.0 MB/s");
}

TEST(UpdateDialogViewTest, TheDialogFollowsItsController) {
    ManualInstall install;
    UpdateInfo info = release(true, "https://x/a.tar.gz");
    info.size = 48 * 1048576;
    UpdateDialogController dialog(info, install.function());
    test::QmlProbe probe;
    probe.window().resize(640, 480);
    probe.engine().rootContext()->setContextProperty("dialogController", &dialog);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.UpdateGate
Item {
    id: root
    PvaSettingsUpdateDialog { objectName: "dialog"; parent: root; controller: dialogController }
}
)qml")) << probe.warnings().join('\n').toStdString();
    QObject* popup = probe.root()->findChild<QObject*>("dialog");
    QMetaObject::invokeMethod(popup, "open");
    // Both helpers look the item up by name at each call, so they see the present state, and they
    // need the named item to exist.
    auto text = [&](const char* name) { return probe.find(name)->property("text").toString(); };
    auto shown = [&](const char* name) { return probe.find(name)->isVisible(); };
    // A popup reports opened once its opening transition is over, so the texts and the picture
    // below are not taken half way through.
    ASSERT_TRUE(spinUntil([&] { return popup->property("opened").toBool(); }));
    EXPECT_EQ(text("updateTitle"), "发现新版本 v9.1.0");
    EXPECT_EQ(text("updateText"), "v0.1.0 → v9.1.0 · 安装包 48.0 MB");
    EXPECT_TRUE(shown("updateSecondary"));
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    EXPECT_TRUE(probe.window().grabWindow().save(folder + "/update_dialog.png"));

    QMetaObject::invokeMethod(probe.find("updatePrimary"), "activate");
    EXPECT_TRUE(spinUntil([&] { return text("updateTitle") == "下载更新"; }));
    EXPECT_FALSE(shown("updatePrimary"));
    EXPECT_FALSE(shown("updateSecondary"));
    // 12 of 48 MB is 0.25. The bar's value is awaited and not read at once, which leaves it time
    // to get there.
    install.progress(12 * 1048576, 48 * 1048576);
    EXPECT_TRUE(spinUntil([&] { return probe.find("updateProgress")->property("value").toDouble() == 0.25; }));
    EXPECT_DOUBLE_EQ(probe.find("updateProgress")->property("value").toDouble(), 0.25);
    EXPECT_TRUE(text("updateSizeLine").startsWith("12.0 MB / 48.0 MB"));
    EXPECT_TRUE(probe.window().grabWindow().save(folder + "/update_dialog_downloading.png"));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
    // Ends the install before the locals go out of scope; run() would otherwise still be polling
    // an object that is about to be destroyed.
    install.finish(InstallOutcome{});
    ASSERT_TRUE(spinUntil([&] { return dialog.state() == "failed"; }));
}

}  // namespace
