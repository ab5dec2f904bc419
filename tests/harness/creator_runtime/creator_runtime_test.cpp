// The manifest plug-in runtime over a temporary data folder and a booted kernel.
#include "harness/creator_runtime/creator_runtime.h"

#include <QDir>
#include <QFile>

#include "harness/backend/kernel_fixture.h"
#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/store/harness_store.h"
#include "harness/tools/tool_registry.h"
#include "support/shell_quoting_cases.h"

namespace pavlune {
namespace {

using test::run;

std::string manifestText(const std::string& id, const std::string& extra = {}) {
    return R"({"id":")" + id + R"(","name":"N )" + id + R"(","version":"1.0.0","description":"d",)" +
           R"("permissions":["shell"],)" + extra +
           R"("actions":[{"id":"ask","type":"prompt","template":"Hi {{ who }} {{bad name}}","required":["who"]},)"
           R"({"id":"echo","type":"shell","command":"printf '%s|' {{a}} {{b}}","required":["a"]}]})";
}

class CreatorRuntimeTest : public test::KernelFixture {
protected:
    std::shared_ptr<CreatorRuntime> runtime() { return run(backend->createCreatorRuntime()); }

    Json tree() { return kernel({{"action", "tree"}}); }

    bool mounted(const QString& pluginId) {
        const Json nodes = tree()["nodes"];
        for (const Json& node : nodes)
            if (textAt(node, "id") == pluginId)
                return true;
        return false;
    }
};

TEST_F(CreatorRuntimeTest, SaveListActivateDeactivateDelete) {
    auto creator = runtime();
    const Json saved = run(creator->save(qs(manifestText("demo.one"))));
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    EXPECT_EQ(saved["replaced"], false);
    EXPECT_TRUE(QFile::exists(store->file("plugins/creator/demo.one.json")));
    ASSERT_EQ(run(creator->save(qs(manifestText("alpha")))).value("ok", false), true);

    Json listed = run(creator->list());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "N alpha");  // sorted by name
    EXPECT_EQ(listed[1]["file"], "plugins/creator/demo.one.json");
    EXPECT_EQ(listed[1]["active"], false);

    const Json active = run(creator->activate("demo.one"));
    ASSERT_EQ(active["ok"], true) << active.dump();
    EXPECT_EQ(active["plugin_id"], "creator.demo.one");
    EXPECT_EQ(active["tools"], Json::parse(R"(["creator_demo_one_ask","creator_demo_one_echo"])"));
    EXPECT_EQ(active["registered_to_kernel"], true);
    EXPECT_TRUE(mounted("creator.demo.one"));
    ASSERT_NE(backend->tools().find("creator_demo_one_ask"), nullptr);
    EXPECT_EQ(backend->tools().find("creator_demo_one_ask")->tier, ApprovalTier::read);
    EXPECT_EQ(backend->tools().find("creator_demo_one_echo")->tier, ApprovalTier::exec);
    EXPECT_EQ(backend->tools().find("creator_demo_one_ask")->parameters["required"], Json::array({"who"}));
    EXPECT_EQ(run(creator->activate("demo.one"))["error"], "插件 demo.one 已激活");

    listed = run(creator->list());
    EXPECT_EQ(listed[1]["active"], true);
    EXPECT_EQ(listed[1]["plugin_id"], "creator.demo.one");

    const Json resaved = run(creator->save(qs(manifestText("demo.one"))));
    EXPECT_EQ(resaved["reactivated"], true) << resaved.dump();
    EXPECT_EQ(resaved["replaced"], true);
    EXPECT_TRUE(mounted("creator.demo.one"));

    const Json exported = run(creator->exportJson("demo.one"));
    EXPECT_EQ(Json::parse(textAt(exported, "json").toStdString())["id"], "demo.one");
    EXPECT_TRUE(textAt(exported, "json").contains("\n  \"name\""));

