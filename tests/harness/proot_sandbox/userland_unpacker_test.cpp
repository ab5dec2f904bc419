/*
 * Unpacks small archives made in memory and checks what reaches the disk: names, contents, modes
 * and links. The fixture gives each test a fresh base folder with the target two levels down and
 * an "outside" folder beside it, and its unpack() writes the archive to a file, runs the unpacker
 * and returns the progress reports. The tests move from cleaning names to normal archives, then to
 * entries and existing links that lead out of the target, and end with broken archives and the
 * loading of libarchive.
 */
#include "harness/proot_sandbox/userland_unpacker.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "harness/core/error_text.h"
#include "harness/proot_sandbox/archive_library.h"
#include "rootfs_archive.h"
#include "support/library_load_failures.h"
#include "support/test_support.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// Uses lstat, so a link reports its own mode and not that of its target. The mask keeps the
// set-user-id, set-group-id and sticky bits, which the test needs to see that they are gone. A
// missing path gives 0, which matches none of the expected modes.
unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

class UnpackerTest : public ::testing::Test {
protected:
    // The target is only named, not created: the unpacker has to make it. A test that plants links
    // in it first must create it itself.
    void SetUp() override {
        base = freshFolder("unpack");
        target = base + "/ext/rootfs";
        outside = base + "/outside";
        QDir().mkpath(outside);
    }

    // Writes the archive and unpacks it; answers the progress reports.
    QList<std::pair<qint64, qint64>> unpack(const QByteArray& archive) {
        const QString path = base + "/rootfs.tar.gz";
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(archive);
        // Closing flushes the data, so the unpacker finds the complete archive under its path.
        file.close();
        // The callback shares ownership of the list, so a report can be stored however long the
        // unpacker holds on to the callback. A failed unpacking leaves run() as a StateError,
        // which the test with broken archives catches.
        auto reports = std::make_shared<QList<std::pair<qint64, qint64>>>();
        run(UserlandUnpacker::unpack(path, target, [reports](qint64 read, qint64 size) {
            reports->append({read, size});
        }));
        // Every report arrived before the unpacking ended: none is delivered after it.
        return *reports;
    }

    QString base;
    QString target;
    QString outside;
};

// An empty result means that there is nothing to unpack under that name. A ".." part empties the
// whole name even where the path would stay inside, as in "a/b/..", but only a part that is
// exactly "..": "..." and "..hidden" are ordinary names. Backslashes count as separators, so they
// cannot hide a part.
TEST(UserlandUnpackerNames, AreCleaned) {
    const std::pair<const char*, const char*> cases[] = {
        {"./usr/bin/", "usr/bin"},
        {"/etc/passwd", "etc/passwd"},
        {"././/a//./b", "a/b"},
        {"a\\b\\c", "a/b/c"},
        {"../x", ""},
        {"a/../../x", ""},
        {"a/b/..", ""},
        {"./", ""},
        {"...", "..."},
        {"..hidden/f", "..hidden/f"},
    };
    for (const auto& [name, cleaned] : cases)
        EXPECT_EQ(UserlandUnpacker::cleanName(name), cleaned) << name;
}

TEST_F(UnpackerTest, WritesFoldersFilesLinksAndModes) {
    const QString longName = "deep/" + QString(120, 'n') + "/file.txt";
    // The order is part of the test: "copy" follows the file it links to, while "early" comes
    // before its own.
    const auto reports = unpack(tarGz({
        ArchiveEntry::folder("./usr/bin/"),
        ArchiveEntry::file("./usr/bin/tool", "#!/bin/sh\n", 0750),
        ArchiveEntry::file("./usr/bin/suid", "x", 04755),
        ArchiveEntry::symLink("./usr/bin/alias", "/usr/bin/tool"),
        ArchiveEntry::hardLink("./usr/bin/copy", "./usr/bin/tool"),
        ArchiveEntry::hardLink("./usr/bin/early", "./usr/bin/later"),
        ArchiveEntry::file("./usr/bin/later", "later data"),
        ArchiveEntry::file(longName, "long"),
    }));
    EXPECT_EQ(fileBytes(target + "/usr/bin/tool"), "#!/bin/sh\n");
    EXPECT_EQ(modeOf(target + "/usr/bin/tool"), 0750u);
    // Set-user-id bits never reach the host.
    EXPECT_EQ(modeOf(target + "/usr/bin/suid"), 0755u);
    // An absolute link target stays as stored: it resolves inside the userland.
    EXPECT_EQ(QFileInfo(target + "/usr/bin/alias").symLinkTarget(), "/usr/bin/tool");
    EXPECT_EQ(QFile::symLinkTarget(target + "/usr/bin/alias"), "/usr/bin/tool");
    // A hard link copies a file unpacked before it; one to a later file keeps its own (empty) data.
    EXPECT_FALSE(QFileInfo(target + "/usr/bin/copy").isSymLink());
    EXPECT_EQ(fileBytes(target + "/usr/bin/copy"), "#!/bin/sh\n");
    EXPECT_TRUE(QFileInfo(target + "/usr/bin/early").isFile());
    EXPECT_EQ(fileBytes(target + "/usr/bin/early"), "");
    // A long name from a pax record.
    EXPECT_EQ(fileBytes(target + "/" + longName), "long");
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(reports.isEmpty());
    for (const auto& [read, size] : reports)
        EXPECT_LE(read, size);
}

