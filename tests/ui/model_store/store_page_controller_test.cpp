/*
 * Checks the store page from its pure rules up to the real backend. The `storeRules` tests cover
 * number formats, categories and memory tiers as plain functions. The `StorePageTest` cases run a
 * StorePageController against a scripted hub, where a search fetches repositories, asks for each
 * one's files to count the GGUF ones, then lists the local files, and the test reads the resulting
 * rows, notice and body. The last test sends the same search through the real backend to a
 * loopback HTTP server, and opens a files sheet from a result.
 */
#include "ui/model_store/store_page_controller.h"

#include <QSignalSpy>

#include "harness/models/model_store.h"
#include "support/backend_fixture.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"
#include "ui/model_store/files_sheet_controller.h"
#include "ui/model_store/store_rules.h"
#include "ui/model_store/scripted_store.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::ScriptedStore;
using pavlune::test::spinUntil;

namespace {

// Units step by 1024 and show one decimal from KB upwards, so 1023 stays "1023 B" while 1536
// becomes "1.5 KB".
TEST(StoreRulesTest, Formats) {
    using namespace storeRules;
    const struct {
        qint64 bytes;
        const char* full;
        const char* shortForm;
    } sizes[] = {{0, "0 B", "0B"},
                 {5, "5 B", "5B"},
                 {1023, "1023 B", "1023B"},
                 {1536, "1.5 KB", "1.5K"},
                 {1048576, "1.0 MB", "1.0M"},
                 {qint64(4.5 * 1073741824.0), "4.5 GB", "4.5G"}};
    for (const auto& s : sizes) {
        EXPECT_EQ(fmtBytes(s.bytes), s.full);
        EXPECT_EQ(fmtShort(s.bytes), s.shortForm);
    }
    EXPECT_EQ(fmtThousands(999), "999");
    EXPECT_EQ(fmtThousands(1000), "1,000");
    EXPECT_EQ(fmtThousands(1234567), "1,234,567");
    // A fraction is cut off, not rounded: 12.9 gives 12. A number held as text gives no value, and
    // neither does 1e300, which no 64-bit integer can hold.
    EXPECT_EQ(wholeNumberAt(Json{{"n", 12.9}}, "n"), 12);
    EXPECT_FALSE(wholeNumberAt(Json{{"n", "12"}}, "n"));
    EXPECT_FALSE(wholeNumberAt(Json{{"n", 1e300}}, "n"));
}

TEST(StoreRulesTest, ClassifiesByTheFirstKeywordInTableOrder) {
    // The two spellings of Stable Diffusion show that case does not matter, and a text without a
    // known keyword, even an empty one, falls into "其他".
    const struct {
        const char* text;
        const char* category;
    } cases[] = {
        {"文本生成 Qwen2-VL-vision", "视觉多模态"},  // vision keywords come before text generation
        {"Stable-Diffusion-XL", "文生图"},
        {"STABLE-DIFFUSION-xl", "文生图"},
        {"CosyVoice-300M", "语音合成"},
        {"Qwen2.5-7B-Instruct-GGUF", "文本生成"},
        {"bert-base", "其他"},
        {"", "其他"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storeRules::classify(c.text), c.category) << c.text;
}

// The budget is 60 percent of the memory: 2.5 GB gives 1.5 GB, which just admits the smallest
// tier, while 2.0 GB gives 1.2 GB and admits none. At most three tiers are returned, largest
// first, so at 32 GB "超轻量" drops off the end although it fits.
TEST(StoreRulesTest, RecommendsTheLargestTiersThatFitSixtyPercent) {
    const struct {
        std::optional<double> gb;
        QStringList labels;
    } cases[] = {
        {std::nullopt, {}},
        {0.0, {}},
        {2.0, {}},
        {2.5, {"超轻量"}},  // exactly the budget fits
        {4.0, {"超轻量"}},
        {8.0, {"轻量", "超轻量"}},
        {16.0, {"均衡", "轻量", "超轻量"}},
        {32.0, {"进阶", "均衡", "轻量"}},
        {64.0, {"高配", "进阶", "均衡"}},
    };
    for (const auto& c : cases) {
        QStringList labels;
        for (const auto& tier : storeRules::recommendations(c.gb))
            labels << tier.label;
        // The case without a memory figure prints as -1 when it fails.
        EXPECT_EQ(labels, c.labels) << c.gb.value_or(-1);
    }
}

// A hub with three repositories of which only the second and third hold GGUF files.
Json hubReply(const Json& payload) {
    const std::string action = actionOf(payload);
    if (action == "ms_search") {
        // The query becomes the owner part of each path, so a row such as "new/two" tells which
        // search it came from.
        const std::string query = payload.value("query", "");
        return Json{{"ok", true},
                    {"source", "hub.test"},
                    {"models",
                     Json::array({Json{{"path", query + "/one"}, {"name", "one"}, {"downloads", 1234567}},
                                  Json{{"path", query + "/two"}, {"name", "two"}, {"chinese_name", "二号"},
                                       {"tasks", Json::array({"文本生成", ""})}},
                                  Json{{"path", query + "/three"}, {"name", "three-vision"}, {"downloads", "x"}},
                                  Json{{"path", ""}}, Json("not a map")})}};
    }
    if (action == "ms_files") {
        const std::string path = payload.value("model_path", "");
        if (path.ends_with("/one"))
            return Json{{"ok", true}, {"files", Json::array()}};
        return Json{{"ok", true}, {"files", Json::array({Json{{"path", "a.gguf"}}, Json{{"path", "b.gguf"}}})}};
    }
    // The second local file has no size, which the page shows as a dash.
    if (action == "list")
        return Json{{"local_files", Json::array({Json{{"name", "qwen-tts.gguf"}, {"size", 1536}},
                                                 Json{{"name", "empty.gguf"}}})}};
    if (action == "hardware")
        return Json{{"ok", true}, {"memory_gb", 16.0}};
    return Json{{"ok", false}, {"error", "unexpected"}};
}

// Joins id and trailing text with a bar. Local rows have no trailing text, so theirs end in the
// bar.
QStringList idsOf(const QVariantList& rows) {
    QStringList ids;
    for (const QVariant& row : rows)
        ids << row.toMap().value("id").toString() + "|" + row.toMap().value("trailing").toString();
    return ids;
}

TEST(StorePageTest, CountsGgufFilesAndPutsThoseReposFirst) {
    ScriptedStore hub;
    hub.answer = hubReply;
    StorePageController page(hub.function(), "fallback.host");
    run(page.search());
    EXPECT_EQ(hub.sentWith("ms_search").first().value("query", ""), "GGUF");  // an empty field
    // Repositories with GGUF files move to the front and keep their order among themselves. The
    // entry with an empty path and the one that is not a map are dropped, which is why the notice
    // below counts three.
    EXPECT_EQ(idsOf(page.online()), (QStringList{"GGUF/two|GGUF×2", "GGUF/three|GGUF×2", "GGUF/one|切换量化版"}));
    EXPECT_EQ(page.notice(), "在线结果来自 hub.test · 本页 3 个真实模型仓库 · 其中 2 个含可直接下载的 GGUF（已优先展示）");
    const QVariantMap two = page.online()[0].toMap();
    // The Chinese name wins over the plain one where the hub gives both.
    EXPECT_EQ(two["title"], "二号");
    EXPECT_EQ(two["category"], "文本生成");
    EXPECT_EQ(two["owner"], "魔搭社区");
    EXPECT_EQ(two["tags"].toStringList(), QStringList{"文本生成"});
    // This entry carries no download count, and the page shows a dash for it instead of 0.
    EXPECT_EQ(two["downloads"], "—");
    EXPECT_EQ(page.online()[1].toMap()["category"], "视觉多模态");
    EXPECT_EQ(page.online()[2].toMap()["downloads"], "1,234,567");
    EXPECT_EQ(page.online()[2].toMap()["gguf"], false);
    EXPECT_EQ(idsOf(page.local()), (QStringList{"file:qwen-tts.gguf|", "file:empty.gguf|"}));
    EXPECT_EQ(page.local()[0].toMap()["size"], "1.5 KB");
    EXPECT_EQ(page.local()[1].toMap()["size"], "—");
    EXPECT_EQ(page.body(), "list");

    // The category filters the online and the local rows alike. The local file passes because
    // "tts" in its name puts it under speech synthesis.
    page.setCategory("语音合成");
    EXPECT_TRUE(page.online().isEmpty());
    EXPECT_EQ(idsOf(page.local()), QStringList{"file:qwen-tts.gguf|"});
    page.setCategory("文生图");
    EXPECT_EQ(page.body(), "empty");
    EXPECT_EQ(page.emptyText(), "该分类暂无模型");
}

TEST(StorePageTest, OnlyTheNewestSearchAppliesWhicheverReplyComesLast) {
    ScriptedStore hub;
    hub.answer = hubReply;
    QSet<std::string> held{"old"};
    hub.held = [&](const Json& payload) {
        return actionOf(payload) == "ms_search" && held.contains(payload.value("query", ""));
    };
    StorePageController page(hub.function(), "h");
    // Neither search is run to its end here, so both are under way together, with the older one
    // held at its first request.
    page.queryEdited("old");
    page.search();
    page.queryEdited("new");
    page.search();
    // Loading must end with the newest search, although the older one is still waiting for its
    // reply.
    ASSERT_TRUE(spinUntil([&] { return !page.loading(); }));
    EXPECT_EQ(idsOf(page.online()).first(), "new/two|GGUF×2");
    held.clear();  // the overtaken search answers last
    // Six is three usable repositories for each of two searches: the overtaken search still sends
    // its count requests before it gives up.
    ASSERT_TRUE(spinUntil([&] { return hub.sentWith("ms_files").size() == 6; }));
    ASSERT_TRUE(spinUntil([&] { return hub.answered == int(hub.sent.size()); }));
    test::spin(20ms);  // a window in which the overtaken search must not apply
    EXPECT_EQ(idsOf(page.online()), (QStringList{"new/two|GGUF×2", "new/three|GGUF×2", "new/one|切换量化版"}));
    // It stopped after its counts: only the newest search listed the local files.
    EXPECT_EQ(hub.sentWith("list").size(), 1);
}

TEST(StorePageTest, FailuresGoToTheNoticeLine) {
    struct Case {
        const char* name;
        std::function<Json(const Json&)> answer;
        QString notice;
        QString body;
    };
    // Builds a hub in which one action gets the given reply, or a timeout if that reply is null.
    // The inner lambda captures by value because it is called after `failing` has returned.
    const auto failing = [](const char* action, Json reply) {
        return [action, reply](const Json& payload) {
            if (actionOf(payload) == action) {
                if (reply.is_null())
                    throw TimeoutError(QStringLiteral("model_store 请求超时（timeout 45 s）"));
                return reply;
            }
            // The local list is empty here, so the body of a failed or empty search is not turned
            // into a list by local files.
            return actionOf(payload) == "list" ? Json{{"local_files", Json::array()}} : hubReply(payload);
        };
    };
    // The "noModels" reply names no source, so the notice falls back to the host given to the
    // page. When only the local scan fails, the online rows keep the body a list.
    const Case cases[] = {
        {"refused", failing("ms_search", Json{{"ok", false}, {"error", "魔搭搜索失败：HTTP 404"}}),
         "在线搜索失败：魔搭搜索失败：HTTP 404", "error"},
        {"notAMap", failing("ms_search", Json::array()), "在线搜索失败：后端返回非预期结构", "error"},
        {"timedOut", failing("ms_search", Json()), "在线搜索失败：model_store 请求超时（timeout 45 s）", "error"},
        {"noModels", failing("ms_search", Json{{"ok", true}}), "在线结果来自 fallback.host · 本页 0 个真实模型仓库",
         "empty"},
        {"localFails", failing("list", Json{{"error", "磁盘坏了"}}), "本地文件扫描失败：磁盘坏了", "list"},
    };
    for (const Case& c : cases) {
        ScriptedStore hub;
        hub.answer = c.answer;
        StorePageController page(hub.function(), "fallback.host");
        run(page.search());
        // Each case gives just the beginning of the notice, since the page may add more text after
        // it.
        EXPECT_TRUE(page.notice().startsWith(c.notice)) << c.name << ": " << page.notice().toStdString();
        EXPECT_EQ(page.body(), c.body) << c.name;
    }
}

TEST(StorePageTest, TypingSearchesOnceTheTextRests) {
    ScriptedStore hub;
    hub.answer = hubReply;
    StorePageController page(hub.function(), "h");
    page.setDebounce(60ms);
    // Both edits fall within the 60 ms rest, so the second replaces the first. One search goes
    // out, with the trailing space of "qwen " removed.
    page.queryEdited("qw");
    page.queryEdited("qwen ");
    EXPECT_TRUE(hub.sent.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !hub.sentWith("ms_search").isEmpty(); }));
    ASSERT_TRUE(spinUntil([&] { return !page.loading() && !page.online().isEmpty(); }));
    test::spin(120ms);  // a window in which no second search may start
    ASSERT_EQ(hub.sentWith("ms_search").size(), 1);
    EXPECT_EQ(hub.sentWith("ms_search").first().value("query", ""), "qwen");
}

