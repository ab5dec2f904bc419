/*
 * Exercises AppPackageService over the fixture's store with a real WorkflowEngine and a scripted
 * knowledge base, so an install writes workflows and records that can be read back while its
 * library calls stay visible. The tests send an action through act, which runs the service's
 * coroutine to its end, and then compare the reply with what the engine, the list action and the
 * scripted knowledge base now hold. Chat and shell are stubs because installing runs no steps
 * here. The last two tests go through the backend's app_market topic instead, with the backend's
 * own knowledge base.
 */
#include "harness/workflow/app_package_service.h"

#include <qcoro/qcorotimer.h>

#include "harness/store/harness_store.h"
#include "harness/workflow/app_package.h"
#include "harness/workflow/workflow_engine.h"
#include "support/backend_fixture.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// A knowledge base that keeps library names unique, as the real one does.
struct ScriptedKnowledge {
    QStringList names;
    std::vector<Json> ingested;
    // While true, handle waits before doing anything, which parks an install at its next library
    // call so that a test can start a second one beside it.
    bool hold = false;

    // Any action other than create is treated as a document to ingest. Ids are numbered by how
    // many names are held, so the first library is kb-1 and the second kb-2.
    QCoro::Task<Json> handle(QString action, Json payload) {
        // The short sleep hands control back to the event loop. A plain busy loop would block the
        // thread, and the test could never clear hold.
        while (hold)
            co_await QCoro::sleepFor(5ms);
        if (action == "create") {
            const QString name = textAt(payload, "name");
            if (names.contains(name))
                co_return Json{{"ok", false}, {"error", u8("已存在同名知识库：" + name)}};
            names << name;
            co_return Json{{"ok", true}, {"library", {{"id", u8("kb-" + QString::number(names.size()))}}}};
        }
        // Recorded before the text is checked, so a refused document still shows up and a test can
        // see exactly what was sent for it.
        ingested.push_back(payload);
        // The refusal carries no error text on purpose of the fake's contract: the service has to
        // supply its own wording, here 入库失败.
        if (textAt(payload, "text").isEmpty())
            co_return Json{{"ok", false}};
        co_return Json{{"ok", true}};
    }
};

class AppPackageTest : public test::StoreFixture {
protected:
    // The base SetUp must run first, because both objects below are built on *store. The knowledge
    // lambda looks up the fixture's member at call time, so setting hold later still takes effect.
    void SetUp() override {
        StoreFixture::SetUp();
        workflows = std::make_unique<WorkflowEngine>(
            *store, [](Json) -> QCoro::Task<Json> { co_return Json(); },
            [](Json) -> QCoro::Task<Json> { co_return Json(); });
        service = std::make_unique<AppPackageService>(
            *store, *workflows, [this](QString action, Json payload) {
                return knowledge.handle(std::move(action), std::move(payload));
            });
    }

    Json act(const char* action, Json payload = Json::object()) {
        payload["action"] = action;
        return run(service->dispatch(std::move(payload)));
    }

    // Asks the engine rather than trusting an install reply, so the checks see the workflows that
    // were really stored.
    Json storedWorkflows() { return run(workflows->handle("list", Json::object()))["workflows"]; }

    // The smallest package that installs. Keys in extra replace the defaults, so a test can pass
    // its own name.
    static Json package(Json extra = Json::object()) {
        Json out = {{"format", "pva-app/1"}, {"name", "小应用"}};
        out.update(extra);
        return out;
    }

    // Members are destroyed in reverse order, so the service goes before the workflow engine and
    // the knowledge base it calls into.
    ScriptedKnowledge knowledge;
    std::unique_ptr<WorkflowEngine> workflows;
    std::unique_ptr<AppPackageService> service;
};

