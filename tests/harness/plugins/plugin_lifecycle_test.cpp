/*
 * Checks the install, list and uninstall actions of plugin_lifecycle by their replies and by the
 * files left in the store's plugins folder. Apart from one direct test of the name rules, requests
 * go through dispatch(), while the fixture's helpers plant and read descriptors behind the tool's
 * back. Install and uninstall treat names differently: install refuses path-like names, whereas
 * uninstall turns them into a safe file name and looks for that.
 */
#include "harness/plugins/plugin_lifecycle.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "harness/plugins/installed_plugin.h"
#include "support/backend_fixture.h"

using namespace pavlune;

namespace {

class PluginLifecycleTest : public test::BackendFixture {
protected:
    QString pluginPath(const QString& file) const { return store->root() + "/plugins/" + file; }

    // A file that can't be opened reads the same as an empty one, so tests that care about
    // existence ask QFile::exists instead.
    QByteArray fileText(const QString& file) const {
        QFile f(pluginPath(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // QFile makes no folders, so the parent must exist beforehand. A failed assertion here leaves
    // this helper but not the calling test.
    void writeFile(const QString& file, const QByteArray& bytes) const {
        QFile f(pluginPath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

// The replacement works on UTF-16 units, not on visible characters: the emoji is a surrogate pair
// and becomes two underscores, and the eight units of the "ä" row become eight. ASCII letters,
// digits, dot, hyphen and underscore stay, so leading dots survive while slashes don't.
TEST(InstalledPluginTest, SafeNameReplacesEveryOtherUnit) {
    const struct {
        QString name;
        QString safe;
    } cases[] = {
        {"my plugin", "my_plugin"},
        {"Ab-9._z", "Ab-9._z"},
        {"插件", "__"},
        {"a/b", "a_b"},
        {"..\\x", ".._x"},
        {QString::fromUtf8("😀"), "__"},
        {"ä:*?\"<>|", "________"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstalledPlugin::safeName(c.name), c.safe) << c.name.toStdString();
    EXPECT_EQ(InstalledPlugin::fileName("my plugin"), "plugins/my_plugin.json");
}

TEST_F(PluginLifecycleTest, InstallWritesTheDescriptorUnderTheSafeName) {
    // Trimming affects the name itself, but the underscore goes into the file name alone: the
    // reply and the descriptor still say "my plugin".
    const Json reply = dispatch("plugin_lifecycle", {{"action", "install"}, {"name", "  my plugin \n"}});
    EXPECT_EQ(reply.dump(), R"({"ok":true,"name":"my plugin"})");

    const QByteArray text = fileText("my_plugin.json");
    // Compact JSON, keys in the descriptor's order, the name as given (trimmed).
    const QRegularExpression form(
        R"(^\{"name":"my plugin","version":"0\.0\.11","installed_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}","source":"local"\}$)");
    EXPECT_TRUE(form.match(QString::fromUtf8(text)).hasMatch()) << text.toStdString();
    EXPECT_FALSE(QFile::exists(pluginPath("my_plugin.json.tmp")));
}

TEST_F(PluginLifecycleTest, InstallReplacesAnEarlierDescriptor) {
    // Install writes a whole new descriptor instead of merging, so the unknown "extra" key has to
    // vanish along with version 9.9.
    writeFile("p.json", R"({"name":"p","version":"9.9","extra":true})");
    dispatch("plugin_lifecycle", {{"action", "install"}, {"name", "p"}});
    const Json written = Json::parse(fileText("p.json").toStdString());
    EXPECT_EQ(written["version"], "0.0.11");
    EXPECT_FALSE(written.contains("extra"));
}

TEST_F(PluginLifecycleTest, InstallRefusesBadNamesAndWritesNothing) {
    for (const Json& name : {Json("a/b"), Json(".."), Json("x..y"), Json("   "), Json(nullptr)}) {
        Json payload = {{"action", "install"}};
        // The null entry stands for a request without any name, which must be refused just like
        // the blank one.
        if (!name.is_null())
            payload["name"] = name;
        EXPECT_EQ(dispatch("plugin_lifecycle", payload).dump(), R"({"ok":false,"error":"非法插件名称"})")
            << name.dump();
    }
    EXPECT_TRUE(QDir(store->root() + "/plugins").isEmpty());
    EXPECT_FALSE(QFile::exists(store->root() + "/b.json"));
}

TEST_F(PluginLifecycleTest, InstallOfANonTextNameUsesItsTextForm) {
    EXPECT_EQ(dispatch("plugin_lifecycle", {{"action", "install"}, {"name", 42}}).dump(),
              R"({"ok":true,"name":"42"})");
    EXPECT_TRUE(QFile::exists(pluginPath("42.json")));
}

TEST_F(PluginLifecycleTest, ListReadsVersionsOfTopLevelJsonFiles) {
    // The files are planted out of order to show that the list is sorted by name. They cover a
    // version given as text, one given as a number, broken JSON, an array instead of an object and
    // a missing version.
    writeFile("b.json", R"({"version":"1.2.0"})");
    writeFile("a.JSON", R"({"version":3})");
    writeFile("c.json", "not json");
    writeFile("d.json", R"(["version"])");
    writeFile("e.json", R"({"name":"e"})");
    writeFile("notes.txt", "{}");
    QDir().mkpath(pluginPath("creator"));
    writeFile("creator/inner.json", R"({"version":"1"})");

    const Json reply = dispatch("plugin_lifecycle", {{"action", "list"}});
    EXPECT_EQ(reply["pool"], (store->root() + "/plugins").toStdString());
    // Five of the seven files count: the ending is matched regardless of case, while notes.txt and
    // the descriptor inside the creator folder are left out. Stopping here on a wrong size keeps
    // the indexes below in range.
    ASSERT_EQ(reply["plugins"].size(), 5u);
    EXPECT_EQ(reply["plugins"][0].dump(),
              R"({"name":"a.JSON","id":"a.JSON","permission":"local","dep_status":"未校验","installed":true,)"
              R"("versions":["3"],"latest":"3"})");
    EXPECT_EQ(reply["plugins"][1]["versions"], Json::array({"1.2.0"}));
    // A descriptor without a readable version is still listed, with an empty version list and an
    // empty "latest", so one broken file can't hide the others.
    for (int i : {2, 3, 4}) {
        EXPECT_EQ(reply["plugins"][i]["versions"], Json::array());
        EXPECT_EQ(reply["plugins"][i]["latest"], "");
    }
    EXPECT_EQ(reply["plugins"][2]["id"], "c.json");
}

TEST_F(PluginLifecycleTest, ListWithoutActionOnAnEmptyPool) {
    // A request without an action is taken as a list.
    const Json reply = dispatch("plugin_lifecycle");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["plugins"], Json::array());
}

TEST_F(PluginLifecycleTest, UninstallLooksForTheSafeName) {
    dispatch("plugin_lifecycle", {{"action", "install"}, {"name", "a_b"}});
    writeFile("x.json", "{}");
    // The rows share one folder and depend on their order. The first "a/b" deletes a_b.json, so
    // the same request then finds nothing; " x " is trimmed to "x", whose x.json went with the row
    // before. The path-like name becomes ".._.._proactive_rules" and matches no descriptor.
    const struct {
        const char* name;
        const char* reply;
    } cases[] = {
        {"a/b", R"({"ok":true,"name":"a/b"})"},
        {"a/b", R"({"ok":false,"name":"a/b"})"},
        // The name as the list reports it: no x.json.json, so x.json itself.
        {"x.json", R"({"ok":true,"name":"x.json"})"},
        {" x ", R"({"ok":false,"name":"x"})"},
        {"../../proactive_rules", R"({"ok":false,"name":"../../proactive_rules"})"},
        {" ", R"({"ok":false,"error":"插件名称为空"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dispatch("plugin_lifecycle", {{"action", "uninstall"}, {"name", c.name}}).dump(), c.reply)
            << c.name;
    // The rules file two levels up from the requested path must survive, which shows that the name
    // never acted as a path.
    EXPECT_TRUE(QFile::exists(store->root() + "/proactive_rules.json"));
    EXPECT_FALSE(QFile::exists(pluginPath("a_b.json")));
}

TEST_F(PluginLifecycleTest, UninstallPrefersTheDescriptorNamedWithItsEnding) {
    writeFile("y.json", "{}");
    writeFile("y.json.json", "{}");
    const Json listed = dispatch("plugin_lifecycle");
    ASSERT_EQ(listed["plugins"].size(), 2u);
    EXPECT_EQ(listed["plugins"][0]["name"], "y.json");

    // Three equal requests take three different ways: the first removes y.json.json, the second
    // finds that gone and falls back to y.json, and the third has nothing left to delete.
    EXPECT_EQ(dispatch("plugin_lifecycle", {{"action", "uninstall"}, {"name", "y.json"}})["ok"], true);
    EXPECT_TRUE(QFile::exists(pluginPath("y.json")));
    EXPECT_FALSE(QFile::exists(pluginPath("y.json.json")));
    EXPECT_EQ(dispatch("plugin_lifecycle", {{"action", "uninstall"}, {"name", "y.json"}})["ok"], true);
    EXPECT_FALSE(QFile::exists(pluginPath("y.json")));
    EXPECT_EQ(dispatch("plugin_lifecycle", {{"action", "uninstall"}, {"name", "y.json"}})["ok"], false);
}

TEST_F(PluginLifecycleTest, FailingWritesAndDeletesAreReportedAsFailures) {
    // A folder where the descriptor should be: it can be neither replaced nor deleted.
    QDir().mkpath(pluginPath("stuck.json/inner"));
    const Json install = dispatch("plugin_lifecycle", {{"action", "install"}, {"name", "stuck"}});
    EXPECT_EQ(install["ok"], false);
    EXPECT_TRUE(textAt(install, "error").startsWith("plugin_lifecycle 执行失败：")) << install.dump();
    const Json uninstall = dispatch("plugin_lifecycle", {{"action", "uninstall"}, {"name", "stuck"}});
    EXPECT_EQ(uninstall["ok"], false);
    // A descriptor that exists but can't be deleted is reported with an error text, unlike a
    // missing one, whose reply carries just the name.
    EXPECT_TRUE(textAt(uninstall, "error").contains("无法删除文件")) << uninstall.dump();
}

}  // namespace
