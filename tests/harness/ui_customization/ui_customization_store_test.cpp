/*
 * Checks how UiCustomizationConfig parses, clamps and writes the look settings, and how
 * UiCustomizationStore keeps them in one JSON document for a global and a project scope. The
 * config tests need no disk; the store tests write the document by hand, load it, edit it and read
 * it back. Edits land in a draft, save() puts the draft into the active scope's configuration and
 * into the file, and importJson() replaces the configurations and writes them in one call. Several
 * tests count the changed signal exactly, so an extra or a lost notification fails them.
 */
#include "harness/ui_customization/ui_customization_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <cmath>
#include <limits>

#include "harness/store/harness_store.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

UiCustomizationConfig read(const char* text) {
    return UiCustomizationConfig::fromJson(Json::parse(text));
}

// Catches UiFormatError alone, so another exception type escapes and fails the test. The text for
// an accepted document matches no expected message, which makes a rule that no longer refuses show
// up as a plain mismatch.
QString refusalOf(const char* text) {
    try {
        read(text);
    } catch (const UiFormatError& error) {
        return error.message();
    }
    return QStringLiteral("(accepted)");
}

TEST(UiCustomizationConfigTest, EveryBrokenRuleHasItsMessage) {
    // A wrong type and an unknown value have separate messages, and names are case-sensitive, so
    // "Blue" is unknown. An empty key list and one with unknown keys alone share a message,
    // because both would leave nothing visible. A version of 0.99 is compared with 1 before it is
    // truncated.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"accentPreset": 3})", "accentPreset 必须是字符串"},
        {R"({"accentPreset": "Blue"})", "未知 accentPreset：Blue"},
        {R"({"surfacePreset": true})", "surfacePreset 必须是字符串"},
        {R"({"surfacePreset": "dusk"})", "未知 surfacePreset：dusk"},
        {R"({"fontScale": "1.2"})", "fontScale 必须是数字"},
        {R"({"density": []})", "density 必须是字符串"},
        {R"({"density": "roomy"})", "未知 density：roomy"},
        {R"({"radius": {}})", "radius 必须是数字"},
        {R"({"sidebarGrouping": 1})", "sidebarGrouping 必须是布尔值"},
        {R"({"composerFloating": "true"})", "composerFloating 必须是布尔值"},
        {R"({"visibleNavKeys": "sidebar.graph"})", "visibleNavKeys 必须是字符串数组"},
        {R"({"visibleNavKeys": ["sidebar.graph", 2]})", "visibleNavKeys 只能包含字符串"},
        {R"({"visibleNavKeys": []})", "可见导航项不能为空，且必须包含已知导航 key"},
        {R"({"visibleNavKeys": ["sidebar.nowhere"]})", "可见导航项不能为空，且必须包含已知导航 key"},
        {R"({"scope": 0})", "scope 必须是字符串"},
        {R"({"scope": "team"})", "未知 scope：team"},
        {R"({"themePackVersion": 0})", "themePackVersion 必须是 >=1 的整数"},
        {R"({"themePackVersion": 0.99})", "themePackVersion 必须是 >=1 的整数"},
        {R"({"themePackVersion": "2"})", "themePackVersion 必须是 >=1 的整数"},
        // Keys are read in a fixed order and the first broken one is told.
        {R"({"scope": 1, "composerFloating": 1, "accentPreset": "x"})", "未知 accentPreset：x"},
        {R"({"visibleNavKeys": 1, "composerFloating": 1})", "composerFloating 必须是布尔值"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusalOf(c.json), QString::fromUtf8(c.message)) << c.json;
}