TEST_F(AppPackageTest, EachTemplateInstallsOnce) {
    const Json templates = act("templates")["templates"];
    ASSERT_EQ(templates.size(), 3u);
    EXPECT_EQ(act("list")["templates"], templates);
    EXPECT_EQ(act("list")["payment_enabled"], false);
    for (const Json& t : templates) {
        const QString name = textAt(t, "name");
        const Json first = act("install", {{"package", t}});
        ASSERT_EQ(first["ok"], true) << first.dump();
        EXPECT_FALSE(first.contains("errors"));
        EXPECT_EQ(first["workflow_ids"].size(), 1u);
        EXPECT_EQ(first["knowledge_ids"].size(), 1u);
        EXPECT_EQ(first["persona"], t["persona"]);
        EXPECT_EQ(first["permissions_note"], u8(AppPackageService::kPermissionsNote));
        EXPECT_EQ(first["payment_note"], u8(AppPackageService::kPaymentNote));
        // The keys are gathered in iteration order and compared as a list, so the test fixes their
        // order as well as their names.
        QStringList keys;
        for (auto it = first.begin(); it != first.end(); ++it)
            keys << qs(it.key());
        EXPECT_EQ(keys, (QStringList{"ok", "installed", "workflow_ids", "knowledge_ids", "persona",
                                     "permissions_note", "payment_note"}));
        QStringList recordKeys;
        for (auto it = first["installed"].begin(); it != first["installed"].end(); ++it)
            recordKeys << qs(it.key());
        EXPECT_EQ(recordKeys, (QStringList{"name", "version", "description", "author", "price", "currency", "tags",
                                           "persona", "models", "permissions", "workflow_ids", "knowledge_ids",
                                           "package", "installed_at", "errors"}));

        // Counted after the first install, so an equal count below shows that the refusal came
        // before a workflow was written.
        const size_t workflowCount = storedWorkflows().size();
        // The second attempt passes the package as JSON text instead of an object, so the name
        // check is seen to hold for both forms.
        const Json second = act("install", {{"package", dumpLenient(t)}});
        EXPECT_EQ(second, Json({{"ok", false}, {"error", u8("已安装同名应用：" + name)}}));
        EXPECT_EQ(storedWorkflows().size(), workflowCount);
    }
    EXPECT_EQ(knowledge.names, (QStringList{"内容创作工作站 · 编辑规范", "量化研究工作站 · 研究红线",
                                            "视频剪辑工作站 · 剪辑规范"}));
    // Three documents for six attempts: each template brings one, and the refused repeats ingested
    // nothing.
    ASSERT_EQ(knowledge.ingested.size(), 3u);
    EXPECT_EQ(knowledge.ingested[0]["name"], "PVA 编辑规范");
    EXPECT_TRUE(textAt(knowledge.ingested[0], "text").startsWith("1. 事实与观点必须分层"));
    const Json installed = act("list")["installed"];
    ASSERT_EQ(installed.size(), 3u);
    // Listed records carry an id, counted from 1 in install order, which the record in the install
    // reply does not have.
    EXPECT_EQ(installed[2]["id"], 3);
    const Json video = storedWorkflows()[2];
    EXPECT_EQ(video["name"], "成片生产流水线");
    // This template installed without errors although it starts with a shell step, so its
    // permissions must list shell; the next but one test shows the refusal otherwise.
    EXPECT_EQ(video["steps"][0]["type"], "shell");
}

