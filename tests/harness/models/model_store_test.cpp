/*
 * Checks the model catalogue, downloads and hub requests behind "model_store", and the hardware
 * summary. Hub tests first point the backend at a server on this machine, then send the request
 * and compare both the reply and what the server received. A download is answered at once with a
 * job id while the transfer goes on, so its outcome is found by polling the job's status. The
 * catalogue marks a model as downloaded by looking for its file in the "downloads" folder, which
 * tests fill by hand.
 */
#include "harness/models/model_store.h"

#include <QFile>
#include <QUrl>

#include "harness/models/hardware_summary.h"
#include "harness/net/download_manager.h"
#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/loopback_http_server.h"
#include "support/nginx_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::HttpAnswer;
using pavlune::test::HttpRequest;
using pavlune::test::LoopbackHttpServer;
using pavlune::test::run;

namespace {

class ModelStoreTest : public test::BackendFixture {
protected:
    // The trailing underscore keeps the helper from hiding the fixture's store member, which the
    // tests here use as well.
    Json store_(const Json& payload) { return dispatch("model_store", payload); }

    // The limit is long enough for an answering hub on a loaded machine; a test of the hub's silence
    // passes a short one so that it does not wait long.
    void pointHubAt(const QString& base, std::chrono::milliseconds limit = 30s) {
        ModelHubAddress address;
        address.base = QUrl(base);
        address.limit = limit;
        backend->modelStore().setHubAddress(address);
    }

