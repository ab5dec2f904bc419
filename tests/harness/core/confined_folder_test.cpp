/*
 * Runs ConfinedFolder against a real directory tree, checking the results on disk through Qt
 * rather than through the class itself. The fixture puts "box" and "outside" side by side, so an
 * operation that escaped would reach a real target and could leave a trace there. Tests that try
 * to escape end by comparing outsideState() with its initial value. The rest cover whole-file
 * replacement and its failures, reading things that are not plain files, and the name form of
 * temporaries, which needs no folder at all.
 */
#include "harness/core/confined_folder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::fileBytes;
using pavlune::test::writeFile;

namespace {

// A folder "box" holding docs/a.txt and links that lead out of it in every way a link can.
class ConfinedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString top = test::freshFolder("confined");
        root = top + "/box";
        outside = top + "/outside";
        writeFile(root + "/docs/a.txt", "alpha");
        writeFile(outside + "/secret.txt", "secret");
        ASSERT_TRUE(QFile::link(outside, root + "/absolute"));
        ASSERT_TRUE(QFile::link(outside + "/secret.txt", root + "/absfile"));
        // ::symlink stores the text as it stands, and the kernel resolves it from the folder
        // holding the link, so from box "../outside" is the sibling folder.
        ASSERT_EQ(::symlink("../outside", QFile::encodeName(root + "/relative").constData()), 0);
        ASSERT_EQ(::symlink("docs", QFile::encodeName(root + "/docslink").constData()), 0);
    }

    // Entry names followed by the content of secret.txt, so an added, removed or rewritten file
    // changes the list. Hidden entries count too, which would reveal a leftover with a leading
    // dot.
    QStringList outsideState() const {
        return QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
               << QString::fromUtf8(fileBytes(outside + "/secret.txt"));
    }

    QString root;
    QString outside;
};

TEST_F(ConfinedFolderTest, EveryWayOutIsRefusedByTheKernel) {
    const ConfinedFolder box(root);
    // Reading, writing, creating, copying, renaming, removing, listing and status are each tried,
    // since a check missing in one operation would not show in another. All attempts share one
    // tree and run in order, so one that got through could disturb those after it.
    const std::vector<std::function<void()>> attempts = {
        [&] { box.read("absolute/secret.txt", 100); },
        [&] { box.read("absfile", 100); },
        [&] { box.read("relative/secret.txt", 100); },
        [&] { box.read("../outside/secret.txt", 100); },
        [&] { box.read("docs/../../outside/secret.txt", 100); },
        [&] { box.write("relative/new.txt", "x"); },
        [&] { box.write("absfile", "x"); },
        [&] { box.makeFolders("absolute/sub"); },
        [&] { box.touch("relative/t"); },
        [&] { box.copyFile("docs/a.txt", "absolute/a.txt"); },
        [&] { box.rename("docs/a.txt", "relative/a.txt"); },
        [&] { box.remove("absolute/secret.txt"); },
        [&] { box.list("relative"); },
        [&] { box.status("absolute/secret.txt"); },
    };
    for (size_t i = 0; i < attempts.size(); ++i) {
        try {
            attempts[i]();
            ADD_FAILURE() << "attempt " << i << " was not refused";
        } catch (const ConfinementError& error) {
            // An error reporting unsupported() must not pass for a refusal of the path.
            EXPECT_FALSE(error.unsupported()) << i;
        }
    }
    EXPECT_EQ(outsideState(), (QStringList{"secret.txt", "secret"}));
    // The refused copy and rename both started from this file, so it must still be in place and
    // unchanged.
    EXPECT_EQ(fileBytes(root + "/docs/a.txt"), QByteArray("alpha"));
}

TEST_F(ConfinedFolderTest, LinksThatStayInsideAreFollowedAndEntriesAreActedOnThemselves) {
    const ConfinedFolder box(root);
    EXPECT_EQ(box.read("docslink/a.txt", 100), QByteArray("alpha"));
    box.write("docslink/b.txt", "beta");
    EXPECT_EQ(fileBytes(root + "/docs/b.txt"), QByteArray("beta"));
    ASSERT_EQ(::symlink("docs/b.txt", QFile::encodeName(root + "/blink").constData()), 0);
    box.write("blink", "through");  // a link inside is written through, and stays a link
    EXPECT_TRUE(QFileInfo(root + "/blink").isSymLink());
    EXPECT_EQ(fileBytes(root + "/docs/b.txt"), QByteArray("through"));

    // Deleting a link, or a tree holding one, never touches what it points at.
    writeFile(root + "/tree/deep/f.txt", "f");
    // The link sits two levels down, so the recursive removal has to meet it. Following it would
    // empty the outside folder.
    ASSERT_TRUE(QFile::link(outside, root + "/tree/deep/out"));
    box.remove("tree");
    box.remove("absolute");
    EXPECT_FALSE(QFileInfo::exists(root + "/tree"));
    // isSymLink() looks at the link itself, whereas exists() follows it and would also be false
    // for a link left dangling.
    EXPECT_FALSE(QFileInfo(root + "/absolute").isSymLink());
    EXPECT_EQ(outsideState(), (QStringList{"secret.txt", "secret"}));
}

