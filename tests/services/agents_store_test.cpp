/*
 * Checks the list of custom agents against its JSON file: what is read from odd content, how
 * enabled prompts are joined into one block, and when a change is saved. Tests often make a second
 * store on the same path, or change the file behind the store's back, to tell the list in memory
 * from what is on disk.
 */
#include "services/agents_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include "support/test_support.h"

using namespace pavlune;

namespace {

class AgentsStoreTest : public ::testing::Test {
protected:
    // The file closes as the function returns, so the content is on disk before a store reads it.
    void write(const QByteArray& content) const {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Parsing raises no exception: broken text gives a discarded value, and a file that cannot be
    // opened gives null.
    Json stored() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString(), nullptr, false)
                                              : Json();
    }

    QString path = test::freshFolder("agents") + "/agents.json";
};

TEST_F(AgentsStoreTest, WhatTheFileHoldsDecidesTheList) {
    EXPECT_TRUE(AgentsStore(path).agents().isEmpty());
    EXPECT_EQ(AgentsStore(path).enabledSystemPromptBlock(), "");

    write(R"({"id":"1"})");
    EXPECT_TRUE(AgentsStore(path).agents().isEmpty());

    // The 7 is dropped and the four objects stay. A missing flag or 0 leaves an agent enabled,
    // false turns it off, and a null id becomes empty.
    write(R"([{"id":"a","name":"A"},{"id":"b","enabled":0},{"id":"c","enabled":false},7,{"id":null}])");
    const AgentsStore store(path);
    ASSERT_EQ(store.agents().size(), 4);
    EXPECT_TRUE(store.agents()[0].enabled);
    EXPECT_TRUE(store.agents()[1].enabled);
    EXPECT_FALSE(store.agents()[2].enabled);
    EXPECT_EQ(store.agents()[3].id, "");
}

TEST_F(AgentsStoreTest, EnabledPromptsFormTheBlock) {
    AgentsStore store(path);
    store.createAgent(" 甲 ", " d ", " 先想后做 ");
    // A prompt of blanks stays in the list but adds no line to the block.
    store.createAgent("空", "", "   ");
    const PvaAgent off = store.createAgent("丙", "", "不会出现");
    const PvaAgent second = store.createAgent("乙", "", "简短回答");
    store.setEnabled(off.id, false);
    EXPECT_EQ(store.enabledSystemPromptBlock(),
              "【自定义智能体人设（用户已启用，请在对话中遵循）】\n「甲」：先想后做\n「乙」：简短回答");
    EXPECT_EQ(store.agents()[0].description, "d");

    PvaAgent edited = second;
    edited.systemPrompt = "  改过  ";
    edited.enabled = false;
    store.update(edited);
    EXPECT_TRUE(store.agents()[3].enabled) << "update does not take over the flag";
    EXPECT_EQ(AgentsStore(path).agents()[3].systemPrompt, "改过");

    store.remove(second.id);
    store.remove(off.id);
    // What remains is the agent with the blank prompt, so the block is empty although one entry is
    // stored.
    store.remove(store.agents()[0].id);
    EXPECT_EQ(store.enabledSystemPromptBlock(), "");
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AgentsStoreTest, AnUnchangedFlagDoesNotRewriteTheFile) {
    AgentsStore store(path);
    const PvaAgent agent = store.createAgent("a", "", "p");
    // Put in behind the store's back: a save would overwrite it.
    write("sentinel");
    store.setEnabled(agent.id, true);
    store.setEnabled("unknown", false);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "sentinel");
}

TEST_F(AgentsStoreTest, AFailedSaveIsSignalledAndTheListKeepsTheChange) {
    // A folder in the file's place cannot be replaced by the new file, not even by root.
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    AgentsStore store(path);
    QSignalSpy failed(&store, &AgentsStore::saveFailed);
    store.createAgent("b", "", "q");
    EXPECT_EQ(failed.count(), 1);
    // The failed save does not undo the new agent in memory.
    EXPECT_EQ(store.agents().size(), 1);
    EXPECT_TRUE(QFileInfo(path + "/inside").isDir());
}

TEST_F(AgentsStoreTest, TheProcessHasOneStoreInTheDocumentsFolder) {
    AgentsStore& first = AgentsStore::instance();
    EXPECT_EQ(&first, &AgentsStore::instance());
    EXPECT_TRUE(first.path().endsWith("/agents.json"));
}

}  // namespace
