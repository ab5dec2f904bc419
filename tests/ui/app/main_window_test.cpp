#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <atomic>
#include <optional>

#include "app_main.h"
#include "design/color_roles.h"
#include "design/dud_palette.h"
#include "design/pavlune_theme.h"
#include "design/pva_language.h"
#include "pavlune_services.h"
#include "support/main_window.h"
#include "support/qml_probe.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

// The real window over the real start-up root, as the program loads it.
TEST(MainWindow, ShowsTheChatHomeWithoutOneWarningAndEveryControlIsNamed) {
    test::WarningLog log;
    test::LoadedMainWindow loaded;
    QQuickWindow* window = loaded.window();
    ASSERT_NE(window, nullptr);
    PavluneServices* services = loaded.services();
    ASSERT_NE(services, nullptr);
    test::run(services->started());
    ASSERT_TRUE(services->ready());
    test::spinUntil([&] { return loaded.item("chatHome")->isVisible(); });

    window->requestActivate();
    const QStringList names = test::tabChain(*window);
    EXPECT_GE(names.size(), 6) << names.join(',').toStdString();
    for (const QString& name : names)
        EXPECT_FALSE(name.isEmpty()) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("新对话"))) << names.join(',').toStdString();
    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join('\n').toStdString();
}

// With the screens set up as the program sets them up, every text of the window, the composer's
// editable field included, is drawn from the font's hinted glyphs (whose atlases a software OpenGL
// driver draws with one program), none from distance fields.
TEST(MainWindow, EveryTextIsDrawnFromTheFontsOwnGlyphs) {
    setUpScreens();
    test::LoadedMainWindow loaded;
    ASSERT_NE(loaded.window(), nullptr);
    test::run(loaded.services()->started());
    int texts = 0;
    int editable = 0;
    for (QQuickItem* item : loaded.window()->contentItem()->findChildren<QQuickItem*>()) {
        const QVariant type = item->property("renderType");
        if (!type.isValid())
            continue;
        ++texts;
        editable += item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput");
        EXPECT_EQ(type.toInt(), int(QQuickWindow::NativeTextRendering)) << item->metaObject()->className();
    }
    EXPECT_GT(texts, 5);
    EXPECT_GT(editable, 0);
}

// The start-up ring is drawn (thin and faint, on the page colour) before the services are ready;
// at ready it stops, and the window then draws no more frames while nothing changes.
TEST(MainWindow, TheStartUpRingIsDrawnAndStopsAtReadySoTheWindowIdles) {
    test::LoadedMainWindow loaded;
    ASSERT_NE(loaded.window(), nullptr);
    QQuickItem* ring = loaded.item("startupRing");
    ASSERT_NE(ring, nullptr);
    std::atomic<int> frames = 0;
    QObject::connect(
        loaded.window(), &QQuickWindow::frameSwapped, loaded.window(), [&frames] { ++frames; },
        Qt::DirectConnection);
    ASSERT_TRUE(test::spinUntil([&] { return frames > 0; }));
    const QRectF box = ring->mapRectToScene(ring->boundingRect());
    ASSERT_TRUE(loaded.window()->contentItem()->boundingRect().contains(box));
    const QImage first = loaded.window()->grabWindow();
    const QColor page = ColorRoles::color("page", false);
    int marked = 0;
    for (int y = int(box.top()); y < int(box.bottom()); ++y) {
        for (int x = int(box.left()); x < int(box.right()); ++x) {
            const QColor pixel = first.pixelColor(x, y);
            marked += std::abs(pixel.red() - page.red()) + std::abs(pixel.green() - page.green()) > 12;
        }
    }
    EXPECT_GE(marked, 30) << "the ring is drawn";
    EXPECT_LT(marked, int(box.width() * box.height() / 2)) << "a thin ring, not a disc";

    PavluneServices* services = loaded.services();
    test::run(services->started());
    test::run(services->app()->restored());
    EXPECT_FALSE(ring->property("running").toBool());
    EXPECT_FALSE(ring->isVisible());
    int seen = frames;
    QElapsedTimer still;
    still.start();
    const bool idle = test::spinUntil(
        [&] {
            if (frames != seen) {
                seen = frames;
                still.restart();
            }
            return still.elapsed() >= 1000;
        },
        20s);
    EXPECT_TRUE(idle) << "frames keep coming: " << frames;
}

// What the window's start-up line "chat home drawn" found when it was logged.
struct DrawnLine {
    static inline test::LoadedMainWindow* window = nullptr;
    static inline std::optional<bool> homeShown;  // set when the line comes
    static inline QtMessageHandler previous = nullptr;

    static void hear(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.contains(QStringLiteral("chat home drawn")) && window && !homeShown) {
            const QQuickItem* home = window->item("chatHome");
            PavluneServices* services = window->services();
            homeShown =
                home && home->isVisible() && services && services->app() && !services->app()->restoring();
        }
        previous(type, context, text);
    }
};

