/*
 * Exercises the listing of works and the steps that follow it: a scan of workspace and sandbox,
 * the choice of a page for one work, the file list, the text preview and the hand-over of a site
 * to the desktop. The scan tests write real files into fresh folders, run the coroutine to its end
 * and compare what the controller then shows. Works bundles the store, the folders and the
 * controller for them, while RecordingOpener stands in for the desktop, so a test can tell both
 * what was opened and that nothing was. The controllers for files, web page and preview are also
 * built directly, to reach cases a scan would not produce.
 */
#include "ui/works/works_page_controller.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "harness/core/secret_store.h"
#include "harness/core/size_text.h"
#include "services/persona_store.h"
#include "support/test_support.h"
#include "ui/works/file_preview.h"
#include "ui/works/work_pages.h"
#include "ui/works/works_text.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::writeFile;

namespace {

// The opener the web page is handed: records each path and answers as told.
struct RecordingOpener {
    QStringList opened;
    // By default the open succeeds: the same values as the "opened" case further down, which
    // expects the success message.
    OpenOutcome outcome{true, true, 0, {}, {}};

    PathOpener function() {
        // The lambda keeps a pointer to this recorder, so the recorder must outlive the controller
        // and must not be moved. The coroutine awaits nothing and is finished when the call
        // returns.
        return [this](QString path) -> QCoro::Task<OpenOutcome> {
            opened << path;
            co_return outcome;
        };
    }
};

// The page is declared last because it is built from the store, the sandbox and the opener; it is
// also destroyed before them.
struct Works {
    QString workspace = test::freshFolder("workspace");
    QString sandbox = test::freshFolder("sandbox");
    PersonaStore settings{std::make_shared<MemorySecretStore>()};
    RecordingOpener opener;
    WorksPageController page{settings, sandbox, opener.function(), PageRequest{}};

    // The root is set after the page has been built. The page must therefore read it from the
    // store at each scan, which lets tests change the root between scans.
    Works() { settings.setWorkspaceRoot(workspace); }
    // Joins name and tag as in "site:网站" and sorts, so a test compares the set of works and their
    // kinds without depending on the scan's order.
    QStringList names() const {
        QStringList names;
        for (const QVariant& row : page.works())
            names << row.toMap().value("name").toString() + ":" + row.toMap().value("tag").toString();
        names.sort();
        return names;
    }
};

TEST(WorksTextTest, SizesAndTimes) {
    // The unit is chosen before rounding: 1023 stays in bytes and 1024 becomes 1.0 KB, while
    // 1048575 is still below a megabyte, so its 1023.999 KB is shown as "1024.0 KB".
    const struct {
        qint64 bytes;
        const char* text;
    } sizes[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}};
    for (const auto& s : sizes)
        EXPECT_EQ(sizeText(s.bytes), s.text);
    EXPECT_EQ(workTimeText(QDateTime(QDate(2026, 1, 3), QTime(9, 5))), "2026-01-03 09:05");
    // A path below the base loses the base and the slash after it; a path elsewhere comes back
    // whole.
    EXPECT_EQ(pathBelow("/w/site/css/a.css", "/w/site"), "css/a.css");
    EXPECT_EQ(pathBelow("/elsewhere/a.css", "/w/site"), "/elsewhere/a.css");
}

TEST(WorksPageTest, ScansTheWorkspaceAndTheSandbox) {
    Works works;
    writeFile(works.workspace + "/site/index.html", "<html>");
    writeFile(works.workspace + "/tool/CMakeLists.txt", "project(x)");
    writeFile(works.sandbox + "/jobs/run.sh", "echo");
    // A page that would count as a website, but in a folder whose name begins with a dot. It must
    // not appear, which the count of 3 in the summary confirms.
    writeFile(works.workspace + "/.hidden/page.html", "<html>");
    // Before the first scan the page says "loading", so an unscanned page is not mistaken for an
    // empty one.
    EXPECT_EQ(works.page.body(), "loading");
    run(works.page.scan());
    EXPECT_EQ(works.page.body(), "list");
    EXPECT_EQ(works.names(), (QStringList{"jobs:脚本", "site:网站", "tool:App"}));
    EXPECT_EQ(works.page.summary(), "来自工作区与内置沙箱的真实目录，共 3 件");
    for (const QVariant& row : works.page.works()) {
        // "project(x)" is 10 bytes long, hence the "10 B" for this one-file folder.
        if (row.toMap().value("name") == "tool")
            EXPECT_TRUE(row.toMap().value("subtitle").toString().endsWith(" · 1 个文件 · 10 B"));
    }

    // Without a workspace root only the sandbox is looked at.
    works.settings.setWorkspaceRoot(QVariant());
    run(works.page.scan());
    EXPECT_EQ(works.names(), (QStringList{"jobs:脚本"}));
}

