/*
 * Exercises the choice of a teacher model: vendor presets, a connectivity test against an
 * endpoint, saved cloud entries and local weight files. The fixture joins a temporary store, a
 * model registry with secrets in memory, scripted backend requests and a controller, and reads
 * results from the controller's properties, its toast signal, the registry and the disk.
 * Connectivity tests go over real HTTP to a loopback server, whereas deletes in "models" go
 * through the scripted requests. Files written by a test show up only after the registry is
 * refreshed. The rules for texts, sizes and folders are also tested alone, without a controller.
 */
#include "ui/training/teacher_source_controller.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "harness/core/secret_store.h"
#include "services/model_registry.h"
#include "support/backend_fixture.h"
#include "support/loopback_http_server.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/training/teacher_rules.h"
#include "ui/training/weight_place.h"

using namespace pavlune;
using pavlune::test::HttpAnswer;
using pavlune::test::HttpRequest;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;

namespace {

TEST(TeacherRulesTest, VendorsBriefsAndSizes) {
    ASSERT_EQ(teacherRules::vendorPresets().size(), 11);
    EXPECT_EQ(teacherRules::vendorPresets().first().model, "deepseek-chat");
    EXPECT_EQ(teacherRules::vendorByName("Groq")->baseUrl, "https://api.groq.com/openai/v1");
    // Names are matched with their letter case, so a lower-case spelling finds no preset.
    EXPECT_FALSE(teacherRules::vendorByName("groq"));
    // Both trailing slashes are dropped before the address is compared with the presets.
    EXPECT_EQ(teacherRules::vendorByBaseUrl("https://api.openai.com/v1//"), "OpenAI");
    EXPECT_FALSE(teacherRules::vendorByBaseUrl("https://API.openai.com/v1"));  // letter case counts
    EXPECT_FALSE(teacherRules::vendorByBaseUrl(""));  // the custom entry's empty address never matches
    const QByteArray longBody = "line one\nline two\r\n" + QByteArray(200, 'x');
    const QString brief = teacherRules::brief(longBody);
    // Line breaks become single spaces, "\r\n" included, so the text begins with 18 characters of
    // words and spaces. With 102 of the 200 x's that makes 120, and the ellipsis is the 121st.
    EXPECT_EQ(brief.size(), 121);
    EXPECT_TRUE(brief.startsWith("line one line two xxx"));
    EXPECT_TRUE(brief.endsWith("…"));
    EXPECT_EQ(teacherRules::brief("  short\n"), "short");
    // 1572864 bytes are 1.5 × 1024 × 1024.
    EXPECT_EQ(teacherRules::localSizeText(1572864), "1.5 MB");
    EXPECT_EQ(teacherRules::localSizeText(std::nullopt), "大小未知");
}

// Members are destroyed in reverse order: the spy, then the page, then the requests and the
// registry the page was given. Moving the page above them would leave it pointing at destroyed
// objects.
class TeacherSourceTest : public test::StoreFixture {
protected:
    void SetUp() override {
        // The base class must run first, since the registry and the page are both built from its
        // store.
        StoreFixture::SetUp();
        registry = run(ModelRegistry::load(*store, secrets));
        page = std::make_unique<TeacherSourceController>(registry.get(), store->root(), requests.request());
        // Short enough for the silent server case to end quickly. It is not a whole number of
        // seconds, so that case also shows how the limit is rounded in the message.
        page->setTestLimit(std::chrono::milliseconds(1500));
        toasts = std::make_unique<QSignalSpy>(page.get(), &TeacherSourceController::toast);
    }
    // The toast signal carries the text first and the error flag second; without any toast this
    // gives an empty string, and lastWasError() gives false.
    QString lastToast() const { return toasts->isEmpty() ? QString() : toasts->last().first().toString(); }
    bool lastWasError() const { return !toasts->isEmpty() && toasts->last().at(1).toBool(); }
    // Passes the values on as typed. Trimming and the removal of slashes are left to the
    // controller, which is what several cases test.
    void fill(const QString& base, const QString& key, const QString& model) {
        page->setBaseUrl(base);
        page->setKey(key);
        page->setModel(model);
    }

