/*
 * Checks VideoStudio from building an edit command to recording its run. The command tests compare
 * the built JSON as text and run the command in a shell with a small module that echoes its
 * arguments. The job tests replace the shell with a function that gives a prepared answer, to see
 * how runJob() derives status, error and exit code and stores a record in video_jobs. The last
 * fixture generates its own clips and runs whole edits through ShellRunner, so python3, ffmpeg and
 * ffprobe have to be installed.
 */
#include "harness/video_studio/video_studio.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "harness/shell/shell_runner.h"
#include "harness/store/harness_store.h"
#include "support/shell_quoting_cases.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

using test::run;

// A program run to its end; its standard output, or a failed test.
QByteArray runProgram(const QString& program, const QStringList& args, const QString& dir = {}) {
    QProcess process;
    // An empty dir leaves the program in the working directory of the test itself.
    process.setWorkingDirectory(dir);
    process.start(program, args);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot be
    // used in a function that returns one. The limit is two minutes.
    EXPECT_TRUE(process.waitForFinished(120000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// The size, frame rate, subtitles and music keep the defaults of Job; a later test relies on the
// default width of 1280.
VideoStudio::Job job(QStringList assets, QString output = "out.mp4") {
    VideoStudio::Job job;
    job.assets = std::move(assets);
    job.output = std::move(output);
    return job;
}

TEST(VideoCommandTest, RefusesJobsWithoutWhatItNeedsInOrder) {
    // The asset and the output are valid here, so a refusal can come from the numbers alone.
    const auto sized = [](int width, int height, int fps) {
        VideoStudio::Job j = job({"a.mp4"});
        j.width = width;
        j.height = height;
        j.fps = fps;
        return j;
    };
    // Rows with several faults fix the order of the checks: blank assets are told before a blank
    // output, and a bad width before a bad frame rate. An asset made of spaces counts as none. The
    // last row shows that 1 by 1 is accepted as a size.
    const struct {
        VideoStudio::Job job;
        const char* error;
    } cases[] = {
        {job({" ", ""}, ""), "至少需要一个素材路径"},
        {job({}), "至少需要一个素材路径"},
        {job({"a.mp4"}, "  "), "输出路径不能为空"},
        {sized(0, 720, 0), "宽高必须为正整数"},
        {sized(1280, -1, 30), "宽高必须为正整数"},
        {sized(1, 1, 0), "帧率必须为正整数"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoStudio::buildAutoEditCommand(c.job).dump(), Json({{"ok", false}, {"error", c.error}}).dump());
}

TEST(VideoCommandTest, BuildsTheScriptWithTheJobAsOneStringLiteral) {
    // The input has spaces to trim, an empty asset to drop, a single quote and non-ASCII text.
    // Subtitles of spaces alone become null, so the module sees them as not given.
    VideoStudio::Job j = job({" /v/a'b.mp4 ", "", "/v/视频.mp4"}, " out.mp4 ");
    j.width = 640;
    j.height = 360;
    j.fps = 25;
    j.subtitles = "  ";
    j.music = " /m/x.mp3 ";
    const Json command = VideoStudio::buildAutoEditCommand(j);
    const QString data = R"({"assets":["/v/a'b.mp4","/v/视频.mp4"],"dst":"out.mp4","width":640,"height":360,)"
                         R"("fps":25,"subtitles":null,"music":"/m/x.mp3"})";
    // Dumping the JSON text a second time, now as a string, gives a quoted literal that Python can
    // read as well: "assets" turns into \"assets\". In the script json.loads() undoes that layer,
    // so no value of the job is ever Python source.
    const QString twice = qs(Json(u8(data)).dump());
    const QString script =
        "import json\nfrom backend.app.runtime.video_edit import auto_edit\nDATA = json.loads(" + twice +
        ")\ntry:\n    RESULT = auto_edit(DATA[\"assets\"], DATA[\"dst\"], width=DATA[\"width\"], "
        "height=DATA[\"height\"], fps=DATA[\"fps\"], subtitles=DATA[\"subtitles\"], music=DATA[\"music\"])\n"
        "    print(json.dumps(RESULT, ensure_ascii=False))\nexcept Exception as exc:\n"
        "    print(json.dumps({\"ok\": False, \"error\": \"%s: %s\" % (type(exc).__name__, exc)}, "
        "ensure_ascii=False))\n    raise SystemExit(1)";
    QString quotedScript = script;
    // Nothing can be escaped inside single quotes in a shell, so a quote has to close the string,
    // add an escaped quote and open it again: a'b becomes a'\''b.
    quotedScript.replace("'", "'\\''");
    // argv carries the script as it is, for starting without a shell, while command carries the
    // same script quoted for one. A change to the script has to show in both.
    EXPECT_EQ(command.dump(),
              Json({{"ok", true},
                    {"engine", "python-video-edit"},
                    {"argv", {"python3", "-c", u8(script)}},
                    {"command", u8("'python3' '-c' '" + quotedScript + "'")},
                    {"dependency_check", "command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1 "
                                         "&& command -v 'python3' >/dev/null 2>&1"},
                    {"import_check", "'python3' -c 'import backend.app.runtime.video_edit'"},
                    {"assets", {"/v/a'b.mp4", "/v/视频.mp4"}},
                    {"output", "out.mp4"},
                    {"subtitles", nullptr},
                    {"music", "/m/x.mp3"},
                    {"width", 640},
                    {"height", 360},
                    {"fps", 25},
                    {"uses", {"ffmpeg", "ffprobe", "python3"}}})
                  .dump());
    // Both layers in one place: the backslashes before the double quotes come from the second JSON
    // dump, the split single quote from the shell quoting.
    EXPECT_TRUE(textAt(command, "command").contains(R"([\"/v/a'\''b.mp4\")"));
}

// The command run by a real shell, with a stand-in module that answers what it was given: every
// value arrives unchanged and nothing in it runs.
TEST(VideoCommandTest, HostilePathsReachTheModuleAsData) {
    const QString dir = test::freshFolder("video_quoting");
    // The __init__.py files make these folders packages. Python started with -c looks for modules
    // in its working directory, so running the command in dir finds this module.
    test::writeFile(dir + "/backend/__init__.py", "");
    test::writeFile(dir + "/backend/app/__init__.py", "");
    test::writeFile(dir + "/backend/app/runtime/__init__.py", "");
    test::writeFile(dir + "/backend/app/runtime/video_edit.py",
                    "def auto_edit(assets, dst, **named):\n"
                    "    return {'ok': True, 'assets': assets, 'dst': dst, 'named': named}\n");
    QStringList assets = test::hostileValues();
    // More values that could be changed on the way: spaces with quotes, a literal backslash escape
    // that must not be decoded into a quote, percent signs that Python formatting could take up,
    // and a control character that JSON has to escape.
    assets << "/媒体/第 1 段 'a'.mp4" << "\\u0022" << "%s %d" << "\x01";
    VideoStudio::Job j = job(assets, " $(touch pwned) 'x' 成片.mp4");
    j.subtitles = "`touch pwned`.srt";
    j.music = "';touch pwned;'";
    const Json command = VideoStudio::buildAutoEditCommand(j);
    // dir is also where a touch that got executed would leave its file, which the last check looks
    // for.
    const QByteArray out = runProgram("/bin/sh", {"-c", qs(command["command"].get<std::string>())}, dir);
    const Json answer = VideoStudio::parseJsonObject(QString::fromUtf8(out)).value_or(Json());
    // Compared with the assets in the command and not with the input list, because building the
    // command trims values and drops blank ones.
    EXPECT_EQ(answer["assets"], command["assets"]) << out.toStdString();
    EXPECT_EQ(answer["dst"], "$(touch pwned) 'x' 成片.mp4");
    EXPECT_EQ(answer["named"]["subtitles"], "`touch pwned`.srt");
    EXPECT_EQ(answer["named"]["music"], "';touch pwned;'");
    EXPECT_EQ(answer["named"]["width"], 1280);
    EXPECT_FALSE(QFileInfo::exists(dir + "/pwned"));
}

TEST(VideoCommandTest, FindsTheObjectInWhatTheScriptPrinted) {
    // Text around a single object is ignored and nested braces stay part of it. Two objects in one
    // output give nothing, not the first of them, and an array is no object.
    const struct {
        QString text;
        std::optional<Json> object;
    } cases[] = {
        {" {\"ok\": true} \n", Json{{"ok", true}}},
        {"loading\n{\"ok\": true, \"x\": {\"y\": 1}}\ndone", Json{{"ok", true}, {"x", {{"y", 1}}}}},
        {"", std::nullopt},
        {"[1, 2]", std::nullopt},
        {"} backwards {", std::nullopt},
        {"{not json}", std::nullopt},
        {"{\"a\": 1} and {\"b\": 2}", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoStudio::parseJsonObject(c.text), c.object) << c.text.toStdString();
}

class VideoJobsTest : public ::testing::Test {
protected:
    // A shell function that answers `*answer` (or throws when it is a text) without running
    // anything; the answer lives as long as the studio.
    VideoStudio studioAnswering(const Json* answer) {
        // The co_return makes this lambda a coroutine, so the exception is kept in the task and
        // comes out where the studio awaits it, not at the call.
        return VideoStudio(store, [answer](QString, QString) -> QCoro::Task<Json> {
            if (answer->is_string())
                throw std::runtime_error(answer->get<std::string>());
            co_return *answer;
        });
    }

    HarnessStore store{test::freshFolder("video") + "/pavlune_harness"};
};

TEST_F(VideoJobsTest, DecidesEachRunInOrderAndRecordsIt) {
    // Longer than the 600 characters kept of an error; the row that uses it also expects its
    // leading space to be trimmed before the cut.
    const QString longStderr = QString(700, 'e');
    // A run is done when the shell and the printed object both say ok and the exit code is 0. A
    // missing or null exit_code falls back to code, and without either it is 0 for ok and 1
    // otherwise; 9.7 becomes 9, and the text "7" is not taken as a number. The error text can come
    // from the module's object, the shell's error or stderr, and if these are blank or absent a
    // general message names the exit code.
    const struct {
        Json answer;
        const char* status;
        QString error;
        int exitCode;
    } cases[] = {
        {{{"ok", true}, {"stdout", R"({"ok": true, "output": "/o.mp4"})"}, {"exit_code", 0}}, "done", "", 0},
        {{{"ok", true}, {"stdout", "ffmpeg says hi\n{\"ok\": true, \"output\": \"o\"}\nbye"}}, "done", "", 0},
        {{{"ok", true}, {"stdout", R"({"ok": false})"}, {"exit_code", 0}}, "failed", "video_edit 返回 ok=false", 0},
        {{{"ok", true}, {"stdout", R"({"ok": false, "error": "素材不存在：a"})"}}, "failed", "素材不存在：a", 0},
        {{{"ok", true}, {"stdout", ""}, {"exit_code", 0}}, "failed",
         "命令输出不是可解析的 JSON（期望 video_edit.py 的 {ok, output, ...}）", 0},
        {{{"ok", false}, {"stdout", ""}, {"error", ""}, {"exit_code", 3}}, "failed", "命令执行失败（exit 3）", 3},
        {{{"stdout", ""}, {"code", 2}}, "failed", "命令执行失败（exit 2）", 2},
        {{{"ok", false}, {"stdout", ""}}, "failed", "命令执行失败（exit 1）", 1},
        {{{"ok", false}, {"stdout", R"({"ok": false, "error": " 模块报错 "})"}, {"exit_code", 1}}, "failed", "模块报错", 1},
        {{{"ok", false}, {"stdout", "{}"}, {"error", " exit 1 "}, {"exit_code", 1}}, "failed", "exit 1", 1},
        {{{"ok", false}, {"stderr", " " + u8(longStderr)}, {"exit_code", 9.7}}, "failed", longStderr.left(600) + "…", 9},
        {{{"ok", true}, {"stdout", R"({"ok": true})"}, {"exit_code", "7"}}, "done", "", 0},
        {{{"ok", true}, {"stdout", R"({"ok": true})"}, {"exit_code", nullptr}, {"code", 5}}, "failed",
         "命令执行失败（exit 5）", 5},
        {"boom", "failed", "shell 调用异常：boom", 0},
    };
    int recorded = 0;
    for (const auto& c : cases) {
        // A new studio for each row on the same store: the records lie in the store, so they add
        // up over the loop and the newest is first in the list.
        VideoStudio studio = studioAnswering(&c.answer);
        const Json reply = run(studio.runJob(job({"/a.mp4"})));
        const Json record = reply["job"];
        EXPECT_EQ(reply["ok"], std::string(c.status) == "done") << c.answer.dump();
        EXPECT_EQ(record["status"], c.status) << c.answer.dump();
        EXPECT_EQ(record["error"], u8(c.error)) << c.answer.dump();
        EXPECT_EQ(record["exit_code"], c.exitCode) << c.answer.dump();
        // The reply has an error key for a non-empty error alone, and a result key when an object
        // was found in the output, even if the run failed.
        EXPECT_EQ(reply.contains("error"), !c.error.isEmpty());
        EXPECT_EQ(reply.contains("result"), !record["result"].is_null());
        ++recorded;
        EXPECT_EQ(studio.listJobs()[0], record);
    }
    // Failed runs and the one whose shell threw are recorded too, so the 14 rows give 14 records.
    EXPECT_EQ(store.readRecordsNow("video_jobs").size(), size_t(recorded));
}

TEST_F(VideoJobsTest, RecordsEveryFieldInOrderAndCutsLongOutput) {
    const Json answer = {
        {"ok", true}, {"stdout", u8("{\"ok\": true, \"output\": \"o\"}" + QString(5000, 'x'))}, {"exit_code", 0}};
    VideoStudio studio = studioAnswering(&answer);
    const Json reply = run(studio.runJob(job({"/a.mp4"}, "o.mp4")));
    const Json record = reply["job"];
    // The keys are gathered by walking the record, since looking them up by name would not show
    // their order.
    QStringList keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys << qs(it.key());
    EXPECT_EQ(keys, (QStringList{"id", "status", "error", "exit_code", "cwd", "assets", "output", "subtitles", "music",
                                 "width", "height", "fps", "command", "dependency_check", "result", "stdout", "stderr",
                                 "started_at", "finished_at"}));
    EXPECT_TRUE(textAt(record, "id").startsWith("vjob-"));
    EXPECT_EQ(record["cwd"], ".");
    // size() counts bytes: the 4000 characters kept are ASCII, and the ellipsis adds three bytes
    // in UTF-8, which makes 4003.
    EXPECT_EQ(record["stdout"].get<std::string>().size(), 4000u + std::string("…").size());
    EXPECT_EQ(record["stderr"], "");
    EXPECT_EQ(reply["result"], Json({{"ok", true}, {"output", "o"}}));
    // The file holds the record as it was answered, its own id in the first place.
    EXPECT_EQ(store.readRecordsNow("video_jobs")[0], record);
}

TEST_F(VideoJobsTest, ListsTheNewestFiftyAndDeletesById) {
    const Json answer = {{"ok", true}, {"stdout", R"({"ok": true})"}};
    VideoStudio studio = studioAnswering(&answer);
    // A job refused while its command is built never reaches the shell and leaves no record, so
    // the list is still empty.
    EXPECT_EQ(run(studio.runJob(job({" "}))).dump(), R"({"ok":false,"error":"至少需要一个素材路径"})");
    EXPECT_EQ(studio.listJobs(), Json::array());
    QStringList ids;
    // The outputs run from 0.mp4 to 59.mp4, so a list of the newest 50 begins with 59 and ends
    // with 10.
    for (int i = 0; i < 60; ++i)
        ids << textAt(run(studio.runJob(job({"/a.mp4"}, QString::number(i) + ".mp4")))["job"], "id");
    const Json listed = studio.listJobs();
    ASSERT_EQ(listed.size(), 50u);
    EXPECT_EQ(listed[0]["output"], "59.mp4");
    EXPECT_EQ(listed[49]["output"], "10.mp4");

    EXPECT_EQ(studio.deleteJob("vjob-none").dump(), R"({"ok":false,"error":"任务不存在"})");
    EXPECT_EQ(studio.deleteJob(ids[59]).dump(), Json({{"ok", true}, {"deleted", u8(ids[59])}}).dump());
    EXPECT_EQ(studio.listJobs()[0]["output"], "58.mp4");
    // Fifty is a limit of the listing, not of the store: of 60 records one was deleted and 59 are
    // left.
    EXPECT_EQ(store.readRecordsNow("video_jobs").size(), 59u);
}

// Real jobs: python3 with our module, ffmpeg and ffprobe, through the backend's shell runner.
class RealVideoJobsTest : public VideoJobsTest {
protected:
    RealVideoJobsTest() {
        // A busy machine starts ffmpeg slowly; the program's 60 s limit is not what these tests are
        // about (one of them sets a limit of its own).
        ShellRunner::Limits limits;
        limits.run = 300s;
        runner.setLimits(limits);
        // Clips, subtitles and music in a folder whose name a shell would split and unquote.
        media = test::freshFolder("media") + "/素材 'one' $x";
        QDir().mkpath(media);
        // One second at 320x240 and 25 frames per second, with an AAC sound track.
        runProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                              "-f", "lavfi", "-i", "sine=frequency=440", "-t", "1", "-c:v", "libx264", "-c:a", "aac",
                              "-shortest", media + "/第一段 'a'.mp4"});
        // Differs from the first clip in size, frame rate and length and has no sound track, so
        // joining the two cannot work by simply copying streams. The music made below is shorter
        // than both clips together.
        runProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              "testsrc2=size=160x120:rate=15", "-t", "1.5", "-c:v", "libx264", media + "/silent \"b\".mp4"});
        runProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=220", "-t", "1",
                              media + "/music.wav"});
        test::writeFile(media + "/字幕 'c'.srt", "1\n00:00:00,000 --> 00:00:02,000\n你好 world\n");
    }

    Json shell(const QString& command) { return run(runner.exec(Json{{"command", u8(command)}, {"cwd", "."}}), 90s); }

    QString media;
    // Declared before studio because the studio's function uses it through this: members are
    // destroyed in reverse order, so the studio goes first.
    ShellRunner runner{store, [](QString) -> QCoro::Task<MiniShell::Evaluation> {
                           co_return MiniShell::Evaluation{false, {}, {}};
                       }};
    VideoStudio studio{store, [this](QString command, QString cwd) -> QCoro::Task<Json> {
                           // A named local lives in the coroutine until it ends, so the request is
                           // still there while exec() is awaited.
                           const Json request = {{"command", u8(command)}, {"cwd", u8(cwd)}};
                           co_return co_await runner.exec(request);
                       }};
};

