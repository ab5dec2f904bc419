/*
 * Sends plugin_community payloads through the backend and checks the reply text together with the
 * files it leaves in the data folder. The tests cover the built-in catalog, uploaded plugin
 * descriptors, skill files with their enabled state, and the saved MCP servers. Skill and server
 * tests are sequences: a later step relies on what earlier steps wrote. Server edits are also
 * followed into the tool registry, where the tools of the saved servers must appear and vanish.
 */
#include "harness/community/plugin_community.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "harness/tools/tool_registry.h"
#include "support/backend_fixture.h"
#include "support/fake_mcp_server.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

class PluginCommunityTest : public BackendFixture {
protected:
    Json community(const Json& payload) { return dispatch("plugin_community", payload); }

    // Names are relative to the data folder, where plugins, skills and the state files lie side by
    // side.
    QString path(const QString& name) const { return store->root() + "/" + name; }

    QByteArray fileText(const QString& name) const { return fileBytes(path(name)); }
};

TEST_F(PluginCommunityTest, TheCatalogReplyHasNoOk) {
    const Json catalog = PluginCommunity::builtinCatalog();
    ASSERT_EQ(catalog.size(), 4u);
    EXPECT_EQ(
        catalog[1].dump(),
        R"({"name":"safe-expression","kind":"工具","source":"内置","description":"受限表达式求值，无 I/O"})");
    // A missing action means the same as "list" and "catalog". The reply is compared as a whole,
    // so an added "ok" would fail here.
    for (const Json& payload : {Json::object(), Json{{"action", "list"}}, Json{{"action", "catalog"}}})
        EXPECT_EQ(community(payload), Json({{"items", catalog}})) << payload.dump();
    EXPECT_EQ(community({{"action", "nope"}}).dump(),
              R"({"ok":false,"error":"未知 plugin_community 动作：nope"})");
}

