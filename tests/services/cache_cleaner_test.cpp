/*
 * Checks which files a cleaning run deletes in three folders and what it reports as freed. Each
 * folder has its own rule: the temporary one is emptied, the update folder loses older installers
 * and unfinished downloads, and the data folder loses leftovers recognised by name and, for the
 * store's temporaries, also by age. The tests fill fresh folders from the fixture, run the
 * cleaner, and compare the file count, the bytes and what is left on disk.
 */
#include "services/cache_cleaner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/test_support.h"

using namespace pavlune;

namespace {

class CacheCleanerTest : public ::testing::Test {
protected:
    static void put(const QString& path, qint64 size = 10, const QDateTime& modified = {}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'c'));
        // The bytes must be on disk before the time is set; written later, when the file closes,
        // they would move the modification time to now again.
        file.flush();
        if (modified.isValid())
            file.setFileTime(modified, QFileDevice::FileModificationTime);
    }

    CacheCleaner::Folders folders{test::freshFolder("tmp"), test::freshFolder("ota"),
                                  test::freshFolder("data")};
};

TEST_F(CacheCleanerTest, FreedTexts) {
    // Units are steps of 1024 with one decimal: 1572864 / 1048576 = 1.5. Below 1024 the plain
    // number of bytes is shown.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ((CacheCleanResult{bytes, 0}.freedText()), text);
}

TEST_F(CacheCleanerTest, NothingToDeleteFreesNothing) {
    const CacheCleanResult result = CacheCleaner::clean(folders);
    EXPECT_EQ(result.files, 0);
    EXPECT_EQ(result.freedText(), "0 B");
    // Folders that do not exist count as having nothing to delete.
    EXPECT_EQ(CacheCleaner::clean({"", folders.updates + "/missing", folders.dataFolder + "/missing"}).files,
              0);
}

TEST_F(CacheCleanerTest, TheDataFolderLosesOnlyUnfinishedDownloads) {
    // Both unfinished files are found below the top level, and 100 + 7 gives the 107 bytes. The
    // finished model beside its part stays.
    put(folders.dataFolder + "/downloads/model.gguf.part1", 100);
    put(folders.dataFolder + "/a/b/cache.tmp", 7);
    put(folders.dataFolder + "/downloads/model.gguf");
    put(folders.dataFolder + "/turns.json");
    const CacheCleanResult result = CacheCleaner::clean(folders);
    EXPECT_EQ(result.files, 2);
    EXPECT_EQ(result.freedBytes, 107);
    EXPECT_TRUE(QFile::exists(folders.dataFolder + "/downloads/model.gguf"));
    EXPECT_TRUE(QFile::exists(folders.dataFolder + "/turns.json"));
    EXPECT_FALSE(QFile::exists(folders.dataFolder + "/a/b/cache.tmp"));
}

TEST_F(CacheCleanerTest, TheStoresLeftoverTemporariesAreCountedAndRemoved) {
    // Twice the settling time ago, so when a file with this date is kept, its age is not the
    // reason.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-2 * CacheCleaner::kSettledSeconds);
    put(folders.dataFolder + "/turns.json.tmp-0000000000001", 300, old);
    put(folders.dataFolder + "/plugins/creator/m.json.tmp-3w5e11264sgsf", 20, old);
    // A write may be using this one now.
    put(folders.dataFolder + "/cards/c.json.tmp-0000000000002", 50);
    // Looks alike, or lies where the user's own files are.
    put(folders.dataFolder + "/notes.tmp-backup", 1, old);
    put(folders.dataFolder + "/sandbox/b.json.tmp-0000000000001", 1, old);
    put(folders.dataFolder + "/debian_ext/rootfs/etc/c.tmp-0000000000001", 1, old);

    const CacheCleanResult result = CacheCleaner::clean(folders);
    EXPECT_EQ(result.files, 2);
    EXPECT_EQ(result.freedBytes, 320);
    EXPECT_FALSE(QFile::exists(folders.dataFolder + "/turns.json.tmp-0000000000001"));
    EXPECT_FALSE(QFile::exists(folders.dataFolder + "/plugins/creator/m.json.tmp-3w5e11264sgsf"));
    for (const char* kept : {"/cards/c.json.tmp-0000000000002", "/notes.tmp-backup",
                             "/sandbox/b.json.tmp-0000000000001", "/debian_ext/rootfs/etc/c.tmp-0000000000001"})
        EXPECT_TRUE(QFile::exists(folders.dataFolder + kept)) << kept;
}