TEST(UiCustomizationConfigTest, NumbersAreClampedAndVersionsTruncated) {
    // The rows show the limits 0.85 to 1.4 for fontScale and 4 to 24 for radius. A null counts
    // like a missing key and gives the default. Version 2.7 truncates to 2, and 1e300 stops at the
    // largest int, since converting a double outside the range of int is undefined in C++.
    const struct {
        const char* json;
        double fontScale;
        double radius;
        int themePackVersion;
    } cases[] = {
        {R"({})", 1.0, 16.0, 1},
        {R"({"fontScale": 2, "radius": 1})", 1.4, 4.0, 1},
        {R"({"fontScale": 0.1, "radius": 99.5})", 0.85, 24.0, 1},
        {R"({"fontScale": 1.2, "radius": 8, "themePackVersion": 2.7})", 1.2, 8.0, 2},
        {R"({"fontScale": null, "radius": null, "themePackVersion": null})", 1.0, 16.0, 1},
        {R"({"themePackVersion": 1e300})", 1.0, 16.0, std::numeric_limits<int>::max()},
    };
    for (const auto& c : cases) {
        const UiCustomizationConfig config = read(c.json);
        EXPECT_EQ(config.fontScale(), c.fontScale) << c.json;
        EXPECT_EQ(config.radius(), c.radius) << c.json;
        EXPECT_EQ(config.themePackVersion(), c.themePackVersion) << c.json;
    }
    // NaN compares false with both limits, so a plain pair of comparisons would let it through; it
    // has to give the default instead. Negative infinity does have an order and ends at the lower
    // limit, 4.0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(UiCustomizationConfig::clampFontScale(nan), 1.0);
    EXPECT_EQ(UiCustomizationConfig::clampRadius(nan), 16.0);
    const UiCustomizationConfig changed =
        UiCustomizationConfig::defaults().copyWith({.fontScale = nan, .radius = -std::numeric_limits<double>::infinity()});
    EXPECT_EQ(changed.fontScale(), 1.0);
    EXPECT_EQ(changed.radius(), 4.0);
}

TEST(UiCustomizationConfigTest, NavigationKeysKeepKnownOnesOnceInTheirOrder) {
    // Unknown keys are dropped without an error as long as a known one is left, and a repeated key
    // counts once.
    EXPECT_EQ(read(R"({"visibleNavKeys": ["sidebar.graph", "sidebar.unknown", "sidebar.graph"]})").visibleNavKeys(),
              QStringList{"sidebar.graph"});
    // sidebar.training is the first entry of knownNavKeys() but comes second here: the order of
    // the document is kept, not that of the known list.
    EXPECT_EQ(read(R"({"visibleNavKeys": ["sidebar.team", "x", "sidebar.training"]})").visibleNavKeys(),
              (QStringList{"sidebar.team", "sidebar.training"}));
    // The toggle test further down starts its counts from these 15 keys, so a new navigation key
    // changes both tests.
    EXPECT_EQ(UiCustomizationConfig::defaults().visibleNavKeys().size(), 15);
}

TEST(UiCustomizationConfigTest, WritesEveryKeyInOrderAndReadsItBack) {
    // The key "unknown" is ignored on reading and is not written back. The integer 6 comes back as
    // 6.0 because the radius is held as a double.
    const UiCustomizationConfig config = read(
        R"({"accentPreset": "gold", "surfacePreset": "midnight", "fontScale": 1.1, "density": "spacious",
            "radius": 6, "sidebarGrouping": true, "visibleNavKeys": ["sidebar.models"], "composerFloating": true,
            "scope": "project", "themePackVersion": 3, "unknown": [1]})");
    // Compared as text, so the order of the keys and the form of the numbers count as well as the
    // values.
    EXPECT_EQ(config.toJson().dump(),
              R"({"accentPreset":"gold","surfacePreset":"midnight","fontScale":1.1,"density":"spacious",)"
              R"("radius":6.0,"sidebarGrouping":true,"visibleNavKeys":["sidebar.models"],"composerFloating":true,)"
              R"("scope":"project","themePackVersion":3})");
    EXPECT_EQ(UiCustomizationConfig::fromJson(config.toJson()), config);
    EXPECT_EQ(UiCustomizationConfig::defaults().toJson().dump(),
              Json({{"accentPreset", "blue"}, {"surfacePreset", "auto"}, {"fontScale", 1.0},
                    {"density", "comfortable"}, {"radius", 16.0}, {"sidebarGrouping", false},
                    {"visibleNavKeys", toJsonArray(knownNavKeys())}, {"composerFloating", false},
                    {"scope", "global"}, {"themePackVersion", 1}})
                  .dump());
    // The theme pack version is not an edit.
    EXPECT_EQ(config.copyWith({.accentPreset = UiAccentPreset::green}).themePackVersion(), 3);
}

