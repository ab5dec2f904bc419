// A restore killed at any moment (kill -9) leaves the data folder, once the next start has recovered
// it, either as it was or as the snapshot. The restore runs in a child process, this test program
// started again for the one test below that acts only there, which tells each step of the restore's
// batch of files on its output and pauses a moment after each, so that the kills land at every step.
#include <unistd.h>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "harness/snapshot/snapshot_service.h"
#include "harness/store/file_batch.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::fileBytes;
using pavlune::test::run;
using pavlune::test::writeFile;

namespace {

const char* const kChildRoot = "PAVLUNE_RESTORE_CHILD_ROOT";
const char* const kChildSnapshot = "PAVLUNE_RESTORE_CHILD_SNAPSHOT";
constexpr int kCards = 100;

void say(const std::string& line) {
    const std::string text = line + "\n";
    (void)::write(STDOUT_FILENO, text.data(), text.size());
}

const char* nameOf(FileBatch::Step step) {
    switch (step) {
    case FileBatch::Step::Staged:
        return "staged";
    case FileBatch::Step::Committed:
        return "committed";
    case FileBatch::Step::Placed:
        return "placed";
    case FileBatch::Step::Finished:
        return "finished";
    }
    return "?";
}

// Every file and folder of the data folder but the snapshots, a folder as its path and "/".
using Tree = std::map<QString, QByteArray>;
Tree treeOf(const QString& root) {
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next().mid(root.size() + 1);
        if (path == "snapshots" || path.startsWith("snapshots/"))
            continue;
        if (it.fileInfo().isDir())
            tree[path + "/"] = QByteArray();
        else
            tree[path] = fileBytes(it.filePath());
    }
    return tree;
}

std::string differences(const Tree& found, const Tree& expected) {
    std::string text;
    for (const auto& [path, bytes] : found) {
        const auto other = expected.find(path);
        if (other == expected.end())
            text += " +" + path.toStdString();
        else if (other->second != bytes)
            text += " ~" + path.toStdString();
    }
    for (const auto& [path, bytes] : expected) {
        if (!found.count(path))
            text += " -" + path.toStdString();
    }
    return text;
}