TEST(WorksPageTest, NothingFoundIsTheEmptyState) {
    Works works;
    // Removes the sandbox folder itself. With the workspace empty, this shows that a missing
    // folder ends in the empty state as well.
    QDir().rmdir(works.sandbox);
    run(works.page.scan());
    EXPECT_EQ(works.page.body(), "empty");
}

// A rescan started while one runs: whichever finishes last, the newest one's list stands.
TEST(WorksPageTest, OnlyTheNewestScanApplies) {
    Works works;
    // Three hundred files give the first scan much more to do than the second, which finds a
    // single script.
    for (int i = 0; i < 300; ++i)
        writeFile(works.workspace + QStringLiteral("/big/f%1.py").arg(i), "x");
    writeFile(works.sandbox + "/small/a.sh", "x");
    // A QCoro task starts when it is called, so this scan is under way with the workspace root
    // still set. It is kept to be finished after the newer one.
    QCoro::Task<> first = works.page.scan();
    works.settings.setWorkspaceRoot(QVariant());
    run(works.page.scan());
    EXPECT_EQ(works.names(), (QStringList{"small:脚本"}));
    // Lets the older scan finish last. Its result holds "big", so applying it would change the
    // names checked next.
    run(std::move(first));
    EXPECT_EQ(works.names(), (QStringList{"small:脚本"}));
}

TEST(WorksPageTest, OpenPicksThePageByKind) {
    Works works;
    writeFile(works.workspace + "/site/index.html", "<html>");
    writeFile(works.workspace + "/gone/old.html", "<html>");
    writeFile(works.workspace + "/tool/CMakeLists.txt", "project(x)");
    writeFile(works.workspace + "/tool/src/main.cpp", "int main(){}");
    run(works.page.scan());
    // The file goes after the scan, so the work is still listed although its entry no longer
    // exists. open() has to look at the disk again.
    QFile::remove(works.workspace + "/gone/old.html");
    QSignalSpy toasts(&works.page, &WorksPageController::toast);
    // A row's index in this list is the index open() takes, which is how each result is matched to
    // its work.
    const QList<PvaWork>& list = works.page.workList();
    for (int i = 0; i < list.size(); ++i) {
        const QVariantMap opened = works.page.open(i);
        if (list[i].name == "gone") {
            // With nothing to show, open() returns an empty map and tells the reason through a
            // toast.
            EXPECT_TRUE(opened.isEmpty());
            ASSERT_EQ(toasts.count(), 1);
            EXPECT_EQ(toasts[0][0].toString(), "未找到可打开的 HTML 文件");
        } else if (list[i].name == "site") {
            EXPECT_EQ(opened.value("page"), "web");
        } else {
            ASSERT_EQ(opened.value("page"), "files");
            // The map carries the controller as a plain QObject pointer, so the cast also proves
            // that the page gets a controller of the right type.
            auto* files = qobject_cast<WorkFilesController*>(opened.value("controller").value<QObject*>());
            ASSERT_NE(files, nullptr);
            ASSERT_TRUE(test::spinUntil([&] { return !files->loading(); }));
            QStringList titles;
            for (const QVariant& row : files->files())
                titles << row.toMap().value("title").toString();
            // Titles are paths relative to the work's folder, so a nested file keeps its "src/"
            // part.
            EXPECT_EQ(titles, (QStringList{"CMakeLists.txt", "src/main.cpp"}));
            // Row 1 is src/main.cpp, whose "int main(){}" is 12 bytes.
            EXPECT_TRUE(files->files().value(1).toMap().value("subtitle").toString().startsWith("12 B · "));
        }
    }
    // The web page opens nothing by itself.
    EXPECT_TRUE(works.opener.opened.isEmpty());
}

TEST(WorksPageTest, AWorkWhoseFolderWentListsNoFile) {
    // The folder path is never created. Loading must end with an empty list and must not stay in
    // the loading state.
    PvaWork work{"gone", PvaWorkKind::app, test::freshFolder() + "/missing", {}, 0, 0, std::nullopt};
    WorkFilesController files(work, PageRequest{});
    run(files.load());
    EXPECT_TRUE(files.files().isEmpty());
    EXPECT_FALSE(files.loading());
}

TEST(WorkWebTest, OpensOnlyOnThePressAndTellsTheOutcome) {
    const QString folder = test::freshFolder("site");
    const QString entry = folder + "/index.html";
    writeFile(entry, "<html>");
    const PvaWork work{"site", PvaWorkKind::website, folder, {}, 6, 1, entry};
    // The outcomes differ in how far the open got: exit code 0 is success, exit code 1 shows the
    // code and the error output, and a program that did not start shows the system's error with
    // the path.
    const struct {
        const char* name;
        OpenOutcome outcome;
        QString status;
    } cases[] = {
        {"opened", {true, true, 0, {}, {}}, "已用系统默认程序打开：" + entry},
        {"exit1", {true, true, 1, {}, "no handler"}, "系统打开失败（exit=1）：no handler"},
        {"notStarted", {false, false, -1, "No such file", {}}, "系统打开失败：No such file；文件路径：" + entry},
    };
    for (const auto& c : cases) {
        RecordingOpener opener;
        opener.outcome = c.outcome;
        WorkWebController web(work, entry, opener.function(), PageRequest{});
        EXPECT_TRUE(web.status().startsWith("内嵌 WebView 不可用：")) << c.name;
        // Building the controller must not open the site; the opener is called only by open()
        // below.
        EXPECT_TRUE(opener.opened.isEmpty()) << c.name;
        run(web.open());
        EXPECT_EQ(opener.opened, QStringList{entry}) << c.name;
        EXPECT_EQ(web.status(), c.status) << c.name;
    }
}