TEST_F(CacheCleanerTest, TheUpdateFolderKeepsTheNewestInstallerAndWhatTheUpdaterLeaves) {
    const QDateTime now = QDateTime::currentDateTime();
    put(folders.updates + "/pavlune-1.AppImage", 10, now.addDays(-2));
    // This one has the latest modification time though it is written before pavlune-2, and its
    // lower-case ending counts as an installer's too.
    put(folders.updates + "/pavlune-3.appimage", 10, now);
    put(folders.updates + "/pavlune-2.AppImage", 10, now.addDays(-1));
    put(folders.updates + "/pavlune-4.zip.part", 5);
    put(folders.updates + "/pavlune-4.zip");
    put(folders.updates + "/update.bat");
    put(folders.updates + "/update_new/inner.part");
    const CacheCleanResult result = CacheCleaner::clean(folders);
    // Two older installers of 10 bytes and the part of 5 make 25. The part inside update_new is
    // neither counted nor deleted.
    EXPECT_EQ(result.files, 3);
    EXPECT_EQ(result.freedBytes, 25);
    EXPECT_EQ(QDir(folders.updates).entryList(QDir::Files, QDir::Name),
              (QStringList{"pavlune-3.appimage", "pavlune-4.zip", "update.bat"}));
    EXPECT_TRUE(QFile::exists(folders.updates + "/update_new/inner.part"));
}

TEST_F(CacheCleanerTest, TheTemporaryFolderIsEmptiedWithoutTouchingWhatLinksPointTo) {
    put(folders.appTemp + "/a.bin", 30);
    put(folders.appTemp + "/sub/deep/b.bin", 1000);
    const QString outside = test::freshFolder("outside");
    put(outside + "/keep.txt", 3);
    ASSERT_TRUE(QFile::link(outside + "/keep.txt", folders.appTemp + "/file-link"));
    ASSERT_TRUE(QFile::link(outside, folders.appTemp + "/sub/folder-link"));
    ASSERT_TRUE(QFile::link(outside, folders.appTemp + "/folder-link"));
    const CacheCleanResult result = CacheCleaner::clean(folders);
    EXPECT_EQ(result.files, 3) << "a.bin and the two links met directly";
    // Only a.bin counts: the 1000 bytes of b.bin go with their subfolder without being added, and
    // a link adds nothing of its target's size.
    EXPECT_EQ(result.freedBytes, 30);
    // Hidden and system entries are asked for too, since a plain listing leaves out dot files and
    // broken links.
    EXPECT_TRUE(
        QDir(folders.appTemp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
    EXPECT_TRUE(QDir(folders.appTemp).exists());
}

TEST_F(CacheCleanerTest, TheDefaultFoldersAreTheApplicationsOwn) {
    const CacheCleaner::Folders defaults = CacheCleaner::defaultFolders();
    EXPECT_TRUE(defaults.appTemp.endsWith("/tmp"));
    // Cleaning empties this folder, so it must not be a plain "tmp" directly inside the system's
    // shared temporary folder.
    EXPECT_FALSE(defaults.appTemp.startsWith(QDir::tempPath() + "/tmp"));
    EXPECT_TRUE(defaults.updates.endsWith("/ota"));
    EXPECT_TRUE(defaults.dataFolder.endsWith("/pavlune_harness"));
    EXPECT_TRUE(CacheCleaner::isInstaller("X.APPIMAGE"));
    EXPECT_TRUE(CacheCleaner::isInstaller("pavlune-9.1-Linux-x86_64.TAR.GZ"));
    EXPECT_FALSE(CacheCleaner::isInstaller("pavlune-9.1-linux-x86_64.tar.gz.part3"));
    EXPECT_FALSE(CacheCleaner::isInstaller("x.apk"));
}

}  // namespace
