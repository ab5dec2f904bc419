/*
 * Runs a FilesSheetController against a scripted "model_store" backend and checks its rows, body
 * states, messages and status poll. `Downloads` answers from state the test can change: a test
 * starts a job, rewrites or removes that job's entry in `states`, then spins until a later status
 * request has carried the change to the sheet. The other tests script the hub directly to bring
 * the sheet into its "siblings", "quantError", "none" and "error" bodies. In each test the backend
 * is declared before the sheet, so it outlives the request function the sheet was given, which
 * points back into it.
 */
#include "ui/model_store/files_sheet_controller.h"

#include <QSignalSpy>

#include "support/test_support.h"
#include "ui/model_store/scripted_store.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::ScriptedStore;
using pavlune::test::spinUntil;

namespace {

// A repository with two files whose downloads the test moves on: each job's status is what
// `states` holds for its id when the sheet asks.
struct Downloads {
    ScriptedStore hub;
    QMap<std::string, Json> states;
    int started = 0;
    bool holdStarts = false;

    Downloads() {
        // Both callbacks capture `this`, so a copied or moved `Downloads` would still answer from
        // the original object. Keep it in place for the whole test.
        hub.answer = [this](const Json& payload) { return answer(payload); };
        hub.held = [this](const Json& payload) { return holdStarts && actionOf(payload) == "ms_download"; };
    }
    Json answer(const Json& payload) {
        const std::string action = actionOf(payload);
        // The two files cover the fallbacks of a row: the first has no name, so the last segment
        // of its path is shown, and the second has a name of its own but a size that is not a
        // number, which is shown as 0 B.
        if (action == "ms_files")
            return Json{{"ok", true},
                        {"files", Json::array({Json{{"path", "q/small.gguf"}, {"size", 1536}},
                                               Json{{"path", "big.gguf"}, {"name", "大.gguf"}, {"size", "x"}}})}};
        if (action == "ms_download") {
            // Ids follow the order in which starts are answered: the first is "dl-1", the next
            // "dl-2". The tests address `states` by these ids, so the order of their starts
            // matters.
            const std::string id = "dl-" + std::to_string(++started);
            // 1288490189 bytes is 1.2 × 1073741824 rounded up, which the row shows as 1.2G. A
            // total of 0 stands for an unknown size, so the row shows no total.
            states[id] = Json{{"status", "running"}, {"percent", 12.5}, {"downloaded", 1288490189}, {"total", 0}};
            return Json{{"ok", true}, {"job_id", id}};
        }
        if (action == "download_status") {
            const std::string id = payload.value("job_id", "");
            // A test loses a job by removing its entry. The check must come before `states[id]`
            // below, which would insert an empty entry for an unknown id.
            if (!states.contains(id))
                return Json{{"ok", false}, {"error", "下载任务不存在：" + id}};
            return Json{{"ok", true}, {"job", states[id]}};
        }
        return Json{{"ok", false}};
    }
    int statusRequests() const { return hub.sentWith("download_status").size(); }
};

// Flattens each row to name|status|line|endedLine|action. An empty field leaves two bars side by
// side, so "small.gguf||1.5 KB||下载" is a row with no status and no ended line.
QStringList rowsOf(const FilesSheetController& sheet) {
    QStringList rows;
    for (const QVariant& row : sheet.files()) {
        const QVariantMap r = row.toMap();
        rows << (r["name"].toString() + "|" + r["status"].toString() + "|" + r["line"].toString() + "|" +
                 r["endedLine"].toString() + "|" + r["action"].toString());
    }
    return rows;
}

TEST(FilesSheetTest, PollsOnlyWhileAJobRunsAndStopsWithTheLast) {
    Downloads d;
    FilesSheetController sheet(d.hub.function(), "org/repo", "仓库", "org/repo", nullptr, 10ms);
    QSignalSpy toasts(&sheet, &FilesSheetController::toast);
    QSignalSpy downloaded(&sheet, &FilesSheetController::downloaded);
    ASSERT_TRUE(spinUntil([&] { return sheet.body() == "files"; }));
    EXPECT_EQ(rowsOf(sheet), (QStringList{"small.gguf||1.5 KB||下载", "大.gguf||0 B||下载"}));
    EXPECT_FALSE(sheet.polling());

    // Each start is run to its end before the next, which ties "dl-1" to small.gguf and "dl-2" to
    // big.gguf.
    run(sheet.startDownload("q/small.gguf", "small.gguf"));
    run(sheet.startDownload("big.gguf", "大.gguf"));
    EXPECT_TRUE(sheet.polling());
    ASSERT_TRUE(spinUntil([&] { return d.statusRequests() >= 2; }));
    EXPECT_EQ(rowsOf(sheet).first(), "small.gguf|running|12.5% · 1.2G||");

    // One ends: one message, one refresh of the store; the poll goes on for the other.
    d.states["dl-1"] = Json{{"status", "done"}, {"percent", 100}};
    ASSERT_TRUE(spinUntil([&] { return downloaded.count() == 1; }));
    EXPECT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts[0][0].toString(), "「small.gguf」已下载,可在训练设置-本地基底模型选用");
    EXPECT_TRUE(sheet.polling());
    // Once done, the line goes back from progress to the listed size, 1536 / 1024 = 1.5 KB, and no
    // action is offered.
    EXPECT_EQ(rowsOf(sheet).first(), "small.gguf|done|1.5 KB||");

