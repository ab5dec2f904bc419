/*
 * Checks the voice sheet's controller and then the QML sheet on top of it. The controller asks for
 * the voice list as soon as it is made, splits it into a Chinese and an English group, saves the
 * chosen voice in the persona store and makes one preview at a time. FakeVoices stands in for the
 * service: its coroutines wait on fields that the test fills in, so a test sets a field and then
 * spins until the controller has moved on. The view tests inherit this setup and add a window.
 */
#include "ui/voice_sheet/voice_sheet_controller.h"

#include <qcoro/qcorotimer.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QQmlContext>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "design/color_roles.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/qml_probe.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::spin;
using pavlune::test::spinUntil;

namespace {

// The last field is the first five characters of the short name: "zh-CN-XiaoxiaoNeural" gives
// "zh-CN". That holds only for names with a two-letter language and region.
EdgeTtsVoice voice(const QString& shortName, const QString& displayName, const QString& gender) {
    return {shortName, displayName, gender, shortName.left(5)};
}

// The English voice stands between the two Chinese ones, so the tests can see that the list is
// really split and that each group keeps the order of the list.
const QList<EdgeTtsVoice> kVoices{voice("zh-CN-XiaoxiaoNeural", "晓晓", "Female"),
                                  voice("en-US-GuyNeural", "Guy", "Male"),
                                  voice("zh-CN-YunxiNeural", "云希", "Male")};

// A voice service that answers what the test sets, when the test says so.
struct FakeVoices {
    // While both the list and the failure are empty, fetch() stays suspended and the sheet is
    // loading. If both are set, the failure wins.
    std::optional<QList<EdgeTtsVoice>> list;
    std::optional<QString> failure;
    int requests = 0;
    bool synthesisDone = false;
    // Read only once synthesisDone is true; setting it alone leaves a preview waiting.
    std::optional<QString> synthesisFailure;
    QStringList synthesized;

