// The desktop program as a user starts it twice on one data folder.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>

#include "runner/data_folder_lock.h"
#include "runner/started_program.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

// Every file of the folder with a digest of its content and its modification time.
QMap<QString, QByteArray> stateOf(const QString& folder) {
    QMap<QString, QByteArray> state;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        state[path] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex() + " " +
                      QByteArray::number(it.fileInfo().lastModified().toMSecsSinceEpoch());
    }
    return state;
}

TEST(OneProgramPerDataFolderTest, ASecondStartTellsTheUserAndWritesNothing) {
    const QString home = test::freshFolder("home");
    const QString data = home + "/Documents/pavlune_harness";
    test::StartedProgram first(home);
    // Running: the folder is locked, the backend has seeded its first rule and its plug-in kernel has
    // booted (the event log is written last, on the loop turn after the boot).
    ASSERT_TRUE(test::spinUntil(
        [&] {
            return QFile::exists(data + "/" + DataFolderLock::kFileName) &&
                   QFile::exists(data + "/proactive_rules.json") &&
                   QFile::exists(data + "/kernel/kernel_events.jsonl");
        },
        30s));
    const auto before = stateOf(data);

    test::StartedProgram second(home);
    ASSERT_TRUE(second.process().waitForFinished(20000));
    EXPECT_EQ(second.process().exitCode(), 3);
    EXPECT_TRUE(QString::fromUtf8(second.process().readAllStandardError()).contains("pavlune 已在运行"));
    EXPECT_EQ(stateOf(data), before);
    EXPECT_EQ(first.process().state(), QProcess::Running);

    // The first one ends without cleaning up (a crash): its lock is taken over by the next start.
    first.process().kill();
    ASSERT_TRUE(first.process().waitForFinished(10000));
    test::StartedProgram third(home);
    EXPECT_FALSE(third.process().waitForFinished(3000))
        << third.process().readAllStandardError().toStdString();
    EXPECT_EQ(DataFolderLock(data).holder(), third.process().processId());
}

}  // namespace