TEST(StorePageTest, RecommendationsFollowTheMemory) {
    ScriptedStore hub;
    // Captured by reference: each change below applies to the next page that loads its hardware.
    Json memory = 16.0;
    hub.answer = [&](const Json& payload) {
        return actionOf(payload) == "hardware" ? Json{{"memory_gb", memory}} : hubReply(payload);
    };
    StorePageController page(hub.function(), "h");
    run(page.loadHardware());
    // The chips for picking a memory size appear only when the memory could not be read.
    EXPECT_TRUE(page.chips().isEmpty());
    ASSERT_EQ(page.recommendations().size(), 3);
    // 60 percent of 16 GB is 9.6 GB, so the tier of about 5.5 GB is the largest that fits.
    EXPECT_EQ(page.recommendations()[0].toMap()["title"], "均衡 · 7B~8B");
    EXPECT_EQ(page.recommendations()[0].toMap()["detail"], "Q4_K_M · 约 5.5 GB");
    // Set to another category first, to show that applying a recommendation puts it back to "全部",
    // where no result is filtered out.
    page.setCategory("其他");
    page.applyRecommend(0);
    EXPECT_EQ(page.query(), "Qwen2.5 7B GGUF");
    EXPECT_EQ(page.category(), "全部");
    // Checked without waiting: the search is sent at once and not after the typing delay.
    EXPECT_EQ(hub.sentWith("ms_search").last().value("query", ""), "Qwen2.5 7B GGUF");

    memory = "lots";  // not a number: no memory
    StorePageController unknown(hub.function(), "h");
    run(unknown.loadHardware());
    EXPECT_EQ(unknown.memoryLine(), "未能读取本机内存，请选设备内存档位；推荐仍走魔搭真实搜索。");
    EXPECT_EQ(unknown.chips().size(), 4);
    EXPECT_TRUE(unknown.recommendations().isEmpty());
    // A picked size is used like a detected one: the same memory line appears, and the
    // recommendations follow from it.
    unknown.pickMemory(32.0);
    EXPECT_EQ(unknown.memoryLine(), "检测到约 32.0 GB 内存，按约 60% 可用于模型估算；以 GGUF 文件实际大小为准。");
    EXPECT_EQ(unknown.chips()[3].toMap()["picked"], true);
    EXPECT_EQ(unknown.recommendations()[0].toMap()["title"], "进阶 · 14B");

    memory = 2.0;
    StorePageController small(hub.function(), "h");
    run(small.loadHardware());
    EXPECT_EQ(small.noFitText(), "该内存档位没有合适的端侧 GGUF 规格，可自行搜索。");
}