    QCoro::Task<QList<EdgeTtsVoice>> fetch() {
        // Counted before the first wait, so a request shows up at once, even while its answer is
        // still held back.
        ++requests;
        while (!list && !failure)
            co_await QCoro::sleepFor(10ms);
        if (failure)
            throw EdgeTtsException(*failure);
        QList<EdgeTtsVoice> voices = *list;
        co_return voices;
    }
    QCoro::Task<QByteArray> synthesize(QString text, QString shortName) {
        // Noted before the wait, so the list holds the previews that were started and not only the
        // finished ones. Text and name are taken by value, since the coroutine outlasts the call
        // that passed them.
        synthesized << text + "|" + shortName;
        while (!synthesisDone)
            co_await QCoro::sleepFor(10ms);
        if (synthesisFailure)
            throw EdgeTtsException(*synthesisFailure);
        // These bytes are no audio. The tests only compare that they reach the player unchanged,
        // not that anything is heard.
        co_return QByteArray("not really mp3");
    }
};

class VoiceSheetTest : public ::testing::Test {
protected:
    // Both callbacks point into the fixture, so a sheet must not outlive it. What the service
    // answers can be set before or after this call.
    std::unique_ptr<VoiceSheetController> open() {
        return std::make_unique<VoiceSheetController>(
            &persona, [this] { return service.fetch(); },
            [this](QString text, QString shortName) { return service.synthesize(text, shortName); });
    }
    static QStringList names(const QVariantList& rows) {
        QStringList names;
        for (const QVariant& row : rows)
            names << row.toMap().value("displayName").toString();
        return names;
    }

    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    // Members are initialised in the order they are declared: the secrets must exist before the
    // store is loaded with them, and the store before the reference to it is bound.
    std::unique_ptr<PersonaStore> store = test::run(PersonaStore::load(secrets));
    PersonaStore& persona = *store;
    FakeVoices service;
};

TEST_F(VoiceSheetTest, LoadingThenTheTwoGroups) {
    auto sheet = open();
    // Checked without spinning: the request goes out from the constructor, and the fake holds it
    // since no answer is set.
    EXPECT_TRUE(sheet->loading());
    EXPECT_EQ(service.requests, 1);
    service.list = kVoices;
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    EXPECT_EQ(sheet->error(), "");
    // Xiaoxiao and Yunxi were first and third in the list and are now rows 0 and 1 of the Chinese
    // group. The other tests use these row numbers.
    EXPECT_EQ(names(sheet->chineseVoices()), (QStringList{"晓晓", "云希"}));
    EXPECT_EQ(names(sheet->englishVoices()), (QStringList{"Guy"}));
    const QVariantMap first = sheet->chineseVoices()[0].toMap();
    EXPECT_EQ(first.value("subtitle").toString(), "女声 · zh-CN-XiaoxiaoNeural");
    EXPECT_TRUE(first.value("female").toBool());
    EXPECT_EQ(sheet->englishVoices()[0].toMap().value("subtitle").toString(), "男声 · en-US-GuyNeural");
}

TEST_F(VoiceSheetTest, AnErrorAndARetry) {
    service.failure = "音色列表获取失败：连接被拒绝";
    auto sheet = open();
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    EXPECT_EQ(sheet->error(), "音色列表获取失败：连接被拒绝");
    EXPECT_TRUE(sheet->chineseVoices().isEmpty());

    // The failure has to be cleared before retry(), or the fake would throw again at once. With no
    // list set either, the second request stays open and the loading state can be checked.
    service.failure.reset();
    sheet->retry();
    EXPECT_TRUE(sheet->loading());
    EXPECT_EQ(sheet->error(), "");
    // Only an English voice this time, so the Chinese group has to stay empty without this being
    // an error.
    service.list = QList<EdgeTtsVoice>{voice("en-US-GuyNeural", "Guy", "Male")};
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    EXPECT_EQ(service.requests, 2);
    EXPECT_TRUE(sheet->chineseVoices().isEmpty()) << "English voices only";
    EXPECT_EQ(names(sheet->englishVoices()), (QStringList{"Guy"}));
}

TEST_F(VoiceSheetTest, SelectingMarksAndSavesTheVoice) {
    persona.setVoice("Gone", "zh-CN-GoneNeural");  // a voice the list does not have
    service.list = kVoices;
    auto sheet = open();
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    // The stored voice matches no row, so no row in either group may be marked in its place.
    for (const QVariant& row : sheet->chineseVoices() + sheet->englishVoices())
        EXPECT_FALSE(row.toMap().value("selected").toBool());

    // Attached after loading, so only the signals caused by select() count. How many there are is
    // left open; at least one is needed for a view to update.
    QSignalSpy changed(sheet.get(), &VoiceSheetController::changed);
    sheet->select("zh-CN-YunxiNeural");
    // select() is given the short name alone; the display name 云希 saved with it comes from the
    // loaded list.
    EXPECT_EQ(persona.voiceName(), "云希");
    EXPECT_EQ(persona.voiceShortName(), "zh-CN-YunxiNeural");
    EXPECT_GE(changed.size(), 1);
    EXPECT_EQ(sheet->chosen(), "zh-CN-YunxiNeural");
    EXPECT_TRUE(sheet->chineseVoices()[1].toMap().value("selected").toBool());
    EXPECT_FALSE(sheet->chineseVoices()[0].toMap().value("selected").toBool());
}

TEST_F(VoiceSheetTest, OnePreviewAtATime) {
    service.list = kVoices;
    auto sheet = open();
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    // The first call starts a preview that the fake holds open. The second, for the same voice,
    // and the third, for another, must both be dropped and not queued, so only one synthesis is
    // recorded.
    sheet->preview("zh-CN-XiaoxiaoNeural");
    sheet->preview("zh-CN-XiaoxiaoNeural");
    sheet->preview("en-US-GuyNeural");
    EXPECT_EQ(service.synthesized, (QStringList{"PVA，让每个人拥有自己的模型|zh-CN-XiaoxiaoNeural"}));
    EXPECT_EQ(sheet->previewing(), "zh-CN-XiaoxiaoNeural");
    EXPECT_TRUE(sheet->chineseVoices()[0].toMap().value("previewing").toBool());

    sheet->select("zh-CN-XiaoxiaoNeural");  // chosen while its preview is being made
    // Choosing a voice and previewing it are independent: the choice is saved at once, and the
    // running preview goes on.
    EXPECT_EQ(persona.voiceShortName(), "zh-CN-XiaoxiaoNeural");
    EXPECT_EQ(sheet->previewing(), "zh-CN-XiaoxiaoNeural");

    service.synthesisDone = true;
    ASSERT_TRUE(spinUntil([&] { return sheet->previewing().isEmpty(); }));
    ASSERT_NE(sheet->player(), nullptr);
    // The player reads from a buffer in memory, so the bytes can be compared directly with what
    // the fake returned.
    const auto* played = qobject_cast<const QBuffer*>(sheet->player()->source());
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->data(), "not really mp3");
}