TEST(UiCustomizationConfigTest, EnumerationsHaveNamesAndLabels) {
    // auto is a C++ keyword, so the enumerator has to be called something other than the name
    // stored in the document.
    EXPECT_EQ(uiName(UiSurfacePreset::automatic), "auto");
    EXPECT_EQ(uiLabel(UiSurfacePreset::midnight), "极夜黑");
    EXPECT_EQ(uiLabel(UiScope::project), "项目");
    EXPECT_EQ(uiLabel(UiDensity::compact), "紧凑");
    EXPECT_EQ(uiLabel(UiAccentPreset::gold), "金");
    // Parsing wants the exact lower-case name and looks in the requested enumeration alone: "auto"
    // names a surface preset but no scope, so it gives nullopt instead of an exception.
    EXPECT_EQ(uiTryParse<UiAccentPreset>("green"), UiAccentPreset::green);
    EXPECT_EQ(uiTryParse<UiAccentPreset>("GREEN"), std::nullopt);
    EXPECT_EQ(uiTryParse<UiScope>("auto"), std::nullopt);
}

// path() asks the store for the document's location, so what a test writes by hand is the file
// that load() and save() work on. The fixture itself puts no document there; a test that needs one
// calls writeDocument() before load().
class UiCustomizationStoreTest : public ::testing::Test {
protected:
    QString path() const { return store.file(UiCustomizationStore::kFileName); }
    void writeDocument(const QByteArray& bytes) const { test::writeFile(path(), bytes); }
    Json savedDocument() const { return Json::parse(test::fileBytes(path()).toStdString()); }

    HarnessStore store{test::freshFolder("ui") + "/pavlune_harness"};
};

TEST_F(UiCustomizationStoreTest, MissingFileGivesTheDefaultsWithoutWarning) {
    const auto ui = UiCustomizationStore::load(store);
    EXPECT_EQ(ui->loadWarning(), "");
    EXPECT_EQ(ui->lastError(), "");
    EXPECT_EQ(ui->activeScope(), UiScope::global);
    EXPECT_EQ(ui->global(), UiCustomizationConfig::defaults());
    EXPECT_EQ(ui->draft(), UiCustomizationConfig::defaults());
    EXPECT_FALSE(ui->project());
    // Loading is read-only: defaults taken for a missing file are not written out.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(UiCustomizationStoreTest, BrokenFileGivesTheDefaultsWithAWarningAndStaysUntilSaved) {
    // The rows cover text that is no JSON, a root that is no object, and a broken value in the
    // global, older flat and project form. In the last row global is valid, yet the broken project
    // part makes the whole document fall back to the defaults.
    const struct {
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"{not json", "[json.exception.parse_error"},
        {"[1, 2]", "根节点必须是 JSON 对象"},
        {R"({"global": {"density": "roomy"}})", "未知 density：roomy"},
        {R"({"fontScale": "big"})", "fontScale 必须是数字"},
        {R"({"global": {}, "project": {"visibleNavKeys": []}})", "可见导航项不能为空，且必须包含已知导航 key"},
    };
    for (const auto& c : cases) {
        writeDocument(c.bytes);
        const auto ui = UiCustomizationStore::load(store);
        // A prefix is enough, because the JSON parser adds position and detail after its error
        // tag.
        EXPECT_TRUE(ui->loadWarning().startsWith(QStringLiteral("配置文件损坏，已回退默认值：") + c.reason))
            << ui->loadWarning().toStdString();
        EXPECT_EQ(ui->draft(), UiCustomizationConfig::defaults()) << c.bytes.toStdString();
        EXPECT_EQ(ui->activeScope(), UiScope::global);
        // The broken bytes stay on disk after loading, so they can still be repaired by hand until
        // a save() replaces them.
        EXPECT_EQ(test::fileBytes(path()), c.bytes);
    }
    // The file still holds the last broken row here, so this shows that a store loaded with a
    // warning can be saved and then writes the defaults.
    ASSERT_TRUE(UiCustomizationStore::load(store)->save());
    EXPECT_EQ(savedDocument()["global"], UiCustomizationConfig::defaults().toJson());
}