    // The other is lost by the backend: it ends failed with the backend's text, and the poll stops.
    d.states.remove("dl-2");
    ASSERT_TRUE(spinUntil([&] { return !sheet.polling(); }));
    EXPECT_EQ(rowsOf(sheet).last(), "大.gguf|failed|0 B|下载失败：下载任务不存在：dl-2|重试");
    // The count is taken after the poll has stopped, so one more request during the wait below
    // would show as a difference.
    const int asked = d.statusRequests();
    test::spin(40ms);  // a window in which no status may be asked
    EXPECT_EQ(d.statusRequests(), asked);
    EXPECT_EQ(downloaded.count(), 1);

    // A retry starts a new job and the poll again.
    run(sheet.startDownload("big.gguf", "大.gguf"));
    EXPECT_TRUE(sheet.polling());
    // The retry was the third start, hence "dl-3". Its empty error text must not leave a dangling
    // "failed" message: a cancelled job has its own fixed line and still offers the retry.
    d.states["dl-3"] = Json{{"status", "cancelled"}, {"error", ""}};
    ASSERT_TRUE(spinUntil([&] { return !sheet.polling(); }));
    EXPECT_EQ(rowsOf(sheet).last(), "大.gguf|cancelled|0 B|下载已取消|重试");
}

TEST(FilesSheetTest, AHiddenOrMinimisedWindowStopsThePoll) {
    Downloads d;
    FilesSheetController sheet(d.hub.function(), "org/repo", "仓库", "org/repo", nullptr, 10ms);
    ASSERT_TRUE(spinUntil([&] { return sheet.body() == "files"; }));
    // Paused before the start, so the download itself goes through while no poll begins. Resuming
    // must then pick up the job that was started meanwhile.
    sheet.setResumed(false);
    run(sheet.startDownload("q/small.gguf", "small.gguf"));
    EXPECT_FALSE(sheet.polling());
    test::spin(40ms);  // a window in which no status may be asked
    EXPECT_EQ(d.statusRequests(), 0);
    sheet.setResumed(true);
    EXPECT_TRUE(sheet.polling());
    ASSERT_TRUE(spinUntil([&] { return d.statusRequests() >= 1; }));
    sheet.setResumed(false);
    EXPECT_FALSE(sheet.polling());
    d.states["dl-1"] = Json{{"status", "done"}};
    // Lets requests already sent be answered before the count is taken, so that a round under way
    // at the pause cannot blur the check that no new one starts.
    ASSERT_TRUE(spinUntil([&] { return d.hub.answered == int(d.hub.sent.size()); }));
    const int asked = d.statusRequests();
    test::spin(40ms);  // a window in which no status may be asked
    EXPECT_EQ(d.statusRequests(), asked);
    // Back in front with nothing left to follow: a round finds the job done and stops again.
    sheet.setResumed(true);
    ASSERT_TRUE(spinUntil([&] { return rowsOf(sheet).first().startsWith("small.gguf|done"); }));
    ASSERT_TRUE(spinUntil([&] { return !sheet.polling(); }));
    // With the job done and the sheet closed, pausing and resuming must not bring the poll back.
    sheet.close();
    sheet.setResumed(false);
    sheet.setResumed(true);
    EXPECT_FALSE(sheet.polling());
}

