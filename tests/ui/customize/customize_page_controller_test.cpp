/*
 * Edits a draft through the customization page controller over a test store, then checks what the
 * page shows, what reaches storage and what the save callback receives. A draft stays inside the
 * controller until it is saved, while an accepted import is stored and handed on at once. The last
 * tests cover the next step, where a saved configuration becomes a shell look and its accent
 * reaches a colour set. That look lives in one process-wide object, so tests that apply one put
 * the default back.
 */
#include "ui/customize/customize_page_controller.h"

#include <QSignalSpy>

#include "design/pva.h"
#include "design/shell_look.h"
#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"
#include "ui/customize/saved_look.h"

using namespace pavlune;

namespace {

// Each test gets a loaded page over the fixture's store, with spies on its toasts and scope
// questions.
class CustomizePageTest : public test::StoreFixture {
protected:
    // The base set-up has to run first, because open() takes the store from it.
    void SetUp() override {
        StoreFixture::SetUp();
        open();
    }
    // The look is a singleton that outlives the test, so an accent or spacing left in it would
    // colour the next one.
    void TearDown() override { ShellLook::instance().apply({}); }
    // Stands for one visit to the page. Calling it again replaces the controller and both spies
    // but keeps the store, so whatever the new page shows was read back from storage. Toast and
    // question counts start again from zero.
    void open() {
        page = std::make_unique<CustomizePageController>(
            store.get(), [this](const UiCustomizationConfig& saved) { applied.push_back(saved); });
        // The spies are attached before load(), so signals sent while loading are recorded too.
        toasts = std::make_unique<QSignalSpy>(page.get(), &CustomizePageController::toast);
        questions = std::make_unique<QSignalSpy>(page.get(), &CustomizePageController::scopeQuestion);
        page->load();
    }
    // With no toast so far this gives an empty string, so a comparison fails plainly instead of
    // reading past the end of the spy.
    QString lastToast() const { return toasts->isEmpty() ? QString() : toasts->last()[0].toString(); }

    // The configurations passed to the save callback, oldest first. open() does not clear the
    // list, so it spans several visits within a test.
    std::vector<UiCustomizationConfig> applied;
    std::unique_ptr<CustomizePageController> page;
    std::unique_ptr<QSignalSpy> toasts;
    std::unique_ptr<QSignalSpy> questions;
};

TEST_F(CustomizePageTest, EditsShowAndSaveAppliesThem) {
    EXPECT_FALSE(page->loading());
    EXPECT_TRUE(page->ready());
    EXPECT_EQ(page->fontScaleText(), "100%");
    EXPECT_EQ(page->visibleCount(), 15);
    page->setAccent("green");
    page->setDensity("compact");
    page->setFontScale(1.23);
    // Out of range: 99 ends up as 24, where the unknown accent below is ignored rather than
    // adjusted.
    page->setRadius(99);
    page->setAccent("pink");  // not a preset: nothing changes
    EXPECT_EQ(page->accent(), "green");
    EXPECT_EQ(page->accentColorNow(), QColor(0x2FAE74));
    EXPECT_EQ(page->spacing(), 6);
    EXPECT_EQ(page->fontScaleText(), "123%");
    EXPECT_EQ(page->radius(), 24);
    EXPECT_TRUE(page->dirty());
    EXPECT_TRUE(applied.empty());  // edits are not the shell's until saved

    page->save();
    EXPECT_EQ(lastToast(), "已保存 ui_customization.json（全局）");
    EXPECT_FALSE(page->dirty());
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].accentPreset(), UiAccentPreset::green);
    open();  // a new visit reads what was saved
    EXPECT_EQ(page->density(), "compact");
}

// The preview shows the surface being chosen whatever the program's theme is now, and the accent
// presets are the colours the shell takes.
TEST_F(CustomizePageTest, ThePreviewFollowsTheDraftsSurface) {
    // mist gives the light reference colour, which the midnight surface must then differ from.
    page->setSurface("mist");
    const QColor light = page->previewSurface();
    page->setSurface("midnight");
    EXPECT_NE(page->previewSurface(), light);
    EXPECT_LT(page->previewSurface().lightness(), page->previewText().lightness());
    const QVariantList presets = CustomizePageController::accentPresets();
    ASSERT_EQ(presets.size(), 5);
    // A preset is a list of key, label and colour, in that order.
    EXPECT_EQ(presets[4].toList(), (QVariantList{"green", "绿", QColor(0x2FAE74)}));
}

TEST_F(CustomizePageTest, TheLastVisibleEntryStays) {
    const QStringList keys = knownNavKeys();
    // All keys start visible, so switching off every one but the first takes 15 down to 1.
    for (const QString& key : keys.mid(1))
        page->toggleNavKey(key);
    EXPECT_EQ(page->visibleCount(), 1);
    // Hiding the last entry is refused: the count stays at 1 and the reason goes to error(), which
    // the next accepted toggle clears.
    page->toggleNavKey(keys[0]);
    EXPECT_EQ(page->visibleCount(), 1);
    EXPECT_EQ(page->error(), "至少保留一个可见导航项");
    page->toggleNavKey("sidebar.persona");
    EXPECT_EQ(page->error(), "");
    // Off and on again. The entry comes back at the end, after persona, so the chips follow the
    // order in which entries were switched on.
    page->toggleNavKey("sidebar.training");
    page->toggleNavKey("sidebar.training");
    EXPECT_EQ(page->previewChips(), QStringList({"人格设置", "训练设置"}));
}