TEST_F(ConfinedFolderTest, WritesReplaceWholeAndWalksStayOutOfLinks) {
    const ConfinedFolder box(root);
    // Neither "new" nor "new/deeper" exists yet, so the write has to create both.
    box.write("new/deeper/c.txt", "one");
    box.write("new/deeper/c.txt", "two");
    EXPECT_EQ(fileBytes(root + "/new/deeper/c.txt"), QByteArray("two"));
    // Listing hidden files as well shows that the two writes left no temporary beside the result.
    EXPECT_EQ(QDir(root + "/new/deeper").entryList(QDir::Files | QDir::Hidden), QStringList{"c.txt"});
    EXPECT_EQ(box.read("new/deeper/c.txt", 1), QByteArray("tw"));  // one byte past the limit, no more

    QStringList seen;
    // An empty path starts at the root. Links are reported as entries but not entered, so
    // "docslink" appears below while "docslink/a.txt" does not.
    box.walk(QString(), [&](const QString& below, const ConfinedEntry&) {
        seen << below;
        return true;
    });
    // Sorted so that the test does not depend on the order in which the walk visits entries.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"absfile", "absolute", "docs", "docs/a.txt", "docslink", "new", "new/deeper",
                                 "new/deeper/c.txt", "relative"}));
    // A path that does not exist gives an empty status rather than an exception, even when its
    // parent is missing too.
    EXPECT_FALSE(box.status("missing/x"));
    EXPECT_TRUE(box.status("absolute", false));  // the link itself is inside
}

TEST_F(ConfinedFolderTest, AbsoluteLinksAreFollowedOnlyWhenAskedForAndOnlyInside) {
    ASSERT_TRUE(QFile::link(root + "/docs", root + "/absdocs"));
    ASSERT_TRUE(QFile::link(root + "/docs/a.txt", root + "/absfile_in"));
    // The target text begins with the path of root and only then climbs out through "..", so
    // comparing prefixes would wrongly take it for a path inside.
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/../outside").constData(),
                        QFile::encodeName(root + "/climbs").constData()),
              0);
    ASSERT_TRUE(QFile::link(root + "/relative", root + "/chain"));  // inside, then a relative way out
    const ConfinedFolder strict(root);
    // By default an absolute link is refused even though its target lies inside the folder.
    EXPECT_THROW(strict.read("absdocs/a.txt", 100), ConfinementError);

    const ConfinedFolder box(root, ConfinedFolder::AbsoluteLinks::FollowedWhenInside);
    EXPECT_EQ(box.read("absdocs/a.txt", 100), QByteArray("alpha"));
    EXPECT_EQ(box.read("absfile_in", 100), QByteArray("alpha"));
    EXPECT_EQ(box.list("absdocs").size(), 1u);
    // The missing folder "new" is created beyond the link, and so ends up in the real docs.
    box.write("absdocs/new/b.txt", "beta");
    EXPECT_EQ(fileBytes(root + "/docs/new/b.txt"), QByteArray("beta"));
    box.write("absfile_in", "through");
    EXPECT_TRUE(QFileInfo(root + "/absfile_in").isSymLink());
    EXPECT_EQ(fileBytes(root + "/docs/a.txt"), QByteArray("through"));

    // Following absolute links must not open a way out: these lead outside directly, by climbing,
    // or by a second hop, as "chain" goes to "relative" and from there to "../outside".
    const std::vector<std::function<void()>> attempts = {
        [&] { box.read("absolute/secret.txt", 100); },
        [&] { box.read("absfile", 100); },
        [&] { box.read("climbs/secret.txt", 100); },
        [&] { box.read("chain/secret.txt", 100); },
        [&] { box.write("absfile", "x"); },
        [&] { box.write("chain/new.txt", "x"); },
        [&] { box.makeFolders("absolute/sub"); },
        [&] { box.list("climbs"); },
    };
    for (size_t i = 0; i < attempts.size(); ++i)
        EXPECT_THROW(attempts[i](), ConfinementError) << i;
    EXPECT_EQ(outsideState(), (QStringList{"secret.txt", "secret"}));
}

