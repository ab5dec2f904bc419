#include "ui/chat/home_controller.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>

#include "bridge/backend_client.h"
#include "harness/core/secret_store.h"
#include "services/account/pavlune_local_auth_provider.h"
#include "services/chat/pavlune_ai_provider.h"
#include "services/chat/persistent_storage_provider.h"
#include "services/model_registry.h"
#include "support/backend_fixture.h"
#include "support/llama_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class HomeTest : public test::BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        client = connectedClient();
        agents = std::make_unique<AgentsStore>(test::freshFolder("agents") + "/agents.json");
        ai = std::make_unique<PavluneAiProvider>(*client);
        ai->setAgentsStore(agents.get());
        path = test::freshFolder("documents") + "/pavlune_conversations.json";
        storage = std::make_unique<PersistentStorageProvider>(path);
        home = std::make_unique<HomeController>(*ai, auth, *storage);
        QObject::connect(home.get(), &HomeController::error, [this](const QString& e) { errors << e; });
    }

    void send(const QString& text) { run(home->sendMessage(text), 120s); }

    // The backend's recorded turns as (session, role) pairs.
    QStringList turns() const {
        QStringList out;
        for (const Json& record : store->readRecordsNow("turns"))
            out << textAt(record, "session_id") + ":" + textAt(record, "role");
        return out;
    }

    QList<Message> stored(const QString& id) const {
        PersistentStorageProvider reread(path);
        return run(reread.loadMessages(id));
    }

    // The finished answer is saved without holding up the send: wait for the file to hold `count`.
    QList<Message> storedOnceItHolds(const QString& id, qsizetype count) const {
        test::spinUntil([&] { return stored(id).size() >= count; });
        return stored(id);
    }

    std::unique_ptr<BackendClient> client;
    std::unique_ptr<AgentsStore> agents;
    std::unique_ptr<PavluneAiProvider> ai;
    PavluneLocalAuthProvider auth{std::make_shared<MemorySecretStore>()};
    QString path;
    std::unique_ptr<PersistentStorageProvider> storage;
    std::unique_ptr<HomeController> home;
    QStringList errors;
};

// A store whose every operation fails.
class BrokenStorage : public StorageProvider {
public:
    QCoro::Task<QList<Conversation>> loadStarredConversations() override {
        co_return fail<QList<Conversation>>();
    }
    QCoro::Task<QList<Conversation>> loadConversations() override { co_return fail<QList<Conversation>>(); }
    QCoro::Task<QList<Message>> loadMessages(QString) override { co_return fail<QList<Message>>(); }
    QCoro::Task<> saveMessage(QString, Message) override {
        fail<int>();
        co_return;
    }
    QCoro::Task<Conversation> saveConversation(Conversation) override { co_return fail<Conversation>(); }
    QCoro::Task<> deleteConversation(QString) override {
        fail<int>();
        co_return;
    }
    QCoro::Task<> renameConversation(QString, QString) override {
        fail<int>();
        co_return;
    }
    QCoro::Task<> starConversation(QString) override {
        fail<int>();
        co_return;
    }
    QCoro::Task<> unstarConversation(QString) override {
        fail<int>();
        co_return;
    }

private:
    template <typename T>
    static T fail() {
        throw std::runtime_error("disk gone");
    }
};

}  // namespace

TEST_F(HomeTest, TheBuiltInAgentLoopAnswersAndTheConversationIsKept) {
    send("2 + 3 * 4");
    ASSERT_TRUE(home->activeConversationId().has_value());
    const QString id = *home->activeConversationId();
    EXPECT_TRUE(id.startsWith("local-"));
    EXPECT_FALSE(home->isStreaming());
    ASSERT_EQ(home->messages().size(), 2);
    const Message answer = home->messages()[1];
    EXPECT_EQ(answer.status, MessageStatus::complete);
    EXPECT_TRUE(answer.content.startsWith("计算结果：`2 + 3 * 4` = **14")) << answer.content.toStdString();

    QList<Message> kept = storedOnceItHolds(id, 2);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].content, "2 + 3 * 4");
    EXPECT_EQ(kept[1].content, answer.content);
    EXPECT_EQ(kept[1].status, MessageStatus::complete);
    ASSERT_EQ(home->conversations().size(), 1);
    EXPECT_EQ(home->conversations()[0].title, "2 + 3 * 4");

    // Both sends of the conversation run in its own session in the backend.
    send("计算 sqrt(144)");
    EXPECT_EQ(turns(), QStringList({id + ":user", id + ":assistant", id + ":user", id + ":assistant"}));
    EXPECT_EQ(home->lastTurnConversationId(), id);
    EXPECT_EQ(storedOnceItHolds(id, 4).size(), 4);
}

TEST_F(HomeTest, ASecondSendWhileTheFirstRunsStartsNothing) {
    auto first = home->sendMessage("hello");
    auto second = home->sendMessage("hello again");
    EXPECT_TRUE(home->isStreaming());
    run(std::move(second));
    run(std::move(first), 60s);
    EXPECT_EQ(home->messages().size(), 2);
    EXPECT_EQ(turns().size(), 2);
    home->newChat();
    send("   ");
    EXPECT_TRUE(home->messages().isEmpty());
}