TEST_F(VoiceSheetTest, AFailedPreviewIsToldAndChangesNothing) {
    service.list = kVoices;
    // A voice is chosen beforehand, and a different one is previewed, so a preview that wrongly
    // saved its voice would show at the end.
    persona.setVoice("晓晓", "zh-CN-XiaoxiaoNeural");
    auto sheet = open();
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    // The spy is in place before preview() because the fake is already set to fail and does not
    // wait at all.
    QSignalSpy failed(sheet.get(), &VoiceSheetController::previewFailed);
    service.synthesisDone = true;
    service.synthesisFailure = "合成超时（25s）";
    sheet->preview("en-US-GuyNeural");
    ASSERT_TRUE(spinUntil([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed[0][0].toString(), "试听失败：合成超时（25s）");
    EXPECT_EQ(sheet->previewing(), "");
    EXPECT_EQ(persona.voiceShortName(), "zh-CN-XiaoxiaoNeural");
}

TEST_F(VoiceSheetTest, ClosingWhileAPreviewIsMadeIsSafe) {
    service.list = kVoices;
    auto sheet = open();
    ASSERT_TRUE(spinUntil([&] { return !sheet->loading(); }));
    sheet->preview("en-US-GuyNeural");
    // The sheet goes while the synthesis is still suspended; the fake belongs to the fixture and
    // stays. There is no value to compare afterwards: the test passes by getting through the
    // window below without a crash.
    sheet.reset();
    service.synthesisDone = true;
    // A window, not a wait: the finished synthesis must find nothing of the closed sheet to touch.
    spin(100ms);
}

// The sheet on screen: a window of 420 x 760 with the sheet open over it.
class VoiceSheetViewTest : public VoiceSheetTest {
protected:
    // What the service should answer at first is set before this call, or left empty to see the
    // loading state. The sheet is made before the QML is loaded, as its text refers to
    // sheetController, and the popup is opened only after that.
    void show() {
        sheet = open();
        probe.window().resize(420, 760);
        probe.engine().rootContext()->setContextProperty("sheetController", sheet.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.VoiceSheet
Item {
    id: root
    PvaVoiceSheet {
        objectName: "sheet"
        parent: root
        controller: sheetController
    }
}
)qml")) << probe.warnings().join('\n').toStdString();
        QMetaObject::invokeMethod(probe.root()->findChild<QObject*>("sheet"), "open");
        settle();
    }
    // Until the window's layout is done: the views have made the delegates the test looks at.
    void settle() { EXPECT_TRUE(probe.laidOut()); }
    // Delegates have no object parent: the search walks the visual tree.
    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        // Depth first, and the first match wins, so names must be unique in the window. The name
        // of each delegate here ends in its voice's short name.
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findIn(child, name))
                return found;
        }
        return nullptr;
    }
    // The search starts at the window's content item and not at the loaded root, because an open
    // popup is shown in the window's overlay, outside the root's own items.
    QQuickItem* find(const QString& name) { return findIn(probe.window().contentItem(), name); }
    QString iconOf(const QString& name) {
        QQuickItem* item = find(name);
        // The placeholder makes a failed comparison tell a missing mark from one with the wrong
        // icon.
        return item ? item->property("name").toString() : QStringLiteral("(missing)");
    }
    // False covers both a hidden item and one that does not exist, as the sheet may do either for
    // a part it does not show.
    bool shown(const char* name) {
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }
    // Calls the control's activate directly, without a mouse event, so its position does not
    // matter. The layout is awaited afterwards because the tap may change what is shown. The
    // assertion leaves only this helper, not the calling test.
    void tap(const QString& name) {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        QMetaObject::invokeMethod(item, "activate");
        settle();
    }
    // Saved beside the test programs for people to look at.
    void screenshot(const QString& name) {
        const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
        QDir().mkpath(folder);
        const QImage image = probe.window().grabWindow();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(folder + "/" + name));
    }

    test::QmlProbe probe;
    std::unique_ptr<VoiceSheetController> sheet;
};