// The restore of the child: only when started by the test below.
TEST(RestoreKillChild, Restores) {
    const QString root = qEnvironmentVariable(kChildRoot);
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of the kill test";
    HarnessStore store(root);
    SnapshotService service(store);
    service.watchRestores([](FileBatch::Step step, int n) {
        say(std::string("step ") + nameOf(step) + " " + std::to_string(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    say("restoring");
    const Json reply =
        run(service.handle({{"action", "restore"}, {"id", u8(qEnvironmentVariable(kChildSnapshot))}}), 60s);
    say("restored " + reply.dump());
}

class RestoreKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(base.isValid());
        QDir().mkpath(base.path() + "/tmp");
        const QString root = base.path() + "/template/pavlune_harness";
        HarnessStore store(root);
        SnapshotService service(store);
        // The snapshot's state: data files, the kernel's log, cards, and a folder the present lacks.
        for (const char* name : {"settings.json", "persona.json", "kernel/kernel_events.jsonl", "cards/gone/new.txt"})
            writeFile(root + "/" + name, QByteArray("snapshot ") + name);
        for (int i = 0; i < kCards; ++i)
            writeFile(root + QString("/cards/%1/c%2.txt").arg(i / 40).arg(i), "snapshot card " + QByteArray::number(i));
        const Json made = run(service.handle({{"action", "create"}}), 60s);
        ASSERT_EQ(made["ok"], true) << made.dump();
        snapshot = qs(made["snapshot"]["id"].get<std::string>());
        // The present state: every file changed, the folder gone, a file of its own.
        for (const char* name : {"settings.json", "persona.json", "kernel/kernel_events.jsonl"})
            writeFile(root + "/" + name, QByteArray("present ") + name);
        for (int i = 0; i < kCards; ++i)
            writeFile(root + QString("/cards/%1/c%2.txt").arg(i / 40).arg(i), "present card " + QByteArray::number(i));
        ASSERT_TRUE(QDir(root + "/cards/gone").removeRecursively());
        writeFile(root + "/cards/own.txt", "present only");
        asItWas = treeOf(root);
        asTheSnapshot = asItWas;
        for (const Json& entry : made["snapshot"]["files"]) {
            const QString path = qs(entry["path"].get<std::string>());
            asTheSnapshot[path] = fileBytes(root + "/snapshots/" + snapshot + "/files/" + path);
        }
        asTheSnapshot["cards/gone/"] = QByteArray();
    }

    // A copy of the prepared data folder, restored in a child that is killed once the line
    // `killAt` has come and then `delay` more; no kill when `killAt` is empty. Answers the data
    // folder, recovered as the next start recovers it.
    QString restoreKilled(const QString& killAt, std::chrono::microseconds delay, int number) {
        const QString folder = base.path() + "/run" + QString::number(number);
        QProcess copy;
        copy.start("cp", {"-a", base.path() + "/template", folder});
        EXPECT_TRUE(copy.waitForFinished(60000) && copy.exitCode() == 0);
        const QString root = folder + "/pavlune_harness";

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildRoot, root);
        environment.insert(kChildSnapshot, snapshot);
        // The child's own temporary home is left behind by the kill: inside ours, it goes with it.
        environment.insert("TMPDIR", base.path() + "/tmp");
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RestoreKillChild.Restores"});
        EXPECT_TRUE(child.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        bool killed = false;
        while (!killed && child.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
            child.waitForReadyRead(50);
            while (child.canReadLine()) {
                const QString line = QString::fromUtf8(child.readLine()).trimmed();
                if (line.startsWith("restored"))
                    lastReply = line;
                if (!killAt.isEmpty() && line == killAt) {
                    std::this_thread::sleep_for(delay);
                    child.kill();
                    killed = true;
                    break;
                }
            }
        }
        EXPECT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(60000));
        EXPECT_EQ(killed, !killAt.isEmpty()) << "the line never came: " << killAt.toStdString();

        HarnessStore next(root);
        FileBatch::recover(next.folder());
        next.removeLeftoverTemporaries();
        return root;
    }

    QTemporaryDir base;
    QString snapshot;
    Tree asItWas;
    Tree asTheSnapshot;
    QString lastReply;
};

TEST_F(RestoreKillTest, AKillAtAnyMomentLeavesTheFolderAsItWasOrAsTheSnapshot) {
    // A restore run to its end, timed for the kill at a moment of no step.
    QElapsedTimer whole;
    whole.start();
    const QString finished = restoreKilled(QString(), {}, 0);
    const auto restoreTime = std::chrono::milliseconds(whole.elapsed());
    EXPECT_TRUE(lastReply.contains("\"ok\":true")) << lastReply.toStdString();
    EXPECT_EQ(treeOf(finished), asTheSnapshot) << differences(treeOf(finished), asTheSnapshot);

    QRandomGenerator* random = QRandomGenerator::global();
    const auto some = [&](int below) { return QString::number(random->bounded(below)); };
    enum class Expected { AsItWas, AsTheSnapshot, Either };
    const struct {
        QString line;
        Expected expected;
    } kills[] = {
        {"step staged 0", Expected::AsItWas},
        {"step staged " + some(kCards), Expected::AsItWas},
        {"step committed -1", Expected::AsTheSnapshot},
        {"step placed 0", Expected::AsTheSnapshot},
        {"step placed " + some(kCards), Expected::AsTheSnapshot},
        {"step finished -1", Expected::AsTheSnapshot},
        {"restoring", Expected::Either},
    };
    int number = 1;
    for (const auto& kill : kills) {
        // Anywhere within the pause after the step, or anywhere in the whole restore after "restoring".
        const auto delay = kill.line == "restoring"
                               ? std::chrono::microseconds(random->bounded(qint64(restoreTime.count()) * 1000))
                               : std::chrono::microseconds(random->bounded(1500));
        SCOPED_TRACE(kill.line.toStdString() + " and " + std::to_string(delay.count()) + " µs");
        const Tree found = treeOf(restoreKilled(kill.line, delay, number++));
        const bool wasKept = found == asItWas;
        const bool isSnapshot = found == asTheSnapshot;
        switch (kill.expected) {
        case Expected::AsItWas:
            EXPECT_TRUE(wasKept) << differences(found, asItWas);
            break;
        case Expected::AsTheSnapshot:
            EXPECT_TRUE(isSnapshot) << differences(found, asTheSnapshot);
            break;
        case Expected::Either:
            EXPECT_TRUE(wasKept || isSnapshot) << "as it was:" << differences(found, asItWas)
                                                << "; as the snapshot:" << differences(found, asTheSnapshot);
            break;
        }
    }
}

}  // namespace