    // One byte is enough, because the catalogue goes by the file's name and does not look at its
    // content.
    void putDownload(const QString& name) {
        QFile f(store->sub("downloads") + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    // Waits for a job to leave "running" and answers its last progress.
    Json waitForJob(const QString& jobId) {
        // Lives outside the lambda so that the last polled state survives the wait. If the time
        // runs out, the job is returned still "running", and the caller's check for "done" fails.
        Json job;
        test::spinUntil(
            [&] {
                job = store_({{"action", "status"}, {"job_id", u8(jobId)}})["job"];
                return textAt(job, "status") != QLatin1String("running");
            },
            30s);
        return job;
    }
};

// Puts a star behind the id of a downloaded model, so that order and state are compared in one go.
std::vector<std::string> idsOf(const Json& models) {
    std::vector<std::string> ids;
    for (const Json& model : models)
        ids.push_back(model["id"].get<std::string>() + (model["downloaded"].get<bool>() ? "*" : ""));
    return ids;
}

TEST_F(ModelStoreTest, CatalogFiltersByNameOrIdAndMarksDownloadedFiles) {
    EXPECT_EQ(idsOf(store_({{"action", "list"}})["models"]),
              (std::vector<std::string>{"qwen2.5-0.5b-q4", "tinyllama-1.1b-q4", "qwen2.5-1.5b-q4"}));
    // The query is trimmed and compared without regard to case; the next one shows that it may
    // match in the middle of an id.
    EXPECT_EQ(idsOf(store_({{"action", "search"}, {"query", " QWEN "}})["models"]),
              (std::vector<std::string>{"qwen2.5-0.5b-q4", "qwen2.5-1.5b-q4"}));
    EXPECT_EQ(idsOf(store_({{"action", "catalog"}, {"query", "1.1b-q4"}})["models"]),
              (std::vector<std::string>{"tinyllama-1.1b-q4"}));

    // The file has to be called after the catalogue id plus ".gguf" to mark its entry. The text
    // file beside it must not appear among the local files.
    putDownload("qwen2.5-0.5b-q4.gguf");
    putDownload("notes.txt");
    const Json listed = store_({{"action", "catalog"}});
    EXPECT_EQ(idsOf(listed["models"]),
              (std::vector<std::string>{"qwen2.5-0.5b-q4*", "tinyllama-1.1b-q4", "qwen2.5-1.5b-q4"}));
    EXPECT_EQ(listed["source"], "ModelScope 魔搭社区");
    // This reply carries no "ok" key at all, so a caller cannot test it for success in the way it
    // tests the others.
    EXPECT_FALSE(listed.contains("ok"));
    ASSERT_EQ(listed["local_files"].size(), 1u);
    EXPECT_EQ(listed["local_files"][0]["name"], "qwen2.5-0.5b-q4.gguf");

    std::vector<std::string> keys;
    for (auto it = listed["models"][0].begin(); it != listed["models"][0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "source", "params", "quantization", "url",
                                              "downloaded"}));
}

TEST_F(ModelStoreTest, CatalogDownloadIsByteIdenticalAndNamedAfterTheId) {
    test::NginxServer nginx;
    // The odd 17 bytes make the last block a short one. The pattern repeats every 251 bytes, so a
    // block of a power-of-two size that is lost, doubled or misplaced changes the content.
    QByteArray content(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 % 251);
    // The path is the one the catalogue holds for this id. The file name on the server differs
    // from the id, which shows that the target is named after the id.
    nginx.putFile(
        "models/AI-ModelScope/TinyLlama-1.1B-Chat-v1.0-GGUF/resolve/master/"
        "tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf",
        content);
    ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();
    pointHubAt(nginx.url("/").toString());

    QObject listener;
    Json events = Json::array();
    // Registered before the download starts; otherwise the first progress event could be missed.
    backend->onHotPath(&listener, [&](const Json& event) { events.push_back(event); });
    const Json started = store_({{"action", "download"}, {"id", "tinyllama-1.1b-q4"}});
    ASSERT_EQ(started["ok"], true) << started;
    EXPECT_EQ(started["model_id"], "tinyllama-1.1b-q4");
    EXPECT_EQ(started["target"], u8(store->sub("downloads") + "/tinyllama-1.1b-q4.gguf"));
    ASSERT_TRUE(test::spinUntil([&] { return !events.empty(); }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["topic"], "download_progress");
    EXPECT_EQ(events[0]["job_id"], started["job_id"]);

    EXPECT_EQ(waitForJob(textAt(started, "job_id"))["status"], "done");
    QFile target(textAt(started, "target"));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    // Compared as a plain truth value, so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(target.readAll() == content);
}

// These requests are refused without a hub being set up. Any ".." makes a path count as missing,
// even inside a part such as "..b". Cancelling an unknown job answers a bare false, while asking
// for its status gives an error text.
TEST_F(ModelStoreTest, DownloadRefusalsAndUnknownJobs) {
    EXPECT_EQ(store_({{"action", "download"}, {"id", "nope"}}).dump(),
              (Json{{"ok", false}, {"error", "未提供下载 URL，且内置目录里没有模型 nope"}}).dump());
    EXPECT_EQ(store_({{"action", "status"}, {"job_id", "dl-9"}}).dump(),
              (Json{{"ok", false}, {"error", "下载任务不存在：dl-9"}}).dump());
    EXPECT_EQ(store_({{"action", "cancel"}, {"job_id", "dl-9"}}).dump(), (Json{{"ok", false}}).dump());
    EXPECT_EQ(store_(Json::object()).dump(),
              (Json{{"ok", false}, {"error", "未知 model_store 动作："}}).dump());
    EXPECT_EQ(store_({{"action", "ms_files"}, {"model_path", "a/..b"}}).dump(),
              (Json{{"ok", false}, {"error", "缺少 model_path"}}).dump());
    EXPECT_EQ(store_({{"action", "ms_download"}, {"model_path", "a/b"}, {"file", "x/../y.gguf"}}).dump(),
              (Json{{"ok", false}, {"error", "缺少 model_path / file"}}).dump());
}

TEST_F(ModelStoreTest, HubDownloadNamesTheTargetAndKeepsTheTextsInsideThePath) {
    LoopbackHttpServer hub(
        [](const HttpRequest& request) { return LoopbackHttpServer::serve("gguf!", request); });
    pointHubAt(hub.url());

    const Json started = store_({{"action", "ms_download"},
                                 {"model_path", "Qwen/Qwen2.5-0.5B-Instruct-GGUF"},
                                 {"file", "sub dir/qwen 模型?x=1#frag.gguf"}});
    ASSERT_EQ(started["ok"], true) << started;
    // The name joins the last part of the model path and the last part of the file path; "sub dir"
    // is dropped. The space, the two Chinese characters and "?" become four underscores, and "="
    // and "#" one each.
    EXPECT_EQ(started["filename"], "Qwen2.5-0.5B-Instruct-GGUF-qwen____x_1_frag.gguf");
    EXPECT_EQ(waitForJob(textAt(started, "job_id"))["status"], "done");
    ASSERT_FALSE(hub.requests().isEmpty());
    // The file's "?" and "#" must arrive encoded as %3F and %23. Left as they are, they would
    // start a query or a fragment and the server would be asked for another file. The slashes
    // between folders stay.
    EXPECT_EQ(hub.requests().last().path,
              "/models/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/master/sub%20dir/"
              "qwen%20%E6%A8%A1%E5%9E%8B%3Fx%3D1%23frag.gguf");
}

TEST_F(ModelStoreTest, HubSearchReadsTheModelListLeniently) {
    LoopbackHttpServer hub;
    // The first model shows that a task prefers its Chinese name, falls back to the plain one and
    // is dropped without either, and that the tag 5 becomes text. In the second, "many" is no
    // number and counts as 0. The last two have no owner or are no object, so the total is 2.
    hub.respond(200, R"({"Data": {"Model": {"Models": [
        {"Path": "Qwen", "Name": "Qwen2.5", "ChineseName": "通义", "Downloads": 12, "Likes": 3,
         "Tasks": [{"Name": "text-generation", "ChineseName": "文本生成"}, {"Name": "chat"}, {}], "Tags": ["gguf", 5]},
        {"Namespace": "ns", "Name": "m2", "Downloads": "many"},
        {"Name": "no-owner"}, "not an object"]}}})");
    pointHubAt(hub.url());

    const Json reply = store_({{"action", "ms_search"}, {"query", " qwen "}});
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["total"], 2);
    EXPECT_EQ(
        reply["models"][0].dump(),
        R"({"path":"Qwen/Qwen2.5","name":"Qwen2.5","chinese_name":"通义","owner":"Qwen","downloads":12,)"
        R"("likes":3,"tasks":["文本生成","chat"],"tags":["gguf","5"]})");
    EXPECT_EQ(
        reply["models"][1].dump(),
        R"({"path":"ns/m2","name":"m2","chinese_name":"","owner":"ns","downloads":0,"likes":0,"tasks":[],"tags":[]})");

    const HttpRequest& sent = hub.requests().first();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.path, "/api/v1/dolphin/models");
    EXPECT_EQ(Json::parse(sent.body.toStdString()).dump(),
              R"({"Name":"qwen","Query":"qwen","PageSize":20,"PageNumber":1,"Sort":"Default"})");
}