TEST_F(UnpackerTest, NothingLandsOutsideTheFolderOrGoesThroughALink) {
    QFile::remove(base + "/ext/x");
    // The target is "ext/rootfs" below the base, so "../x" would land in "ext/x" and
    // "a/../../../x" in "x" directly under the base; both places are checked. "evil" must come
    // before the entries whose path leads through it.
    unpack(tarGz({
        ArchiveEntry::file("../x", "climbed"),
        ArchiveEntry::file("a/../../../x", "climbed"),
        ArchiveEntry::file("/abs.txt", "absolute"),
        ArchiveEntry::symLink("evil", outside),
        ArchiveEntry::file("evil/pwned", "through a link"),
        ArchiveEntry::folder("evil/sub/"),
        ArchiveEntry::hardLink("passwd", "/etc/passwd"),
        ArchiveEntry::hardLink("alias", "evil"),
        ArchiveEntry::file("kept.txt", "kept"),
    }));
    EXPECT_FALSE(QFileInfo::exists(base + "/ext/x"));
    EXPECT_FALSE(QFileInfo::exists(base + "/x"));
    // Stays empty only if neither the file nor the folder below "evil" was created through the
    // link.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // A leading "/" is dropped: the entry lands inside.
    EXPECT_EQ(fileBytes(target + "/abs.txt"), "absolute");
    // A hard link to a system file is a file of its own, not the system's.
    EXPECT_TRUE(QFileInfo(target + "/passwd").isFile());
    EXPECT_EQ(fileBytes(target + "/passwd"), "");
    // A hard link to a symbolic link neither copies the link nor follows it: what remains is an
    // empty regular file.
    EXPECT_FALSE(QFileInfo(target + "/alias").isSymLink());
    EXPECT_EQ(fileBytes(target + "/alias"), "");
    EXPECT_EQ(fileBytes(target + "/kept.txt"), "kept");
}

TEST_F(UnpackerTest, LinksAlreadyInTheFolderAreNeverWrittenThrough) {
    // The folder must exist before the links can be placed in it, as an earlier run could have
    // left them.
    ASSERT_TRUE(QDir().mkpath(target));
    writeFile(outside + "/victim", "keep");
    ASSERT_TRUE(QFile::link(outside, target + "/lib"));
    ASSERT_TRUE(QFile::link(outside + "/victim", target + "/victim"));
    // Two situations are mixed here. Where a parent folder is a link, as with "lib/pwned", the
    // entry is skipped; where the entry's own place is a link, as with "victim", the link gives
    // way to the file. "later" repeats the second with a link from the same archive, and "copy"
    // then finds a regular file to copy from.
    unpack(tarGz({
        ArchiveEntry::file("lib/pwned", "through a folder link"),
        ArchiveEntry::folder("lib/sub/"),
        ArchiveEntry::symLink("lib/next", outside + "/victim"),
        ArchiveEntry::file("victim", "replaced"),
        ArchiveEntry::symLink("later", outside + "/victim"),
        ArchiveEntry::file("later", "over the link"),
        ArchiveEntry::hardLink("copy", "later"),
        ArchiveEntry::folder("etc/"),
        ArchiveEntry::file("etc/kept", "kept"),
    }));
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"victim"});
    EXPECT_EQ(fileBytes(outside + "/victim"), "keep");
    // The folder link itself stays in place; only the entries below it are left out.
    EXPECT_TRUE(QFileInfo(target + "/lib").isSymLink());
    // A link where a file goes is replaced by the file, never written through.
    EXPECT_FALSE(QFileInfo(target + "/victim").isSymLink());
    EXPECT_EQ(fileBytes(target + "/victim"), "replaced");
    EXPECT_FALSE(QFileInfo(target + "/later").isSymLink());
    EXPECT_EQ(fileBytes(target + "/later"), "over the link");
    EXPECT_EQ(fileBytes(target + "/copy"), "over the link");
    EXPECT_EQ(fileBytes(target + "/etc/kept"), "kept");
}

TEST_F(UnpackerTest, ABrokenArchiveFails) {
    QByteArray archive = tarGz({ArchiveEntry::file("a.txt", QByteArray(100000, 'a'))});
    // Half of the compressed bytes leave the gzip stream without its end, although its start is
    // still valid.
    archive.truncate(archive.size() / 2);
    try {
        unpack(archive);
        // FAIL() returns from the test and throws nothing, so the handler below cannot swallow it.
        // An exception of another type also fails the test.
        FAIL() << "a truncated archive unpacked";
    } catch (const StateError& error) {
        EXPECT_FALSE(QString::fromUtf8(error.what()).isEmpty());
    }
    try {
        // Unlike the cut archive, this has no gzip or tar header at all, so it must be rejected at
        // the start.
        unpack("this is no archive at all, just text that is long enough to look at");
        FAIL() << "text unpacked";
    } catch (const StateError&) {
    }
}

}  // namespace

namespace {

// The unpacker loads libarchive on first use; a library that is missing or is not libarchive
// fails with a text that names it, and nothing is unpacked.
TEST(ArchiveLibraryTest, LoadsTheSystemLibraryAndNamesWhatIsMissing) {
    const ArchiveLibrary& system = ArchiveLibrary::system();
    archive* reader = system.readNew();
    // The reader belongs to the caller and must go back through readFree() of the same library.
    // Stopping here on null keeps the next calls from using it.
    ASSERT_TRUE(reader);
    EXPECT_EQ(system.supportFormatTar(reader), ARCHIVE_OK);
    system.readFree(reader);

    test::expectLoadFailuresNamed<ArchiveLibrary>("libarchive", "archive_read_new");
}

}  // namespace
