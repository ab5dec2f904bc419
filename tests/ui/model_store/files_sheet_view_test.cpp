// The files sheet on screen, opened from a hub card of the store page as a user opens it: it loads
// without a warning, Tab reaches every control by an accessible name, a file's "下载" starts its
// download, whose row then reads "下载中", and Escape closes it and lets its controller go.
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "scripted_store.h"
#include "support/qml_probe.h"
#include "support/screenshots.h"
#include "support/test_support.h"
#include "ui/model_store/files_sheet_controller.h"
#include "ui/model_store/store_page_controller.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::ScriptedStore;
using pavlune::test::spinUntil;

namespace {

// Answers each action the same way every time, so the test does not depend on how often or in
// which order the page asks.
Json hubReply(const Json& payload) {
    const std::string action = actionOf(payload);
    if (action == "ms_search")
        return Json{
            {"ok", true},
            {"source", "hub.test"},
            {"models", Json::array({Json{{"path", "org/repo"}, {"name", "repo"}, {"downloads", 12}}})}};
    if (action == "ms_files")
        return Json{{"ok", true},
                    {"files", Json::array({Json{{"path", "q/small.gguf"}, {"size", 1536}},
                                           Json{{"path", "big.gguf"}, {"size", 2048}}})}};
    if (action == "ms_download")
        return Json{{"ok", true}, {"job_id", "dl-1"}};
    // The job stays at 40 percent for good, so the row still reads as running when the screenshot
    // is taken.
    if (action == "download_status")
        return Json{{"ok", true},
                    {"job", {{"status", "running"}, {"percent", 40}, {"downloaded", 600}, {"total", 1536}}}};
    if (action == "list")
        return Json{{"local_files", Json::array()}};
    if (action == "hardware")
        return Json{{"ok", true}, {"memory_gb", 16.0}};
    return Json{{"ok", false}, {"error", "unexpected"}};
}

}  // namespace

TEST(FilesSheetView, OpensFromItsCardNamesEveryControlAndStartsADownload) {
    // The hub and the page come before the probe: locals are destroyed in reverse order, so the
    // QML engine goes first and never binds to a dead controller.
    ScriptedStore hub;
    hub.answer = hubReply;
    StorePageController page(hub.function(), "h");
    test::QmlProbe probe;
    probe.window().resize(720, 700);
    // Must be set before `load`, since the QML below resolves `storeController` while it is being
    // created.
    probe.engine().rootContext()->setContextProperty("storeController", &page);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.ModelStore
PvaStorePage {
    width: 720
    height: 700
    focus: true
    controller: storeController
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    ASSERT_TRUE(spinUntil([&] { return !page.online().isEmpty(); }));

    // A function declared in QML with untyped parameters takes them as QVariant, so the string is
    // wrapped twice to match its signature.
    ASSERT_TRUE(QMetaObject::invokeMethod(probe.root(), "openFiles",
                                          Q_ARG(QVariant, QVariant(QStringLiteral("org/repo")))));
    QQuickItem* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = probe.find("filesSheet")) != nullptr; }));
    // A QPointer turns null when its object is destroyed, which lets the end of the test see that
    // the controller is gone without touching freed memory.
    QPointer<FilesSheetController> controller = sheet->property("controller").value<FilesSheetController*>();
    ASSERT_NE(controller, nullptr);
    // The download buttons belong to the file rows, so the Tab chain is complete only after the
    // list has loaded and been laid out.
    ASSERT_TRUE(spinUntil([&] { return controller->body() == "files"; }));
    ASSERT_TRUE(probe.laidOut());

    const QStringList chain = test::tabChain(probe.window());
    for (const QString& name : chain)
        EXPECT_FALSE(name.isEmpty()) << chain.join(" | ").toStdString();
    // The chain may hold further controls; these four must be among them. The buttons are named
    // after the last path segment, so "q/small.gguf" is announced as small.gguf.
    for (const char* name : {"调整高度", "关闭", "下载 small.gguf", "下载 big.gguf"})
        EXPECT_TRUE(chain.contains(QString::fromUtf8(name)))
            << name << " not in " << chain.join(" | ").toStdString();

    QQuickItem* download = probe.find("fileDownload_0");
    ASSERT_NE(download, nullptr);
    QMetaObject::invokeMethod(download, "activate");
    ASSERT_TRUE(spinUntil([&] { return !hub.sentWith("ms_download").isEmpty(); }));
    const Json sent = hub.sentWith("ms_download").first();
    EXPECT_EQ(sent.value("model_path", ""), "org/repo");
    // The request carries the file's full path within the repository, not the short name the
    // button shows.
    EXPECT_EQ(sent.value("file", ""), "q/small.gguf");
    ASSERT_TRUE(spinUntil([&] { return controller->files()[0].toMap()["status"] == "running"; }));
    ASSERT_TRUE(probe.laidOut());
    probe.window().grabWindow().save(test::screenshotPath("files_sheet"));

    QTest::keyClick(&probe.window(), Qt::Key_Escape);
    // The item leaves the scene first and the controller may follow later, so each is waited for
    // on its own.
    ASSERT_TRUE(spinUntil([&] { return probe.find("filesSheet") == nullptr; }));
    EXPECT_TRUE(spinUntil([&] { return controller.isNull(); })) << "the sheet's controller outlived it";
    // Checked last so that warnings raised while the sheet closes count too.
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}
