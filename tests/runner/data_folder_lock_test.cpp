#include "runner/data_folder_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSysInfo>

#include "support/test_support.h"

using namespace pavlune;

namespace {

TEST(DataFolderLockTest, OneHolderAtATimeAndALeftOverLockIsTakenOver) {
    const QString folder = test::freshFolder("locked");
    {
        DataFolderLock first(folder);
        ASSERT_TRUE(first.acquire());
        DataFolderLock second(folder);
        EXPECT_FALSE(second.acquire());
        EXPECT_EQ(second.holder(), QCoreApplication::applicationPid());
    }
    // Released with its holder: the next one takes it.
    DataFolderLock next(folder);
    ASSERT_TRUE(next.acquire());
}

TEST(DataFolderLockTest, TheLockOfAProgramThatEndedIsTakenOver) {
    const QString folder = test::freshFolder("stale");
    qint64 ended = 0;
    ASSERT_TRUE(QProcess::startDetached("/bin/true", {}, {}, &ended));
    ASSERT_TRUE(test::spinUntil([ended] { return test::processGone(ended); }));
    QFile left(folder + "/" + DataFolderLock::kFileName);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write(QByteArray::number(ended) + "\npavlune\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    left.close();

    DataFolderLock lock(folder);
    EXPECT_TRUE(lock.acquire());
    EXPECT_EQ(lock.holder(), QCoreApplication::applicationPid());
}

}  // namespace