TEST_F(UiCustomizationStoreTest, ALinkOutOfTheDataFolderGivesTheDefaultsWithAWarning) {
    const QString outside = test::freshFolder("ui-outside") + "/look.json";
    // The linked content is a valid configuration, so the warning below can come from the link
    // itself and not from parsing.
    test::writeFile(outside, R"({"accentPreset": "gold"})");
    // The folder has to exist first, because QFile::link does not create it.
    QDir().mkpath(QFileInfo(path()).path());
    ASSERT_TRUE(QFile::link(outside, path()));
    const auto ui = UiCustomizationStore::load(store);
    EXPECT_TRUE(ui->loadWarning().startsWith(QStringLiteral("配置文件损坏，已回退默认值："))) << ui->loadWarning().toStdString();
    EXPECT_EQ(ui->draft(), UiCustomizationConfig::defaults());
    // Nothing is written through the link.
    EXPECT_THROW(ui->save(), std::exception);
    EXPECT_EQ(test::fileBytes(outside), R"({"accentPreset": "gold"})");
}

TEST_F(UiCustomizationStoreTest, TheOlderSingleConfigurationFormReadsAsGlobal) {
    // The second document has a "global" that is no object, so it is still read as the flat form.
    // Its active_scope and scope are then passed over, and the result is global in both places.
    for (const QByteArray& bytes : {QByteArray(R"({"accentPreset": "gold"})"),
                                    QByteArray(R"({"accentPreset": "gold", "global": "not an object",
                                                   "active_scope": "project", "scope": "project"})")}) {
        writeDocument(bytes);
        const auto ui = UiCustomizationStore::load(store);
        EXPECT_EQ(ui->loadWarning(), "");
        EXPECT_EQ(ui->activeScope(), UiScope::global);
        EXPECT_EQ(ui->global(), UiCustomizationConfig::defaults().copyWith({.accentPreset = UiAccentPreset::gold}));
        EXPECT_EQ(ui->draft(), ui->global());
        EXPECT_FALSE(ui->project());
    }
}

TEST_F(UiCustomizationStoreTest, ProjectScopeWithoutItsConfigurationStartsFromGlobalAndSavingCreatesIt) {
    // There is no "project" entry, so the draft is a copy of global with its scope changed, and
    // project() stays empty until save().
    writeDocument(R"({"version": 1, "active_scope": "project", "global": {"density": "compact"}})");
    const auto ui = UiCustomizationStore::load(store);
    EXPECT_EQ(ui->activeScope(), UiScope::project);
    EXPECT_FALSE(ui->project());
    EXPECT_EQ(ui->draft(), ui->global().copyWith({.scope = UiScope::project}));
    // The edit reaches the project part alone: after saving, global still has 16.0 while project
    // has 5.0 together with the density "compact" it took from global.
    ui->setRadius(5);
    ASSERT_TRUE(ui->save());
    const Json saved = savedDocument();
    EXPECT_EQ(saved["active_scope"], "project");
    EXPECT_EQ(saved["global"]["radius"], 16.0);
    EXPECT_EQ(saved["project"]["radius"], 5.0);
    EXPECT_EQ(saved["project"]["density"], "compact");
    EXPECT_EQ(saved["project"]["scope"], "project");
    EXPECT_EQ(UiCustomizationStore::load(store)->project(), ui->draft());
}

TEST_F(UiCustomizationStoreTest, AnUnknownActiveScopeIsGlobal) {
    // The capital letter makes "Project" an unknown name. Unlike an unknown scope inside a
    // configuration, which is refused, this falls back to global without dropping the project
    // part, whose cyan accent is still read.
    writeDocument(R"({"active_scope": "Project", "global": {}, "project": {"accentPreset": "cyan"}})");
    const auto ui = UiCustomizationStore::load(store);
    EXPECT_EQ(ui->activeScope(), UiScope::global);
    EXPECT_EQ(ui->project()->accentPreset(), UiAccentPreset::cyan);
    EXPECT_EQ(ui->draft(), ui->global());
}

