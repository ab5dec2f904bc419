// The desktop program as a user starts it twice on one data folder.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>

#include "runner/data_folder_lock.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

class Program {
public:
    explicit Program(const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QDir().mkpath(home + "/Documents");
        QDir().mkpath(home + "/run");
        QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("HOME", home);
        env.insert("XDG_DOCUMENTS_DIR", home + "/Documents");
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_QUICK_BACKEND", "software");
        _process.setProcessEnvironment(env);
        _process.start(QCoreApplication::applicationDirPath() + "/pavlune", QStringList());
    }
    ~Program() {
        _process.kill();
        _process.waitForFinished(10000);
    }
    QProcess& process() { return _process; }

private:
    QProcess _process;
};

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
    Program first(home);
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

    Program second(home);
    ASSERT_TRUE(second.process().waitForFinished(20000));
    EXPECT_EQ(second.process().exitCode(), 3);
    EXPECT_TRUE(QString::fromUtf8(second.process().readAllStandardError()).contains("pavlune 已在运行"));
    EXPECT_EQ(stateOf(data), before);
    EXPECT_EQ(first.process().state(), QProcess::Running);

    // The first one ends without cleaning up (a crash): its lock is taken over by the next start.
    first.process().kill();
    ASSERT_TRUE(first.process().waitForFinished(10000));
    Program third(home);
    EXPECT_FALSE(third.process().waitForFinished(3000))
        << third.process().readAllStandardError().toStdString();
    EXPECT_EQ(DataFolderLock(data).holder(), third.process().processId());
}

}  // namespace