TEST(FilesSheetTest, ARowStartsOneJobPerClick) {
    Downloads d;
    // Holding the start request keeps the first click pending while the second arrives. Without
    // the hold the first could already be answered and the row no longer starting.
    d.holdStarts = true;
    FilesSheetController sheet(d.hub.function(), "org/repo", "仓库", "org/repo", nullptr, 10ms);
    ASSERT_TRUE(spinUntil([&] { return sheet.body() == "files"; }));
    sheet.download(0);
    sheet.download(0);
    EXPECT_TRUE(sheet.files()[0].toMap()["starting"].toBool());
    EXPECT_FALSE(sheet.files()[1].toMap()["starting"].toBool());
    // The held request checks this flag again every 2 ms, so clearing it is enough to let the
    // start go on.
    d.holdStarts = false;
    ASSERT_TRUE(spinUntil([&] { return sheet.polling(); }));
    EXPECT_EQ(d.hub.sentWith("ms_download").size(), 1);
    EXPECT_FALSE(sheet.files()[0].toMap()["starting"].toBool());
}

TEST(FilesSheetTest, StartFailuresAreMessages) {
    const struct {
        const char* name;
        Json reply;  // null: the request fails
        const char* message;
    } cases[] = {
        {"refused", Json{{"ok", false}, {"error", "缺少 model_path / file"}}, "下载未启动：缺少 model_path / file"},
        {"noError", Json{{"ok", false}}, "下载未启动：未知原因"},
        {"notAMap", Json::array(), "下载未启动：后端返回非预期结构"},
        {"failed", Json(), "下载请求失败：model_store 请求超时（timeout 45 s）"},
    };
    for (const auto& c : cases) {
        Downloads d;
        // Only the start is replaced. The rest goes to the member function `d.answer`, not to this
        // callback, so there is no recursion and the file list still loads.
        d.hub.answer = [&](const Json& payload) {
            if (actionOf(payload) != "ms_download")
                return d.answer(payload);
            // The exception leaves the scripted reply's coroutine and reaches the sheet as a
            // failed request, which gets a different message prefix from a reply that refuses.
            if (c.reply.is_null())
                throw TimeoutError(QStringLiteral("model_store 请求超时（timeout 45 s）"));
            return c.reply;
        };
        FilesSheetController sheet(d.hub.function(), "org/repo", "仓库", "org/repo", nullptr, 10ms);
        QSignalSpy toasts(&sheet, &FilesSheetController::toast);
        run(sheet.startDownload("big.gguf", "大.gguf"));
        ASSERT_EQ(toasts.count(), 1) << c.name;
        EXPECT_EQ(toasts[0][0].toString(), c.message) << c.name;
        EXPECT_FALSE(sheet.polling()) << c.name;
    }
}