TEST_F(HomeTest, AFailedAnswerIsShownButNotStored) {
    backend->_handle("agent_command", [](Json) -> QCoro::Task<Json> {
        co_return Json{{"ok", false}, {"error", "boom"}};
    });
    send("hi");
    ASSERT_EQ(home->messages().size(), 2);
    EXPECT_EQ(home->messages()[1].status, MessageStatus::error);
    EXPECT_EQ(home->messages()[1].content, "Bad state: 云端调用失败：boom");
    EXPECT_EQ(errors, QStringList{"Bad state: 云端调用失败：boom"});
    const QList<Message> kept = stored(*home->activeConversationId());
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    ASSERT_EQ(kept.size(), 1) << home->activeConversationId()->toStdString() << " "
                              << f.readAll().toStdString();
    EXPECT_EQ(kept[0].role, MessageRole::user);

    backend->_handle("agent_command", [](Json) -> QCoro::Task<Json> {
        co_return BackendCore::_ok({{"reply", ""}});
    });
    errors.clear();
    send("again");
    EXPECT_EQ(home->messages().last().content, "No response received");
    EXPECT_EQ(errors, QStringList{"No response received"});
}

TEST_F(HomeTest, StarsAndUnstarsFromTheFullList) {
    send("hi");
    ConversationItem item = home->conversations()[0];
    EXPECT_FALSE(item.isStarred);
    run(home->starConversation(item));
    ASSERT_EQ(home->starredConversations().size(), 1);
    item = home->conversations()[0];
    EXPECT_TRUE(item.isStarred) << "the full list shows the star the store holds";
    run(home->starConversation(item));
    EXPECT_TRUE(home->starredConversations().isEmpty());

    run(home->renameConversation(item, "新名字"));
    EXPECT_EQ(home->conversations()[0].title, "新名字");
    run(home->shareConversation(home->conversations()[0]));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("新名字\n\nYou: hi\n\nAssistant: "));
    run(home->deleteConversation(home->conversations()[0]));
    EXPECT_FALSE(home->activeConversationId().has_value());
    EXPECT_TRUE(home->messages().isEmpty());
    EXPECT_TRUE(home->conversations().isEmpty());
}

TEST_F(HomeTest, StoreFailuresReportTheirTexts) {
    BrokenStorage broken;
    HomeController failing(*ai, auth, broken);
    QStringList seen;
    QObject::connect(&failing, &HomeController::error, [&](const QString& e) { seen << e; });
    const ConversationItem item{.id = "c", .title = "t"};
    const std::vector<std::pair<std::function<QCoro::Task<>()>, QString>> table{
        {[&] { return failing.loadConversations(); }, "Failed to load conversations"},
        {[&] { return failing.deleteConversation(item); }, "Failed to delete conversation"},
        {[&] { return failing.shareConversation(item); }, "Failed to share conversation"},
        {[&] { return failing.renameConversation(item, "x"); }, "Failed to rename conversation"},
        {[&] { return failing.starConversation(item); }, "Failed to update star"},
        {[&] { return failing.sendMessage("hi"); }, "Failed to save conversation"},
    };
    for (const auto& [operation, text] : table) {
        seen.clear();
        run(operation());
        ASSERT_FALSE(seen.isEmpty()) << text.toStdString();
        EXPECT_EQ(seen.first(), text);
    }
    EXPECT_FALSE(failing.isStreaming()) << "a failed save ends the send";
}

TEST_F(HomeTest, ACloudModelStreamsAndAnotherSessionsTurnStaysOut) {
    if (test::LlamaServer::llamaDir().isEmpty())
        GTEST_SKIP() << "PAVLUNE_LLAMA_DIR not configured (scripts/llama.sh)";
    test::LlamaServer llama;
    const QString failure = llama.start();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    auto secrets = std::make_shared<MemorySecretStore>();
    // A short system text: the tiny model's context must hold the whole request, or the turn fails.
    run(secrets->write(PersonaStore::kKey, R"({"maxTokens":48,"systemPrompt":"简短回答。"})"));
    auto settings = run(PersonaStore::load(secrets));
    ASSERT_EQ(settings->maxTokens(), 48);
    ai->setPersonaStore(settings.get());
    auto registry = run(ModelRegistry::load(*store, secrets));
    ASSERT_EQ(run(registry->addCloud(llama.apiBase(), "local-key", "tiny", "")), std::nullopt);
    ai->setModelRegistry(registry.get());

    int rowUpdates = 0;
    int resets = 0;
    QObject::connect(home->messageModel(), &QAbstractItemModel::dataChanged, [&] { ++rowUpdates; });
    QObject::connect(home->messageModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    // A scheduled task's turn of its own session streams at the same time.
    const Json other = {{"text", "讲个故事"}, {"session_id", "proactive"}, {"api_base", u8(llama.apiBase())},
                        {"api_key", "k"},     {"model", "tiny"},           {"max_tokens", 64}};
    auto otherTurn = client->sendControl("chat", other);
    send("讲个故事");
    run(std::move(otherTurn), 120s);

    const QString id = *home->activeConversationId();
    QString ownReply;
    for (const Json& record : store->readRecordsNow("turns")) {
        if (textAt(record, "session_id") == id && textAt(record, "role") == "assistant")
            ownReply = textAt(record, "text");
    }
    ASSERT_FALSE(ownReply.isEmpty());
    EXPECT_EQ(home->messages().last().content, ownReply);
    EXPECT_GT(rowUpdates, 2) << "streamed piece by piece";
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(storedOnceItHolds(id, 2).last().content, ownReply);
}
