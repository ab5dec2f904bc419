/*
 * Tests the navigation drawer over real conversation storage in a fresh folder, with an AI
 * provider that does nothing. Conversations are saved first, then a home controller loads them
 * into its model, and the drawer filters that model and splits off the starred ones. Actions
 * travel the other way, from the drawer to the home controller, and some show in the lists only
 * after the event loop has run. Time labels, menu entries and the workspace navigation table are
 * checked without any stored data.
 */
#include "ui/drawer/drawer_controller.h"


#include "design/icons.h"
#include "harness/core/secret_store.h"
#include "services/account/pavlune_local_auth_provider.h"
#include "ui/chat/home_controller.h"
#include "ui/drawer/workspace_nav.h"
#include "services/chat/persistent_storage_provider.h"
#include "services/persona_store.h"
#include "support/conversation_history.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// No chat turn runs in these tests.
class NoAi : public AiProvider {
public:
    std::unique_ptr<ChatStream> streamChat(ChatRequest) override { return nullptr; }
    void cancel() override {}
    void dispose() override {}
};

// Tests call add() for their data and then open(), which loads whatever has been stored by then.
class DrawerTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage = std::make_unique<PersistentStorageProvider>(test::freshFolder("docs") + "/conversations.json");
    }
    // Stores a conversation with a single message, so last is also the last message that the
    // search looks at. Creation and update times are both the present moment.
    void add(const QString& id, const QString& title, const QString& last, bool star = false) {
        Conversation c;
        c.id = id;
        c.title = title;
        Message m;
        m.id = id + "-m";
        m.content = last;
        c.messages = {m};
        c.createdAt = c.updatedAt = LocalTime::now();
        run(storage->saveConversation(c));
        // Starring is a separate storage call that goes by id, so the conversation has to be saved
        // first.
        if (star)
            run(storage->starConversation(id));
    }
    // The drawer works on the home controller kept in the fixture. A second call replaces that
    // controller, so a drawer from an earlier call must not be used afterwards.
    std::unique_ptr<DrawerController> open() {
        home = std::make_unique<HomeController>(ai, auth, *storage);
        run(home->loadConversations());
        return std::make_unique<DrawerController>(*home, &persona);
    }
    // Reads the titles in row order through the model's public roles, so it works for the full
    // list and the starred one alike.
    static QStringList titles(QAbstractItemModel* model) {
        QStringList out;
        // roleNames() maps numbers to names, so key() looks up the number by its name.
        const int role = model->roleNames().key("title");
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->index(row, 0).data(role).toString();
        return out;
    }

    NoAi ai;
    // Declared ahead of the account provider and the persona store, which are both initialised
    // from it.
    std::shared_ptr<SecretStore> secrets = std::make_shared<MemorySecretStore>();
    PavluneLocalAuthProvider auth{secrets};
    PersonaStore persona{secrets};
    std::unique_ptr<PersistentStorageProvider> storage;
    // Declared after storage, so it is destroyed before the storage it was given.
    std::unique_ptr<HomeController> home;
};

}  // namespace

TEST_F(DrawerTest, WithoutConversationsTheListIsEmpty) {
    auto drawer = open();
    // "empty" means that there are no conversations at all, while a search without hits gives
    // "noMatch".
    EXPECT_EQ(drawer->emptyState(), "empty");
    EXPECT_EQ(drawer->starred()->rowCount(), 0);
    EXPECT_EQ(drawer->displayName(), persona.displayName());
}

TEST_F(DrawerTest, SearchMatchesTitleAndLastMessageInAnyCase) {
    add("a", "Alpha plan", "nothing here");
    // Only the message holds the search word here, which proves that the last message is searched
    // as well as the title.
    add("b", "Budget", "see the ALPHA notes", true);
    add("c", "Cooking", "eggs");
    auto drawer = open();
    // A starred conversation stays in the full list too: three here, one of them also in
    // starred().
    EXPECT_EQ(titles(drawer->conversations()).size(), 3);
    EXPECT_EQ(titles(drawer->starred()), QStringList({"Budget"}));
    drawer->toggleSearch();
    EXPECT_TRUE(drawer->searchOpen());
    EXPECT_EQ(drawer->query(), "");
    // Surrounding blanks are dropped, but the query keeps the case it was typed in.
    drawer->setQuery("  ALPHA ");
    EXPECT_EQ(drawer->query(), "ALPHA");
    QStringList found = titles(drawer->conversations());
    // The three were saved at almost the same moment, so their order is not part of the check.
    found.sort();
    EXPECT_EQ(found, QStringList({"Alpha plan", "Budget"}));
    EXPECT_EQ(titles(drawer->starred()), QStringList({"Budget"}));

    // Both letters occur in the stored texts, but not side by side, so nothing matches.
    drawer->setQuery("ab");
    EXPECT_EQ(drawer->emptyState(), "noMatch");
    // Clearing drops the query and leaves the search field open.
    drawer->clearSearch();
    EXPECT_TRUE(drawer->searchOpen());
    EXPECT_EQ(drawer->emptyState(), "");
    EXPECT_EQ(titles(drawer->conversations()).size(), 3);

    drawer->setQuery("egg");
    drawer->toggleSearch();  // closing clears the search
    EXPECT_FALSE(drawer->searchOpen());
    EXPECT_EQ(drawer->query(), "");
    EXPECT_EQ(titles(drawer->conversations()).size(), 3);
}

