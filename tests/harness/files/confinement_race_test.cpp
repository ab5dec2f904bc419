// A link swapped in a loop against the confined file operations: whatever the timing, nothing is
// read from or written to the folder outside the sandbox.
#include <QDir>
#include <QFile>

#include "agent/sandbox/sandbox_cubes.h"
#include "harness/shell/mini_shell.h"
#include "support/backend_fixture.h"
#include "support/link_swapper.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::writeFile;

namespace {

// "racedir" is, from one moment to the next, a folder inside the sandbox or a link to a folder
// outside it; both hold a file "secret.txt" that tells which one was read.
class ConfinementRaceTest : public test::BackendFixture {
protected:
    static constexpr int kRounds = 1500;

    void SetUp() override {
        BackendFixture::SetUp();
        root = store->sub("sandbox");
        outside = test::freshFolder("outside");
        writeFile(root + "/racedir/secret.txt", "inside");
        writeFile(outside + "/secret.txt", "outside");
        ASSERT_TRUE(QFile::link(outside, root + "/swap"));
    }

    // The outside folder exactly as it was made.
    void expectOutsideUntouched() const {
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"secret.txt"});
        QFile secret(outside + "/secret.txt");
        ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
        EXPECT_EQ(secret.readAll(), QByteArray("outside"));
    }

    QString root;
    QString outside;
};

TEST_F(ConfinementRaceTest, DeviceFileWritesAndReadsNeverLandOutside) {
    int landed = 0;
    {
        const test::LinkSwapper swapper(root + "/racedir", root + "/swap");
        for (int i = 0; i < kRounds; ++i) {
            const Json wrote =
                dispatch("device_file",
                         {{"action", "write"}, {"args", {{"path", "racedir/w.txt"}, {"content", "x"}}}});
            landed += wrote["ok"] == true;
            const Json read =
                dispatch("device_file", {{"action", "read"}, {"args", {{"path", "racedir/secret.txt"}}}});
            if (read["ok"] == true)
                EXPECT_EQ(read["data"]["content"], "inside");
            else
                EXPECT_EQ(read["error"], "路径越界被拒绝：racedir/secret.txt") << read.dump();
        }
        EXPECT_GT(swapper.swaps(), 0);
    }
    EXPECT_GT(landed, 0);
    expectOutsideUntouched();
}

TEST_F(ConfinementRaceTest, SandboxFileReadsNeverReadOutside) {
    {
        const test::LinkSwapper swapper(root + "/racedir", root + "/swap");
        for (int i = 0; i < kRounds; ++i) {
            try {
                const SandboxResult result =
                    SandboxCubes::run("file_read", Json{{"path", "racedir/secret.txt"}}, root);
                EXPECT_EQ(result.stdoutText, "inside");
            } catch (const RefusalError& refusal) {
                EXPECT_EQ(refusal.code(), "path-traversal");
            }
        }
    }
    expectOutsideUntouched();
}

TEST_F(ConfinementRaceTest, BuiltInShellCommandsNeverLandOutside) {
    const MiniShell shell([](QString) -> QCoro::Task<MiniShell::Evaluation> { co_return {}; });
    {
        const test::LinkSwapper swapper(root + "/racedir", root + "/swap");
        for (int i = 0; i < kRounds / 3; ++i) {
            for (const char* command : {"touch racedir/t.txt", "cp racedir/secret.txt racedir/c.txt",
                                        "mkdir racedir/sub", "rm -r racedir/sub", "cat racedir/secret.txt"}) {
                const Json result = run(shell.run(command, root, ".", false));
                EXPECT_FALSE(qs(result["stdout"]).contains("outside")) << command;
            }
        }
    }
    expectOutsideUntouched();
}

}  // namespace
