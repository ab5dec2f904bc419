/*
 * Checks the video studio's controller: how form fields become a job, which forms are refused, and
 * how a run ends up in the toast, the last run and the job list. The shell that executes a command
 * is passed in, so each test picks one: the preview shell that fails every job, the backend's
 * sandbox shell for a real ffmpeg run, or a coroutine the test holds open. open() builds the page
 * around that shell. Records live in the store and not in the page, which the last test relies on.
 */
#include "ui/video_studio/video_studio_controller.h"

#include <QProcess>
#include <QSignalSpy>

#include "harness/backend/embedded_backend.h"
#include "harness/core/signal_wait.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;
using namespace std::chrono_literals;
using pavlune::test::spinUntil;

namespace {

// All values are strings, as typed into a form, so the parsing is tested too. The height is always
// 720, which is why the expected sizes below end in 720.
QVariantMap form(const QString& assets, const QString& output, const QString& width = "1280",
                 const QString& fps = "30") {
    return {{"assets", assets}, {"output", output}, {"width", width}, {"height", "720"}, {"fps", fps}};
}

TEST(VideoStudioFormTest, FieldsBecomeAJob) {
    // The second case has four lines, two of them blank, which leaves 2 assets; its "abc" and "x"
    // fall back to 1280 and 30. In the third, " 640 " is trimmed and read as 640.
    const struct {
        const char* name;
        QVariantMap form;
        int width;
        int fps;
        int assets;
    } cases[] = {
        {"defaults", form("a.mp4", "o.mp4"), 1280, 30, 1},
        {"not a number", form(" \na.mp4\n  \n b.mp4 ", "o.mp4", "abc", "x"), 1280, 30, 2},
        {"numbers", form("a.mp4", "o.mp4", " 640 ", "24"), 640, 24, 1},
    };
    for (const auto& c : cases) {
        const VideoStudio::Job job = VideoStudioController::jobOf(c.form);
        EXPECT_EQ(job.width, c.width) << c.name;
        EXPECT_EQ(job.fps, c.fps) << c.name;
        EXPECT_EQ(job.assets.size(), c.assets) << c.name;
    }
}

class VideoStudioPageTest : public test::BackendFixture {
protected:
    // May be called again within a test: the new page replaces the old one and the spy starts
    // empty. The spy is attached before load(), so a toast from loading would be seen too.
    void open(VideoStudio::Shell shell, std::chrono::milliseconds limit = 60s) {
        page = std::make_unique<VideoStudioController>(store.get(), std::move(shell), limit);
        toasts = std::make_unique<QSignalSpy>(page.get(), &VideoStudioController::toast);
        page->load();
    }
    // The backend's own sandbox shell, as the program hands it to the page.
    VideoStudio::Shell backendShell() {
        return [this](QString command, QString cwd) { return backend->_shellExec(command, cwd); };
    }
    // An empty text means that no toast has been shown since the last open().
    QString lastToast() const { return toasts->isEmpty() ? QString() : toasts->last()[0].toString(); }
    // Makes a one-second clip from one of ffmpeg's own test sources. The sandbox folder must exist
    // already, and an ffmpeg with libx264 must be on the path.
    void makeClip(const QString& name, const QString& source) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", source, "-t", "1", "-c:v",
                                "libx264", store->root() + "/sandbox/" + name});
        ASSERT_TRUE(ffmpeg.waitForFinished(120000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    }

    std::unique_ptr<VideoStudioController> page;
    std::unique_ptr<QSignalSpy> toasts;
};

// Each bad form goes through generate() and runNow(), as both must refuse it with the same toast.
// A "0" is a valid number, so it is refused and not replaced by the default as "abc" is. The empty
// job list shows that a refused run leaves no record.
TEST_F(VideoStudioPageTest, RefusedFormsRunNothing) {
    open(VideoStudioController::previewShell());
    const struct {
        QVariantMap form;
        const char* toast;
    } cases[] = {
        {form(" \n \n", "o.mp4"), "至少需要一个素材路径"},
        {form("a.mp4", "  "), "输出路径不能为空"},
        {form("a.mp4", "o.mp4", "0"), "宽高必须为正整数"},
        {form("a.mp4", "o.mp4", "1280", "0"), "帧率必须为正整数"},
    };
    for (const auto& c : cases) {
        page->generate(c.form);
        EXPECT_EQ(lastToast(), c.toast);
        test::run(page->runNow(c.form));
        EXPECT_EQ(lastToast(), c.toast);
    }
    EXPECT_TRUE(page->jobs().isEmpty());
    // A good form only yields the command text here; generate() does not run it.
    page->generate(form("sandbox/video/a.mp4", "sandbox/video/final.mp4"));
    EXPECT_EQ(lastToast(), "命令已生成");
    EXPECT_FALSE(page->built().toMap()["command"].toString().isEmpty());
    EXPECT_TRUE(page->dependencyCheck().contains("command -v ffmpeg"));
}

