/*
 * Checks that a data folder has one holder at a time, and that a lock left by an ended program
 * does not block the next one. Locks are taken by DataFolderLock objects inside the test process,
 * while leftovers are imitated by writing the lock file by hand. Together the tests separate the
 * two cases: what the file says must not let a second holder in while the first is alive.
 */
#include "runner/data_folder_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <functional>

#include "support/test_support.h"

using namespace pavlune;

namespace {

// Writes process id, program name and host name, one per line. Passing 0 still gives a full file,
// only with an id that names no program. A failed ASSERT leaves just this helper, not the calling
// test.
void writeLockFile(const QString& path, qint64 pid) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::number(pid) + "\npavlune\n" + QSysInfo::machineHostName().toUtf8() + "\n");
}

// Yields the id of a process that did run and is now gone, which is surer than an invented number
// that might belong to a live one.
qint64 endedProcess() {
    qint64 ended = 0;
    EXPECT_TRUE(QProcess::startDetached("/bin/true", {}, {}, &ended));
    EXPECT_TRUE(test::spinUntil([ended] { return test::processGone(ended); }));
    return ended;
}

TEST(DataFolderLockTest, OneHolderAtATimeAndALeftOverLockIsTakenOver) {
    const QString folder = test::freshFolder("locked");
    {
        DataFolderLock first(folder);
        ASSERT_TRUE(first.acquire());
        DataFolderLock second(folder);
        // Refused even within one process: the lock belongs to the object, not to the process id.
        EXPECT_FALSE(second.acquire());
        EXPECT_EQ(second.holder(), QCoreApplication::applicationPid());
    }
    // Released with its holder: the next one takes it.
    DataFolderLock next(folder);
    ASSERT_TRUE(next.acquire());
}

TEST(DataFolderLockTest, TheLockOfAProgramThatEndedIsTakenOver) {
    const QString folder = test::freshFolder("stale");
    writeLockFile(folder + "/" + DataFolderLock::kFileName, endedProcess());

    DataFolderLock lock(folder);
    EXPECT_TRUE(lock.acquire());
    EXPECT_EQ(lock.holder(), QCoreApplication::applicationPid());
}

// Whatever happens to the lock file while its holder runs, the folder stays held by its holder.
TEST(DataFolderLockTest, TheLockFileRemovedOrReplacedUnderARunningHolderLetsNoSecondIn) {
    const struct {
        const char* name;
        std::function<void(const QString& file)> tamper;
    } cases[] = {
        {"removed", [](const QString& file) { ASSERT_TRUE(QFile::remove(file)); }},
        {"replaced by one naming an ended program",
         [](const QString& file) {
             ASSERT_TRUE(QFile::remove(file));
             writeLockFile(file, endedProcess());
         }},
        {"emptied", [](const QString& file) { writeLockFile(file, 0); }},
    };
    for (const auto& c : cases) {
        const QString folder = test::freshFolder("tampered");
        const QString file = folder + "/" + DataFolderLock::kFileName;
        DataFolderLock first(folder);
        ASSERT_TRUE(first.acquire()) << c.name;
        c.tamper(file);
        // The marker keeps a missing file apart from one that exists but is empty.
        const QByteArray left = QFile::exists(file) ? test::fileBytes(file) : QByteArray("<none>");

        DataFolderLock second(folder);
        EXPECT_FALSE(second.acquire()) << c.name;
        // The file now names nobody, an ended process or 0, yet the real holder is still reported.
        EXPECT_EQ(second.holder(), QCoreApplication::applicationPid()) << c.name;
        // A refused attempt must neither recreate nor rewrite the file.
        EXPECT_EQ(QFile::exists(file) ? test::fileBytes(file) : QByteArray("<none>"), left) << c.name;
    }
}

}  // namespace