// Start-up measurements and window tests click as soon as the chat home is told drawn: the line
// comes only once the home shows (it came while the stored session was still being looked at and
// the ring showed, and such a first click reached nothing).
TEST(MainWindow, TheChatHomeIsToldDrawnOnlyOnceItShows) {
    QLoggingCategory::setFilterRules(QStringLiteral("pavlune.startup.info=true"));
    DrawnLine::homeShown.reset();
    DrawnLine::previous = qInstallMessageHandler(&DrawnLine::hear);
    {
        test::LoadedMainWindow loaded;
        DrawnLine::window = &loaded;
        ASSERT_NE(loaded.window(), nullptr);
        EXPECT_TRUE(test::spinUntil([] { return DrawnLine::homeShown.has_value(); }, 20s));
        EXPECT_TRUE(DrawnLine::homeShown.value_or(false));
        DrawnLine::window = nullptr;
    }
    qInstallMessageHandler(DrawnLine::previous);
    QLoggingCategory::setFilterRules(QString());
}

// The window as the program shows it: loaded, started and its stored session looked at.
class ReadyWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(loaded.window(), nullptr);
        services = loaded.services();
        ASSERT_NE(services, nullptr);
        test::run(services->started());
        test::run(services->app()->restored());
        ASSERT_TRUE(test::spinUntil([&] { return loaded.item("chatHome")->isVisible(); }));
    }

    QQuickWindow& window() { return *loaded.window(); }

    test::LoadedMainWindow loaded;
    PavluneServices* services = nullptr;
};

// The theme and the language are process-wide: each test puts them back.
class ThemeAndLanguageKept {
public:
    ThemeAndLanguageKept()
        : _mode(PavluneTheme::instance().mode()), _locale(PvaLanguage::instance().locale()) {}
    ~ThemeAndLanguageKept() {
        PavluneTheme::instance().setMode(_mode);
        PvaLanguage::instance().setLocale(_locale);
    }

private:
    QString _mode;
    QString _locale;
};

bool insidePopup(QQuickItem* item) {
    for (; item; item = item->parentItem()) {
        if (item->inherits("QQuickPopupItem"))
            return true;
    }
    return false;
}

QColor paletteColour(QObject* control, const char* role) {
    auto* palette = control->property("palette").value<QObject*>();
    return palette ? palette->property(role).value<QColor>() : QColor();
}

// A popup made before a theme or language change and opened after it, and every control in it,
// shows the new theme and language as the controls of the window do (a plain window does not
// pass its palette on to a popup that is not open, nor its font to any popup).
TEST_F(ReadyWindow, PopupsMadeBeforeAThemeAndLanguageChangeShowTheNewOnes) {
    QQuickItem* home = loaded.item("chatHome");
    QObject* drawer = window().findChild<QObject*>("sidebarDrawer");
    QObject* attachments = window().findChild<QObject*>("attachmentSheet");
    // The chat home's root: a control of its own, with no tool tip of its own.
    QQuickItem* root = home->childItems().value(0);
    ASSERT_NE(drawer, nullptr);
    ASSERT_NE(attachments, nullptr);
    ASSERT_NE(root, nullptr);
    // As a user changes them: in the settings page, opened from the drawer and closed again after.
    QMetaObject::invokeMethod(drawer, "open");
    ASSERT_TRUE(test::spinUntil([&] { return drawer->property("opened").toBool(); }));
    QQuickItem* drawerContent = nullptr;
    for (QQuickItem* item : window().findChildren<QQuickItem*>()) {
        if (item->metaObject()->indexOfMethod("openPage(QVariant)") >= 0)
            drawerContent = item;
    }
    ASSERT_NE(drawerContent, nullptr);
    QVariant settingsPage;
    QMetaObject::invokeMethod(drawerContent, "openPage", Q_RETURN_ARG(QVariant, settingsPage),
                              Q_ARG(QVariant, QStringLiteral("设置")));
    ASSERT_TRUE(test::spinUntil([&] { return settingsPage.value<QObject*>()->property("opened").toBool(); }));
    // A popup's colours are read as soon as anything in it binds to them (the style's background
    // does), well before it first opens.
    for (QObject* popup : {drawer, attachments})
        paletteColour(popup, "window");
    ThemeAndLanguageKept kept;
    PavluneTheme::instance().setMode("dark");
    PvaLanguage::instance().setLocale("zh_TW");
    const QColor page = ColorRoles::color("page", true);
    const QString family = QStringLiteral("Noto Sans CJK TC");
    QMetaObject::invokeMethod(settingsPage.value<QObject*>(), "close");
    QMetaObject::invokeMethod(drawer, "close");
    ASSERT_TRUE(test::spinUntil([&] {
        return !drawer->property("visible").toBool() &&
               !settingsPage.value<QObject*>()->property("visible").toBool();
    }));

    QMetaObject::invokeMethod(drawer, "open");
    QMetaObject::invokeMethod(attachments, "open");
    QQmlExpression tip(qmlContext(root), root, "ToolTip.show('新對話')");
    tip.evaluate();
    ASSERT_FALSE(tip.hasError()) << tip.error().toString().toStdString();
    ASSERT_TRUE(test::spinUntil(
        [&] { return drawer->property("opened").toBool() && attachments->property("opened").toBool(); }));

    QList<QObject*> shown;
    for (QObject* object : window().findChildren<QObject*>()) {
        if (object->inherits("QQuickPopup")
                ? object->property("visible").toBool()
                : object->inherits("QQuickControl") && qobject_cast<QQuickItem*>(object)->isVisible())
            shown << object;
    }
    auto* sharedTip = loaded.engine().property("_q_QQuickToolTip").value<QObject*>();
    ASSERT_NE(sharedTip, nullptr);
    EXPECT_TRUE(sharedTip->property("visible").toBool());
    shown << sharedTip;
    int popups = 0;
    int inPopups = 0;
    for (QObject* object : shown) {
        const QString name =
            QString::fromLatin1(object->metaObject()->className()) + " " + object->objectName();
        EXPECT_EQ(object->property("font").value<QFont>().family(), family) << name.toStdString();
        EXPECT_EQ(paletteColour(object, "window"), page) << name.toStdString();
        popups += object->inherits("QQuickPopup");
        if (auto* item = qobject_cast<QQuickItem*>(object))
            inPopups += insidePopup(item);
    }
    EXPECT_GE(popups, 3);
    EXPECT_GE(inPopups, 5) << "the drawer's and the sheet's controls";
}