TEST_F(RealVideoJobsTest, JoinsClipsWithSubtitlesAndMusic) {
    // The output path is relative, so the file ends up below the store's sandbox folder. The test
    // does not create its subfolder.
    VideoStudio::Job j = job({media + "/第一段 'a'.mp4", media + "/silent \"b\".mp4"}, "成片/结果 'x'.mp4");
    j.width = 320;
    j.height = 240;
    // Neither clip has 24 frames per second, so the rate found by ffprobe below has to come from
    // the job.
    j.fps = 24;
    j.subtitles = media + "/字幕 'c'.srt";
    j.music = media + "/music.wav";
    const Json reply = run(studio.runJob(j), 300s);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const QString output = store.root() + "/sandbox/成片/结果 'x'.mp4";
    // Canonical paths are compared so that a symbolic link in the temporary folder makes no
    // difference.
    EXPECT_EQ(QFileInfo(textAt(reply["result"], "output")).canonicalFilePath(), QFileInfo(output).canonicalFilePath());
    EXPECT_EQ(reply["job"]["status"], "done");
    EXPECT_EQ(reply["job"]["exit_code"], 0);

    const Json probe = Json::parse(runProgram("ffprobe", {"-v", "error", "-show_entries",
                                                          "format=duration:stream=codec_type,codec_name,width,height,r_frame_rate",
                                                          "-of", "json", output})
                                       .toStdString());
    // ffprobe writes the duration as text. The clips last 1 s and 1.5 s, so about 2.5 s is
    // expected, with some room for rounding to whole frames and audio packets.
    const double duration = std::stod(probe["format"]["duration"].get<std::string>());
    EXPECT_GT(duration, 2.4);
    EXPECT_LT(duration, 2.8);
    // The streams are told apart by type, because their order in the file is not part of what is
    // tested.
    const Json video = probe["streams"][0]["codec_type"] == "video" ? probe["streams"][0] : probe["streams"][1];
    const Json audio = probe["streams"][0]["codec_type"] == "audio" ? probe["streams"][0] : probe["streams"][1];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 320);
    EXPECT_EQ(video["height"], 240);
    EXPECT_EQ(video["r_frame_rate"], "24/1");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(reply["result"]["info"]["video_codec"], "h264");

    // The checks the job describes pass where it ran.
    EXPECT_EQ(shell(textAt(reply["job"], "dependency_check"))["exit_code"], 0);
    EXPECT_EQ(shell(textAt(VideoStudio::buildAutoEditCommand(j), "import_check"))["exit_code"], 0);
}

