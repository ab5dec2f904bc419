// The persona pages on screen: they load without a warning, Tab reaches every control by an
// accessible name, the header stays centred and whole, sub-pages open and Escape leaves them (and
// the page itself after its dialogs), and the avatar pick reaches the store.
#include <QImage>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/qml_probe.h"
#include "support/screenshots.h"
#include "support/test_support.h"
#include "ui/persona/persona_page_controller.h"
#include "support/scripted_requests.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::findItem;
using pavlune::test::ScriptedRequests;
using pavlune::test::spin;
using pavlune::test::spinUntil;

namespace {

// Answers each request on screen with fixed data: one diary day, one rule, or a plain ok. The
// second entry's text looks like an HTML tag, so the diary day page meets such input in the test
// that opens it and expects no warnings.
Json backendReply(const QString& topic, const Json& payload) {
    // Decided by topic alone, before the action is looked at. The timestamp 1.7e9 falls on
    // 2023-11-14 in UTC, in line with the day's key.
    if (topic == "memory_event") {
        const Json entries = Json::array({{{"session_id", "proactive"}, {"role", "assistant"}, {"text", "简报"}, {"ts", 1.7e9}},
                                          {{"session_id", "default"}, {"role", "user"}, {"text", "<img src=x>"}, {"ts", 1.7e9}}});
        return {{"days", Json::array({{{"day", "2023-11-14"}, {"entries", entries}}})}};
    }
    if (actionOf(payload) == "list")
        return {{"ok", true}, {"rules", Json::array({{{"id", 1}, {"title", "晨报 @07:30"}, {"enabled", true}}})}};
    return {{"ok", true}};
}

// The prompt has closed (its object goes later, with the next turn of a real event loop).
bool promptClosed(const pavlune::test::QmlProbe& probe) {
    // A missing field and a hidden one both count as closed, since the object can outlive the
    // dialog.
    const QQuickItem* field = probe.find("promptField");
    return !field || !field->isVisible();
}

// Shows the real persona page in a window, on an in-memory store and scripted replies. Tests find
// items by object name, act through activate() or key presses, and wait for the result, since
// transitions and requests finish in later turns of the event loop.
class PersonaPagesView : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<PersonaStore>(std::make_shared<MemorySecretStore>());
        // With a second persona the foot button reads "删除伙伴", which the test of the control names
        // relies on.
        store->addPersona("第二个");
        controller = std::make_unique<PersonaPageController>(*store, requests.request(),
                                                             pavlune::test::freshFolder("docs") + "/persona");
        probe.window().resize(480, 900);
        // Both context properties have to be set before load(), because the QML below reads them
        // while it is being created.
        probe.engine().rootContext()->setContextProperty("personaController", controller.get());
        probe.engine().rootContext()->setContextProperty("pickedFile", QUrl::fromLocalFile(picture()));
        // The page takes its picker as a component. This one emits accepted() as soon as it is
        // opened, with the prepared picture selected, so no file dialog appears and the test needs
        // no user.
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Persona
PvaPersonaPage {
    objectName: "page"
    width: 480
    height: 900
    focus: true
    controller: personaController
    avatarPicker: Component {
        QtObject {
            property url selectedFile: pickedFile
            signal accepted()
            signal rejected()
            function open() { accepted() }
        }
    }
}
)qml")) << probe.warnings().join('\n').toStdString();
        page = probe.root();
        probe.window().show();
        // Key presses and focus need a window that is really on screen, so the focus is set only
        // after this wait.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        page->forceActiveFocus();
    }

    static QString picture() {
        const QString path = pavlune::test::freshFolder("pictures") + "/me.png";
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(path, "PNG");
        return path;
    }

    // The persona page itself counts as 1, a sub-page makes it 2, and a day or task editor opened
    // from there makes it 3.
    int depth() const { return page->property("stack").value<QObject*>()->property("depth").toInt(); }

    // Until the page stack's transition has ended and the window's layout is done.
    void settle() {
        QObject* stack = page->property("stack").value<QObject*>();
        // "busy" stays true while the stack animates. Positions and the Tab chain read during that
        // time would belong to a page still on the move.
        ASSERT_TRUE(spinUntil([&] { return !stack->property("busy").toBool(); }));
        ASSERT_TRUE(probe.laidOut());
    }

    // Calls the item's activate() instead of clicking, so the item's place on the page does not
    // matter. A failed assertion leaves only this helper; the calling test goes on.
    void tap(const QString& name) {
        QQuickItem* item = findItem(page, name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        QMetaObject::invokeMethod(item, "activate");
        settle();
    }

    // Every control Tab reaches carries a name, and the chain holds `expected`.
    void expectNamedChain(const QStringList& expected) {
        const QStringList chain = pavlune::test::tabChain(probe.window());
        // An empty chain would pass the loop below without checking anything.
        EXPECT_FALSE(chain.isEmpty());
        for (const QString& name : chain)
            EXPECT_FALSE(name.isEmpty()) << chain.join(" | ").toStdString();
        for (const QString& name : expected)
            EXPECT_TRUE(chain.contains(name)) << name.toStdString() << " not in " << chain.join(" | ").toStdString();
    }

    // A notice from the sub-page's controller shows in the persona page's one toast.
    void expectNoticeShown(const QString& view) {
        QObject* subController = findItem(page, view)->property("controller").value<QObject*>();
        ASSERT_NE(subController, nullptr) << view.toStdString();
        const QString text = "通知：" + view;
        // Invoking the signal by name emits it, so the notice takes the same way to the page as
        // one the controller sends itself.
        ASSERT_TRUE(
            QMetaObject::invokeMethod(subController, "toast", Q_ARG(QString, text), Q_ARG(bool, false)));
        const QObject* notices = page->property("notices").value<QObject*>();
        EXPECT_EQ(notices->property("text").toString(), text) << view.toStdString();
    }

    // The header's avatar is centred on the page, and its name with the rename button beside it is
    // centred too and shown whole.
    void expectHeaderCentred() {
        // Gives an item's rectangle in the page's coordinates, so items with different parents can
        // be compared. A missing item is reported and yields an empty rectangle.
        const auto box = [&](const char* name) {
            QQuickItem* item = findItem(page, name);
            EXPECT_NE(item, nullptr) << name;
            return item ? item->mapRectToItem(page, QRectF(0, 0, item->width(), item->height())) : QRectF();
        };
        const qreal middle = page->width() / 2;
        EXPECT_NEAR(box("personaAvatar").center().x(), middle, 1);
        const QRectF name = box("personaName");
        const QRectF rename = box("personaRename");
        // Name and button are measured as one unit: on a page 480 wide, a name starting at 180 and
        // a button ending at 300 give (180 + 300) / 2 = 240, the middle.
        EXPECT_NEAR((name.left() + rename.right()) / 2, middle, 1) << name.left() << " to " << rename.right();
        EXPECT_GE(name.left(), 0);
        EXPECT_LE(rename.right(), page->width());
        QQuickItem* text = findItem(page, "personaName");
        // The implicit width is what the whole text would take, so a narrower item means a
        // shortened name. The 0.5 allows for rounding.
        EXPECT_GE(text->width() + 0.5, text->implicitWidth()) << "the name is cut";
    }

    ScriptedRequests requests{backendReply};
    std::unique_ptr<PersonaStore> store;
    std::unique_ptr<PersonaPageController> controller;
    // Declared after the controller and the store, so the QML scene is torn down first and its
    // bindings do not outlive the objects they read.
    pavlune::test::QmlProbe probe;
    QQuickItem* page = nullptr;
};

}  // namespace