TEST_F(UiCustomizationStoreTest, EditsChangeTheDraftUntilSavedAndNotifyEachTime) {
    const auto ui = UiCustomizationStore::load(store);
    QSignalSpy changed(ui.get(), &UiCustomizationStore::changed);
    ui->setAccent(UiAccentPreset::purple);
    ui->setSurface(UiSurfacePreset::mist);
    ui->setFontScale(std::numeric_limits<double>::quiet_NaN());
    ui->setDensity(UiDensity::spacious);
    ui->setRadius(100);
    ui->setSidebarGrouping(true);
    ui->setComposerFloating(true);
    // Seven setters give seven signals, although the NaN font scale becomes 1.0 and so leaves the
    // default as it was: a notification goes with the call, not with a change of value.
    EXPECT_EQ(changed.count(), 7);
    EXPECT_EQ(ui->global(), UiCustomizationConfig::defaults());
    EXPECT_EQ(ui->draft().toJson()["radius"], 24.0);
    EXPECT_EQ(ui->draft().toJson()["fontScale"], 1.0);
    EXPECT_FALSE(QFile::exists(path()));

    // The export shows unsaved edits in the active scope's place.
    const Json exported = Json::parse(ui->exportJson().toStdString());
    EXPECT_EQ(exported["global"]["accentPreset"], "purple");
    EXPECT_TRUE(ui->exportJson().startsWith("{\n  \"version\": 1,\n  \"active_scope\": \"global\",\n  \"global\": {\n"));

    ASSERT_TRUE(ui->save());
    EXPECT_EQ(changed.count(), 8);
    EXPECT_EQ(ui->global(), ui->draft());
    // No "project" key is written while that scope has no configuration of its own.
    EXPECT_EQ(savedDocument(), Json({{"version", 1}, {"active_scope", "global"}, {"global", ui->draft().toJson()}}));
}

TEST_F(UiCustomizationStoreTest, NavigationEntriesToggleButTheLastOneStays) {
    const auto ui = UiCustomizationStore::load(store);
    QSignalSpy changed(ui.get(), &UiCustomizationStore::changed);

    // A refusal answers false and puts its reason in lastError(); the next successful toggle
    // clears it.
    EXPECT_FALSE(ui->toggleNavKey("sidebar.nowhere"));
    EXPECT_EQ(ui->lastError(), "未知导航 key：sidebar.nowhere");

    EXPECT_TRUE(ui->toggleNavKey("sidebar.training"));
    EXPECT_EQ(ui->lastError(), "");
    EXPECT_EQ(ui->draft().visibleNavKeys().size(), 14);
    // Toggling a key off and on moves it to the end of the list instead of back to its old first
    // place.
    EXPECT_TRUE(ui->toggleNavKey("sidebar.training"));
    EXPECT_EQ(ui->draft().visibleNavKeys().last(), "sidebar.training");

    // mid(1) leaves out sidebar.training, the first known key, so the 14 others are switched off
    // and one remains.
    for (const QString& key : knownNavKeys().mid(1))
        ASSERT_TRUE(ui->toggleNavKey(key));
    EXPECT_EQ(ui->draft().visibleNavKeys(), QStringList{"sidebar.training"});
    EXPECT_FALSE(ui->toggleNavKey("sidebar.training"));
    EXPECT_EQ(ui->lastError(), "至少保留一个可见导航项");
    EXPECT_EQ(ui->draft().visibleNavKeys(), QStringList{"sidebar.training"});
    // One refused unknown key, two toggles of sidebar.training, 14 removals and one refused last
    // key make 18. Refused toggles notify too, since they change lastError().
    EXPECT_EQ(changed.count(), 1 + 2 + 14 + 1);
}

TEST_F(UiCustomizationStoreTest, ScopesKeepTheirOwnConfigurationAndDropUnsavedEdits) {
    const auto ui = UiCustomizationStore::load(store);
    QSignalSpy changed(ui.get(), &UiCustomizationStore::changed);
    // Choosing the scope that is already active does nothing and sends no signal.
    ui->setScope(UiScope::global);
    EXPECT_EQ(changed.count(), 0);

    ui->setAccent(UiAccentPreset::gold);
    ui->setScope(UiScope::project);
    // The gold accent was not saved, so the switch drops it and the project draft starts from the
    // stored global configuration, not from the edited draft.
    EXPECT_EQ(ui->draft(), UiCustomizationConfig::defaults().copyWith({.scope = UiScope::project}));
    ui->setAccent(UiAccentPreset::green);
    ASSERT_TRUE(ui->save());
    ui->setScope(UiScope::global);
    EXPECT_EQ(ui->draft().accentPreset(), UiAccentPreset::blue);
    ui->setScope(UiScope::project);
    EXPECT_EQ(ui->draft().accentPreset(), UiAccentPreset::green);
    // Two accent edits, one save and three real scope changes; the first setScope() call adds
    // nothing.
    EXPECT_EQ(changed.count(), 6);

    const Json saved = savedDocument();
    EXPECT_EQ(saved["active_scope"], "project");
    EXPECT_EQ(saved["global"]["accentPreset"], "blue");
    EXPECT_EQ(saved["project"]["accentPreset"], "green");
}

