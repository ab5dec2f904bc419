// The knowledge page on screen: it loads without a warning, Tab reaches every control by an
// accessible name, and deleting a document asks first.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/knowledge/knowledge_page_controller.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// The answer depends on the action alone, so whichever library is asked about gets the same
// document and snapshot. Other actions, delete_doc among them, get a bare ok, which the page takes
// as success.
Json reply(const QString&, const Json& payload) {
    const std::string action = actionOf(payload);
    if (action == "list")
        return {{"ok", true}, {"libraries", Json::array({{{"id", "kb-1"}, {"name", "手册"}}})}};
    if (action == "docs")
        return {{"ok", true}, {"documents", Json::array({{{"id", "doc-1"}, {"name", "<b>a.md</b>"}}})}};
    if (action == "snapshots")
        return {{"ok", true}, {"snapshots", Json::array({{{"id", "snap-1"}, {"created_at", "2025-03-01T01:00:00"}}})}};
    return {{"ok", true}};
}

class KnowledgePageView : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<KnowledgePageController>(requests.request());
        probe.window().resize(480, 1000);
        // This has to come before the load, because the page binds `knowledgeController` while it
        // is being created.
        probe.engine().rootContext()->setContextProperty("knowledgeController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Knowledge
PvaKnowledgePage {
    width: 480
    height: 1000
    focus: true
    controller: knowledgeController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        probe.root()->forceActiveFocus();
        // Row 0 exists only once the list reply has arrived, so opening it earlier would find no
        // library.
        ASSERT_TRUE(spinUntil([&] { return !controller->loading(); }));
        controller->open(0);
        ASSERT_TRUE(spinUntil([&] { return !controller->openTitle().isEmpty(); }));
        ASSERT_TRUE(probe.laidOut());
    }

    // Members are destroyed in reverse order: the probe and its page go first, while the
    // controller they point to and the scripted requests behind it still exist.
    ScriptedRequests requests{&reply};
    std::unique_ptr<KnowledgePageController> controller;
    test::QmlProbe probe;
};

TEST_F(KnowledgePageView, TabReachesEveryControlByName) {
    QStringList names = test::tabChain(probe.window());
    names.sort();
    // Both lists are sorted, so this checks the exact set of names and not the order of the Tab
    // stops. The markup in the document's name has to come through as plain text, and the counts
    // that the snapshot reply leaves out read as 0.
    QStringList expected{"新建知识库", "刷新", "检索知识库", "检索", "打开 手册", "启用 手册", "删除 手册", "保存快照",
                         "选择文件", "粘贴文本", "抓取网页", "删除文档 <b>a.md</b>", "恢复 2025-03-01 01:00:00 · 0 篇 / 0 片段"};
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(KnowledgePageView, DeletingADocumentAsksFirst) {
    QMetaObject::invokeMethod(probe.find("docDelete_0"), "tapped");
    QQuickItem* cancel = nullptr;
    // The confirmation appears some time after the tap, and find gives null until then.
    ASSERT_TRUE(spinUntil([&] { return (cancel = probe.find("confirmCancel")) != nullptr; }));
    EXPECT_FALSE(requests.calls.join('\n').contains("delete_doc"));
    QMetaObject::invokeMethod(probe.find("confirmAction"), "tapped");
    // The fragment holds both fields side by side, so it also relies on the order in which the
    // payload is written out.
    ASSERT_TRUE(spinUntil([&] { return requests.calls.join('\n').contains(R"("action":"delete_doc","document_id":"doc-1")"); }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
