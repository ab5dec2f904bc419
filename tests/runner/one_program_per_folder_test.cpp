// The desktop program as a user starts it twice on one data folder.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <signal.h>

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

// Whether the kernel shows the process as stopped by a signal.
bool isStopped(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && line.mid(nameEnd + 2, 1) == "T";
}

TEST(OneProgramPerDataFolderTest, ASecondStartTellsTheUserAndWritesNothing) {
    const QString home = test::freshFolder("home");
    const QString data = home + "/Documents/pavlune_harness";
    test::StartedProgram first(home);
    // Running: the folder is locked, the backend has seeded its first rule and its plug-in kernel has
    // booted.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            return QFile::exists(data + "/" + DataFolderLock::kFileName) &&
                   QFile::exists(data + "/proactive_rules.json") &&
                   QFile::exists(data + "/kernel/kernel_events.jsonl");
        },
        30s));
    // The first program keeps writing as its services settle; held still (its lock stays held), any
    // change to the folder can only come from the second.
    const qint64 firstPid = first.process().processId();
    ASSERT_EQ(::kill(static_cast<pid_t>(firstPid), SIGSTOP), 0);
    ASSERT_TRUE(test::spinUntil([&] { return isStopped(firstPid); }, 10s));
    const auto before = stateOf(data);

    test::StartedProgram second(home);
    ASSERT_TRUE(second.process().waitForFinished(20000));
    EXPECT_EQ(second.process().exitCode(), 3);
    EXPECT_TRUE(QString::fromUtf8(second.process().readAllStandardError()).contains("pavlune 已在运行"));
    EXPECT_EQ(stateOf(data), before);
    ASSERT_EQ(::kill(static_cast<pid_t>(firstPid), SIGCONT), 0);
    EXPECT_EQ(first.process().state(), QProcess::Running);

    // The first one ends without cleaning up (a crash): its lock is taken over by the next start.
    first.process().kill();
    ASSERT_TRUE(first.process().waitForFinished(10000));
    test::StartedProgram third(home);
    EXPECT_FALSE(third.process().waitForFinished(3000))
        << third.process().readAllStandardError().toStdString();
    EXPECT_EQ(DataFolderLock(data).holder(), third.process().processId());
}

// The lock file is only a name tag: deleting it under a running program lets no second one in.
TEST(OneProgramPerDataFolderTest, ASecondStartStaysOutWhenTheLockFileWasDeleted) {
    const QString home = test::freshFolder("home");
    const QString data = home + "/Documents/pavlune_harness";
    const QString lockFile = data + "/" + DataFolderLock::kFileName;
    test::StartedProgram first(home);
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(lockFile); }, 30s));
    ASSERT_TRUE(QFile::remove(lockFile));

    test::StartedProgram second(home);
    ASSERT_TRUE(second.process().waitForFinished(20000));
    EXPECT_EQ(second.process().exitCode(), 3);
    const QString refusal = QString::fromUtf8(second.process().readAllStandardError());
    EXPECT_TRUE(refusal.contains("pavlune 已在运行")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QStringLiteral("进程 %1）").arg(first.process().processId()))) << refusal.toStdString();
    EXPECT_FALSE(QFile::exists(lockFile));
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

// Writes that a kill interrupted leave temporaries; the next start removes them, and only them.
TEST(OneProgramPerDataFolderTest, TheStartRemovesTheTemporariesThatInterruptedWritesLeft) {
    const QString home = test::freshFolder("home");
    const QString data = home + "/Documents/pavlune_harness";
    const QStringList leftovers = {"turns.json.tmp-0000000000001", "kernel/kernel_config.json.tmp-0k2b9c7dd0a1z"};
    const QStringList kept = {"notes.tmp-backup", "sandbox/mine.json.tmp-0000000000001"};
    for (const QString& name : leftovers + kept)
        test::writeFile(data + "/" + name, "half");

    test::StartedProgram first(home);
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(data + "/proactive_rules.json"); }, 30s));
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFile::exists(data + "/" + name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_EQ(test::fileBytes(data + "/" + name), "half") << name.toStdString();
}

}  // namespace