TEST_F(UiCustomizationStoreTest, ImportRefusesBadDocumentsAndChangesNothing) {
    const auto ui = UiCustomizationStore::load(store);
    // Edited before the spy exists, so the count starts at zero, and left unsaved so that the test
    // can see whether a refused import touches the draft.
    ui->setAccent(UiAccentPreset::cyan);
    QSignalSpy changed(ui.get(), &UiCustomizationStore::changed);
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"{", "JSON 解析失败：[json.exception.parse_error"},
        {"", "JSON 解析失败："},
        {"[]", "导入内容必须是 JSON 对象"},
        {"\"text\"", "导入内容必须是 JSON 对象"},
        {R"({"global": {"radius": "8"}})", "导入被拒绝：radius 必须是数字"},
        {R"({"global": {}, "project": {"scope": "elsewhere"}})", "导入被拒绝：未知 scope：elsewhere"},
    };
    // Refusals come back as a reply with ok false, not as an exception. The last row has a valid
    // global part, and still nothing of it is applied.
    for (const auto& c : cases) {
        const Json reply = ui->importJson(QString::fromUtf8(c.text));
        EXPECT_EQ(reply["ok"], false) << c.text;
        EXPECT_TRUE(qs(reply["error"].get<std::string>()).startsWith(QString::fromUtf8(c.error))) << reply.dump();
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(ui->draft().accentPreset(), UiAccentPreset::cyan);
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(UiCustomizationStoreTest, ImportReplacesEverythingAndWritesIt) {
    const auto ui = UiCustomizationStore::load(store);
    QSignalSpy changed(ui.get(), &UiCustomizationStore::changed);
    // The reply names the scope that became active and the navigation keys of that scope's
    // configuration.
    const Json reply = ui->importJson(
        R"({"active_scope": "project", "global": {"scope": "project", "accentPreset": "gold"},
            "project": {"visibleNavKeys": ["sidebar.team", "sidebar.graph"], "scope": "global"}})");
    EXPECT_EQ(reply.dump(), R"({"ok":true,"scope":"project","visibleNavKeys":["sidebar.team","sidebar.graph"]})");
    // One signal covers the new global and project configurations, the scope change and the write.
    EXPECT_EQ(changed.count(), 1);
    // Each configuration takes the scope of its place, whatever it says.
    EXPECT_EQ(ui->global().scope(), UiScope::global);
    EXPECT_EQ(ui->global().accentPreset(), UiAccentPreset::gold);
    EXPECT_EQ(ui->draft().scope(), UiScope::project);
    const Json saved = savedDocument();
    EXPECT_EQ(saved["global"]["scope"], "global");
    EXPECT_EQ(saved["project"]["scope"], "project");
    // After an import the draft has no unsaved edits, so the export and the file hold the same
    // document.
    EXPECT_EQ(Json::parse(ui->exportJson().toStdString()), saved);
}

TEST_F(UiCustomizationStoreTest, AFailedWriteIsReportedWithoutNotification) {
    const auto ui = UiCustomizationStore::load(store);
    // A folder where the document belongs: the replacement cannot rename over it.
    ASSERT_TRUE(QDir().mkpath(path()));
    QSignalSpy changed(ui.get(), &UiCustomizationStore::changed);
    const Json reply = ui->importJson(R"({"accentPreset": "green"})");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(qs(reply["error"].get<std::string>()).startsWith("导入失败：")) << reply.dump();
    EXPECT_EQ(changed.count(), 0);
    // The import is applied in memory before the write, so after a failed write the draft already
    // holds the green accent while the file does not. The missing signal means that listeners are
    // not told of this.
    EXPECT_EQ(ui->draft().accentPreset(), UiAccentPreset::green);
    // save() reports the same failure by throwing, where importJson() turns it into a reply.
    EXPECT_ANY_THROW(ui->save());
    EXPECT_EQ(changed.count(), 0);
}

}  // namespace
}  // namespace pavlune