TEST_F(PersonaPagesView, ThePersonaPageNamesEveryControl) {
    expectNamedChain({"更换头像", "修改当前人格名字", "新建人格", "身份设置", "我的日记", "定时任务", "删除伙伴"});
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(PersonaPagesView, TheHeaderIsCentredAndWholeBeforeAndAfterAPersonaIsAdded) {
    settle();
    expectHeaderCentred();
    // The picture is kept for a person to look at; nothing compares it.
    probe.window().grabWindow().save(pavlune::test::screenshotPath("persona_header"));

    // Calls the page's own create(), which opens the name prompt; the persona is added once the
    // prompt is confirmed.
    QMetaObject::invokeMethod(page, "create");
    ASSERT_TRUE(spinUntil([&] { return probe.find("promptField") != nullptr; }));
    // The text goes to the window and not to a particular item, so the prompt's field must have
    // taken the focus by itself. The name is long on purpose, to put the header's width to the
    // test.
    test::typeText(probe.window(), "一个名字相当长的新人格");
    QMetaObject::invokeMethod(probe.find("promptConfirm"), "activate");
    ASSERT_TRUE(spinUntil([&] { return store->activePersona().name == "一个名字相当长的新人格"; }));
    // The store changes before the prompt is known to be gone, so its closing is awaited
    // separately and the header is measured without it.
    ASSERT_TRUE(spinUntil([&] { return promptClosed(probe); }));
    settle();
    expectHeaderCentred();
    probe.window().grabWindow().save(pavlune::test::screenshotPath("persona_header_added"));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// Goes through the three sub-pages in one window. Each round has to end back at depth 1, because
// the next tile is tapped on the persona page.
TEST_F(PersonaPagesView, EverySubPageOpensAndEscapeLeavesIt) {
    const struct {
        const char* tile;
        const char* view;
        QStringList names;
        bool notifies;  // its controller has notices of its own
    } pages[] = {
        {"personaIdentity", "identityPage", {"保存", "IDENTITY.md", "返回"}, true},
        {"personaDiary", "diaryPage", {"月历", "返回"}, false},
        {"personaSchedule", "schedulePage", {"新建定时任务", "刷新", "返回"}, false},
    };
    for (const auto& p : pages) {
        tap(p.tile);
        ASSERT_EQ(depth(), 2) << p.view;
        // Opening a sub-page may send requests, so the controls are checked only once no request
        // is waiting and the view exists.
        ASSERT_TRUE(spinUntil([&] { return requests.waiting == 0 && findItem(page, p.view) != nullptr; }));
        settle();
        expectNamedChain(p.names);
        if (p.notifies)
            expectNoticeShown(p.view);
        // Sent to the window like a real key press, so it also shows that the focus lies inside
        // the sub-page, where Escape is handled.
        QTest::keyClick(&probe.window(), Qt::Key_Escape);
        ASSERT_TRUE(spinUntil([&] { return depth() == 1; })) << p.view;
    }
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(PersonaPagesView, TheDiaryDayAndTheTaskEditorOpenFromTheirLists) {
    tap("personaDiary");
    ASSERT_TRUE(spinUntil([&] { return findItem(page, "diaryGrid") != nullptr && requests.waiting == 0; }));
    settle();
    auto* grid = findItem(page, "diaryGrid");
    // The scripted reply holds a single day, so the grid must reach a count of 1 before row 0 can
    // be opened.
    ASSERT_TRUE(spinUntil([&] { return grid->property("count").toInt() == 1; }));
    // Goes through the page's openDay() with a row index, not through a click on a grid cell.
    QMetaObject::invokeMethod(findItem(page, "diaryPage"), "openDay", Q_ARG(QVariant, 0));
    ASSERT_TRUE(spinUntil([&] { return findItem(page, "diaryDayPage") != nullptr; }));
    settle();
    expectNamedChain({"删除这一天", "返回"});
    // Each Escape leaves one level: from the day to the diary, depth 3 to 2, then from the diary
    // to the persona page, depth 2 to 1.
    QTest::keyClick(&probe.window(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return depth() == 2; }));
    QTest::keyClick(&probe.window(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return depth() == 1; }));

    tap("personaSchedule");
    // The add button appears with the schedule page, and waiting for the requests keeps a late
    // reply from changing the page during the tap.
    ASSERT_TRUE(spinUntil([&] { return findItem(page, "scheduleAdd") != nullptr && requests.waiting == 0; }));
    tap("scheduleAdd");
    ASSERT_TRUE(spinUntil([&] { return findItem(page, "taskEditor") != nullptr; }));
    settle();
    expectNamedChain({"任务名", "说明", "保存", "返回"});
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(PersonaPagesView, APickedAvatarReachesTheStore) {
    // The tap opens the picker, which accepts at once. The copy then runs on its own, hence the
    // wait for the stored path.
    tap("personaAvatar");
    ASSERT_TRUE(spinUntil([&] { return store->activePersona().avatarPath.has_value(); }));
    // The picture is called me.png, so the copy keeps "png" and takes the persona's id as its
    // name.
    EXPECT_TRUE(store->activePersona().avatarPath->endsWith("/persona/avatar_" + store->activePersona().id + ".png"));
    // The button that restores the default has to show up once a custom avatar is set.
    ASSERT_TRUE(spinUntil([&] { return findItem(page, "personaDefaultAvatar")->isVisible(); }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// Opened over the window as the drawer opens it, the page still closes by Escape after one of its
// dialogs has come and gone.
TEST(PersonaPageHost, EscapeClosesThePageAfterTheNewPersonaDialog) {
    // Built outside the fixture because the page has to be created by PageHost from its address.
    // The closing signal sets a flag on the root item, which is what the test reads at the end.
    PersonaStore store(std::make_shared<MemorySecretStore>());
    ScriptedRequests requests{backendReply};
    PersonaPageController controller(store, requests.request(),
                                     pavlune::test::freshFolder("docs") + "/persona");
    pavlune::test::QmlProbe probe;
    probe.window().resize(480, 800);
    probe.engine().rootContext()->setContextProperty("personaController", &controller);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.PageHost
Item {
    id: probeRoot
    width: 480
    height: 800
    property bool closed: false
    PageHost {
        id: host
        title: "人格设置"
        view: "qrc:/Pavlune/Persona/PvaPersonaPage.qml"
        controller: personaController
        onClosed: probeRoot.closed = true
    }
    function openPage() { host.open() }
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    QMetaObject::invokeMethod(probe.root(), "openPage");
    QQuickItem* add = nullptr;
    // The host creates the page after open(), so the button is looked up again in each round; the
    // assignment inside the condition leaves it ready for the steps below.
    ASSERT_TRUE(spinUntil([&] { return (add = probe.find("personaAdd")) != nullptr && add->isVisible(); }));
    ASSERT_TRUE(probe.laidOut());

    // The user tabs to "新建人格", presses Enter, types a name and confirms with the mouse.
    add->forceActiveFocus(Qt::TabFocusReason);
    // The key reaches the button through the focus set just above, so the dialog opens from a
    // focused control as it would for a keyboard user.
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return probe.find("promptField") != nullptr; }));
    test::typeText(probe.window(), "Lumen");
    QQuickItem* confirm = probe.find("promptConfirm");
    // A real click at the button's centre, mapped to window coordinates. It ends the dialog by
    // mouse, after which the focus has to find its way back into the page.
    QTest::mouseClick(&probe.window(), Qt::LeftButton, {},
                      confirm->mapToScene(QPointF(confirm->width() / 2, confirm->height() / 2)).toPoint());
    ASSERT_TRUE(spinUntil([&] { return store.activePersona().name == "Lumen"; }));
    // Escape must not be sent while the prompt is open, since the dialog could take the key in
    // place of the page.
    ASSERT_TRUE(spinUntil([&] { return promptClosed(probe); }));

    QTest::keyClick(&probe.window(), Qt::Key_Escape);
    // The flag turns true only if the page had the focus again. On failure the message names the
    // class of the item that holds it, which shows where the key went.
    EXPECT_TRUE(spinUntil([&] { return probe.root()->property("closed").toBool(); }))
        << "Escape did not close the page; the focus is on "
        << (probe.window().activeFocusItem() ? probe.window().activeFocusItem()->metaObject()->className()
                                             : "nothing");
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}
