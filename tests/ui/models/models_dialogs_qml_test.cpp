// The distilled models page's dialogs on screen: the detail dialog, the rename prompt and the split
// dialog each open without a warning, Tab reaches every control of theirs by an accessible name, and
// each one's action goes through: the rename request is sent, the weight file is cut into parts.
#include <QFile>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/models/models_page_controller.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// Each test gets a fresh folder with one weight file, a controller over scripted replies and the
// real page in a window. SetUp returns only once the list is shown, so row 0 is tiny.gguf in every
// test.
class ModelsDialogsView : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::freshFolder("models");
        weights = folder + "/tiny.gguf";
        // The file is really on disk because the split dialog reads and cuts it; its 4096 bytes
        // match the size that reply() reports.
        test::writeFile(weights, QByteArray(4096, 'w'));
        requests.answer = [this](const QString&, const Json& payload) { return reply(payload); };
        controller = std::make_unique<ModelsPageController>(requests.request(), folder);
        probe.window().resize(640, 720);
        // The name must be in the context before the load, since the page's controller binding
        // looks it up while it is created.
        probe.engine().rootContext()->setContextProperty("modelsController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Models
PvaModelsPage {
    width: 640
    height: 720
    focus: true
    controller: modelsController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        // Key events go to the item with active focus, so the page needs it before the first
        // simulated key.
        probe.root()->forceActiveFocus();
        ASSERT_TRUE(spinUntil([&] { return controller->body() == "list"; }));
        ASSERT_TRUE(probe.laidOut());
    }

    // Answers by the action in the payload. An action without a case of its own, such as
    // rename_model, gets a bare success.
    Json reply(const Json& payload) const {
        const std::string action = actionOf(payload);
        if (action == "models")
            return {{"ok", true},
                    {"data",
                     {{"own_models", Json::array({{{"name", "tiny.gguf"},
                                                   {"path", weights.toStdString()},
                                                   {"size", 4096},
                                                   {"kind", "gguf"}}})}}}};
        if (action == "describe")
            return {{"ok", true}, {"data", {{"turns", 3}}}};
        return {{"ok", true}};
    }

    // The page's dialog (a popup, no item) named `name`.
    QObject* dialog(const QString& name) const { return probe.root()->findChild<QObject*>(name); }
    // A popup that is not found counts as closed, so this can be polled before the dialog exists.
    bool opened(const QString& name) const {
        const QObject* popup = dialog(name);
        return popup && popup->property("opened").toBool();
    }

    // Tab reaches every control of the open dialog by a name, `expected` among them.
    void expectNamedChain(const QStringList& expected) {
        ASSERT_TRUE(probe.laidOut());
        test::expectNamedTabChain(probe.window(), expected);
    }

    // Calls the control's activate method directly, so the result does not depend on where the
    // control lies. A failed assertion leaves only this helper, and the test goes on.
    void tap(const QString& name) {
        QQuickItem* item = probe.find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        QMetaObject::invokeMethod(item, "activate");
    }

    void type(const QString& field, const QString& text) {
        QQuickItem* item = probe.find(field);
        ASSERT_NE(item, nullptr) << field.toStdString();
        item->forceActiveFocus();
        // Selecting everything first makes the typed text replace what the field was prefilled
        // with instead of being added to it.
        QTest::keyClick(&probe.window(), Qt::Key_A, Qt::ControlModifier);
        test::typeText(probe.window(), text);
    }

    // Members are destroyed in reverse order: the probe with its QML goes before the controller it
    // points to, and the controller before the requests it calls.
    QString folder;
    QString weights;
    ScriptedRequests requests;
    std::unique_ptr<ModelsPageController> controller;
    test::QmlProbe probe;
};

}  // namespace

TEST_F(ModelsDialogsView, TheDetailDialogShowsTheStatsAndCloses) {
    controller->detail(0);
    ASSERT_TRUE(spinUntil([&] { return opened("modelsTextDialog"); }));
    expectNamedChain({"关闭"});
    // The title is the entry's name, which shows that row 0 was the one described.
    EXPECT_EQ(dialog("modelsTextDialog")->property("title").toString(), "tiny.gguf");
    EXPECT_TRUE(requests.calls.join('\n').contains(R"("action":"describe")"));
    tap("textDialogClose");
    ASSERT_TRUE(spinUntil([&] { return !opened("modelsTextDialog"); }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(ModelsDialogsView, TheRenamePromptSendsTheNewName) {
    // A QML function with an untyped parameter takes a QVariant, hence the wrapped row index.
    QMetaObject::invokeMethod(probe.root(), "rename", Q_ARG(QVariant, 0));
    ASSERT_TRUE(spinUntil([&] { return probe.find("promptField") != nullptr; }));
    expectNamedChain({"新名称（自动补 .gguf）", "取消", "确定"});
    type("promptField", "small");
    tap("promptConfirm");
    ASSERT_TRUE(spinUntil([&] { return requests.calls.join('\n').contains("rename_model"); }));
    // Only "small" was typed; the suffix .gguf is added before the request is sent.
    EXPECT_TRUE(requests.calls.join('\n').contains(
        R"("action":"rename_model","name":"tiny.gguf","new_name":"small.gguf")"))
        << requests.calls.join('\n').toStdString();
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(ModelsDialogsView, TheSplitDialogCutsTheWeightsIntoParts) {
    QMetaObject::invokeMethod(dialog("splitDialog"), "ask", Q_ARG(QVariant, 0));
    ASSERT_TRUE(spinUntil([&] { return opened("splitDialog"); }));
    expectNamedChain({"卷数（2~10）", "取消", "开始切割"});
    type("splitCount", "2");
    tap("splitStart");
    // The result appears in the same text dialog that shows details, so its title is checked as
    // well as its being open.
    ASSERT_TRUE(spinUntil([&] {
        return opened("modelsTextDialog") &&
               dialog("modelsTextDialog")->property("title").toString() == "切割完成";
    }));
    // 4096 bytes in two parts make 2048 each, and a third file would mean that the typed count was
    // not used.
    EXPECT_TRUE(QFile::exists(weights + ".part1"));
    EXPECT_TRUE(QFile::exists(weights + ".part2"));
    EXPECT_FALSE(QFile::exists(weights + ".part3"));
    EXPECT_TRUE(QFile::exists(weights));  // the original stays
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}