// Only a regular file inside the work's own folder is handed to the desktop.
TEST(WorkWebTest, EntriesOutsideTheFolderOrGoneAreNotOpened) {
    const QString folder = test::freshFolder("site");
    const QString outside = test::freshFolder("outside") + "/evil.html";
    writeFile(outside, "<html>");
    // By its name the link lies inside the work's folder, but its target is outside. Comparing
    // path text alone would let it through, so the link has to be resolved.
    QFile::link(outside, folder + "/link.html");
    // A folder with a page's name, which passes a check of name and existence but is no regular
    // file.
    QDir().mkpath(folder + "/dir.html");
    const struct {
        const char* name;
        QString entry;
        QString status;
    } cases[] = {
        {"linkOut", folder + "/link.html", "系统打开失败：只打开作品目录里的普通文件；文件路径：" + folder + "/link.html"},
        {"folder", folder + "/dir.html", "系统打开失败：只打开作品目录里的普通文件；文件路径：" + folder + "/dir.html"},
        {"gone", folder + "/none.html", "HTML 文件已不存在：" + folder + "/none.html"},
        {"outside", outside, "系统打开失败：只打开作品目录里的普通文件；文件路径：" + outside},
    };
    for (const auto& c : cases) {
        RecordingOpener opener;
        const PvaWork work{"site", PvaWorkKind::website, folder, {}, 0, 0, c.entry};
        WorkWebController web(work, c.entry, opener.function(), PageRequest{});
        // The opener would report success if it were called. The expected status can therefore
        // come only from the check made before it.
        run(web.open());
        EXPECT_TRUE(opener.opened.isEmpty()) << c.name;
        EXPECT_EQ(web.status(), c.status) << c.name;
    }
}

TEST(FilePreviewTest, ReadsOnlyRegularTextFilesUpToTheLimit) {
    const QString folder = test::freshFolder("preview");
    // One file exactly at the limit and one a single byte over it: 524288 bytes are read, 524289
    // are refused.
    writeFile(folder + "/exact.txt", QByteArray(FilePreview::kMaxBytes, 'a'));
    writeFile(folder + "/over.txt", QByteArray(FilePreview::kMaxBytes + 1, 'a'));
    // The bytes ff and fe are not valid in UTF-8. Each becomes one replacement character and the
    // text around them is kept.
    writeFile(folder + "/bad.txt", "ok\xff\xfeok");
    // The length is given because a C string would end at the zero byte, and that byte is what
    // marks the file as binary.
    writeFile(folder + "/zero.bin", QByteArray("a\0b", 3));
    writeFile(folder + "/empty.txt", "");
    ::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600);
    const struct {
        const char* name;
        QString file;
        std::optional<QString> text;
        QString message;
    } cases[] = {
        {"exact", "exact.txt", QString(FilePreview::kMaxBytes, 'a'), ""},
        {"over", "over.txt", std::nullopt, "文件过大（524289 字节 > 512 KB），不支持预览"},
        {"invalidUtf8", "bad.txt", QStringLiteral("ok\uFFFD\uFFFDok"), ""},
        {"binary", "zero.bin", std::nullopt, "二进制文件，不支持文本预览"},
        {"empty", "empty.txt", QString(""), ""},
        {"missing", "none.txt", std::nullopt, "文件不存在"},
        {"fifo", "pipe", std::nullopt, "读取失败：不是普通文件"},
    };
    for (const auto& c : cases) {
        // The text is absent when there is no preview and present but empty for an empty file, so
        // the two stay distinct. The pipe has no writer: an ordinary blocking open for reading
        // would hang here.
        const FilePreview preview = readFilePreview(folder + "/" + c.file);
        EXPECT_EQ(preview.text, c.text) << c.name;
        EXPECT_EQ(preview.message, c.message) << c.name;
    }
    FilePreviewController page(folder + "/bad.txt", PageRequest{});
    EXPECT_EQ(page.title(), "bad.txt");
    run(page.load());
    EXPECT_FALSE(page.loading());
    EXPECT_EQ(page.text(), QStringLiteral("ok\uFFFD\uFFFDok"));
}

}  // namespace