TEST_F(ModelStoreTest, HubFileListKeepsGgufFilesSmallestFirst) {
    LoopbackHttpServer hub;
    // The extension may be in capitals, and Name stands in for a missing Path. The size "x" reads
    // as 0, which puts odd.gguf ahead of the file with 10 bytes.
    hub.respond(200, R"({"Data": {"Files": [
        {"Path": "big/model-q8.GGUF", "Size": 900}, {"Name": "small.gguf", "Size": 10},
        {"Path": "README.md", "Size": 1}, {"Path": "odd.gguf", "Size": "x"}]}})");
    pointHubAt(hub.url());

    const Json reply = store_({{"action", "ms_files"}, {"model_path", " Qwen/Repo "}});
    EXPECT_EQ(reply.dump(), R"({"ok":true,"files":[{"path":"odd.gguf","name":"odd.gguf","size":0},)"
                            R"({"path":"small.gguf","name":"small.gguf","size":10},)"
                            R"({"path":"big/model-q8.GGUF","name":"model-q8.GGUF","size":900}]})");
    EXPECT_EQ(hub.requests().first().path,
              "/api/v1/models/Qwen/Repo/repo/files?Revision=master&Recursive=true");
}

TEST_F(ModelStoreTest, HubFailuresAreReportedWithTheirPrefix) {
    struct Case {
        HttpAnswer answer;
        std::chrono::milliseconds limit;
        std::string search;
        std::string files;
    };
    // The same three failures, a bad status, a body that is not JSON and no answer at all, are
    // sent to both requests, which differ only in their prefix. The silent hub uses up its whole
    // limit twice, hence the 500 ms.
    const Case cases[] = {
        {HttpAnswer(404, {}, "{}"), 30s, "魔搭搜索失败：HTTP 404", "读取文件列表失败：HTTP 404"},
        {HttpAnswer(200, {}, "<html>"), 30s, "魔搭搜索失败：响应不是合法的 JSON",
         "读取文件列表失败：响应不是合法的 JSON"},
        {HttpAnswer::silence(), 500ms, "魔搭搜索失败：等待响应超时", "读取文件列表失败：等待响应超时"},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer hub([&](const HttpRequest&) { return c.answer; });
        pointHubAt(hub.url(), c.limit);
        EXPECT_EQ(textAt(store_({{"action", "ms_search"}, {"query", "q"}}), "error"),
                  QString::fromStdString(c.search));
        EXPECT_EQ(textAt(store_({{"action", "ms_files"}, {"model_path", "a/b"}}), "error"),
                  QString::fromStdString(c.files));
    }
}

TEST_F(ModelStoreTest, HardwareSummaryKeysInOrder) {
    // Both ways of asking must give the same keys in the same order. The platform value ties this
    // test to Linux.
    for (const Json& reply : {store_({{"action", "hardware"}}), dispatch("rpc", {{"action", "hardware"}})}) {
        std::vector<std::string> keys;
        for (auto it = reply.begin(); it != reply.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"ok", "platform", "platform_version", "qt_version",
                                                  "processors", "locale", "models_dir", "model_bytes_on_disk",
                                                  "memory_gb", "note"}));
        EXPECT_EQ(reply["platform"], "linux");
        EXPECT_EQ(reply["models_dir"], u8(store->sub("models")));
        EXPECT_GT(reply["memory_gb"].get<double>(), 0.0);
    }
}

TEST(HardwareSummaryTest, MemoryComesFromTheMemTotalLine) {
    // The value is in kB, so 2097152 / 1024 / 1024 gives 2.0, and the line need not be the first.
    // A total of 0 counts as unknown, just like a missing line.
    EXPECT_DOUBLE_EQ(*HardwareSummary::memoryGbFrom("MemFree: 1 kB\nMemTotal:  2097152 kB\n"), 2.0);
    EXPECT_FALSE(HardwareSummary::memoryGbFrom("MemFree: 1 kB\n"));
    EXPECT_FALSE(HardwareSummary::memoryGbFrom("MemTotal: 0 kB\n"));
    EXPECT_FALSE(HardwareSummary::memoryGbFrom(""));
    // An unknown amount of memory leaves the key out instead of reporting null or 0.
    EXPECT_FALSE(HardwareSummary::of(HarnessStore(test::freshFolder()), std::nullopt).contains("memory_gb"));
}

}  // namespace