TEST_F(VoiceSheetViewTest, LoadingErrorAndRetry) {
    show();
    EXPECT_TRUE(shown("voiceSheetLoading"));
    EXPECT_FALSE(shown("voiceSheetList"));
    // The request from show() is still open at this point, so this ends it with an error while the
    // sheet is on screen.
    service.failure = "音色列表获取失败：连接被拒绝";
    ASSERT_TRUE(spinUntil([&] { return shown("voiceSheetError"); }));
    EXPECT_EQ(find("voiceSheetErrorText")->property("text").toString(), "音色列表获取失败：连接被拒绝");
    screenshot("voice_sheet_error.png");

    // Cleared before the tap for the same reason as in the controller's test: the retry then has
    // no answer yet, and the loading view stays long enough to be checked.
    service.failure.reset();
    tap("voiceSheetRetry");
    EXPECT_TRUE(shown("voiceSheetLoading"));
    service.list = QList<EdgeTtsVoice>{voice("en-US-GuyNeural", "Guy", "Male")};
    ASSERT_TRUE(spinUntil([&] { return shown("voiceSheetList"); }));
    settle();
    EXPECT_FALSE(shown("voiceGroupChinese")) << "a heading without voices";
    EXPECT_TRUE(shown("voiceGroupEnglish"));
    EXPECT_TRUE(probe.warnings().filter("qml").isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(VoiceSheetViewTest, TheChosenVoiceIsMarkedAndAPreviewRuns) {
    // Set before the sheet is made, so the mark has to come from the stored voice and not from a
    // tap.
    persona.setVoice("云希", "zh-CN-YunxiNeural");
    service.list = kVoices;
    show();
    ASSERT_TRUE(spinUntil([&] { return shown("voiceSheetList"); }));
    settle();
    EXPECT_EQ(iconOf("selectionMark_zh-CN-YunxiNeural"), "check_circle");
    EXPECT_EQ(iconOf("selectionMark_en-US-GuyNeural"), "radio_button_unchecked");

    // The fake does not finish this synthesis until synthesisDone is set further down, so the
    // checks and the picture in between all see a preview in progress.
    tap("previewButton_zh-CN-XiaoxiaoNeural");
    tap("previewButton_en-US-GuyNeural");  // while the first is being made: nothing
    EXPECT_EQ(service.synthesized.size(), 1);
    EXPECT_FALSE(shown("previewButton_zh-CN-XiaoxiaoNeural")) << "no ring while the preview is made";
    screenshot("voice_sheet.png");

    // A tap on the row chooses the voice even though the preview of another is still being made.
    // When that one ends, its button must come back.
    tap("voiceRow_en-US-GuyNeural");
    EXPECT_EQ(persona.voiceShortName(), "en-US-GuyNeural");
    EXPECT_EQ(iconOf("selectionMark_en-US-GuyNeural"), "check_circle");
    service.synthesisDone = true;
    ASSERT_TRUE(spinUntil([&] { return shown("previewButton_zh-CN-XiaoxiaoNeural"); }));
    // Only warnings that mention "qml" count here; others, such as a media player might give for
    // bytes that are no audio, do not fail the test.
    EXPECT_TRUE(probe.warnings().filter("qml").isEmpty()) << probe.warnings().join('\n').toStdString();
}

// The preview's tool tip wears the theme like every other tool tip: card fill, border, text colour.
TEST_F(VoiceSheetViewTest, ThePreviewToolTipIsThemed) {
    service.list = kVoices;
    show();
    ASSERT_TRUE(spinUntil([&] { return shown("voiceSheetList"); }));
    settle();
    QQuickItem* button = find("previewButton_zh-CN-XiaoxiaoNeural");
    ASSERT_TRUE(button);
    // The mouse position is given in window coordinates, so the button's centre is mapped out of
    // the button's own. Moving the mouse there, without a press, is what brings up the tool tip.
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseMove(&probe.window(), centre.toPoint());
    QObject* tip = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            // Looked up again at each poll, since the tool tip need not exist before the mouse is
            // over the button. The 3 s leave room for a delay before it opens.
            tip = button->findChild<QObject*>(QStringLiteral("toolTip"));
            return tip && tip->property("opened").toBool();
        },
        3s))
        << "the preview has no themed tool tip";
    EXPECT_EQ(tip->property("text").toString(), QStringLiteral("试听"));
    auto* background = tip->property("background").value<QQuickItem*>();
    ASSERT_TRUE(background);
    EXPECT_EQ(background->property("color").value<QColor>(), ColorRoles::color("card", false));
    // The border is a grouped property of the background and comes back as an object of its own,
    // from which width and colour are read.
    QObject* border = background->property("border").value<QObject*>();
    EXPECT_GE(border->property("width").toReal(), 1);
    EXPECT_EQ(border->property("color").value<QColor>(), ColorRoles::color("border", false));
    // The content item of a tool tip is what draws its text, so its colour is the text colour.
    auto* words = tip->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(words);
    EXPECT_EQ(words->property("color").value<QColor>(), ColorRoles::color("text", false));
    EXPECT_TRUE(probe.warnings().filter("qml").isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