TEST_F(PluginCommunityTest, InstallWritesTheCatalogItemsDescriptor) {
    const struct {
        const char* name;
        const char* reply;
    } cases[] = {
        {"safe-expression", R"({"ok":true,"name":"safe-expression","source":"内置","installed":true})"},
        {"nope", R"({"ok":false,"error":"内置目录里没有插件：nope"})"},
        // Not trimmed: only the exact name is in the catalog.
        {" trajectory", R"({"ok":false,"error":"内置目录里没有插件： trajectory"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(community({{"action", "install"}, {"name", c.name}}).dump(), c.reply) << c.name;

    // The pattern is anchored at both ends, so keys, their order and the fixed values are all
    // checked, and only the time may vary.
    const QRegularExpression form(
        R"(^\{"name":"safe-expression","version":"0\.0\.11","installed_at":"[0-9T:.\-]+","source":"内置目录"\}$)");
    EXPECT_TRUE(form.match(QString::fromUtf8(fileText("plugins/safe-expression.json"))).hasMatch());
    // The two refused names must not leave a file.
    EXPECT_EQ(QDir(path("plugins")).entryList(QDir::Files), QStringList{"safe-expression.json"});
}

TEST_F(PluginCommunityTest, InstallLocalTakesAnUploadedObject) {
    // The reply and the file name use the trimmed name from the request, but a name inside the
    // uploaded object stays in the descriptor. "installed_at" and "source" are set by the install;
    // keys that were absent go to the end, so {"v":2} starts with "v". Missing content gives the
    // same error as broken JSON, and a name is refused for a slash, for ".." anywhere in it or for
    // being blank.
    const struct {
        Json payload;
        const char* reply;
        const char* file;  // the descriptor written, "" for none
        const char* descriptor;
    } cases[] = {
        {{{"name", " my plugin "}, {"content", R"({"name":"Inner","installed_at":"x","v":[1]})"}},
         R"({"ok":true,"name":"my plugin","source":"本地文件","installed":true})",
         "my_plugin.json",
         R"({"name":"Inner","installed_at":"*","v":[1],"source":"本地文件"})"},
        {{{"name", "plain"}, {"content", R"({"v":2})"}},
         R"({"ok":true,"name":"plain","source":"本地文件","installed":true})",
         "plain.json",
         R"({"v":2,"name":"plain","installed_at":"*","source":"本地文件"})"},
        {{{"name", "arr"}, {"content", "[1]"}}, R"({"ok":false,"error":"插件 JSON 顶层必须是对象"})", "", ""},
        {{{"name", "bad"}, {"content", "{bad"}}, R"({"ok":false,"error":"插件文件不是合法 JSON"})", "", ""},
        {{{"name", "empty"}}, R"({"ok":false,"error":"插件文件不是合法 JSON"})", "", ""},
        {{{"name", "a/b"}, {"content", "{}"}}, R"({"ok":false,"error":"非法插件名称"})", "", ""},
        {{{"name", "x..y"}, {"content", "{}"}}, R"({"ok":false,"error":"非法插件名称"})", "", ""},
        {{{"name", "  "}, {"content", "{}"}}, R"({"ok":false,"error":"非法插件名称"})", "", ""},
    };
    for (const auto& c : cases) {
        Json payload = c.payload;
        payload["action"] = "install_local";
        EXPECT_EQ(community(payload).dump(), c.reply) << payload.dump();
        if (*c.file == '\0')
            continue;
        Json written = Json::parse(fileText(QStringLiteral("plugins/") + c.file).toStdString());
        // The first upload brings its own "installed_at" of "x", which must be overwritten with
        // the real time.
        EXPECT_NE(written["installed_at"], "x");
        written["installed_at"] = "*";
        EXPECT_EQ(written.dump(), c.descriptor);
    }
    // Counted after all the cases, so a file written by one of the refused uploads would show
    // here.
    QStringList files = QDir(path("plugins")).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(files, (QStringList{"my_plugin.json", "plain.json"}));
}

TEST_F(PluginCommunityTest, SkillFilesAreSavedAddedReadAndRemoved) {
    const QString skills = path("skills");
    // The steps share one folder and run in this order. skill_save keeps the trimmed name and
    // insists on a lower-case ".md" or ".json", while skill_add builds a name: other characters
    // become "_" and ".md" is added if there is no ending, so "my skill" is stored as
    // "my_skill.md". "..md" is refused because it contains "..". A single "." passes the name
    // check, yet it is a folder and reads as a missing file.
    const struct {
        Json payload;
        QString reply;
    } steps[] = {
        {{{"action", "skill_save"},
          {"name", " notes.md "},
          {"content", "---\nname: \"Notes\"\ndescription: Keep notes\n---\nbody"}},
         QStringLiteral(R"({"ok":true,"name":"notes.md","path":"%1/notes.md"})").arg(skills)},
        {{{"action", "skill_save"}, {"name", "notes.txt"}, {"content", "x"}},
         R"({"ok":false,"error":"技能文件必须是 .md 或 .json"})"},
        {{{"action", "skill_save"}, {"name", "notes.MD"}, {"content", "x"}},
         R"({"ok":false,"error":"技能文件必须是 .md 或 .json"})"},
        {{{"action", "skill_save"}, {"name", "a/b.md"}, {"content", "x"}},
         R"({"ok":false,"error":"非法技能名称"})"},
        {{{"action", "skill_save"}, {"name", "..md"}, {"content", "x"}},
         R"({"ok":false,"error":"非法技能名称"})"},
        {{{"action", "skill_add"}, {"name", "my skill"}, {"content", "# Title\n\nFirst line\n"}},
         QStringLiteral(R"({"ok":true,"name":"my_skill","path":"%1/my_skill.md","installed":true})")
             .arg(skills)},
        {{{"action", "skill_add"}, {"name", "中文 技能!"}, {"content", "x"}},
         QStringLiteral(R"({"ok":true,"name":"中文_技能_","path":"%1/中文_技能_.md","installed":true})")
             .arg(skills)},
        {{{"action", "skill_add"},
          {"name", "tool.json"},
          {"content", R"({"name":"Tool","description":"Does"})"}},
         QStringLiteral(R"({"ok":true,"name":"tool.json","path":"%1/tool.json","installed":true})")
             .arg(skills)},
        {{{"action", "skill_add"}, {"name", "tool"}, {"content", "# only a heading"}},
         QStringLiteral(R"({"ok":true,"name":"tool","path":"%1/tool.md","installed":true})").arg(skills)},
        {{{"action", "skill_add"}, {"name", "x/y"}}, R"({"ok":false,"error":"非法技能名称"})"},
        {{{"action", "skill_read"}, {"name", "notes.md"}},
         R"({"ok":true,"name":"notes.md","content":"---\nname: \"Notes\"\ndescription: Keep notes\n---\nbody"})"},
        {{{"action", "skill_read"}, {"name", "missing.md"}},
         R"({"ok":false,"error":"技能文件不存在：missing.md"})"},
        {{{"action", "skill_read"}, {"name", "."}}, R"({"ok":false,"error":"技能文件不存在：."})"},
        {{{"action", "skill_read"}, {"name", "../mcp_servers.json"}},
         R"({"ok":false,"error":"非法技能名称"})"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(community(step.payload).dump(), u8(step.reply)) << step.payload.dump();

    // Missing "enabled" disables; only the truth value true enables again.
    EXPECT_EQ(community({{"action", "skill_set_enabled"}, {"name", "tool.md"}}).dump(),
              R"({"ok":true,"name":"tool.md","enabled":false})");
    // The text "true" is not the truth value, so this call disables the skill.
    community({{"action", "skill_set_enabled"}, {"name", "tool.json"}, {"enabled", "true"}});
    // Off and on again must leave no trace of "notes.md" in the state file.
    community({{"action", "skill_set_enabled"}, {"name", "notes.md"}, {"enabled", false}});
    community({{"action", "skill_set_enabled"}, {"name", "notes.md"}, {"enabled", true}});
    EXPECT_EQ(community({{"action", "skill_set_enabled"}, {"name", "a/b"}}).dump(),
              R"({"ok":false,"error":"非法技能名称"})");
    // "tool.md" was disabled first but stands second, because the list is kept sorted.
    EXPECT_EQ(fileText("skill_state.json"), R"({"disabled":["tool.json","tool.md"]})");

    // Put there directly, since skill_save would refuse the ending; the listing has to pass it
    // over.
    writeFile(path("skills/notes.txt"), "not a skill");
    const Json listed = community({{"action", "skills_list"}});
    EXPECT_EQ(listed["ok"], true);
    EXPECT_EQ(listed["dir"], u8(skills));
    Json brief = Json::array();
    for (const Json& entry : listed["skills"]) {
        EXPECT_GT(entry["size"].get<qint64>(), 0);
        // Reduced to four fields so that the expected text needs no sizes.
        brief.push_back({entry["file"], entry["name"], entry["description"], entry["enabled"]});
    }
    // Each entry shows another source for its description: the first line that is neither blank
    // nor a heading, the front matter, the JSON fields, and a fixed text when there is only a
    // heading. The order is by file name, with the Chinese name after the ASCII ones.
    EXPECT_EQ(brief.dump(),
              R"([["my_skill.md","my_skill","First line",true],["notes.md","Notes","Keep notes",true],)"
              R"(["tool.json","Tool","Does",false],["tool.md","tool","本地技能文件",false],)"
              R"(["中文_技能_.md","中文_技能_","x",true]])");

    // The name without its ending removes both files and both disabled entries.
    EXPECT_EQ(community({{"action", "skill_remove"}, {"name", " tool "}}).dump(),
              R"({"ok":true,"name":"tool"})");
    EXPECT_FALSE(QFile::exists(skills + "/tool.md"));
    EXPECT_FALSE(QFile::exists(skills + "/tool.json"));
    EXPECT_EQ(fileText("skill_state.json"), R"({"disabled":[]})");
    // Removing what is no longer there gives ok false with the name and no error text, unlike a
    // refused name.
    EXPECT_EQ(community({{"action", "skill_remove"}, {"name", "tool"}}).dump(),
              R"({"ok":false,"name":"tool"})");
    EXPECT_EQ(community({{"action", "skill_remove"}, {"name", "../x"}}).dump(),
              R"({"ok":false,"error":"非法技能名称"})");
}

TEST_F(PluginCommunityTest, SkillsListTakesOnlyPlainFiles) {
    // A folder with a matching ending must not be taken for a skill, nor may the listing go down
    // into subfolders.
    QDir().mkpath(path("skills/folder.md"));
    writeFile(path("skills/sub/inner.md"), "deeper");
    writeFile(path("skills/a.b.md"), "# heading only");
    const Json listed = community({{"action", "skills_list"}});
    ASSERT_EQ(listed["skills"].size(), 1u) << listed.dump();
    // The name ends at the first dot, so "a.b.md" is listed as "a". The 14 is the length of "#
    // heading only" in bytes, and a file missing from the state file counts as enabled.
    EXPECT_EQ(listed["skills"][0].dump(),
              R"({"name":"a","file":"a.b.md","description":"本地技能文件","size":14,"enabled":true})");
}

TEST_F(PluginCommunityTest, ASkillsFolderLinkedOutsideIsNeitherWrittenNorRead) {
    const QString outside = freshFolder("outside");
    // Makes "skills" a link to a folder outside the data folder. The link cannot be made if
    // "skills" already exists, so this has to come before any skill action.
    ASSERT_TRUE(QFile::link(outside, path("skills")));
    // The file really exists behind the link, so the "not found" answer below comes from where it
    // lies and not from its absence.
    writeFile(outside + "/secret.md", "secret");

    const Json saved = community({{"action", "skill_save"}, {"name", "x.md"}, {"content", "x"}});
    EXPECT_EQ(saved["ok"], false);
    // Writing names the reason for the refusal, while reading answers as if the file were missing.
    EXPECT_TRUE(textAt(saved, "error").contains(QStringLiteral("路径越界被拒绝"))) << saved.dump();
    EXPECT_EQ(community({{"action", "skill_read"}, {"name", "secret.md"}}).dump(),
              R"({"ok":false,"error":"技能文件不存在：secret.md"})");
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{"secret.md"});
}

TEST_F(PluginCommunityTest, McpEditsLeaveExactlyTheSavedServersTools) {
    // The first server offers the fake's own tools, echo and add, and the second just "ping", so a
    // tool name shows which server it came from.
    FakeMcpServer first;
    FakeMcpServer second(R"([{"name":"ping"}])");

    const Json added = community(
        {{"action", "mcp_add"}, {"name", " one "}, {"transport", "http"}, {"url", u8(first.url())}});
    EXPECT_EQ(added["ok"], true);
    EXPECT_EQ(added["name"], "one");
    EXPECT_EQ(added["count"], 1);
    EXPECT_EQ(added["mcp_status"]["registered_tools"], 2);
    // The trimmed server name becomes the middle part of the tool name, so " one " gives
    // "mcp.one.echo".
    EXPECT_EQ(mcpTools(backend->tools()), (QStringList{"mcp.one.echo", "mcp.one.add"}));

    // An update with an unknown name adds the server, and its tools join those already registered.
    community({{"action", "mcp_update"}, {"name", "two"}, {"transport", "sse"}, {"url", u8(second.url())}});
    EXPECT_EQ(mcpTools(backend->tools()), (QStringList{"mcp.one.echo", "mcp.one.add", "mcp.two.ping"}));

    // An update of "one" to a transport without a URL takes its tools away.
    const Json updated =
        community({{"action", "mcp_update"}, {"name", "one"}, {"transport", "ws"}, {"args", "x"}});
    // Two, because the update replaced the entry called "one" and did not append a third.
    EXPECT_EQ(updated["count"], 2);
    EXPECT_EQ(mcpTools(backend->tools()), QStringList{"mcp.two.ping"});
    const Json servers = community({{"action", "mcp_list"}})["servers"];
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0]["name"], "one");  // replaced in place
    EXPECT_EQ(servers[0]["transport"], "ws");
    // The text "x" is not a list, so the arguments are saved as an empty one.
    EXPECT_EQ(servers[0]["args"], Json::array());
    EXPECT_EQ(servers[0]["url"], "");

    const Json removed = community({{"action", "mcp_remove"}, {"name", "two"}});
    // Only the first 33 characters are compared, up to the key "mcp_status", whose content is
    // checked separately.
    EXPECT_EQ(removed.dump().substr(0, 33), R"({"ok":true,"count":1,"mcp_status")");
    // "one" is still saved, but it has no URL and so contributes no tools.
    EXPECT_EQ(removed["mcp_status"]["registered_tools"], 0);
    EXPECT_TRUE(mcpTools(backend->tools()).isEmpty());
    // The tools are callable agent tools while their server is saved.
    community({{"action", "mcp_add"}, {"name", "two"}, {"transport", "http"}, {"url", u8(second.url())}});
    // Goes through the registry as an agent's call would, which shows that the tool can be run and
    // is not merely listed.
    const ToolResult echo = run(backend->tools().run(QStringLiteral("mcp.two.ping"), {{"message", "你好"}}));
    EXPECT_EQ(echo.content, QStringLiteral("Echo: 你好"));
}

