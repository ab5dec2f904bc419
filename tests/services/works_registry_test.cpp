/*
 * Builds small folder trees on disk and checks what WorksRegistry makes of them: which folders
 * count as works, their kind, entry page, size and order, and where the walk stops. A test lays
 * out files with `put`, calls `scan` or `listFiles`, and picks single works from the result by
 * name. The fixture gives each test fresh folders for the works root and the sandbox, so the
 * expected counts rest on that test's own files.
 */
#include "services/works_registry.h"

#include <QDir>
#include <QFile>

#include "support/test_support.h"

using namespace pavlune;

namespace {

class WorksRegistryTest : public ::testing::Test {
protected:
    // Creates the parent folders as needed. A failed ASSERT in here ends only this helper, not the
    // calling test, which goes on with the failure recorded.
    void put(const QString& relative, qint64 size = 1, const QDateTime& modified = {}) const {
        const QString path = root + "/" + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        // The bytes must reach the file before its time is set; a buffered write on closing would
        // move the modification time back to now.
        file.flush();
        if (modified.isValid())
            file.setFileTime(modified, QFileDevice::FileModificationTime);
    }

    // The pointer leads into `works`, so it is valid only while that list lives unchanged. It is
    // null when no work has the name.
    const PvaWork* find(const QList<PvaWork>& works, const QString& name) const {
        for (const PvaWork& work : works) {
            if (work.name == name)
                return &work;
        }
        return nullptr;
    }

    QString root = test::freshFolder("works");
    QString sandbox = test::freshFolder("sandbox");
};

TEST_F(WorksRegistryTest, KindsAndEntryPages) {
    put("site/index.html", 1024);
    put("site/report.html", 9 * 1024);
    put("pages/a.html", 2048);
    put("pages/b.html", 5120);
    put("mixed/main.py");
    put("mixed/sub/index.html");
    put("tool/run.sh");
    put("app/CMakeLists.txt");
    put("app/tool.py");
    put("notes/notes.txt");
    const QList<PvaWork> works = WorksRegistry::scan(root, sandbox);
    // Six folders were made, but notes holds only a text file and is no work.
    ASSERT_EQ(works.size(), 5);
    // The index page wins although report.html is nine times its size; pages has no index, so its
    // largest page is taken.
    EXPECT_EQ(find(works, "site")->entryPath.value_or(""), root + "/site/index.html");
    EXPECT_EQ(find(works, "pages")->entryPath.value_or(""), root + "/pages/b.html");
    // One HTML page makes a folder a website even beside a script, and CMakeLists.txt likewise
    // outranks tool.py in app.
    EXPECT_EQ(find(works, "mixed")->kind, PvaWorkKind::website);
    EXPECT_EQ(find(works, "mixed")->fileCount, 2);
    EXPECT_EQ(find(works, "tool")->kind, PvaWorkKind::script);
    EXPECT_EQ(find(works, "app")->kind, PvaWorkKind::app);
    EXPECT_FALSE(find(works, "notes"));
    EXPECT_EQ(find(works, "site")->totalBytes, 10 * 1024);
}

TEST_F(WorksRegistryTest, AnIndexPageDeeperDownWinsOverALargerPage) {
    put("w/big.html", 9000);
    put("w/sub/index.html", 10);
    // Between two index pages the shallower one is expected, whatever their sizes: 10 bytes here
    // against 500 below.
    put("v/index.html", 10);
    put("v/sub/index.html", 500);
    const QList<PvaWork> works = WorksRegistry::scan(root, sandbox);
    EXPECT_EQ(find(works, "w")->entryPath.value_or(""), root + "/w/sub/index.html");
    EXPECT_EQ(find(works, "v")->entryPath.value_or(""), root + "/v/index.html");
}

TEST_F(WorksRegistryTest, HiddenNamesDepthAndLinksBoundTheWalk) {
    put("w/run.sh");
    put("w/.git/hook.py");
    put("w/.hidden.html");
    // Three folders below the work is the deepest level still read. The page one level further
    // down is left out, so d, which has nothing else, is no work at all.
    put("w/1/2/3/deep.py");
    put("w/1/2/3/4/too-deep.html");
    put("d/1/2/3/4/only-too-deep.html");
    const QString outside = test::freshFolder("outside");
    QFile(outside + "/x.html").open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(outside, root + "/w/link"));
    ASSERT_TRUE(QFile::link(outside + "/x.html", root + "/w/x.html"));
    const QList<PvaWork> works = WorksRegistry::scan(root, sandbox);
    ASSERT_EQ(works.size(), 1);
    // Any page picked up from the hidden, too deep or linked entries would have turned this into a
    // website.
    EXPECT_EQ(works[0].kind, PvaWorkKind::script);
    EXPECT_EQ(works[0].fileCount, 2);
    EXPECT_EQ(WorksRegistry::listFiles(root + "/w"),
              (QStringList{root + "/w/1/2/3/deep.py", root + "/w/run.sh"}));
}

TEST_F(WorksRegistryTest, RootsNewestFirstAndTheLooseSandbox) {
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    put("old/a.py", 1, old);
    put("new/b.py");
    QFile page(sandbox + "/page.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();

    const QList<PvaWork> works = WorksRegistry::scan(" " + root + " ", sandbox);
    ASSERT_EQ(works.size(), 3);
    // Only the last place is checked, since the other two works are made moments apart and their
    // order could go either way.
    EXPECT_EQ(works.last().name, "old");
    // Files lying directly in the sandbox form one work, named after the sandbox folder itself.
    const PvaWork* loose = find(works, QFileInfo(sandbox).fileName());
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->path, sandbox);
    EXPECT_EQ(loose->kind, PvaWorkKind::website);

    EXPECT_EQ(WorksRegistry::scan(sandbox, sandbox).size(), 1) << "the sandbox is scanned once";
    EXPECT_TRUE(WorksRegistry::scan("", root + "/missing").isEmpty());
}

TEST_F(WorksRegistryTest, ListingsAreCapped) {
    // Zero padding to four digits makes name order equal number order, so f0000.py must come first
    // in the sorted listing.
    for (int i = 0; i < 1000; ++i)
        put(QString("many/f%1.py").arg(i, 4, 10, QChar('0')));
    const QStringList files = WorksRegistry::listFiles(root + "/many");
    ASSERT_EQ(files.size(), 300);
    EXPECT_EQ(files.first(), root + "/many/f0000.py");
    // The scan counts up to its own cap of 500, apart from the 300 of a listing; both lie below
    // the 1000 files made.
    EXPECT_EQ(WorksRegistry::scan(root, sandbox)[0].fileCount, 500);
    EXPECT_TRUE(WorksRegistry::listFiles(root + "/missing").isEmpty());
}

}  // namespace