// Leaving a scope with unsaved edits asks first; without edits it switches at once.
TEST_F(CustomizePageTest, AScopeSwitchWithUnsavedEditsAsksFirst) {
    page->requestScope("project");
    EXPECT_EQ(page->scope(), "project");
    EXPECT_TRUE(questions->isEmpty());

    page->setAccent("gold");
    page->requestScope("global");
    ASSERT_EQ(questions->size(), 1);
    // The third argument of the question is the scope that was asked for.
    EXPECT_EQ((*questions)[0][2], "global");
    EXPECT_EQ(page->scope(), "project");
    EXPECT_EQ(page->accent(), "gold");  // nothing lost while the question is open

    // Unlike requestScope(), setScope() does not ask. It reads the target scope afresh, so gold
    // gives way to the default blue.
    page->setScope("global");  // the user chose to drop the edits
    EXPECT_EQ(page->scope(), "global");
    EXPECT_EQ(page->accent(), "blue");

    page->requestScope("project");
    page->save();
    EXPECT_EQ(lastToast(), "已保存 ui_customization.json（项目）");
}

TEST_F(CustomizePageTest, RefusedImportsChangeNothing) {
    // An unsaved edit is in place first, so a refused import that reset the draft would show.
    page->setAccent("purple");
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"not json", "导入失败：JSON 解析失败："},
        {"[1, 2]", "导入失败：导入内容必须是 JSON 对象"},
        {R"({"accentPreset": "pink"})", "导入失败：导入被拒绝：未知 accentPreset：pink"},
    };
    for (const auto& c : cases) {
        page->importText(c.text);
        // Only the start is compared, since the first case's message goes on with the JSON
        // parser's own words.
        EXPECT_TRUE(lastToast().startsWith(c.error)) << lastToast().toStdString();
        EXPECT_EQ(page->accent(), "purple") << c.text;
    }
    EXPECT_TRUE(applied.empty());
    // Refusal comes before any write: no callback and no file, not even a partly applied one.
    EXPECT_FALSE(QFile::exists(page->savePath()));

    // No save() is needed here. active_scope picks the project part, whose density is what the
    // callback receives.
    page->importText(R"({"version": 1, "active_scope": "project", "global": {}, "project": {"density": "spacious"}})");
    EXPECT_EQ(lastToast(), "已导入并落盘（project）");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].density(), UiDensity::spacious);
}

TEST_F(CustomizePageTest, AnUnavailableStoreShowsWhy) {
    // Neither a store nor a callback. After the failed load, save() and the setters must be
    // harmless calls, and the accent keeps its default.
    CustomizePageController broken(nullptr, {});
    broken.load();
    EXPECT_FALSE(broken.ready());
    EXPECT_EQ(broken.warning(), "加载 UI 配置失败：数据目录不可用");
    broken.save();
    broken.setAccent("green");
    EXPECT_EQ(broken.accent(), "blue");
}

// An empty surface and an invalid colour mean that the look sets none of its own. Hidden keys are
// the complement of the visible ones: 15 known keys less the two listed leaves 13.
TEST(SavedLookTest, ConfigurationsBecomeTheShellsLook) {
    const struct {
        const char* name;
        UiCustomizationConfig::Changes changes;
        QString surface;
        QColor accent;
        double spacing;
        qsizetype hidden;
    } cases[] = {
        {"defaults", {}, "", QColor(), 1.0, 0},
        {"midnight green compact",
         {.accentPreset = UiAccentPreset::green, .surfacePreset = UiSurfacePreset::midnight, .density = UiDensity::compact},
         "dark", QColor(0x2FAE74), 0.6, 0},
        {"mist spacious, two keys",
         {.surfacePreset = UiSurfacePreset::mist, .density = UiDensity::spacious,
          .visibleNavKeys = QStringList{"sidebar.graph", "sidebar.team"}},
         "light", QColor(), 1.4, 13},
    };
    for (const auto& c : cases) {
        const ShellLook::Look look = lookOf(UiCustomizationConfig::defaults().copyWith(c.changes));
        EXPECT_EQ(look.surface, c.surface) << c.name;
        EXPECT_EQ(look.accent, c.accent) << c.name;
        EXPECT_EQ(look.hiddenNavKeys.size(), c.hidden) << c.name;
        // Spacing is read from the shell object, not from the look, so the look has to be applied
        // first.
        ShellLook::instance().apply(look);
        EXPECT_DOUBLE_EQ(ShellLook::instance().spacing(), c.spacing) << c.name;
    }
    // This test has no fixture to reset the singleton, so it does so itself.
    ShellLook::instance().apply({});
}

// The colour sets take the saved accent for their accent role and go back to the theme's own.
TEST(SavedLookTest, TheAccentReachesTheColourSets) {
    Pva colours;
    Pva* pva = &colours;
    const QColor designed = pva->primary();
    QSignalSpy changed(pva, &ThemeSet::changed);
    ShellLook::Look look;
    look.accent = QColor(0x2FAE74);
    ShellLook::instance().apply(look);
    // One apply gives one change signal, however many roles the accent touches.
    EXPECT_EQ(changed.size(), 1);
    // A dark set takes a lighter shade of the accent, lighter(130) being 30 percent brighter,
    // while a light set takes it as it is.
    EXPECT_EQ(pva->primary(), pva->isDark() ? QColor(0x2FAE74).lighter(130) : QColor(0x2FAE74));
    ShellLook::instance().apply({});
    EXPECT_EQ(pva->primary(), designed);
}

}  // namespace