TEST_F(AppPackageTest, InstallRefusesBadPackagesAndCreatesNothing) {
    // Text that cannot be parsed has its own error, while text that parses to something other than
    // an object, such as [1], is answered like a missing package. A name of two spaces counts as
    // empty.
    const struct {
        Json payload;
        const char* error;
    } cases[] = {
        {Json::object(), "缺少应用包"},
        {{{"package", "{不是"}}, "应用包 JSON 解析失败"},
        {{{"package", "[1]"}}, "缺少应用包"},
        {{{"package", 3}}, "缺少应用包"},
        {{{"package", {{"name", "a"}}}}, "不支持的格式，需要 pva-app/1"},
        {{{"package", {{"format", "pva-app/2"}, {"name", "a"}}}}, "不支持的格式，需要 pva-app/1"},
        {{{"package", {{"format", "pva-app/1"}, {"name", "  "}}}}, "应用包名称不能为空"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(act("install", c.payload), Json({{"ok", false}, {"error", c.error}})) << c.payload.dump();
    // The import action reads its text from json rather than package, but ends in the same errors.
    EXPECT_EQ(act("import", {{"json", "{不是"}})["error"], "应用包 JSON 解析失败");
    EXPECT_EQ(act("import", {{"json", "[]"}})["error"], "缺少应用包");
    EXPECT_EQ(act("frob"), Json({{"ok", false}, {"error", "未知应用市场动作：frob"}}));
    EXPECT_TRUE(act("list")["installed"].empty());
}

TEST_F(AppPackageTest, PartsThatFailBecomeErrorEntries) {
    const Json shellStep = {{"type", "shell"}, {"input", "rm -rf ~"}};
    const Json promptStep = {{"input", "你好"}};
    // Of four workflow entries, the first has a shell step without the permission, the string is
    // passed over silently, the third fails the engine's own check for steps, and the last is
    // stored. Of three documents, 甲 is ingested, 乙 has no text and fails, and 5 is skipped without
    // an error entry.
    const Json reply = act(
        "import",
        {{"json", dumpLenient(package(
                      {{"price", "9.9"},
                       {"tags", "x"},
                       {"permissions", {{"tools", {"chat"}}}},
                       {"workflows",
                        {{{"name", "危险"}, {"steps", {promptStep, shellStep}}},
                         "skip",
                         {{"name", "空"}},
                         {{"name", "定时"}, {"steps", {promptStep}}, {"triggers", {{"schedule", "8:00"}}}}}},
                       {"knowledge",
                        {{{"documents", {{{"name", "甲"}, {"text", "内容"}}, {{"name", "乙"}}, 5}}}}}}))}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["errors"], Json({"工作流「危险」：含 shell 步骤，但应用包权限未列出 shell，未创建",
                                     "工作流「空」：至少需要一个步骤", "文档「乙」：入库失败"}));
    ASSERT_EQ(reply["workflow_ids"].size(), 1u);
    const Json stored = storedWorkflows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["name"], "定时");
    EXPECT_EQ(stored[0]["triggers"]["schedule"], "") << "a package never schedules a run";
    // The library in the package has no name, so a default one is used after the app's name.
    EXPECT_EQ(knowledge.names, QStringList{"小应用 · 知识库模板"});
    EXPECT_EQ(knowledge.ingested[1], Json({{"library_id", "kb-1"}, {"name", "乙"}, {"text", ""}}));

    // A record is kept although the reply said ok false. Values of the wrong type fall back to
    // defaults: the text "9.9" becomes price 0 and the string "x" an empty tag list.
    const Json record = act("list")["installed"][0];
    EXPECT_EQ(record["price"], 0);
    EXPECT_EQ(record["tags"], Json::array());
    EXPECT_EQ(record["version"], "1.0.0");
    EXPECT_EQ(record["author"], "unknown");
    EXPECT_EQ(record["currency"], "CNY");
    EXPECT_EQ(record["errors"].size(), 3u);

    const Json bare = act("install", {{"package", package({{"name", " 空包 "}})}});
    EXPECT_EQ(bare["ok"], true);
    EXPECT_EQ(bare["installed"]["name"], "空包");
    EXPECT_EQ(bare["workflow_ids"], Json::array());
}

TEST_F(AppPackageTest, DeleteKeepsWhatTheInstallCreated) {
    const Json t = act("templates")["templates"][0];
    ASSERT_EQ(act("install", {{"package", t}})["ok"], true);
    ASSERT_EQ(act("install", {{"package", package()}})["ok"], true);
    EXPECT_EQ(act("export", {{"id", 2}})["package"], package());
    // An id is accepted as a number or as text, and the exported text matches the package as it
    // was given.
    EXPECT_EQ(act("export", {{"id", "2"}})["json"], dumpLenient(package()));
    EXPECT_EQ(act("export", {{"id", 9}}), Json({{"ok", false}, {"error", "应用不存在"}}));

    EXPECT_EQ(act("delete", {{"id", 1}}),
              Json({{"ok", true}, {"deleted", "1"}, {"note", u8(AppPackageService::kDeleteNote)}}));
    EXPECT_EQ(act("delete", {{"id", "1"}})["error"], "应用不存在");
    EXPECT_EQ(act("list")["installed"].size(), 1u);
    EXPECT_EQ(storedWorkflows().size(), 1u);
    EXPECT_EQ(knowledge.names.size(), 1);

    // With the record gone the app name is free again, so the install goes ahead. The library from
    // the first install still holds its name and blocks only that part, while the workflow is
    // created a second time, giving two.
    const Json again = act("install", {{"package", t}});
    EXPECT_EQ(again["ok"], false);
    EXPECT_EQ(again["errors"], Json({"知识库「编辑规范」：已存在同名知识库：内容创作工作站 · 编辑规范"}));
    EXPECT_EQ(again["knowledge_ids"], Json::array());
    EXPECT_EQ(storedWorkflows().size(), 2u);
}

TEST_F(AppPackageTest, OverlappingInstallsOfOnePackageInstallOnce) {
    knowledge.hold = true;
    const Json t = act("templates")["templates"][1];
    // A QCoro task starts running when it is called, so this install has already reached the held
    // knowledge base when the next line starts.
    auto first = service->dispatch({{"action", "install"}, {"package", t}});
    // This returns while hold is still true, so the refusal comes before any library call and does
    // not wait for the first install to finish.
    const Json second = act("install", {{"package", t}});
    EXPECT_EQ(second["error"], "已安装同名应用：量化研究工作站");
    // Must be cleared before the first install is awaited, or that install would go on polling
    // without end.
    knowledge.hold = false;
    EXPECT_EQ(run(std::move(first))["ok"], true);
    EXPECT_EQ(act("list")["installed"].size(), 1u);
    EXPECT_EQ(act("install", {{"package", t}})["error"], "已安装同名应用：量化研究工作站");
}

class AppMarketTopicTest : public test::BackendFixture {};

TEST_F(AppMarketTopicTest, TheBackendAnswersTheTopic) {
    // Without an action the topic still succeeds and carries the templates.
    const Json listed = dispatch("app_market");
    EXPECT_EQ(listed["ok"], true);
    EXPECT_EQ(listed["templates"].size(), 3u);
    EXPECT_EQ(dispatch("app_market", {{"action", "x"}})["error"], "未知应用市场动作：x");
}


// Installs through the backend create real libraries; a library of the same name is refused by the
// knowledge base itself, and only that part of a second install fails.
TEST_F(AppMarketTopicTest, InstallsCreateLibrariesInTheKnowledgeBase) {
    const Json t = dispatch("app_market", {{"action", "templates"}})["templates"][0];
    const Json first = dispatch("app_market", {{"action", "install"}, {"package", t}});
    ASSERT_EQ(first["ok"], true) << first.dump();
    const Json libraries = dispatch("knowledge_base", {{"action", "list"}})["libraries"];
    ASSERT_EQ(libraries.size(), 1u) << libraries.dump();
    EXPECT_EQ(libraries[0]["name"], "内容创作工作站 · 编辑规范");
    EXPECT_EQ(libraries[0]["id"], first["knowledge_ids"][0]);
    // The reply is searched as dumped text, so the check does not depend on how the document list
    // is laid out.
    const Json context = dispatch("knowledge_base", {{"action", "docs"}, {"library_id", libraries[0]["id"]}});
    EXPECT_NE(context.dump().find("PVA 编辑规范"), std::string::npos) << context.dump();

    ASSERT_EQ(dispatch("app_market", {{"action", "delete"}, {"id", 1}})["ok"], true);
    EXPECT_EQ(dispatch("knowledge_base", {{"action", "list"}})["libraries"].size(), 1u);
    const Json again = dispatch("app_market", {{"action", "install"}, {"package", t}});
    EXPECT_EQ(again["ok"], false);
    // The part after the library's name is the knowledge base's own message, worded differently
    // from the one in ScriptedKnowledge, so the service passes it through.
    EXPECT_EQ(again["errors"], Json({"知识库「编辑规范」：同名知识库已存在：内容创作工作站 · 编辑规范"}));
    EXPECT_EQ(dispatch("workflow")["workflows"].size(), 2u);
}

}  // namespace