TEST_F(RealVideoJobsTest, AMissingClipIsTheModulesAnswer) {
    const Json reply = run(studio.runJob(job({media + "/第一段 'a'.mp4", media + "/gone.mp4"}, "x.mp4")), 300s);
    EXPECT_EQ(reply["ok"], false);
    // The first clip exists, so the message has to name the second one. It is the module's own
    // text, passed on unchanged, and the module's object stays in the reply as result.
    EXPECT_EQ(reply["error"], u8("素材不存在：" + media + "/gone.mp4"));
    EXPECT_EQ(reply["result"]["ok"], false);
    EXPECT_EQ(reply["job"]["status"], "failed");
}

TEST_F(RealVideoJobsTest, AnEditThatOverrunsTheRunnerIsRecordedAsFailed) {
    ShellRunner::Limits limits;
    // Replaces the fixture's 300 s on the runner that the studio already uses; 50 ms is too short
    // for Python and ffmpeg to finish an edit.
    limits.run = 50ms;
    runner.setLimits(limits);
    const Json reply = run(studio.runJob(job({media + "/第一段 'a'.mp4"}, "late.mp4")), 90s);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["job"]["status"], "failed");
    // 124 is the exit code that the timeout command uses as well. The error below is shorter than
    // the general message with the exit code that runJob() falls back to.
    EXPECT_EQ(reply["job"]["exit_code"], 124);
    EXPECT_EQ(reply["error"], "exit 124");
}

TEST_F(RealVideoJobsTest, InstallsTheModuleAndKeepsItCurrent) {
    const QString module = store.root() + "/sandbox/backend/app/runtime/video_edit.py";
    // Starts from a sandbox with a package file edited by the user and an outdated module, while
    // the __init__.py files of the two inner packages are not there yet.
    test::writeFile(store.root() + "/sandbox/backend/__init__.py", "# the user's own\n");
    test::writeFile(module, "def auto_edit(*a, **k):\n    return {'ok': True}\n");
    studio.installModule();
    QFile shipped(":/assets/video_edit/video_edit.py");
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    // The module is replaced with the exact bytes of the one built into the program as a Qt
    // resource, whereas an __init__.py that exists is left alone and the missing ones are created.
    EXPECT_EQ(test::fileBytes(module), shipped.readAll());
    EXPECT_EQ(test::fileBytes(store.root() + "/sandbox/backend/__init__.py"), "# the user's own\n");
    EXPECT_TRUE(QFileInfo::exists(store.root() + "/sandbox/backend/app/__init__.py"));
    EXPECT_TRUE(QFileInfo::exists(store.root() + "/sandbox/backend/app/runtime/__init__.py"));
}

}  // namespace
}  // namespace pavlune