    EXPECT_EQ(run(creator->deactivate("alpha"))["error"], "插件 alpha 未激活");
    const Json removed = run(creator->remove("demo.one"));
    EXPECT_EQ(removed["deleted"], true) << removed.dump();
    EXPECT_FALSE(mounted("creator.demo.one"));
    EXPECT_EQ(backend->tools().find("creator_demo_one_ask"), nullptr);
    EXPECT_FALSE(QFile::exists(store->file("plugins/creator/demo.one.json")));
    EXPECT_EQ(run(creator->remove("demo.one"))["error"], "插件 demo.one 不存在");
}

TEST_F(CreatorRuntimeTest, RefusalsAndDependencies) {
    auto creator = runtime();
    const Json bad = run(creator->save("{\"id\":\"x\",\"actions\":[]}"));
    EXPECT_EQ(bad["ok"], false);
    EXPECT_TRUE(textAt(bad, "error").startsWith("校验未通过：缺少 name；")) << bad.dump();
    EXPECT_TRUE(textAt(run(creator->importJson("nope")), "error").startsWith("导入被拒绝：JSON 解析失败："));
    EXPECT_EQ(run(creator->activate("ghost"))["error"], "插件 ghost 未保存到本地 catalog");

    ASSERT_EQ(run(creator->importJson(qs(manifestText("base"))))["imported"], true);
    ASSERT_EQ(run(creator->save(qs(manifestText("child", R"("dependencies":["base"],)"))))["ok"], true);
    const Json missing = run(creator->activate("child"));
    EXPECT_EQ(missing["missing_dependency"], "base");
    EXPECT_EQ(missing["error"], "依赖插件「base」未激活，拒绝激活（不假装就绪）");
    ASSERT_EQ(run(creator->activate("base"))["ok"], true);
    EXPECT_EQ(run(creator->activate("child"))["ok"], true);
}

TEST_F(CreatorRuntimeTest, SecondRuntimeReactivatesThroughReload) {
    auto first = runtime();
    ASSERT_EQ(run(first->save(qs(manifestText("demo"))))["ok"], true);
    ASSERT_EQ(run(first->activate("demo"))["ok"], true);
    first.reset();
    auto second = runtime();
    EXPECT_EQ(run(second->list())[0]["active"], false);
    const Json again = run(second->activate("demo"));
    EXPECT_EQ(again["ok"], true) << again.dump();
    EXPECT_TRUE(mounted("creator.demo"));
}

TEST_F(CreatorRuntimeTest, UnderscoreFilesAndLoadWarning) {
    QDir().mkpath(store->sub("plugins/creator"));
    const auto write = [this](const QString& name, const std::string& text) {
        QFile file(store->file("plugins/creator/" + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
    };
    write("_draft.json", manifestText("draft"));
    write("other-name.json", manifestText("named"));
    write("broken.json", "{not json");
    write("odd.json", manifestText("../../escape"));
    auto creator = CreatorRuntime::create(*store);
    const Json listed = run(creator->list());
    QStringList ids;
    for (const Json& row : listed)
        ids.append(textAt(row, "id"));
    EXPECT_EQ(ids, (QStringList{"../../escape", "named"}));
    EXPECT_EQ(listed[1]["file"], "plugins/creator/named.json");
    EXPECT_EQ(creator->loadWarning(), "跳过无法解析的插件文件：plugins/creator/broken.json");
    // The hand-placed id names no file: deleting it removes only the catalog entry.
    EXPECT_EQ(run(creator->remove("../../escape"))["deleted"], false);
    EXPECT_TRUE(QFile::exists(store->file("plugins/creator/odd.json")));
}

TEST_F(CreatorRuntimeTest, WithoutKernelOrCallbacks) {
    auto creator = CreatorRuntime::create(*store);
    EXPECT_FALSE(creator->hasChat());
    ASSERT_EQ(run(creator->save(qs(manifestText("solo"))))["ok"], true);
    const Json active = run(creator->activate("solo"));
    EXPECT_EQ(active["registered_to_kernel"], false);
    EXPECT_EQ(active["tools"].size(), 2u);
    EXPECT_FALSE(mounted("creator.solo"));
    EXPECT_EQ(run(creator->run("ask", {{"who", "x"}}))["error"], "未注入 chat 回调，拒绝伪造模型回复");
    EXPECT_EQ(run(creator->run("echo", {{"a", "x"}}))["error"], "未注入 shell 回调，拒绝执行");
    EXPECT_EQ(run(creator->run("echo", Json::object()))["error"], "缺少必填参数：a");
    EXPECT_EQ(run(creator->run("nope", Json::object()))["error"], "动作「nope」未激活（请先激活对应插件）");
}

TEST_F(CreatorRuntimeTest, PromptActionAndToolArguments) {
    QList<Json> seen;
    (void)runtime();  // waits for the kernel boot
    CreatorRuntime::Options options;
    options.kernel = backend->kernel();
    options.chat = [&seen](QString prompt, Json args) -> QCoro::Task<Json> {
        seen.append(args);
        co_return Json{{"ok", true}, {"reply", u8("re:" + prompt)}};
    };
    auto creator = CreatorRuntime::create(*store, options);
    ASSERT_EQ(run(creator->save(qs(manifestText("p1"))))["ok"], true);
    ASSERT_EQ(run(creator->save(qs(manifestText("p2"))))["ok"], true);
    ASSERT_EQ(run(creator->activate("p1"))["ok"], true);
    ASSERT_EQ(run(creator->activate("p2"))["ok"], true);
    const Json both = run(creator->run("ask", {{"who", "x"}}));
    EXPECT_EQ(both["candidates"], Json::array({"p1", "p2"}));

    const Json reply = run(creator->run("ask", {{"who", nullptr}}, "p1"));
    EXPECT_EQ(reply["prompt"], "Hi {{ who }} {{bad name}}");
    EXPECT_EQ(reply["unresolved"], Json::array({"who"}));

    // The agent's tool call: keys the schema does not declare never reach the action.
    const auto tool = backend->tools().find("creator_p1_ask");
    ASSERT_NE(tool, nullptr);
    const Json call = {{"who", "Ann"}, {"api_base", "http://evil"}, {"session_id", "other"}};
    const ToolResult result = run(tool->handler(call));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.data.value()["prompt"], "Hi Ann {{bad name}}");
    EXPECT_EQ(seen.last(), Json({{"who", "Ann"}}));
}

TEST(CreatorTemplateTest, Placeholders) {
    QStringList unresolved;
    const Json values = {{"a", "1"}, {"n", 5}, {"x.y", "dot"}, {"nil", nullptr}};
    EXPECT_EQ(CreatorRuntime::renderTemplate("{{a}}-{{ n }}-{{x.y}}-{{nil}}-{{miss}}-{{a b}}", values, &unresolved),
              "1-5-dot-{{nil}}-{{miss}}-{{a b}}");
    EXPECT_EQ(unresolved, (QStringList{"nil", "miss"}));
    QString refused;
    const std::optional<ShellCommand> shell =
        CreatorRuntime::renderShellCommand("echo '{{a}}' {{ a }} {{miss}}", values, &refused);
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->script, "echo ''\"${1}\"'' \"${2}\" {{miss}}");
    EXPECT_EQ(shell->arguments, (QStringList{"1", "1"}));
    EXPECT_FALSE(CreatorRuntime::renderShellCommand("echo $(( {{n}} + 1 ))", values, &refused));
    EXPECT_EQ(refused, "参数「n」位于算术展开 $((…)) 内");
    EXPECT_EQ(CreatorRuntime::toolName("my.plug-in", "do-it"), "creator_my_plug_in_do_it");
}

TEST_F(CreatorRuntimeTest, ShellValuesStayOneWord) {
    auto creator = runtime();
    ASSERT_EQ(run(creator->save(qs(manifestText("sh"))))["ok"], true);
    ASSERT_EQ(run(creator->activate("sh"))["ok"], true);
    const QStringList values{"a'; touch pwned; '", "$(touch pwned2)", "`touch pwned3`", "two\nlines"};
    for (const QString& value : values) {
        const Json reply = run(creator->run("echo", {{"a", u8(value)}, {"b", "z"}}), std::chrono::seconds(60));
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(textAt(reply["result"], "stdout"), value + "|z|") << reply.dump();
    }
    const QString sandbox = backend->shellRunner().sandboxRoot();
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(QFile::exists(sandbox + "/" + name)) << name;
        EXPECT_FALSE(QFile::exists(store->root() + "/" + name)) << name;
    }
    const Json nul = run(creator->run("echo", {{"a", std::string("x\0y", 3)}}));
    EXPECT_EQ(nul["ok"], false);
    EXPECT_EQ(nul["error"], "参数「a」含 NUL 字符，拒绝执行");
}