    // Shared with the registry, which keeps the saved keys apart from the entries shown in the
    // view.
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<ModelRegistry> registry;
    ScriptedRequests requests;
    std::unique_ptr<TeacherSourceController> page;
    std::unique_ptr<QSignalSpy> toasts;
};

TEST_F(TeacherSourceTest, StartsOnThePresetAndVendorChoicesKeepTheKey) {
    EXPECT_EQ(page->sourceTab(), "调用 API");
    EXPECT_EQ(page->vendorName(), "DeepSeek 深度求索");
    EXPECT_EQ(page->baseUrl(), "https://api.deepseek.com/v1");
    EXPECT_EQ(page->model(), "deepseek-chat");
    EXPECT_FALSE(page->keyVisible());
    page->setKey("sk-typed");
    page->chooseVendor("Qwen 通义千问");
    EXPECT_EQ(page->baseUrl(), "https://dashscope.aliyuncs.com/compatible-mode/v1");
    EXPECT_EQ(page->model(), "qwen-plus");
    page->setBaseUrl("http://mine/v1");
    page->chooseVendor("自定义（OpenAI 兼容）");  // changes only the label
    EXPECT_EQ(page->vendorName(), "自定义（OpenAI 兼容）");
    EXPECT_EQ(page->baseUrl(), "http://mine/v1");
    EXPECT_EQ(page->model(), "qwen-plus");
    // An empty vendor name and, below, an unknown tab are ignored, leaving the earlier choice in
    // place.
    page->chooseVendor("");
    EXPECT_EQ(page->vendorName(), "自定义（OpenAI 兼容）");
    page->setSourceTab("别的");
    EXPECT_EQ(page->sourceTab(), "调用 API");
}

// The test goes to the endpoint itself: the address without trailing "/", the key only when
// given, "gpt-3.5-turbo" for an empty model, and every status but 200 is a failure.
TEST_F(TeacherSourceTest, ConnectivityTestRequestsAndVerdicts) {
    test::LoopbackHttpServer server;
    const QByteArray longBody = "bad key\nsee docs\n" + QByteArray(300, 'z');
    // For "unauthorised" the body is cut to 120 characters: "bad key see docs " has 17, so 103 z's
    // fit before the ellipsis. The redirect has an empty body, which leaves two spaces between the
    // dots. The elapsed time differs from run to run, so only the start of the toast is listed
    // here and its " ms" ending is checked apart.
    const struct {
        const char* name;
        HttpAnswer answer;
        QString key;
        QString model;
        QString toastStart;
    } cases[] = {
        {"ok", HttpAnswer(200, {}, "{}"), "sk-1", "m1", "连通成功 · "},
        {"created", HttpAnswer(201, {}, "{}"), "", "", "连通失败：HTTP 201 · {} · "},
        {"unauthorised", HttpAnswer(401, {}, longBody), "sk-2", "m2",
         "连通失败：HTTP 401 · bad key see docs " + QString(103, 'z') + "… · "},
        {"redirect", HttpAnswer(302, {{"location", "http://127.0.0.1:1/elsewhere"}}, ""), "sk-3", "m3",
         "连通失败：HTTP 302 ·  · "},
    };
    for (const auto& c : cases) {
        server.respond(c.answer);
        // The server collects requests over all cases, so each case compares with the count it
        // started from.
        const qsizetype before = server.requests().size();
        // Three slashes at the end must vanish, or the path checked below would hold empty
        // segments.
        fill(server.url("/v1///"), c.key, c.model);
        run(page->testApiNow());
        ASSERT_EQ(server.requests().size(), before + 1) << c.name;  // a redirect is not followed
        const HttpRequest& sent = server.requests().last();
        EXPECT_EQ(sent.method, "POST") << c.name;
        EXPECT_EQ(sent.path, "/v1/chat/completions") << c.name;
        EXPECT_EQ(sent.header("authorization"), c.key.isEmpty() ? QByteArray() : "Bearer " + c.key.toUtf8()) << c.name;
        const Json body = parseJson(sent.body);
        EXPECT_EQ(body["model"], c.model.isEmpty() ? "gpt-3.5-turbo" : c.model.toStdString()) << c.name;
        EXPECT_EQ(body["max_tokens"], 1) << c.name;
        EXPECT_EQ(body["messages"].dump(), R"([{"role":"user","content":"ping"}])") << c.name;
        EXPECT_TRUE(lastToast().startsWith(c.toastStart)) << c.name << " " << lastToast().toStdString();
        EXPECT_TRUE(lastToast().endsWith(" ms")) << c.name;
        // Even 201 is reported as an error.
        EXPECT_EQ(lastWasError(), QString(c.name) != "ok") << c.name;
        EXPECT_FALSE(page->testing());
    }
}

TEST_F(TeacherSourceTest, ConnectivityFailuresBeforeAndWithoutAnAnswer) {
    // "  /// " has nothing left once spaces and slashes are removed, so it counts as empty. Both
    // inputs are refused with a message of their own, before any connection is tried.
    const struct {
        const char* name;
        QString base;
        QString toast;
    } refusals[] = {
        {"empty", "  /// ", "请先填写 API Base URL"},
        {"scheme", "ftp://host/v1", "Base URL 需以 http(s):// 开头"},
    };
    for (const auto& c : refusals) {
        fill(c.base, "k", "m");
        run(page->testApiNow());
        EXPECT_EQ(lastToast(), c.toast) << c.name;
        EXPECT_TRUE(lastWasError()) << c.name;
    }
    test::LoopbackHttpServer silent;
    silent.respond(HttpAnswer::silence());
    fill(silent.url("/v1"), "", "");
    // The task starts running when it is called, so testing() is already true before run() turns
    // the event loop and waits for the end.
    QCoro::Task<> test = page->testApiNow();
    EXPECT_TRUE(page->testing());
    run(std::move(test));
    // The limit of 1500 ms is shown in whole seconds, rounded down.
    EXPECT_EQ(lastToast(), "连通失败：请求超时（1s）");
    EXPECT_FALSE(page->testing());

    // A closed port fails at once instead of running into the limit. The reason comes from the
    // network layer and may differ between systems, so only the prefix and the difference from the
    // timeout text are checked.
    const quint16 port = test::freePort();  // nothing listens there
    fill(QStringLiteral("http://127.0.0.1:%1/v1").arg(port), "", "");
    run(page->testApiNow());
    EXPECT_TRUE(lastToast().startsWith("连通失败：")) << lastToast().toStdString();
    EXPECT_NE(lastToast(), "连通失败：请求超时（1s）");
}

TEST_F(TeacherSourceTest, SavingEditingAndDeletingCloudModels) {
    fill("http://h/v1/", "", "m");
    run(page->saveCloudNow());
    EXPECT_EQ(lastToast(), "请填写 API Key");
    // The spaces around the model and the slash after the base are removed on saving, as the row's
    // line shows. Without this, two spellings of one endpoint would become two entries.
    fill("http://h/v1/", "sk-secret", " m ");
    run(page->saveCloudNow());
    EXPECT_EQ(lastToast(), "已保存为云端模型（同 base+模型 重复保存即更新）");
    run(page->saveCloudNow());  // the same base and model once more: still one entry
    ASSERT_EQ(page->cloudRows().size(), 1);
    const QVariantMap row = page->cloudRows()[0].toMap();
    EXPECT_EQ(row["name"], "m");
    EXPECT_EQ(row["line"], "http://h/v1 · m");
    // Saving also selects the entry, which matters for the selection checked after the delete.
    EXPECT_EQ(row["current"], true);
    for (const QVariant& shown : page->cloudRows())
        EXPECT_FALSE(shown.toMap().values().contains("sk-secret"));  // keys never reach the view

    // "修改" fills the form but not the key; an empty key then keeps the saved one for this entry.
    QSignalSpy cleared(page.get(), &TeacherSourceController::keyCleared);
    // Another tab and a typed key are set first, so the test can see that editing switches back to
    // the API tab and tells the view to clear its key field.
    page->setSourceTab("本地基底模型");
    page->setKey("typed before");
    page->editCloud(row["id"].toString());
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(page->sourceTab(), "调用 API");
    EXPECT_EQ(page->baseUrl(), "http://h/v1");
    EXPECT_EQ(page->model(), "m");
    EXPECT_EQ(page->vendorName(), "自定义（OpenAI 兼容）");
    EXPECT_EQ(page->keyHint(), "已保存的 Key（留空沿用）");
    // The key field is empty now, and the save still passes because base and model are those of
    // the entry being edited.
    run(page->saveCloudNow());
    EXPECT_EQ(registry->cloudEntries().first().apiKey, "sk-secret");
    page->setModel("m2");  // another model is another entry: it needs its own key
    run(page->saveCloudNow());
    EXPECT_EQ(lastToast(), "请填写 API Key");

    EXPECT_EQ(page->deleteCloudDialog(row["id"].toString()).toMap()["body"],
              "确认删除「m」？删除后右下角选择器不再出现。");
    run(page->deleteCloudNow(*registry->byId(row["id"].toString())));
    EXPECT_EQ(lastToast(), "已删除云端模型「m」");
    EXPECT_TRUE(page->cloudRows().isEmpty());
    // The deleted entry was the current one, so the selection falls back to the built-in engine
    // and does not keep an id that no longer exists.
    EXPECT_EQ(registry->selectedId(), ModelEntry::kBuiltinEngineId);

    fill("https://api.openai.com/v1/", "k", "gpt");
    run(page->saveCloudNow());
    page->editCloud(registry->cloudEntries().first().id);
    EXPECT_EQ(page->vendorName(), "OpenAI");
}

// A local weight is deleted by the folder it really is in: "models" through the backend's delete,
// "downloads" confined to that folder, anything else refused whatever its path says.
TEST_F(TeacherSourceTest, LocalWeightsDeletedByTheirRealFolder) {
    const QString downloads = store->sub("downloads");
    const QString models = store->sub("models");
    test::writeFile(downloads + "/d.gguf", QByteArray(1572864, 'd'));
    test::writeFile(models + "/m.gguf", "m");
    // The folder is itself called "models" so that a check on the path's text alone would accept
    // it.
    const QString outside = test::freshFolder("outside") + "/models";
    QDir().mkpath(outside);
    test::writeFile(outside + "/o.gguf", "o");
    run(registry->refresh());
    ASSERT_EQ(page->localRows().size(), 2);
    EXPECT_EQ(page->localRows()[0].toMap()["size"], "1.5 MB");
    EXPECT_EQ(page->deleteLocalDialog("local:d.gguf").toMap()["body"],
              "确认删除「d」的权重文件？文件将从磁盘真实移除，需重新下载才能恢复。");

    run(page->selectLocalNow(*registry->byId("local:m.gguf")));
    EXPECT_EQ(lastToast(), "已选为当前模型：m");
    EXPECT_EQ(page->localRows()[1].toMap()["selected"], true);

    // A refusal from the backend: the toast passes its text on, and the file stays, since the
    // controller does not delete from "models" by itself.
    requests.answer = [](const QString&, const Json&) { return Json{{"ok", false}, {"error", "模型文件不存在：m.gguf"}}; };
    run(page->deleteLocalNow(*registry->byId("local:m.gguf")));
    // Only the file name is sent, with its ending but without the folder.
    EXPECT_EQ(requests.calls.last(), R"(distill {"action":"delete_model","name":"m.gguf"})");
    EXPECT_EQ(lastToast(), "删除失败：模型文件不存在：m.gguf");

    // The scripted refusal is still set, so this success cannot come from a reply: files in
    // "downloads" are removed by the controller itself.
    run(page->deleteLocalNow(*registry->byId("local:d.gguf")));
    EXPECT_EQ(lastToast(), "已删除权重「d」");
    EXPECT_FALSE(QFile::exists(downloads + "/d.gguf"));
    EXPECT_EQ(page->localRows().size(), 1);  // the registry was read again

    // Paths whose text names "/models/" but whose folder is another one are refused, and nothing is
    // sent or deleted.
    const qsizetype sent = requests.calls.size();
    // Built by hand, because a scan of the data folder would not list such a file. The entry looks
    // like a normal local weight apart from its path.
    ModelEntry stray;
    stray.id = "local:o.gguf";
    stray.name = "o";
    stray.path = outside + "/o.gguf";
    run(page->deleteLocalNow(stray));
    EXPECT_EQ(lastToast(), "删除失败：只能删除数据目录 models 或 downloads 里的权重文件");
    EXPECT_TRUE(QFile::exists(outside + "/o.gguf"));
    // The path starts inside "models" and climbs out again through "..", ending at the same
    // outside file. The assertion below makes sure that it really has this form.
    stray.path = models + "/" + QDir(models).relativeFilePath(outside + "/o.gguf");
    ASSERT_TRUE(stray.path->contains("/models/.."));
    run(page->deleteLocalNow(stray));
    EXPECT_TRUE(QFile::exists(outside + "/o.gguf"));
    // Covers both refusals above: neither may have reached the backend.
    EXPECT_EQ(requests.calls.size(), sent);

    stray.path = downloads + "/gone.gguf";
    run(page->deleteLocalNow(stray));
    EXPECT_EQ(lastToast(), "删除失败：权重文件不存在");
    // The path is optional; an entry without one gets the same answer as one whose file is gone.
    stray.path.reset();
    run(page->deleteLocalNow(stray));
    EXPECT_EQ(lastToast(), "删除失败：权重文件不存在");
}

TEST(WeightPlaceTest, ResolvesLinksBeforeJudging) {
    const QString data = test::freshFolder("data");
    QDir().mkpath(data + "/models");
    QDir().mkpath(data + "/downloads");
    const QString elsewhere = test::freshFolder("elsewhere");
    test::writeFile(elsewhere + "/w.gguf", "w");
    test::writeFile(data + "/downloads/d.gguf", "d");
    // A folder link inside "models" that leads out: its files are not in "models".
    ASSERT_TRUE(QFile::link(elsewhere, data + "/models/linked"));
    // The data folder reached through a link is still the data folder.
    const QString viaLink = test::freshFolder("via") + "/data";
    ASSERT_TRUE(QFile::link(data, viaLink));
    // The root given is always the direct data folder, so "throughLinkedRoot" is right only if
    // links are resolved before the comparison. "linkedFolder" and "dotDot" both begin with the
    // "models" path but end outside it. A path that does not exist is Missing whatever folder it
    // names, and "models" itself is not a file within it, hence Elsewhere.
    const struct {
        const char* name;
        QString path;
        WeightPlace::Folder folder;
    } cases[] = {
        {"downloads", data + "/downloads/d.gguf", WeightPlace::Downloads},
        {"throughLinkedRoot", viaLink + "/downloads/d.gguf", WeightPlace::Downloads},
        {"linkedFolder", data + "/models/linked/w.gguf", WeightPlace::Elsewhere},
        {"dotDot", data + "/models/" + QDir(data + "/models").relativeFilePath(elsewhere + "/w.gguf"),
         WeightPlace::Elsewhere},
        {"missing", data + "/models/none.gguf", WeightPlace::Missing},
        {"folder", data + "/models", WeightPlace::Elsewhere},
    };
    for (const auto& c : cases)
        EXPECT_EQ(weightPlaceOf(c.path, data).folder, c.folder) << c.name;
}

}  // namespace
