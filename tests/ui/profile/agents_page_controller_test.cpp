/*
 * Tests the agents page together with a real store that writes to a file in a fresh folder.
 * Changes enter through save, setEnabled and remove of the page, and are checked on both sides: in
 * the rows the page shows and in the agents the store holds. An empty id passed to save creates an
 * agent, an existing one edits it. Refusals and failed writes are told by toast, so the spy's
 * count is part of what is checked.
 */
#include "ui/profile/agents_page_controller.h"

#include <QDir>
#include <QSignalSpy>

#include "services/agents_store.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

// A store over its own file, and the agents centre over it.
struct Centre {
    explicit Centre(const QString& path = test::freshFolder() + "/agents.json") : store(path) {}
    // The order of these members matters: the page is built over the store and the spy listens to
    // the page, and they are destroyed the other way round.
    AgentsStore store;
    AgentsPageController page{store, PageRequest{}};
    QSignalSpy toasts{&page, &AgentsPageController::toast};

    // For an index past the end this gives an empty map, so a missing row fails a comparison
    // instead of crashing.
    QVariantMap row(int index) const { return page.agents().value(index).toMap(); }
};

// Blanks count as missing. An absent prompt is mentioned only if the description is absent too;
// with a description, that text alone is shown, trimmed.
TEST(AgentsPageTest, SubtitleSaysWhatIsMissing) {
    const struct {
        const char* description;
        const char* prompt;
        const char* subtitle;
    } cases[] = {
        {"  翻译助手 ", "", "翻译助手"},
        {"  ", "你是翻译", "未填写简介"},
        {"", "  ", "未填写简介与人设提示词"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(agentSubtitle(PvaAgent{"1", "a", c.description, c.prompt, true}), c.subtitle);
}

TEST(AgentsPageTest, CreatedAgentIsLastEnabledAndTrimmed) {
    Centre centre;
    EXPECT_TRUE(centre.page.agents().isEmpty());
    EXPECT_EQ(centre.page.summary(), "");
    // An agent saved beforehand makes the position visible: the second one has to appear in row 1.
    ASSERT_TRUE(centre.page.save("", "第一", "", ""));
    ASSERT_TRUE(centre.page.save("", "  翻译官 ", " 译文 ", "\n你是翻译。 "));
    ASSERT_EQ(centre.page.agents().size(), 2);
    EXPECT_EQ(centre.row(1).value("name"), "翻译官");
    EXPECT_EQ(centre.row(1).value("subtitle"), "译文");
    EXPECT_TRUE(centre.row(1).value("enabled").toBool());
    const PvaAgent stored = centre.store.agents().last();
    EXPECT_EQ(stored.systemPrompt, "你是翻译。");
    // What was written is what a new process reads.
    AgentsStore reread(centre.store.path());
    ASSERT_EQ(reread.agents().size(), 2);
    EXPECT_EQ(reread.agents().last().name, "翻译官");
    EXPECT_EQ(centre.toasts.count(), 0);
}

TEST(AgentsPageTest, BlankNameIsRefusedAndNothingIsStored) {
    const QString names[] = {"", "   ", "\t\n"};
    for (const QString& name : names) {
        // A new centre for each name starts both the list and the toast count from nothing.
        Centre centre;
        EXPECT_FALSE(centre.page.save("", name, "简介", "提示词"));
        EXPECT_TRUE(centre.store.agents().isEmpty());
        ASSERT_EQ(centre.toasts.count(), 1);
        EXPECT_EQ(centre.toasts.first().first().toString(), "名称必填");
    }
}

// Text that is too long is cut and saved, not refused. The prompt of 500 characters stays whole.
TEST(AgentsPageTest, NameAndDescriptionAreHeldToTheirLimits) {
    Centre centre;
    ASSERT_TRUE(centre.page.save("", QString(40, 'n'), QString(80, 'd'), QString(500, 'p')));
    const PvaAgent stored = centre.store.agents().first();
    EXPECT_EQ(stored.name.size(), AgentsPageController::kNameLimit);
    EXPECT_EQ(stored.description.size(), AgentsPageController::kDescriptionLimit);
    EXPECT_EQ(stored.systemPrompt.size(), 500);
}

TEST(AgentsPageTest, SummaryCountsAllAndEnabled) {
    Centre centre;
    for (const char* name : {"a", "b", "c"})
        centre.page.save("", name, "", "");
    // The store hands out the ids on creation, so they are read back from it. With the first and
    // third agent off, one of three is left enabled.
    centre.page.setEnabled(centre.store.agents().at(0).id, false);
    centre.page.setEnabled(centre.store.agents().at(2).id, false);
    EXPECT_EQ(centre.page.summary(), "共 3 个 · 已启用 1 个（启用的人设会注入对话）");
    EXPECT_FALSE(centre.row(0).value("enabled").toBool());
    EXPECT_TRUE(centre.row(1).value("enabled").toBool());
}

TEST(AgentsPageTest, EditKeepsIdAndSwitch) {
    Centre centre;
    centre.page.save("", "旧名", "旧简介", "旧提示");
    const QString id = centre.store.agents().first().id;
    // New agents start enabled, so the switch is turned off before the edit; otherwise a save that
    // reset it would go unnoticed.
    centre.page.setEnabled(id, false);
    const QVariantMap form = centre.page.form(id);
    EXPECT_EQ(form.value("title"), "编辑智能体");
    EXPECT_EQ(form.value("name"), "旧名");
    EXPECT_EQ(centre.page.form("").value("title"), "新建智能体");
    ASSERT_TRUE(centre.page.save(id, " 新名 ", "新简介", "新提示"));
    ASSERT_EQ(centre.store.agents().size(), 1);
    const PvaAgent edited = centre.store.agents().first();
    // The edit replaces the entry in place: the same id, and still one agent in the list.
    EXPECT_EQ(edited.id, id);
    EXPECT_FALSE(edited.enabled);
    EXPECT_EQ(edited.name, "新名");
    EXPECT_EQ(edited.systemPrompt, "新提示");
}

TEST(AgentsPageTest, DeleteAsksByNameAndRemovesOnlyThatAgent) {
    Centre centre;
    centre.page.save("", "留下", "", "");
    centre.page.save("", "删掉", "", "");
    // The second agent is the one removed, and the name of the survivor proves that the id decided
    // it.
    const QString id = centre.store.agents().last().id;
    const QVariantMap dialog = centre.page.deleteDialog(id);
    EXPECT_EQ(dialog.value("title"), "删除智能体「删掉」？");
    EXPECT_EQ(dialog.value("body"), "将从本机 agents.json 中移除，不影响历史对话记录。");
    centre.page.remove(id);
    ASSERT_EQ(centre.store.agents().size(), 1);
    EXPECT_EQ(centre.store.agents().first().name, "留下");
    centre.page.remove(centre.store.agents().first().id);
    EXPECT_TRUE(centre.page.agents().isEmpty());
}

// A write that fails keeps the change for this run and says so, for every kind of change.
TEST(AgentsPageTest, FailedWriteIsTold) {
    // The folder in this path does not exist, so the store cannot create its file there and every
    // write fails.
    Centre centre(test::freshFolder() + "/missing-folder/agents.json");
    // save still returns true: its result tells whether the input was accepted, not whether the
    // file was written.
    ASSERT_TRUE(centre.page.save("", "甲", "", ""));
    const QString id = centre.store.agents().first().id;
    centre.page.setEnabled(id, false);
    centre.page.save(id, "乙", "", "");
    centre.page.remove(id);
    // One toast each for create, switch, edit and delete. The later steps find the agent by its
    // id, which shows that the unsaved change is kept in memory.
    ASSERT_EQ(centre.toasts.count(), 4);
    for (const QList<QVariant>& toast : centre.toasts) {
        EXPECT_TRUE(toast.at(0).toString().startsWith("写入 agents.json 失败：")) << toast.at(0).toString().toStdString();
        EXPECT_TRUE(toast.at(1).toBool());
    }
}

}  // namespace