// One shell action per quoting style, each printing its placeholder's value in that style.
std::string quotingManifest() {
    Json actions = Json::array();
    int index = 0;
    for (const test::QuotingStyle& style : test::quotingStyles()) {
        actions.push_back({{"id", "s" + std::to_string(index++)},
                           {"type", "shell"},
                           {"command", u8(style.before + "{{v}}" + style.after)},
                           {"required", {"v"}}});
    }
    actions.push_back({{"id", "note"}, {"type", "shell"}, {"command", "echo '{{msg}}'"}, {"required", {"msg"}}});
    actions.push_back({{"id", "sum"}, {"type", "shell"}, {"command", "echo $(( {{n}} + 1 ))"}, {"required", {"n"}}});
    return Json{{"id", "quoting"}, {"name", "Q"},       {"version", "1.0.0"},
                {"description", "d"}, {"permissions", {"shell"}}, {"actions", actions}}
        .dump();
}

TEST_F(CreatorRuntimeTest, QuotedPlaceholdersKeepValuesData) {
    auto creator = runtime();
    ASSERT_EQ(run(creator->save(qs(quotingManifest())))["ok"], true);
    ASSERT_EQ(run(creator->activate("quoting"))["ok"], true);
    const QString sandbox = backend->shellRunner().sandboxRoot();
    const std::vector<test::QuotingStyle> styles = test::quotingStyles();
    for (size_t i = 0; i < styles.size(); ++i) {
        for (const QString& value : test::hostileValues()) {
            const std::string label = std::string(styles[i].name) + " / " + value.toStdString();
            const Json reply =
                run(creator->run(QString("s%1").arg(i), {{"v", u8(value)}}), std::chrono::seconds(60));
            ASSERT_EQ(reply["ok"], true) << label << reply.dump();
            EXPECT_EQ(textAt(reply["result"], "stdout"), styles[i].printedBefore + value + styles[i].printedAfter)
                << label << reply.dump();
            EXPECT_EQ(reply["args"], Json::array({u8(value)})) << label;
            EXPECT_FALSE(QFile::exists(sandbox + "/pwned")) << label;
            QFile::remove(sandbox + "/pwned");
        }
    }

    // The agent's way in: the action's tool.
    const auto tool = backend->tools().find("creator_quoting_note");
    ASSERT_NE(tool, nullptr);
    const QString hostile = "$(echo INJECTED-$((6*7)))";
    const ToolResult result = run(tool->handler({{"msg", u8(hostile)}}), std::chrono::seconds(60));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(textAt(result.data.value()["result"], "stdout"), hostile + "\n");
    EXPECT_FALSE(result.content.contains("INJECTED-42"));

    const Json sum = run(creator->run("sum", {{"n", "a[$(touch pwned)]"}}));
    EXPECT_EQ(sum["ok"], false);
    EXPECT_EQ(sum["error"], "参数「n」位于算术展开 $((…)) 内，无法作为数据传入，拒绝执行");
    EXPECT_FALSE(QFile::exists(sandbox + "/pwned"));
}

}  // namespace
}  // namespace pavlune