TEST_F(ConfinedFolderTest, AReplacementThatFailsLeavesTheOldFileAndNoTemporary) {
    const ConfinedFolder box(root);
    const struct stat first = box.replace("docs/a.txt", "one");
    // Equal inode numbers show that the returned stat describes the file now at that path, not the
    // one it replaced.
    EXPECT_EQ(box.status("docs/a.txt")->st_ino, first.st_ino);
    writeFile(root + "/docs/full/inside.txt", "x");  // a folder that a file cannot be renamed over
    // The 250-character name fits the usual 255-byte limit, but the temporary adds ".tmp-" and 13
    // digits: 250 + 5 + 13 = 268, too long to create.
    const QString longName = "docs/" + QString(250, 'n');
    struct Case {
        QString path;
        qint64 sizeLimit;
        ReplaceError::Step step;
    };
    // Each row fails at a different step. The second allows one byte while "two" needs three, and
    // the third writes its temporary but cannot rename it over a folder.
    const Case cases[] = {
        {longName, -1, ReplaceError::Step::CreateTemporary},
        {"docs/a.txt", 1, ReplaceError::Step::Write},
        {"docs/full", -1, ReplaceError::Step::Rename},
    };
    for (const Case& c : cases) {
        try {
            // Declared inside the try so that it is destroyed during unwinding, before the handler
            // and the checks after it run. A sizeLimit of -1 leaves it empty.
            std::optional<test::FileSizeLimit> full;
            if (c.sizeLimit >= 0)
                full.emplace(c.sizeLimit);
            box.replace(c.path, "two");
            ADD_FAILURE() << c.path.toStdString() << " was written";
        } catch (const ReplaceError& error) {
            EXPECT_EQ(error.step(), c.step) << c.path.toStdString();
            EXPECT_TRUE(error.temporary().startsWith(c.path + ".tmp-")) << error.temporary().toStdString();
            // The check takes a bare file name and rejects one with a folder in it, hence
            // fileName().
            EXPECT_TRUE(ConfinedFolder::isReplacementTemporary(QFileInfo(error.temporary()).fileName()))
                << error.temporary().toStdString();
        }
        // Checked after every case, so a leftover is tied to the step that caused it. The folder
        // "full" is not listed because only files are asked for.
        EXPECT_EQ(QDir(root + "/docs").entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
    }
    EXPECT_EQ(fileBytes(root + "/docs/a.txt"), QByteArray("one"));
    EXPECT_TRUE(QFileInfo(root + "/docs/full").isDir());
}

TEST_F(ConfinedFolderTest, ReadingAnythingButAPlainFileIsRefusedAtOnce) {
    // A plain blocking open of a pipe for reading waits for a writer, and none comes here, so a
    // read that opened it that way would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);
    ASSERT_EQ(::symlink("pipe", QFile::encodeName(root + "/notes.txt").constData()), 0);
    const ConfinedFolder box(root);
    for (const char* path : {"pipe", "notes.txt", "docs"}) {
        try {
            box.read(path, 100);
            ADD_FAILURE() << path << " was read";
        } catch (const std::system_error& error) {
            // The pipe and the link to it report EISDIR as well, the same code as the folder.
            EXPECT_EQ(error.code().value(), EISDIR) << path;
        }
    }
    EXPECT_EQ(box.read("docs/a.txt", 100), "alpha");
}

TEST(ConfinedFolderTemporaryNames, OnlyTheFormThatReplacementsUseIsATemporary) {
    // A temporary is a non-empty name, ".tmp-" and exactly 13 lowercase base-36 digits,
    // zero-padded, with a value that fits 64 bits. Twelve digits could not hold every such number,
    // since 36^12 is about 4.7e18 and 2^64 about 1.8e19.
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {"turns.json.tmp-0000000000000", true},
        {"a.tmp-3w5e11264sgsf", true},  // the largest 64-bit number
        {"模型.json.tmp-0k2b9c7dd0a1z", true},
        {"a.tmp-3w5e11264sgsg", false},  // past 64 bits
        {"a.tmp-000000000000", false},   // one digit short
        {"a.tmp-00000000000000", false},
        {"a.tmp-0K2B9C7DD0A1Z", false},
        {"a.tmp-0k2b9c7dd0a1_", false},
        {".tmp-0000000000000", false},
        {"notes.tmp-backup", false},
        {"turns.json.tmp", false},
        {"sub/a.tmp-0000000000000", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfinedFolder::isReplacementTemporary(QString::fromUtf8(c.name)), c.temporary) << c.name;
}

}  // namespace