TEST_F(DrawerTest, RelativeTimes) {
    // A fixed present moment, so the expected labels do not depend on the clock.
    const QDateTime now(QDate(2026, 3, 20), QTime(12, 0));
    struct Case {
        qint64 secondsAgo;
        QString cn, en;
    };
    // Units are rounded down: 5 * 60 + 59 seconds is still 5 minutes, and 61 minutes is 1 hour. A
    // time 30 seconds ahead counts as just now instead of giving a negative number. From 30 days
    // on the label is year and month without a leading zero: 30 days before 20 March 2026 is 18
    // February, so 2026/2.
    const QList<Case> cases{{-30, "刚刚", "Just now"},
                            {59, "刚刚", "Just now"},
                            {60, "1分钟", "1m"},
                            {5 * 60 + 59, "5分钟", "5m"},
                            {61 * 60, "1小时", "1h"},
                            {3 * 3600, "3小时", "3h"},
                            {2 * 86400 + 10, "2天", "2d"},
                            {29 * 86400, "29天", "29d"},
                            {30 * 86400, "2026/2", "2026/2"}};
    for (const Case& c : cases) {
        const QDateTime at = now.addSecs(-c.secondsAgo);
        EXPECT_EQ(DrawerController::formatTimestamp(at, now, PvaLocale::parse("zh_CN")), c.cn) << c.secondsAgo;
        EXPECT_EQ(DrawerController::formatTimestamp(at, now, PvaLocale::parse("en")), c.en) << c.secondsAgo;
    }
    EXPECT_EQ(DrawerController::formatTimestamp(QDateTime(QDate(2025, 3, 1), QTime(8, 0)), now, PvaLocale::parse("zh_TW")),
              "2025/3");
}

// The word is what act() takes and the labelKey is what gets translated. A starred conversation
// differs in the label of its first entry.
TEST_F(DrawerTest, MenuWordsAndActions) {
    const QVariantList plain = DrawerController::menuEntries(false);
    const QVariantList starred = DrawerController::menuEntries(true);
    QStringList words, keys;
    for (const QVariant& entry : plain) {
        words << entry.toMap()["word"].toString();
        keys << entry.toMap()["labelKey"].toString();
    }
    EXPECT_EQ(words, QStringList({"star", "rename", "share", "delete"}));
    EXPECT_EQ(keys, QStringList({"sidebar.star", "sidebar.rename", "sidebar.share", "common.delete"}));
    EXPECT_EQ(starred[0].toMap()["labelKey"], "sidebar.unstar");
    EXPECT_TRUE(plain[3].toMap()["danger"].toBool());

    add("a", "Alpha", "x");
    add("b", "Beta", "y");
    auto drawer = open();
    QStringList renames;
    QObject::connect(drawer.get(), &DrawerController::renameRequested,
                     [&](const QString& id, const QString& title) { renames << id + ":" + title; });
    // Renaming changes nothing by itself. The drawer sends a request with the id and the current
    // title, for someone else to ask for the new one.
    drawer->act("rename", "a");
    EXPECT_EQ(renames, QStringList({"a:Alpha"}));
    drawer->act("star", "a");
    // Starring and deleting finish later, so the test lets events run until the lists have
    // followed.
    ASSERT_TRUE(test::spinUntil([&] { return drawer->starred()->rowCount() == 1; }));
    drawer->act("delete", "b");
    ASSERT_TRUE(test::spinUntil([&] { return drawer->conversations()->rowCount() == 1; }));
    // A word outside the menu has no expectation after it: the call only has to return.
    drawer->act("unknown", "a");
}