// The real backend with a loopback hub: a search lists the hub's repositories with their counts
// and the downloaded files.
class StorePageBackendTest : public test::BackendFixture {};

TEST_F(StorePageBackendTest, SearchesTheHubThroughTheBackend) {
    // The order of the checks matters: the search path first, then the one repository with a GGUF
    // file. The last answer serves the plain repository, whose safetensors file is not counted, so
    // its row offers the switch to a quantised version.
    test::LoopbackHttpServer hubServer([](const test::HttpRequest& request) {
        if (request.path.startsWith("/api/v1/dolphin/models"))
            return test::HttpAnswer(200, {}, R"({"Data": {"Model": {"Models": [
                {"Path": "Qwen", "Name": "Qwen2.5-0.5B-Instruct-GGUF", "Downloads": 1500},
                {"Path": "Qwen", "Name": "Qwen2.5-0.5B-Instruct"}]}}})");
        if (request.path.contains("Qwen2.5-0.5B-Instruct-GGUF/repo/files"))
            return test::HttpAnswer(200, {}, R"({"Data": {"Files": [{"Path": "q4.gguf", "Size": 10}]}})");
        return test::HttpAnswer(200, {}, R"({"Data": {"Files": [{"Path": "model.safetensors", "Size": 10}]}})");
    });
    ModelHubAddress address;
    address.base = QUrl(hubServer.url());
    // The backend must be pointed at the loopback server before the first search, or the request
    // would go to its usual hub.
    backend->modelStore().setHubAddress(address);
    // 2048 bytes, shown as 2.0 KB below. The file is written before the search because the search
    // also lists the downloads folder.
    test::writeFile(store->sub("downloads") + "/mine.gguf", QByteArray(2048, 'x'));
    const auto client = connectedClient();

    StorePageController page(requestThrough(*client), "h");
    page.queryEdited(" qwen ");
    run(page.search());
    EXPECT_EQ(idsOf(page.online()),
              (QStringList{"Qwen/Qwen2.5-0.5B-Instruct-GGUF|GGUF×1", "Qwen/Qwen2.5-0.5B-Instruct|切换量化版"}));
    EXPECT_EQ(page.online()[0].toMap()["downloads"], "1,500");
    EXPECT_EQ(idsOf(page.local()), QStringList{"file:mine.gguf|"});
    EXPECT_EQ(page.local()[0].toMap()["size"], "2.0 KB");
    // The source name comes from the backend's reply, so the fallback host "h" given to the page
    // does not appear.
    EXPECT_TRUE(page.notice().startsWith("在线结果来自 魔搭社区 modelscope.cn · 本页 2 个真实模型仓库"));

    auto* sheet = qobject_cast<FilesSheetController*>(page.openFiles("Qwen/Qwen2.5-0.5B-Instruct-GGUF", &page));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(spinUntil([&] { return sheet->body() == "files"; }));
    EXPECT_EQ(sheet->files()[0].toMap()["name"], "q4.gguf");
    // An id of a local file opens no sheet: there is no repository behind it to list.
    EXPECT_FALSE(page.openFiles("file:mine.gguf", &page));
}

}  // namespace