TEST_F(VideoStudioPageTest, WithoutABackendEveryJobFailsAndSaysSo) {
    open(VideoStudioController::previewShell());
    // The run is recorded although it failed: one asset, the form's default size and rate, exit 1.
    // Deleting goes by the position in the list, so 0 is this only job.
    test::run(page->runNow(form("a.mp4", "o.mp4")));
    EXPECT_EQ(page->error(), VideoStudioController::kPreviewShellText);
    EXPECT_EQ(page->lastRun().toMap()["heading"], "失败（如实记录）");
    ASSERT_EQ(page->jobs().size(), 1);
    EXPECT_EQ(page->jobs()[0].toMap()["line"], "1 个素材 · 1280×720@30 · exit 1");
    EXPECT_FALSE(page->running());
    page->deleteJob(0);
    EXPECT_EQ(lastToast(), "已删除任务记录");
    EXPECT_TRUE(page->jobs().isEmpty());
}

// Two generated clips joined through the backend's sandbox shell; then the same job under a time
// limit it cannot meet fails and says why.
TEST_F(VideoStudioPageTest, RunsARealJobAndExplainsAKillAtTheTimeLimit) {
    QDir().mkpath(store->root() + "/sandbox");
    // The clips differ in size and frame rate, so the join has to bring both to the job's format:
    // width 320 from the form and the fixed height 720, hence "320×720" below.
    makeClip("a.mp4", "testsrc=size=320x240:rate=25");
    makeClip("b.mp4", "testsrc2=size=160x120:rate=15");
    ShellRunner::Limits generous;
    // The shell may take 300 s and the test waits 320 s, so a job that hangs is ended by the
    // shell's limit first and reported as a failed run.
    generous.run = 300s;
    backend->shellRunner().setLimits(generous);
    open(backendShell());
    test::run(page->runNow(form("a.mp4\nb.mp4", "joined.mp4", "320", "24")), 320s);
    ASSERT_EQ(page->lastRun().toMap()["ok"], true) << page->error().toStdString();
    EXPECT_EQ(lastToast(), "剪辑完成");
    EXPECT_TRUE(page->lastRun().toMap()["info"].toString().contains("320×720")) << page->lastRun().toMap()["info"].toString().toStdString();
    EXPECT_TRUE(QFileInfo(store->root() + "/sandbox/joined.mp4").size() > 0);
    EXPECT_EQ(page->jobs()[0].toMap()["status"], "done");

    ShellRunner::Limits tight;
    // The shell and the page are given the same 50 ms, and the message states it as 0.05 秒. The
    // run is recorded with exit code 124, the code the timeout command also uses.
    tight.run = 50ms;
    backend->shellRunner().setLimits(tight);
    open(backendShell(), tight.run);
    test::run(page->runNow(form("a.mp4\nb.mp4", "late.mp4")), 90s);
    EXPECT_EQ(page->lastRun().toMap()["ok"], false);
    EXPECT_TRUE(page->error().startsWith("剪辑超过沙箱 shell 的运行时限（0.05 秒）被终止")) << page->error().toStdString();
    EXPECT_EQ(page->jobs()[0].toMap()["line"], "2 个素材 · 1280×720@30 · exit 124");
    EXPECT_TRUE(page->jobs()[0].toMap()["time"].toString().contains("运行时限"));
}

// Closing the page while a job runs neither stops nor loses it: the job's record is still written.
TEST_F(VideoStudioPageTest, AJobOutlivesItsPage) {
    // The fake shell suspends on this object's signal, so the test decides when the job ends. The
    // shell holds references to these locals, which stay alive after the page is gone.
    detail::Settled gate;
    bool called = false;
    open([&](QString, QString) -> QCoro::Task<Json> {
        called = true;
        co_await signalWithin(&gate, &detail::Settled::done);
        co_return Json{{"ok", false}, {"exit_code", 2}, {"stdout", ""}, {"error", "boom"}};
    });
    page->run(form("a.mp4", "o.mp4"));
    // There is no suspension between setting called and starting to wait for the signal, so once
    // called is seen, the signal cannot be emitted too early and be missed.
    ASSERT_TRUE(spinUntil([&] { return called; }));
    EXPECT_TRUE(page->running());
    page.reset();
    emit gate.done();
    ASSERT_TRUE(spinUntil([&] { return store->readRecordsNow("video_jobs").size() == 1; }));
    // With the page gone, the record is read through a new VideoStudio on the same store. Its
    // shell is only there to satisfy the constructor; listing runs no command.
    VideoStudio studio(*store, VideoStudioController::previewShell());
    EXPECT_EQ(studio.listJobs()[0]["error"], "boom");
}

}  // namespace