// Their speed is measured in bench/drawer_bench.cpp.
TEST_F(DrawerTest, TenThousandConversationsAreFiltered) {
    QList<ConversationItem> items;
    for (int i = 0; i < 10000; ++i)
        items << ConversationItem{QString::number(i), "会话 " + QString::number(i), "最后一条消息 " + QString::number(i),
                                  LocalTime::now(), false};
    auto drawer = open();
    // The rows go straight into the home model, without storage. The drawer is already open, so
    // its filtered list has to follow the reset.
    static_cast<ConversationListModel*>(home->conversationModel())->reset(items);
    // Of the numbers 0 to 9999 only the last contains these four digits.
    drawer->setQuery("9999");
    EXPECT_EQ(drawer->conversations()->rowCount(), 1);
    drawer->setQuery("");
    EXPECT_EQ(drawer->conversations()->rowCount(), 10000);
}

// A long history lists its newest rows first, then all of them; the search then finds the oldest.
TEST_F(DrawerTest, ALongHistoryListsItsNewestRowsFirstAndTheSearchFindsTheOldest) {
    const QString file = test::freshFolder("long") + "/pavlune_conversations.json";
    test::writeFile(file, test::conversationsText(1000, 2));
    // The storage is replaced before any home controller exists in this test, and the controller
    // is then built on the new one.
    storage = std::make_unique<PersistentStorageProvider>(file);
    home = std::make_unique<HomeController>(ai, auth, *storage);
    QList<int> listed;
    // Connected before the load, because the first page arrives as a model reset of its own during
    // it.
    QObject::connect(home->conversationModel(), &QAbstractItemModel::modelReset,
                     [&] { listed << home->conversationModel()->rowCount(); });
    run(home->loadConversations());
    // Exactly two resets: one with the first page, one with all 1000 rows.
    EXPECT_EQ(listed, (QList<int>{StorageProvider::kFirstPage, 1000}));
    EXPECT_EQ(home->conversations().first().id, "local-999");
    DrawerController drawer(*home, &persona);
    // The blank before the digit makes this match a single title: "对话 10" has a 1 after the blank,
    // so it does not contain "对话 0".
    drawer.setQuery("对话 0");
    EXPECT_EQ(titles(drawer.conversations()), QStringList{"对话 0"});
}

TEST(WorkspaceNavTest, TwentyItemsInFourGroupsInThreeLanguages) {
    const QList<NavItem> items = buildWorkspaceNavItems();
    ASSERT_EQ(items.size(), 20);
    QSet<QString> keys;
    for (const NavItem& item : items) {
        keys.insert(item.labelKey);
        // A key without a translation or an icon without a glyph would show only on screen, so
        // every item is checked here.
        EXPECT_TRUE(PvaStrings::contains(item.labelKey)) << item.labelKey.toStdString();
        EXPECT_FALSE(Icons::glyph(item.icon).isEmpty()) << item.icon.toStdString();
        EXPECT_TRUE(navGroupOf(item).has_value());
    }
    // Twenty distinct keys among twenty items means that no entry is listed twice.
    EXPECT_EQ(keys.size(), 20);

    const QVariantList groups = groupedNavItems(items);
    // Writes each group as one line, "group: row, row", so a single comparison covers the
    // translations, the grouping and the order of groups and rows.
    const auto labels = [&](const QString& locale) {
        QStringList out;
        for (const QVariant& group : groups) {
            QStringList rows;
            for (const QVariant& row : group.toMap()["items"].toList())
                rows << PvaStrings::lookup(PvaLocale::parse(locale), row.toMap()["labelKey"].toString());
            out << PvaStrings::lookup(PvaLocale::parse(locale), group.toMap()["labelKey"].toString()) + ": " +
                       rows.join(", ");
        }
        return out;
    };
    // The rows add up to the whole table: 4 + 7 + 4 + 5 = 20.
    EXPECT_EQ(labels("zh_CN"),
              QStringList({"报告与真实: 私有知识库, 快照备份, 经验库, 知识图谱",
                           "创作: 模型商店, 工作区域, 应用市场, Creator 创造, 界面自定义, 视频工作室, 3D 建模",
                           "协作: 更多通信, 多模型群聊, 团队协作, 账号运营",
                           "系统: 训练设置, 人格设置, 内置沙箱, 自动化工作流, 模型管理"}));
    EXPECT_EQ(labels("en"),
              QStringList({"Reports: Knowledge Base, Snapshots, Experience, Knowledge Graph",
                           "Creation: Model Store, Workspace, App Market, Creator, Customize, Video Studio, 3D Studio",
                           "Collaboration: Channels, Group Chat, Team, Account Ops",
                           "System: Training, Persona, Sandbox, Workflows, Models"}));
    EXPECT_EQ(labels("zh_TW")[3], "系統: 訓練設定, 人格設定, 內建沙箱, 自動化工作流, 模型管理");
}