// The chat home as the program starts sets none of its text in a bold face of the font (its bold
// heading is drawn bold from the regular face), and the attachment sheet makes its content only when
// it first opens: what the first screen does not show opens no font file and holds no items until
// it is used.
TEST_F(ReadyWindow, TheFirstScreenOpensNoBoldFaceAndMakesTheSheetOnFirstOpen) {
    QStringList texts;
    for (QQuickItem* item : window().findChildren<QQuickItem*>()) {
        if (!item->inherits("QQuickText") && !item->inherits("QQuickTextEdit"))
            continue;
        const QString text = item->property("text").toString();
        texts << text;
        const QFontInfo face(item->property("font").value<QFont>());
        EXPECT_FALSE(face.styleName().contains(QLatin1String("Bold"))) << text.toStdString();
    }
    QQuickItem* greeting = loaded.item("greeting");
    ASSERT_NE(greeting, nullptr);
    EXPECT_TRUE(texts.contains(greeting->property("text").toString()));
    EXPECT_EQ(QFontInfo(greeting->property("font").value<QFont>()).weight(), QFont::Bold);
    EXPECT_FALSE(texts.contains(QStringLiteral("添加到会话")));

    QMetaObject::invokeMethod(window().findChild<QObject*>("attachmentSheet"), "open");
    EXPECT_TRUE(
        test::spinUntil([&] { return test::findItem(window().contentItem(), QStringLiteral("tile_文件")); }));
}

// The program's window takes its page colour and palette from the content loaded into it, and
// follows the theme; its title is the program's alone (the content leaves the title it was given).
TEST_F(ReadyWindow, TheWindowKeepsItsTitleAndFollowsTheTheme) {
    EXPECT_TRUE(window().title().isEmpty());
    ThemeAndLanguageKept kept;
    for (const QString mode : {"light", "dark"}) {
        PavluneTheme::instance().setMode(mode);
        DudPalette palette;
        const QColor page = palette.page();
        const QColor themePage = PavluneTheme::instance().colors()->page();
        EXPECT_TRUE(test::spinUntil([&] { return window().color() == page; })) << mode.toStdString();
        EXPECT_EQ(paletteColour(&window(), "window"), themePage) << mode.toStdString();
    }
}

// The update dialog is made only when a release is offered, over the whole window and modal.
TEST_F(ReadyWindow, OpensTheUpdateDialogModallyWhenAReleaseIsOffered) {
    test::WarningLog log;
    UpdateInfo info;
    info.available = true;
    info.current = "0.1.0";
    info.latest = "9.1.0";
    info.apkUrl = "https://example.invalid/pavlune.tar.gz";
    services->updateGate()->offer(info);
    QQuickItem* title = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        title = test::findItem(window().contentItem(), "updateTitle");
        return title && title->isVisible();
    }));
    EXPECT_EQ(title->property("text").toString(), "发现新版本 v9.1.0");
    QObject* dialog = nullptr;
    for (QObject* object : window().findChildren<QObject*>()) {
        if (object->inherits("QQuickPopup") && object->property("controller").value<QObject*>())
            dialog = object;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->property("modal").toBool());
    EXPECT_TRUE(test::spinUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("parent").value<QQuickItem*>()->size(), window().contentItem()->size());
    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join('\n').toStdString();
}

}  // namespace
}  // namespace pavlune