TEST(FilesSheetTest, ARepoWithoutGgufOffersItsQuantisedSiblings) {
    ScriptedStore hub;
    hub.answer = [](const Json& payload) -> Json {
        const std::string action = actionOf(payload);
        const std::string path = payload.value("model_path", "");
        if (action == "ms_search") {
            // The search lists the sheet's own repository, an entry without a path, then z/m9 down
            // to z/m0. Of the eight probed, z/m8 has no files and z/m7 fails, which leaves six.
            Json models = Json::array({Json{{"path", "org/model"}}, Json{{"path", ""}}});
            for (int i = 9; i >= 0; --i)
                models.push_back(Json{{"path", "z/m" + std::to_string(i)}, {"name", "m" + std::to_string(i)}});
            return Json{{"ok", true}, {"models", models}};
        }
        if (path == "org/model" || path == "z/m8")
            return Json{{"ok", true}, {"files", Json::array()}};
        if (path == "z/m7")
            throw TimeoutError(QStringLiteral("late"));
        return Json{{"ok", true}, {"files", Json::array({Json{{"path", path + ".gguf"}}})}};
    };
    FilesSheetController sheet(hub.function(), "org/model", "模型", "org/model", nullptr, 10ms);
    ASSERT_TRUE(spinUntil([&] { return sheet.body() == "siblings"; }));
    // The query takes the last segment of "org/model" and not the shown name "模型".
    EXPECT_EQ(hub.sentWith("ms_search").first().value("query", ""), "model GGUF");
    // The first eight other paths are probed (m9 to m2); the empty one and the failed one drop out.
    EXPECT_EQ(hub.sentWith("ms_files").size(), 1 + 8);
    QStringList paths;
    for (const QVariant& row : sheet.quantRepos())
        paths << row.toMap()["path"].toString();
    // The search gave these paths in descending order and each has one file, yet the rows come out
    // ascending by path.
    EXPECT_EQ(paths, (QStringList{"z/m2", "z/m3", "z/m4", "z/m5", "z/m6", "z/m9"}));
    EXPECT_EQ(sheet.quantRepos()[0].toMap()["count"], "GGUF×1");
    EXPECT_TRUE(sheet.quantIntro().contains("已在魔搭找到 6 个含 GGUF 的量化版仓库"));

    // The index counts in `quantRepos`, not in the search reply. Name and description change at
    // once, while the files of z/m2 arrive later.
    sheet.switchRepo(0);
    EXPECT_EQ(sheet.repoName(), "m2");
    EXPECT_EQ(sheet.repoDesc(), "z/m2");
    ASSERT_TRUE(spinUntil([&] { return sheet.body() == "files"; }));
    EXPECT_EQ(sheet.files()[0].toMap()["name"].toString(), "m2.gguf");  // the path's last segment
}

TEST(FilesSheetTest, SearchFailuresAndNotFound) {
    ScriptedStore hub;
    bool searchFails = true;
    hub.answer = [&](const Json& payload) -> Json {
        if (actionOf(payload) == "ms_search") {
            if (searchFails)
                throw TimeoutError(QStringLiteral("model_store 请求超时（timeout 45 s）"));
            return Json{{"ok", false}, {"error", "x"}};
        }
        // A file list of the wrong type counts as an empty one, so the sheet goes on to search for
        // siblings.
        return Json{{"ok", true}, {"files", "not a list"}};
    };
    FilesSheetController sheet(hub.function(), "org/model", "模型", "org/model", nullptr, 10ms);
    ASSERT_TRUE(spinUntil([&] { return sheet.body() == "quantError"; }));
    EXPECT_EQ(sheet.quantError(), "搜索量化版失败：model_store 请求超时（timeout 45 s）");
    // The callback reads this flag by reference, so the retry gets a refusal instead of an
    // exception. A refused search ends as "none", not as an error.
    searchFails = false;
    sheet.retryQuant();
    ASSERT_TRUE(spinUntil([&] { return sheet.body() == "none"; }));
}

TEST(FilesSheetTest, AFailedListKeepsItsRetry) {
    ScriptedStore hub;
    hub.answer = [](const Json&) { return Json{{"ok", false}, {"error", "读取文件列表失败：HTTP 404"}}; };
    FilesSheetController sheet(hub.function(), "org/model", "模型", "org/model", nullptr, 10ms);
    ASSERT_TRUE(spinUntil([&] { return sheet.body() == "error"; }));
    // The words appear twice because the sheet puts its own prefix before the backend's text,
    // which here begins with the same words.
    EXPECT_EQ(sheet.error(), "读取文件列表失败：读取文件列表失败：HTTP 404");
}

}  // namespace
