/*
 * Checks how the kernel builds its configuration and keeps it in kernel_config.json. A test boots
 * a kernel on a fixed default profile, changes the mode or a patch, and compares up to three views
 * of the result: the reply, the kernel's composed state and the document on disk. Kernels booted
 * one after another in the same folder share that document, which is how restoring is tested.
 * Patches sit in layers for bundles, profile, home and runtime, and the runtime layer alone stays
 * out of the file.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "harness/store/harness_store.h"
#include "test_plugins.h"

namespace pavlune::test {
namespace {

// A file that cannot be opened gives null. Parsing runs with exceptions off, so malformed text
// gives a discarded value instead of throwing; neither result passes an is_object() check.
Json readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

// The two bundles bring seven plug-ins, five from core and two from ext, and the tests rely on
// that order and count. The key "shared" is set in core so that a higher layer can override it
// later.
RuntimeProfile defaultProfile() {
    RuntimeProfile profile;
    profile.id = "default";
    profile.name = "默认";
    profile.bundles = {
        Bundle{"core", "Core", {"core.a", "core.b", "core.c", "core.d", "core.e"}, Json{{"shared", "core"}}},
        Bundle{"ext", "Ext", {"ext.f", "ext.g"}, Json{{"ext.only", 1}}},
    };
    profile.patch = Json{{"profile.key", true}};
    return profile;
}

class ConfigTest : public KernelFixture {
protected:
    // The catalog holds one plug-in more than the bundles name: creator.x is known to the kernel
    // but gets mounted only when a test asks for it.
    QList<std::shared_ptr<Plugin>> plugins() {
        QList<std::shared_ptr<Plugin>> list;
        for (const QString id :
             {"core.a", "core.b", "core.c", "core.d", "core.e", "ext.f", "ext.g", "creator.x"})
            list.append(plugin(id));
        return list;
    }

    // The set for minimal mode has to be given to the new kernel, so it goes between newKernel()
    // and boot(). It leaves out core.e, so minimal differs from the core bundle as well as from
    // the full list.
    void bootDefault() {
        newKernel();
        kernel->modePlugins[RunMode::minimal] = QSet<QString>{"core.a", "core.b", "core.c", "core.d"};
        boot(plugins(), defaultProfile());
    }

    Json document() { return readJsonFile(folder + "/kernel_config.json"); }

    // Runs the coroutine to its end and returns the reply. The optional bundle is passed on beside
    // the layer, because either of them can name the bundle.
    Json setPatch(const QString& layer, const QString& key, const Json& value,
                  std::optional<QString> bundle = std::nullopt) {
        return run(kernel->_setPatch(layer, key, value, bundle));
    }
};

TEST_F(ConfigTest, FirstBootMountsTheBundlesAndWritesTheDocument) {
    bootDefault();
    EXPECT_EQ(kernel->mountedIds(),
              (QStringList{"core.a", "core.b", "core.c", "core.d", "core.e", "ext.f", "ext.g"}));
    // Index 5 is ext.f, the first node after the five from core.
    EXPECT_EQ(kernel->nodesJson()[5]["source"], "bundle:ext");
    EXPECT_EQ(kernel->nodesJson()[5]["config_layer"], "bundle");

    const Json doc = document();
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["profile"], defaultProfile().toJson());
    EXPECT_EQ(doc["home_patch"], Json::object());
    EXPECT_TRUE(doc["updated_at"].is_string());
    // The keys keep the order in which they were written, so the profile must come first in the
    // file.
    EXPECT_EQ(doc.begin().key(), "profile");
}

TEST_F(ConfigTest, AStoredProfileReplacesTheDefaultOneFieldAtATime) {
    struct Case {
        const char* what;
        Json config;
        QString id;
        RunMode mode;
        QStringList bundles;
    };
    // Each field is judged alone: a stored field that is missing, null or unusable leaves the
    // default, while the others still apply. A stored bundle list replaces the default list as a
    // whole. The default profile sets no mode, so "standard" in these rows is what RuntimeProfile
    // starts with.
    const std::vector<Case> cases{
        {"no document", Json::object(), "default", RunMode::standard, {"core", "ext"}},
        {"profile not an object", Json{{"profile", "x"}}, "default", RunMode::standard, {"core", "ext"}},
        {"mode creator, no bundles",
         Json{{"profile", {{"mode", "creator"}}}},
         "default",
         RunMode::creator,
         {"core", "ext"}},
        {"own bundles, odd elements dropped",
         Json{{"profile", {{"id", "mine"}, {"bundles", {{{"id", "solo"}, {"plugins", {"core.a", 3}}}, 7}}}}},
         "mine",
         RunMode::standard,
         {"solo"}},
        {"null mode keeps the default",
         Json{{"profile", {{"mode", nullptr}, {"id", nullptr}}}},
         "default",
         RunMode::standard,
         {"core", "ext"}},
        {"upper-case mode",
         Json{{"profile", {{"mode", "PTC"}}}},
         "default",
         RunMode::standard,
         {"core", "ext"}},
    };
    for (const Case& c : cases) {
        const RuntimeProfile profile = PluginKernel::_profileFromConfig(c.config, defaultProfile());
        QStringList bundles;
        for (const Bundle& b : profile.bundles)
            bundles << b.id;
        EXPECT_EQ(profile.id, c.id) << c.what;
        EXPECT_EQ(profile.mode, c.mode) << c.what;
        EXPECT_EQ(bundles, c.bundles) << c.what;
    }
    // Index 3 is the case with its own bundles, so a row added before it would shift this check.
    // Within the list the bare 7 is dropped since it is no bundle, but the 3 among the plug-in
    // names is kept as the text "3".
    const RuntimeProfile own = PluginKernel::_profileFromConfig(cases[3].config, defaultProfile());
    EXPECT_EQ(own.bundles[0].plugins, (QStringList{"core.a", "3"}));
    // The stored profile has no patch of its own, so the default patch survives beside the stored
    // bundles.
    EXPECT_EQ(own.patch, defaultProfile().patch);
}

TEST_F(ConfigTest, BootRestoresAStoredCreatorProfileWithTheDefaultBundles) {
    // The document is written before any kernel exists, so boot finds it as though an earlier run
    // had left it.
    FileKernelPersistence(folder).writeConfigNow(
        Json{{"profile", {{"id", "stored"}, {"mode", "creator"}}}, {"home_patch", {{"h", 1}}}});
    bootDefault();
    EXPECT_EQ(kernel->profile().mode, RunMode::creator);
    EXPECT_EQ(kernel->profile().id, "stored");
    // The stored profile names no bundles, so the seven plug-ins come from the default profile
    // although id and mode come from the file.
    EXPECT_EQ(kernel->mountedCount(), 7);
    EXPECT_EQ(kernel->dumpConfig()["home_patch"], (Json{{"h", 1}}));
    EXPECT_EQ(document()["profile"]["mode"], "creator");
}

TEST_F(ConfigTest, MinimalUnmountsAllButTheAllowedThenStandardMountsTheBundlesAgain) {
    bootDefault();
    // The eighth plug-in is mounted by hand and belongs to no bundle, which decides what happens
    // to it in both mode changes below.
    ASSERT_EQ(mount("creator.x", "creator").value("ok", false), true);
    // Replaying from the next number on leaves out the events of boot and of the manual mount.
    const qint64 before = kernel->eventSeq();

    Json reply = run(kernel->_setMode("minimal"));

    // Of eight mounted plug-ins four are outside the allowed set, which leaves 4.
    EXPECT_EQ(reply, (Json{{"ok", true}, {"mode", "minimal"}, {"mounted", 4}}));
    EXPECT_EQ(kernel->mountedIds(), (QStringList{"core.a", "core.b", "core.c", "core.d"}));
    QStringList lines;
    // An event carries only some of these fields and textAt() gives an empty text for the others.
    // The mode change has no plug-in and no reason, so its line reads "kernel.mode_changed minimal
    // " with a trailing space.
    for (const KernelEvent& e : run(kernel->replay(before + 1)))
        lines << e.topic + " " + textAt(e.data, "plugin") + textAt(e.data, "mode") + " " +
                     textAt(e.data, "reason");
    // The mode change is announced before the unmounts it causes, and those follow in mount order.
    EXPECT_EQ(lines,
              (QStringList{"kernel.mode_changed minimal ", "plugin.unmounted core.e mode:minimal",
                           "plugin.unmounted ext.f mode:minimal", "plugin.unmounted ext.g mode:minimal",
                           "plugin.unmounted creator.x mode:minimal"}));
    EXPECT_EQ(document()["profile"]["mode"], "minimal");

    reply = run(kernel->_setMode("standard"));

    // Only the bundles are mounted again, so the count is 7 and not 8: creator.x stays out until
    // someone mounts it.
    EXPECT_EQ(reply.value("mounted", -1), 7);
    EXPECT_EQ(kernel->mountedIds(),
              (QStringList{"core.a", "core.b", "core.c", "core.d", "core.e", "ext.f", "ext.g"}));
    EXPECT_EQ(kernel->nodesJson()[4]["source"], "bundle:core");
    EXPECT_EQ(kernel->nodesJson()[6]["source"], "bundle:ext");

    // The kernel is already in standard mode here; a text that names no mode, "PTC" included, must
    // leave it there.
    for (const QString text : {"PTC", "", "nonsense"})
        EXPECT_EQ(run(kernel->_setMode(text))["mode"], "standard") << text.toStdString();
}

TEST_F(ConfigTest, SetPatchLayersAndRefusals) {
    bootDefault();
    struct Case {
        QString layer;
        QString key;
        Json value;
        std::optional<QString> bundle;
        Json reply;
        QString eventLayer;  // "" when refused
    };
    // The rows run on one kernel and their patches add up, so the checks after the loop depend on
    // all of them. When the layer says core but the argument says ext, the argument wins. A plain
    // "bundle" without an argument has an empty id and is refused. Null is a value like any other
    // and does not remove the key. The reply names the profile layer with its id, while the event
    // says just "profile".
    const std::vector<Case> cases{
        {"home", "", 1, std::nullopt, Json{{"ok", false}, {"error", "缺少配置 key"}}, ""},
        {"bundle:core", "b.key", 2, std::nullopt,
         Json{{"ok", true}, {"entry", {{"key", "b.key"}, {"value", 2}, {"layer", "bundle:core"}}}},
         "bundle:core"},
        {"bundle:core", "b.arg", 3, QStringLiteral("ext"),
         Json{{"ok", true}, {"entry", {{"key", "b.arg"}, {"value", 3}, {"layer", "bundle:ext"}}}},
         "bundle:ext"},
        {"bundle", "b.none", 4, std::nullopt,
         Json{{"ok", false}, {"error", "未知 bundle：（当前 bundles: core, ext）"}}, ""},
        {"bundle:nope", "b.none", 4, std::nullopt,
         Json{{"ok", false}, {"error", "未知 bundle：nope（当前 bundles: core, ext）"}}, ""},
        {"profile", "p.key", nullptr, std::nullopt,
         Json{{"ok", true}, {"entry", {{"key", "p.key"}, {"value", nullptr}, {"layer", "profile:default"}}}},
         "profile"},
        {"home", "shared", "home", std::nullopt,
         Json{{"ok", true}, {"entry", {{"key", "shared"}, {"value", "home"}, {"layer", "home"}}}}, "home"},
        {"runtime", "r.key", Json::array(), std::nullopt,
         Json{{"ok", true}, {"entry", {{"key", "r.key"}, {"value", Json::array()}, {"layer", "runtime"}}}},
         "runtime"},
        {"Home", "x", 1, std::nullopt,
         Json{{"ok", false}, {"error", "未知配置层：Home（bundle/bundle:<id>/home/runtime/profile）"}}, ""},
    };
    for (const Case& c : cases) {
        const qint64 seq = kernel->eventSeq();
        const Json reply = setPatch(c.layer, c.key, c.value, c.bundle);
        const std::string what = (c.layer + "/" + c.key).toStdString();
        EXPECT_EQ(reply, c.reply) << what;
        // An empty event layer marks a refusal, which must not use up an event number.
        if (c.eventLayer.isEmpty()) {
            EXPECT_EQ(kernel->eventSeq(), seq) << what;
            continue;
        }
        const KernelEvent last = run(kernel->replay()).back();
        EXPECT_EQ(last.topic, "kernel.patch") << what;
        EXPECT_EQ(last.data, (Json{{"layer", u8(c.eventLayer)}, {"key", u8(c.key)}})) << what;
    }
    const Json doc = document();
    // The document keeps each layer apart: core still has "shared" as "core" although home
    // overrides it. The key r.key is in none of them, since it was set in the runtime layer.
    EXPECT_EQ(doc["profile"]["bundles"][0]["patch"], (Json{{"shared", "core"}, {"b.key", 2}}));
    EXPECT_EQ(doc["profile"]["bundles"][1]["patch"], (Json{{"ext.only", 1}, {"b.arg", 3}}));
    EXPECT_EQ(doc["profile"]["patch"], (Json{{"profile.key", true}, {"p.key", nullptr}}));
    EXPECT_EQ(doc["home_patch"], (Json{{"shared", "home"}}));

    // Each key stands where it first appeared, with the value of its highest layer.
    QStringList composed;
    for (const ConfigEntry& entry : kernel->composeConfig())
        composed << entry.key + "=" + qs(entry.value.dump()) + "@" + entry.layer;
    // "shared" shows the rule: it stands first because core introduced it, yet it carries the
    // value and the layer of home.
    EXPECT_EQ(composed, (QStringList{"shared=\"home\"@home", "b.key=2@bundle:core", "ext.only=1@bundle:ext",
                                     "b.arg=3@bundle:ext", "profile.key=true@profile:default",
                                     "p.key=null@profile:default", "r.key=[]@runtime"}));
}

TEST_F(ConfigTest, TheRuntimeLayerWinsButIsNeverWritten) {
    bootDefault();
    setPatch("runtime", "x", 9);
    // With the file removed, any write would bring it back, so its absence after the next patch
    // proves that a runtime patch writes nothing.
    QFile::remove(folder + "/kernel_config.json");
    setPatch("runtime", "y", 1);
    EXPECT_FALSE(QFile::exists(folder + "/kernel_config.json"));

    const Json reply = setPatch("home", "x", 1);
    // The reply reports the value in force and not the one just set: home now holds 1, but runtime
    // still holds 9.
    EXPECT_EQ(reply["entry"], (Json{{"key", "x"}, {"value", 9}, {"layer", "runtime"}}));

    // The first kernel is gone before the second boots from the same folder, so whatever the
    // second one knows has come through the file.
    kernel.reset();
    bootDefault();
    const Json dump = kernel->dumpConfig();
    EXPECT_EQ(dump["runtime_patch"], Json::object());
    // The same patch now reports 1 from home, because no runtime value hides it any more.
    EXPECT_EQ(setPatch("home", "x", 1)["entry"], (Json{{"key", "x"}, {"value", 1}, {"layer", "home"}}));
    std::vector<std::string> keys;
    for (auto it = dump.begin(); it != dump.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"profile", "home_patch", "runtime_patch", "mode", "layers",
                                              "entries"}));
    // The list runs from weak to strong: home overrode core in the test above, and runtime
    // overrode home in this one.
    EXPECT_EQ(dump["layers"], (Json{"bundle:core", "bundle:ext", "profile:default", "home", "runtime"}));
}

TEST_F(ConfigTest, ADocumentThatCannotBeWrittenFailsBoot) {
    // The kernel folder's place is taken by a plain file.
    QFile blocker(folder);
    QDir().rmdir(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_THROW(bootDefault(), StoreError);
}

}  // namespace
}  // namespace pavlune::test
