/*
 * Runs the discover and install_repo actions against a loopback server that plays GitHub, then
 * checks the replies, the requests sent and the files left in the data folder. A test first sets
 * the answers of FakeGithub, then sends a payload through dispatch. Discover merges the registry
 * with a search; install_repo reads a tree listing, or tries four fixed paths without one, and
 * writes skills, their disabled state and a descriptor. Recorded requests pile up within a test,
 * so loops count from the end or from a remembered size.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QUrlQuery>

#include "harness/community/github_address.h"
#include "harness/community/plugin_community.h"
#include "support/backend_fixture.h"
#include "support/fake_mcp_server.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

Json blob(const QString& path) {
    return {{"path", u8(path)}, {"type", "blob"}};
}

// GitHub's REST interface, raw file service and the registry file on one loopback server.
class FakeGithub {
public:
    GithubAddress address() const {
        GithubAddress address;
        address.api = QUrl(server.url(QStringLiteral("/api")));
        address.raw = QUrl(server.url(QStringLiteral("/raw/")));
        address.web = QUrl(QStringLiteral("https://web.example/"));
        address.registry = QUrl(server.url(QStringLiteral("/registry/plugins.json")));
        address.pluginTopic = QStringLiteral("plug-topic");
        address.skillTopic = QStringLiteral("skill-topic");
        // The silent cases wait out these; nothing else comes near them.
        address.searchLimit = address.fileLimit = 1500ms;
        return address;
    }

    // Wraps the nodes as {"tree": [...]}, the shape in which the listing is read. Until this is
    // called the listing is a 404.
    void setTree(const Json& nodes) {
        tree = jsonAnswer(QByteArray::fromStdString(Json{{"tree", nodes}}.dump()));
    }

    // The raw file paths asked for, after "/raw/<repo>/<branch>/".
    QStringList rawPaths(const QString& prefix) const {
        QStringList paths;
        for (const HttpRequest& request : server.requests()) {
            const QString path = QString::fromUtf8(request.path);
            // "/raw/" has five characters, so with the prefix "o/r/dev/" the path
            // "/raw/o/r/dev/p00/SKILL.md" becomes "p00/SKILL.md". Percent-encoding stays as it was
            // sent.
            if (path.startsWith(QStringLiteral("/raw/") + prefix))
                paths << path.mid(5 + prefix.size());
        }
        return paths;
    }

    // The answers are looked up when a request arrives, so a test may replace them between two
    // calls. The defaults are an empty search and 404 for the rest.
    HttpAnswer search = jsonAnswer(R"({"items":[]})");
    HttpAnswer registry{404};
    HttpAnswer tree{404};
    QMap<QByteArray, HttpAnswer> files;  // by the path after "/raw"
    // Answers the raw paths that have no entry in files.
    HttpAnswer otherFile{404};
    // Declared after the answers so that it is destroyed before them. The handler holds this, so
    // the object must stay where it was built.
    LoopbackHttpServer server{[this](const HttpRequest& request) { return answer(request); }};

private:
    HttpAnswer answer(const HttpRequest& request) const {
        if (request.path.startsWith("/api/search/repositories?"))
            return search;
        if (request.path == "/registry/plugins.json")
            return registry;
        if (request.path.startsWith("/api/repos/"))
            return tree;
        // Cutting four characters removes "/raw" but keeps the slash, so keys in files look like
        // "/o/r/main/SKILL.md".
        if (request.path.startsWith("/raw/"))
            return files.value(request.path.mid(4), otherFile);
        // A path outside the known ones gets 500, which a test can tell from the 404 of a file
        // that is merely absent.
        return {500};
    }
};

class GithubTest : public BackendFixture {
protected:
    // The address is replaced after the base set-up and before the test body, so no request of a
    // test goes to the real service.
    void SetUp() override {
        BackendFixture::SetUp();
        backend->pluginCommunity().setGithubAddress(github.address());
    }

    Json community(const Json& payload) { return dispatch("plugin_community", payload); }

    // Sorted, so that tests may compare by position; a skills folder that does not exist gives an
    // empty list.
    QStringList skillFiles() const {
        QStringList files = QDir(store->root() + "/skills").entryList(QDir::Files);
        files.sort();
        return files;
    }

    Json descriptor(const QString& file) const {
        return parseJsonOrDiscarded(fileBytes(store->root() + "/plugins/" + file));
    }

    FakeGithub github;
};

TEST_F(GithubTest, DiscoverPutsTheRegistryBeforeTheSearch) {
    // Odd fields are bent into shape instead of dropping the item: 12.7 stars become 12, the text
    // "9" becomes 0 and a null description becomes empty. "pushed_at" wins over "updated_at",
    // which serves when the former is absent. The bare 7 is no object and is skipped.
    github.search = jsonAnswer(
        R"({"items":[{"full_name":"o/a","description":"A","stargazers_count":12.7,"pushed_at":"p","updated_at":"u",)"
        R"("html_url":"https://web.example/o/a","default_branch":"dev"},{"full_name":"o/b","description":null,)"
        R"("stargazers_count":"9","updated_at":"u2"},7]})");
    // A registry entry needs little more than "repo": the name falls back to it, the branch to
    // "main", the kind to "plugin" and the link to the web origin. The requested kind "mcp"
    // neither filters these entries nor relabels them, and the unknown key "extra" is not passed
    // on.
    github.registry = jsonAnswer(
        R"([{"repo":"r/only"},5,{"name":"N","repo":"r/x","url":"U","stars":3,"kind":"skill","branch":"b",)"
        R"("updated":"d","description":"D","extra":1}])");

    const Json reply = community({{"action", "discover"}, {"kind", "mcp"}, {"query", " github "}});

    // Comparing the dumped text fixes the order of the keys as well as the values, and registry
    // items have to come before search items.
    EXPECT_EQ(
        reply.dump(),
        R"({"ok":true,"items":[)"
        R"({"name":"r/only","description":"","stars":0,"updated":"","url":"https://web.example/r/only",)"
        R"("repo":"r/only","branch":"main","source":"官方注册表","kind":"plugin"},)"
        R"({"name":"N","description":"D","stars":3,"updated":"d","url":"U","repo":"r/x","branch":"b",)"
        R"("source":"官方注册表","kind":"skill"},)"
        R"({"name":"o/a","description":"A","stars":12,"updated":"p","url":"https://web.example/o/a","repo":"o/a",)"
        R"("branch":"dev","source":"GitHub","kind":"mcp"},)"
        R"({"name":"o/b","description":"","stars":0,"updated":"u2","url":"","repo":"o/b","branch":"main",)"
        R"("source":"GitHub","kind":"mcp"}],)"
        R"("query":"github","source":"GitHub Search API + 官方注册表"})");

    // Discover sends the search first and the registry request last, which the checks by position
    // below depend on.
    const HttpRequest search = github.server.requests().first();
    // The recorded path has no scheme or host, so a dummy origin is put in front to let QUrl split
    // off the query.
    const QUrlQuery query(QUrl(QStringLiteral("http://x") + QString::fromUtf8(search.path)));
    QStringList keys;
    for (const auto& [key, value] : query.queryItems())
        keys << key;
    EXPECT_EQ(keys, (QStringList{"q", "sort", "order", "per_page"}));
    EXPECT_EQ(query.queryItemValue("q", QUrl::FullyDecoded), QStringLiteral("github topic:mcp-server"));
    EXPECT_EQ(query.queryItemValue("per_page"), QStringLiteral("20"));
    EXPECT_EQ(search.header("accept"), "application/vnd.github+json");
    EXPECT_EQ(search.header("x-github-api-version"), "2022-11-28");
    EXPECT_EQ(search.header("user-agent"), "pavlune-agent");
    // The API version header belongs to the search; the registry file is fetched without it.
    EXPECT_TRUE(github.server.requests().last().header("x-github-api-version").isEmpty());
}

TEST_F(GithubTest, TheQueryIsSearchedAsWrittenUnderTheKindsTopic) {
    // The search finds nothing here, so one registry item is needed for the calls to answer with
    // ok true.
    github.registry = jsonAnswer(R"([{"repo":"r/only"}])");
    // An unknown kind such as "robot" is searched under the plugin topic, as is a missing one.
    // Without a query the topic stands alone, with no leading space.
    const struct {
        Json payload;
        const char* q;
    } cases[] = {
        {{{"query", "c++ & x=1 #2"}, {"kind", "robot"}}, "c++ & x=1 #2 topic:plug-topic"},
        {{{"kind", "skill"}}, "topic:skill-topic"},
        {Json::object(), "topic:plug-topic"},
    };
    for (const auto& c : cases) {
        Json payload = c.payload;
        payload["action"] = "discover";
        EXPECT_EQ(community(payload)["ok"], true);
        // Each discover call adds two requests, the search and then the registry, so the last but
        // one is the search of this round.
        const HttpRequest search = github.server.requests()[github.server.requests().size() - 2];
        const QUrlQuery query(QUrl(QStringLiteral("http://x") + QString::fromUtf8(search.path)));
        // A raw "&" or "#" in the query would end the parameter early and "+" could be read as a
        // space, so the decoded value must equal the text typed, character for character.
        EXPECT_EQ(query.queryItemValue("q", QUrl::FullyDecoded), QString::fromUtf8(c.q))
            << search.path.toStdString();
    }
}

TEST_F(GithubTest, SearchFailuresBecomePartialErrorsOrRefusals) {
    const QString limited = QStringLiteral("GitHub Search API 限流（匿名 60 次/小时），稍后再试");
    const HttpAnswer registryList = jsonAnswer(R"([{"repo":"r/only"}])");
    // The registry may also be an object with a "plugins" array. The "x" in it is no object and is
    // skipped, which leaves one item as in the plain list.
    const HttpAnswer registryObject = jsonAnswer(R"({"plugins":[{"repo":"r/only"},"x"]})");
    // One rule runs through the cases: when the registry yields items, a failed search is only
    // reported beside them, and when it yields none, the search error becomes the refusal. A 200
    // without "items" counts as an empty search and not as an error.
    const struct {
        const char* what;
        HttpAnswer search;
        HttpAnswer registry;
        bool ok;
        QString text;  // the partial error, or the refusal
    } cases[] = {
        {"403 with registry items", HttpAnswer(403, {}, "{}"), registryList, true, limited},
        {"403, registry object form", HttpAnswer(403, {}, "{}"), registryObject, true, limited},
        {"403 without registry", HttpAnswer(403, {}, "{}"), HttpAnswer(404), false, limited},
        {"403, registry of another shape", HttpAnswer(403, {}, "{}"), jsonAnswer(R"({"plugins":"x"})"), false,
         limited},
        {"200 and nothing", jsonAnswer(R"({"items":[]})"), HttpAnswer(404), false,
         QStringLiteral("远端目录暂无结果（GitHub 搜索 + 官方注册表均为空）")},
        {"200 of another shape, registry items",
         jsonAnswer(R"({"total_count":0})"),
         registryObject,
         true,
         {}},
        {"500", HttpAnswer(500, {}, "x"), jsonAnswer("not json"), false,
         QStringLiteral("GitHub Search API 返回 HTTP 500")},
        {"not JSON", jsonAnswer("<html>"), registryList, true,
         QStringLiteral("GitHub 搜索请求失败：响应不是合法的 JSON")},
        {"no answer", HttpAnswer::silence(), registryList, true,
         QStringLiteral("GitHub 搜索请求失败：请求超时（1500 ms）")},
    };
    for (const auto& c : cases) {
        github.search = c.search;
        github.registry = c.registry;
        const Json reply = community({{"action", "discover"}, {"query", "x"}});
        EXPECT_EQ(reply["ok"], c.ok) << c.what << reply.dump();
        if (!c.ok) {
            // The whole reply is compared, so a refusal may not carry an item list or any other
            // key.
            EXPECT_EQ(reply, Json({{"ok", false}, {"error", u8(c.text)}})) << c.what;
            continue;
        }
        // The search gives no items in any of these cases, so the single one has to be the
        // registry's.
        EXPECT_EQ(reply["items"].size(), 1u) << c.what;
        EXPECT_EQ(reply["items"][0]["source"], "官方注册表") << c.what;
        EXPECT_EQ(textAt(reply, "partial_error"), c.text) << c.what;
        // When no error is expected the key itself must be absent, and the text comparison above
        // would also pass on an empty string.
        EXPECT_EQ(reply.contains("partial_error"), !c.text.isEmpty()) << c.what;
    }
}

TEST_F(GithubTest, ARepositoryWithThirtyMatchingFilesInstallsTheFirst24AsDisabledSkills) {
    // A folder node, a source file and a README stand among the skills. None of them may be
    // fetched or count towards the limit of 24.
    Json nodes =
        Json::array({{{"path", "docs"}, {"type", "tree"}}, blob("src/main.c"), blob("docs/README.md")});
    QStringList expected;
    for (int i = 0; i < 30; ++i) {
        // Two digits with a leading zero make the order by name equal the order by number, so
        // index 3 below is "p03".
        const QString path = QStringLiteral("p%1/SKILL.md").arg(i, 2, 10, QChar('0'));
        nodes.push_back(blob(path));
        // The description is taken from the line after the heading, so the number in it shows
        // which file a listed skill came from.
        github.files.insert(("/o/r/dev/" + path).toUtf8(),
                            HttpAnswer(200, {}, ("# p\nskill " + QString::number(i)).toUtf8()));
        if (i < 24)
            expected << path;
    }
    github.setTree(nodes);
    // An entry that is already in the state file must survive the install, which adds to the list
    // and does not replace it.
    run(store->writeJson(QStringLiteral("skill_state.json"), {{"disabled", Json::array({"zz.md"})}}));

    const Json reply = community(
        {{"action", "install_repo"}, {"repo", " o/r "}, {"branch", "dev"}, {"name", " Nice Name "}});

    // Both the repository and the name arrive with blanks around them and are used trimmed. The
    // reply keeps the inner space of "Nice Name", while the file name has an underscore for it.
    EXPECT_EQ(
        reply.dump(),
        u8(QStringLiteral(R"({"ok":true,"name":"Nice Name","repo":"o/r","file":"24 个技能文件","path":"%1",)"
                          R"("skills":24,"installed":true})")
               .arg(store->root() + "/plugins/Nice_Name.json")));
    // Sorted because the set of fetched files matters here and not the order of the requests.
    // Files 24 to 29 must not be asked for at all.
    QStringList fetched = github.rawPaths(QStringLiteral("o/r/dev/"));
    fetched.sort();
    EXPECT_EQ(fetched, expected);
    // The listing has to come before the files, because it says which ones to fetch.
    const HttpRequest listing = github.server.requests().first();
    EXPECT_EQ(listing.path, "/api/repos/o/r/git/trees/dev?recursive=1");
    EXPECT_EQ(listing.header("accept"), "application/vnd.github+json");
    EXPECT_EQ(listing.header("user-agent"), "pavlune-agent");
    EXPECT_TRUE(listing.header("x-github-api-version").isEmpty());

    const QStringList files = skillFiles();
    ASSERT_EQ(files.size(), 24);
    // The file name joins the plugin name and the path in the repository, with "_" for slashes and
    // blanks, and adds ".md" even after an existing ending. Keeping the path in it stops thirty
    // files called SKILL.md from overwriting each other.
    EXPECT_EQ(files.first(), QStringLiteral("Nice_Name_p00_SKILL.md.md"));
    Json written = descriptor("Nice_Name.json");
    // The time differs on each run, so a fixed mark takes its place; assigning to an existing key
    // leaves the key order unchanged.
    written["installed_at"] = "*";
    EXPECT_EQ(
        written.dump(),
        R"({"name":"Nice Name","version":"","source":"GitHub:o/r/dev","repo":"o/r","skills":24,"installed_at":"*"})");

    // Listed, but switched off until the user switches them on.
    const Json listed = community({{"action", "skills_list"}});
    ASSERT_EQ(listed["skills"].size(), 24u);
    for (const Json& skill : listed["skills"])
        EXPECT_EQ(skill["enabled"], false) << skill.dump();
    EXPECT_EQ(listed["skills"][3]["description"], "skill 3");
    // Switching one skill on must take out just its own entry: 24 installed plus "zz.md" make 25,
    // less one is 24, and the neighbour at index 4 stays off.
    community({{"action", "skill_set_enabled"}, {"name", "Nice_Name_p03_SKILL.md.md"}, {"enabled", true}});
    const Json after = community({{"action", "skills_list"}});
    EXPECT_EQ(after["skills"][3]["enabled"], true);
    EXPECT_EQ(after["skills"][4]["enabled"], false);
    const Json state = run(store->readJson(QStringLiteral("skill_state.json")));
    EXPECT_EQ(state["disabled"].size(), 24u);  // 23 installed and the earlier "zz.md"
    // This entry was there first and still comes last, because the list is sorted by name.
    EXPECT_EQ(state["disabled"].back(), "zz.md");
}

TEST_F(GithubTest, APluginJsonAloneGoesIntoTheDescriptor) {
    github.setTree(Json::array({blob("plugin.json"), blob("README.md")}));
    // The numeric version is written back as the text "2" and unknown keys such as "x" are kept.
    // The inner name gives way to the repository, since the request names none.
    github.files.insert("/o/r/main/plugin.json", jsonAnswer(R"({"version":2,"name":"inner","x":[1]})"));

    // A branch with a slash is not used and "main" takes its place. The file is served under
    // "main" alone, so the install succeeds only through that fallback.
    const Json reply = community({{"action", "install_repo"}, {"repo", "o/r"}, {"branch", "feat/x"}});

    EXPECT_EQ(reply["file"], "plugin.json");
    EXPECT_EQ(reply["skills"], 0);
    EXPECT_EQ(reply["name"], "o/r");
    Json written = descriptor("o_r.json");
    written["installed_at"] = "*";
    EXPECT_EQ(
        written.dump(),
        R"({"version":"2","name":"o/r","x":[1],"source":"GitHub:o/r/main","repo":"o/r","skills":0,"installed_at":"*"})");
    // Without skills there is nothing to disable, so the state file must not even be created.
    EXPECT_TRUE(skillFiles().isEmpty());
    EXPECT_FALSE(QFile::exists(store->root() + "/skill_state.json"));
}

TEST_F(GithubTest, MissingFilesAndUnreachableFilesAreToldApart) {
    const QString notFound =
        QStringLiteral("仓库 o/r 未找到 SKILL.md / plugin.json / README.md（4 个 404），未安装");
    const QString unreachable = QStringLiteral("无法连接 127.0.0.1（4 个文件超时或网络错误），未安装");
    // Without a usable listing the four fixed paths are tried, hence the 4 in most messages. A
    // single 404 shows that the host answers, so the error is then "not found" and counts just the
    // 404s: one 404 and three 500s give 1. Other statuses and timeouts count as unreachable.
    const struct {
        const char* what;
        HttpAnswer tree;
        HttpAnswer files;
        QMap<QByteArray, HttpAnswer> some;
        QString error;
    } cases[] = {
        {"every file 404", HttpAnswer(404), HttpAnswer(404), {}, notFound},
        {"a listing that is no JSON", jsonAnswer("[oops"), HttpAnswer(404), {}, notFound},
        {"every file silent", HttpAnswer(404), HttpAnswer::silence(), {}, unreachable},
        {"every file refused",
         HttpAnswer(500),
         HttpAnswer(503),
         {},
         QStringLiteral("无法连接 127.0.0.1（4 个文件超时或网络错误），未安装")},
        {"one 404 among failures",
         HttpAnswer(404),
         HttpAnswer(500),
         {{"/o/r/main/SKILL.md", HttpAnswer(404)}},
         QStringLiteral("仓库 o/r 未找到 SKILL.md / plugin.json / README.md（1 个 404），未安装")},
    };
    for (const auto& c : cases) {
        github.tree = c.tree;
        github.otherFile = c.files;
        github.files = c.some;
        const qsizetype before = github.server.requests().size();
        const Json reply = community({{"action", "install_repo"}, {"repo", "o/r"}});
        EXPECT_EQ(reply, Json({{"ok", false}, {"error", u8(c.error)}})) << c.what;
        // Skips the requests of earlier rounds and the listing of this one, which leaves the file
        // requests.
        const QList<HttpRequest> requests = github.server.requests().mid(before + 1);
        QStringList paths;
        for (const HttpRequest& request : requests)
            paths << QString::fromUtf8(request.path);
        paths.sort();
        EXPECT_EQ(paths, (QStringList{"/raw/o/r/main/README.md", "/raw/o/r/main/SKILL.md",
                                      "/raw/o/r/main/plugin.json", "/raw/o/r/main/skill.md"}))
            << c.what;
    }
    // A failed install leaves neither a descriptor nor a skills folder behind.
    EXPECT_TRUE(QDir(store->root() + "/plugins").isEmpty());
    EXPECT_FALSE(QFile::exists(store->root() + "/skills"));
}

TEST_F(GithubTest, TreePathsNeverLeadOutOfTheRepositoryOrTheSkillsFolder) {
    // A path with a "." or ".." segment is passed over, which rules out three of the five.
    // "/abs/SKILL.md" stays, since it is merely appended to the branch address, and so does
    // "..\x", which is one segment different from "..".
    github.setTree(Json::array({blob("../evil/SKILL.md"), blob("/abs/SKILL.md"), blob("a/./SKILL.md"),
                                blob("ok/..\\x/skill.md"), blob("x/../../plugin.json")}));
    // Every raw path answers with a document, so a path that should have been passed over would
    // show up among the fetched and written files.
    github.otherFile = HttpAnswer(200, {}, "doc");

    const Json reply = community({{"action", "install_repo"}, {"repo", "o/r"}});

    EXPECT_EQ(reply["skills"], 2) << reply.dump();
    QStringList fetched = github.rawPaths(QStringLiteral("o/r/main/"));
    fetched.sort();
    // The leading slash remains because the request had two in a row, and the backslash travels as
    // %5C.
    EXPECT_EQ(fetched, (QStringList{"/abs/SKILL.md", "ok/..%5Cx/skill.md"}));
    // Slash and backslash both turn into "_". That gives two underscores before "abs": one joins
    // the name to the path, the other replaces the leading slash.
    EXPECT_EQ(skillFiles(), (QStringList{"o_r__abs_SKILL.md.md", "o_r_ok_.._x_skill.md.md"}));
    // Nothing was written outside the data folder, and in it only the two documents, their state
    // and the descriptor.
    const QDir root(store->root());
    // The walk starts one level above the data folder, so a file written beside it is found too
    // and shows up with a relative path that begins with "..".
    QDirIterator it(QFileInfo(store->root()).absolutePath(), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        EXPECT_FALSE(relative.startsWith(QStringLiteral("..")) || relative.contains(QStringLiteral("evil")))
            << relative.toStdString();
    }
    EXPECT_EQ(QDir(store->root() + "/plugins").entryList(QDir::Files), QStringList{"o_r.json"});
    EXPECT_TRUE(QFile::exists(store->root() + "/skill_state.json"));
}

TEST_F(GithubTest, AnOversizedFileCountsAsThatFilesFailure) {
    // This copy has a listing cap of 200 bytes and is put to use only in the last part; the cases
    // before it run with the default cap.
    GithubAddress address = github.address();
    address.maxListingBytes = 200;
    // One byte more than 1 MiB, which has to be over the limit for a single file.
    const QByteArray big(1024 * 1024 + 1, 'x');
    const struct {
        const char* what;
        Json tree;
        bool listingTooLarge;
        QString error;
        int skills;
    } cases[] = {
        {"one big, one fine", Json::array({blob("big/SKILL.md"), blob("ok/SKILL.md")}), false, {}, 1},
        {"only the big one", Json::array({blob("big/SKILL.md")}), false,
         QStringLiteral("无法连接 127.0.0.1（1 个文件超时或网络错误），未安装"), 0},
    };
    github.files.insert("/o/r/main/big/SKILL.md", HttpAnswer(200, {}, big));
    github.files.insert("/o/r/main/ok/SKILL.md", HttpAnswer(200, {}, "fine"));
    for (const auto& c : cases) {
        github.setTree(c.tree);
        const Json reply = community({{"action", "install_repo"}, {"repo", "o/r"}});
        if (!c.error.isEmpty()) {
            EXPECT_EQ(reply, Json({{"ok", false}, {"error", u8(c.error)}})) << c.what;
            continue;
        }
        EXPECT_EQ(reply["skills"], c.skills) << c.what << reply.dump();
    }
    // Only the small file was kept, and no shortened copy of the big one.
    EXPECT_EQ(skillFiles(), QStringList{"o_r_ok_SKILL.md.md"});

    // A listing beyond its cap is no listing: the four fixed paths are tried.
    Json nodes = Json::array();
    // Each entry takes at least 36 bytes, so twenty of them come to more than 700 and pass the cap
    // of 200.
    for (int i = 0; i < 20; ++i)
        nodes.push_back(blob(QStringLiteral("p%1/SKILL.md").arg(i)));
    github.setTree(nodes);
    backend->pluginCommunity().setGithubAddress(address);
    const qsizetype before = github.server.requests().size();
    const Json reply = community({{"action", "install_repo"}, {"repo", "o/r"}});
    EXPECT_EQ(reply["error"],
              u8(QStringLiteral("仓库 o/r 未找到 SKILL.md / plugin.json / README.md（4 个 404），未安装")));
    // One request for the listing and four for the fixed paths; none of the twenty listed paths is
    // asked for.
    EXPECT_EQ(github.server.requests().size(), before + 5);
}

TEST_F(GithubTest, RepositoryBranchAndNameRefusals) {
    // A repository is exactly two parts of plain ASCII characters without blanks, and neither part
    // may be "..". A missing name falls back to the repository, but a name that is given and blank
    // is refused.
    const struct {
        Json payload;
        const char* error;
    } cases[] = {
        {{{"repo", "a/b/c"}}, "非法仓库名：a/b/c"}, {{{"repo", "abc"}}, "非法仓库名：abc"},
        {{{"repo", "../x"}}, "非法仓库名：../x"},   {{{"repo", "x/.."}}, "非法仓库名：x/.."},
        {{{"repo", "a b/c"}}, "非法仓库名：a b/c"}, {{{"repo", "é/c"}}, "非法仓库名：é/c"},
        {Json::object(), "非法仓库名："},           {{{"repo", "o/r"}, {"name", "  "}}, "插件名称为空"},
    };
    for (const auto& c : cases) {
        Json payload = c.payload;
        payload["action"] = "install_repo";
        EXPECT_EQ(community(payload), Json({{"ok", false}, {"error", c.error}})) << payload.dump();
    }
    // The refusals come before any traffic, so the server has seen nothing so far.
    EXPECT_TRUE(github.server.requests().isEmpty());

    // An unusable branch is not refused like a bad repository name but replaced by "main". The
    // listing is a 404 here, so the last request is one of the fixed file paths and shows the
    // branch used.
    for (const char* branch : {"feat/x", "..", ""}) {
        community({{"action", "install_repo"}, {"repo", "o/r"}, {"branch", branch}});
        EXPECT_TRUE(github.server.requests().last().path.startsWith("/raw/o/r/main/")) << branch;
    }
}

TEST(GithubAddressTest, OriginsAndTopicsAreSettings) {
    // A default-constructed address holds the real service, which is why the other tests have to
    // replace it.
    const GithubAddress defaults;
    EXPECT_EQ(defaults.api.host(), QStringLiteral("api.github.com"));
    EXPECT_EQ(defaults.raw.host(), QStringLiteral("raw.githubusercontent.com"));
    EXPECT_EQ(defaults.web.host(), QStringLiteral("github.com"));
    EXPECT_TRUE(defaults.registry.path().endsWith(QStringLiteral("/plugins.json")));
    {
        QSettings settings;
        settings.setValue("pva.github.apiOrigin", "http://127.0.0.1:1/api");
        settings.setValue("pva.github.rawOrigin", "http://127.0.0.1:1/raw");
        settings.setValue("pva.github.webOrigin", "http://web.example");
        settings.setValue("pva.github.registryUrl", "http://127.0.0.1:1/plugins.json");
        settings.setValue("pva.github.pluginTopic", "p-topic");
        settings.setValue("pva.github.skillTopic", "s-topic");
    }
    const GithubAddress set = GithubAddress::fromSettings();
    {
        // QSettings outlives the test, so the keys are removed before the checks; otherwise later
        // tests would start from these addresses. Only keys with this prefix go, and other
        // settings are left alone.
        QSettings settings;
        for (const QString& key : settings.allKeys()) {
            if (key.startsWith(QStringLiteral("pva.github.")))
                settings.remove(key);
        }
    }
    EXPECT_EQ(set.api, QUrl("http://127.0.0.1:1/api"));
    EXPECT_EQ(set.raw, QUrl("http://127.0.0.1:1/raw"));
    EXPECT_EQ(set.web, QUrl("http://web.example"));
    EXPECT_EQ(set.registry, QUrl("http://127.0.0.1:1/plugins.json"));
    EXPECT_EQ(set.pluginTopic, QStringLiteral("p-topic"));
    EXPECT_EQ(set.skillTopic, QStringLiteral("s-topic"));
    // With the keys gone the defaults must return, which also shows that the clean-up worked.
    EXPECT_EQ(GithubAddress::fromSettings().api, defaults.api);
}

}  // namespace
