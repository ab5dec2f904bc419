/*
 * Checks the single blocks of the system text on their own, without a chat turn or a model server.
 * The fixture builds the block maker over a fresh store, and tests fill that store with turns,
 * files under its root, or skill state before asking for a block. The expected values fix both the
 * wording and the limits: eight memories of at most 240 characters, eighty workspace lines, and
 * twenty skills with descriptions cut at 200 characters.
 */
#include "harness/chat/system_text_blocks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class BlocksTest : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        root = store->root();
        // Built after the base setup, because it needs the store that the setup creates.
        blocks = std::make_unique<SystemTextBlocks>(*store);
    }

    void writeFile(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(root + "/" + name).absolutePath());
        QFile f(root + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    void addTurn(const QString& role, const QString& text, const QString& session = "s1") {
        run(store->insert("turns",
                          Json{{"session_id", u8(session)}, {"role", u8(role)}, {"text", u8(text)}}));
    }

    QString root;
    std::unique_ptr<SystemTextBlocks> blocks;
};

TEST_F(BlocksTest, MemoryBlockIsEmptyWithoutTurns) {
    EXPECT_EQ(run(blocks->_persistentMemoryBlock("你好", Json::array())), "");
}

TEST_F(BlocksTest, MemoryBlockRecallsOtherTurnsWithItsHeadingAndFooter) {
    addTurn("user", "我的猫叫 mimi");
    addTurn("assistant", "好的，记住了 mimi");
    addTurn("memory", "mimi 喜欢鱼");
    addTurn("system", "mimi system");
    // Left out of the result because its text equals the prompt. The turns with the roles "memory"
    // and "system" are left out as well, though they contain "mimi", and the later of the two
    // remaining turns comes first.
    addTurn("user", "mimi 叫什么");  // the current prompt, already stored
    const QString block = run(blocks->_persistentMemoryBlock("mimi 叫什么", Json::array()));
    EXPECT_EQ(block,
              "\n\n【长期记忆（本机真实对话记录，跨会话召回）】\n- [assistant] 好的，记住了 mimi\n- [user] "
              "我的猫叫 mimi"
              "\n以上是既往事实，回答时可直接引用；当前会话以本轮 messages 为准。");
}

TEST_F(BlocksTest, MemoryBlockSkipsHistoryAndOverlongTexts) {
    // 240 characters is the longest text still recalled, and 241 is dropped. The prompt matches
    // none of these turns, so the first one is recalled without any shared word.
    addTurn("user", QString(240, 'a'));
    addTurn("user", QString(241, 'b'));
    addTurn("assistant", "already in history");
    const Json history = Json::array({{{"role", "assistant"}, {"content", "already in history"}}});
    const QString block = run(blocks->_persistentMemoryBlock("好", history));
    EXPECT_TRUE(block.contains(QString(240, 'a')));
    EXPECT_FALSE(block.contains('b'));
    EXPECT_FALSE(block.contains("already in history"));
}

TEST_F(BlocksTest, MemoryBlockKeepsTheEightBestMatches) {
    // The ten matching turns exceed the limit of eight, so the fifty fillers must get no place.
    for (int i = 0; i < 50; ++i)
        addTurn("user", QString("filler %1").arg(i));
    for (int i = 0; i < 10; ++i)
        addTurn("user", QString("alpha beta match %1").arg(i));
    const QString block = run(blocks->_persistentMemoryBlock("alpha beta", Json::array()));
    EXPECT_EQ(block.count("\n- [user] alpha beta match"), 8);
    EXPECT_FALSE(block.contains("filler"));
}

TEST_F(BlocksTest, MemoryNeverCrossesBetweenMessagingAndPrivateSessions) {
    addTurn("user", "private plan alpha", "private");
    addTurn("user", "sender secret alpha", SystemTextBlocks::kMessagingSession);
    const QString mine = run(blocks->_persistentMemoryBlock("alpha", Json::array()));
    EXPECT_TRUE(mine.contains("private plan alpha"));
    EXPECT_FALSE(mine.contains("sender secret"));
    // The messaging scope recalls nothing here, although its own session holds a matching turn. In
    // the other direction, the private scope leaves the messaging session out.
    EXPECT_EQ(run(blocks->_persistentMemoryBlock("alpha", Json::array(), MemoryScope{true})), "");
}