TEST_F(PluginCommunityTest, McpListEntriesAndRefusals) {
    // Stands for a file edited by hand: unknown keys, an element that is no object and an entry
    // without a name. The listing skips the 5 and returns the others unchanged, without filling in
    // missing fields.
    run(store->writeJson(
        QStringLiteral("mcp_servers.json"),
        {{"servers", Json::array({{{"name", "hand"}, {"x", 1}}, 5, {{"transport", "stdio"}}})}}));
    EXPECT_EQ(community({{"action", "mcp_list"}}).dump(),
              R"({"ok":true,"servers":[{"name":"hand","x":1},{"transport":"stdio"}]})");
    EXPECT_EQ(community({{"action", "mcp_add"}, {"name", "  "}}).dump(),
              R"({"ok":false,"error":"MCP 服务名不能为空"})");

    // Arguments of other types are saved as text, so 1 and true become "1" and "true". No
    // transport is given, and "stdio" is the default.
    const Json added =
        community({{"action", "mcp_add"}, {"name", "new"}, {"command", "srv"}, {"args", {1, "b", true}}});
    // Two old entries and the new one make three, since the 5 is not carried along.
    EXPECT_EQ(added["count"], 3);
    const Json skipped = added["mcp_status"]["skipped"];
    ASSERT_FALSE(skipped.empty());
    const Json saved = Json::parse(fileText("mcp_servers.json").toStdString())["servers"];
    ASSERT_EQ(saved.size(), 3u);  // the element that is no object is dropped
    Json entry = saved[2];
    // Only the start of the time is matched, so fractions of a second or a zone may follow.
    EXPECT_TRUE(
        QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)").match(qs(entry["updated_at"])).hasMatch());
    entry.erase("updated_at");
    EXPECT_EQ(entry.dump(),
              R"({"name":"new","transport":"stdio","command":"srv","args":["1","b","true"],"url":""})");

    // An empty name removes the entries without a name.
    EXPECT_EQ(community({{"action", "mcp_remove"}})["count"], 2);
    const Json sync = community({{"action", "mcp_sync"}});
    // The first 24 characters end just inside the "connected" list; what it and the other lists
    // hold is left open.
    EXPECT_EQ(sync.dump().substr(0, 24), R"({"ok":true,"connected":[)");
    EXPECT_TRUE(sync.contains("failed") && sync.contains("skipped") && sync.contains("registered_tools"));
}

}  // namespace