TEST_F(BlocksTest, LinuxBlockNamesTheEnvironment) {
    // The remote name is recognised with wide and with plain brackets, and both give the same
    // sentence. The other names are inserted as they are, followed by the shell note.
    const std::pair<const char*, const char*> cases[] = {
        {"远端沙箱（SSH）", "【你的 Linux 环境】远端沙箱（SSH）：命令在远端 Linux 真实执行可以安装依赖"},
        {"远端沙箱(SSH)", "【你的 Linux 环境】远端沙箱（SSH）：命令在远端 Linux 真实执行可以安装依赖"},
        {"TCP 桥", "【你的 Linux 环境】TCP 桥（系统真实 shell）可以安装依赖"},
        {"内置沙箱", "【你的 Linux 环境】内置沙箱（系统真实 shell）可以安装依赖"},
    };
    for (const auto& [environment, expected] : cases) {
        const QString block = SystemTextBlocks::_linuxCapabilityBlock(QString::fromUtf8(environment));
        EXPECT_TRUE(block.startsWith("\n\n" + QString::fromUtf8(expected))) << environment;
        EXPECT_TRUE(block.contains("\n```pva-shell\n要执行的命令\n```\n"));
        EXPECT_TRUE(block.endsWith("不要假装完整 Linux。"));
    }
}

TEST_F(BlocksTest, WorkspaceTreeListsTwoLevelsWithSizes) {
    QDir().mkpath(root + "/sandbox/.git");
    writeFile("sandbox/B.txt", "");
    writeFile("sandbox/a/c/deep.txt", "x");
    writeFile("sandbox/data.DB", "x");
    writeFile("sandbox/notes.txt", QByteArray(1536, 'n'));
    QFile::link(root + "/sandbox/notes.txt", root + "/sandbox/link.txt");
    // Capitals sort before small letters, so "B.txt" leads. The dot folder, the link and the
    // database file are skipped, the last despite its capital extension, and "deep.txt" lies on a
    // third level. 1536 bytes divided by 1024 give 1.5 KB.
    EXPECT_EQ(blocks->_workspaceTreeBlock(), "B.txt (0 B)\na/\na/c/\nnotes.txt (1.5 KB)");
}

TEST_F(BlocksTest, WorkspaceTreeStopsAtEightyLines) {
    // Padding the number to three digits makes name order equal number order, so the eightieth
    // line, counted from f000, is f079.
    for (int i = 0; i < 100; ++i)
        writeFile(QString("sandbox/f%1.txt").arg(i, 3, 10, QChar('0')), "");
    const QStringList lines = blocks->_workspaceTreeBlock().split('\n');
    ASSERT_EQ(lines.size(), 80);
    EXPECT_EQ(lines.last(), "f079.txt (0 B)");
}

TEST_F(BlocksTest, WorkspaceTreeIsEmptyWithoutTheSandbox) {
    // Removed explicitly, so the test does not depend on whether the setup created the folder.
    QDir(root + "/sandbox").removeRecursively();
    EXPECT_EQ(blocks->_workspaceTreeBlock(), "");
}

TEST_F(BlocksTest, SkillPoolListsEnabledSkillsWithCutDescriptions) {
    writeFile("skills/a.md", "---\nname: Alpha\n---\n");
    writeFile("skills/b.md", QByteArray("---\ndescription: ") + QByteArray(201, 'd') + "\n---\n");
    writeFile("skills/c.md", "# only heading\nuse c");
    writeFile("skills/notes.txt", "ignored");
    run(store->writeJson("skill_state.json", Json{{"disabled", {"c.md"}}}));
    // The first skill has no description and gets the fixed note; the second takes its name from
    // the file and loses one of 201 characters to the ellipsis. The third is disabled by its file
    // name, and the text file is no skill.
    EXPECT_EQ(run(blocks->_enabledSkillPool()), "- Alpha：（无描述）\n- b：" + QString(200, 'd') + "…");
}

TEST_F(BlocksTest, SkillPoolStopsAtTwenty) {
    // Each description is a single line, so the number of lines equals the number of skills
    // listed.
    for (int i = 0; i < 25; ++i)
        writeFile(QString("skills/s%1.md").arg(i, 2, 10, QChar('0')), "desc");
    EXPECT_EQ(run(blocks->_enabledSkillPool()).split('\n').size(), 20);
}

}  // namespace
