/*
 * Runs the home controller through whole sends, against two kinds of back end. HomeTest uses the
 * backend fixture with a provider and a conversation file, so its tests can compare the screen's
 * messages with the recorded turns and with the file. ScriptedHomeTest replaces the back end with
 * one that plays events on demand, so a test can stop in the middle of an answer. sendMessage
 * starts its work when called and hands back a task; a test either runs it to the end or keeps it
 * while it spins the event loop and looks at the state in between.
 */
#include "ui/chat/home_controller.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTimer>

#include "bridge/backend_client.h"
#include "harness/core/secret_store.h"
#include "harness/core/signal_wait.h"
#include "services/account/pavlune_local_auth_provider.h"
#include "services/chat/pavlune_ai_provider.h"
#include "services/chat/persistent_storage_provider.h"
#include "services/model_registry.h"
#include "support/backend_fixture.h"
#include "support/llama_server.h"
#include "support/scripted_ai.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// The order of the members matters: they are destroyed in reverse, so the controller goes before
// the storage, the account provider and the AI provider it was built over.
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
        // A second provider on the same path reads what the file holds, whatever `storage` may
        // keep in memory.
        PersistentStorageProvider reread(path);
        return run(reread.loadMessages(id));
    }

    // The finished answer is saved without holding up the send: wait for the file to hold `count`.
    QList<Message> storedOnceItHolds(const QString& id, qsizetype count) const {
        // The result of the wait is not checked: if the count is not reached in time, the shorter
        // list comes back and the caller's own check reports it.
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
    // The co_return makes this a coroutine although it is never reached: the exception is then
    // kept in the task and comes out where the caller awaits it. Without it the throw would leave
    // the call itself.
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

// The conversation file, with the saves counted and the new conversation's save held until the
// test releases it.
class GatedStorage : public PersistentStorageProvider {
public:
    using PersistentStorageProvider::PersistentStorageProvider;

    QCoro::Task<Conversation> saveConversation(Conversation conversation) override {
        // Counted before the wait, so a test can tell that the save has begun while it is still
        // held.
        ++conversationSaves;
        if (hold)
            co_await signalWithin(&_gate, &QTimer::timeout);
        co_return co_await PersistentStorageProvider::saveConversation(std::move(conversation));
    }
    QCoro::Task<> saveMessage(QString conversationId, Message message) override {
        ++messageSaves;
        co_await PersistentStorageProvider::saveMessage(std::move(conversationId), std::move(message));
    }
    // The timer fires on a later pass of the event loop, so the held save goes on after release()
    // has returned. It fires once: call it when the save is already waiting, since a wait begun
    // after the timeout would not see it.
    void release() {
        _gate.setSingleShot(true);
        _gate.start(0);
    }

    bool hold = false;
    int conversationSaves = 0;
    int messageSaves = 0;

private:
    QTimer _gate;
};

// The chat home over a back end the test plays event by event.
class ScriptedHomeTest : public ::testing::Test {
protected:
    test::ScriptedAi ai;
    PavluneLocalAuthProvider auth{std::make_shared<MemorySecretStore>()};
    GatedStorage storage{test::freshFolder("documents") + "/pavlune_conversations.json"};
    std::unique_ptr<HomeController> home = std::make_unique<HomeController>(ai, auth, storage);
};

// What one step changed, as the screen hears it: the controller's property notifications by
// property name, and the message rows' changes as "row:" and the role names.
class Notifications {
public:
    // Counting starts here, so an object is made right before the step it measures. The loop
    // begins at propertyOffset, which leaves out the properties inherited from the base class, and
    // skips properties without a notify signal; two properties that share one signal are both
    // counted when it fires.
    explicit Notifications(HomeController& home) : _model(home.messageModel()) {
        const QMetaObject* meta = home.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.hasNotifySignal())
                _spies.emplace_back(property.name(), std::make_unique<QSignalSpy>(&home, property.notifySignal()));
        }
        _rows = std::make_unique<QSignalSpy>(_model, &QAbstractItemModel::dataChanged);
        _inserted = std::make_unique<QSignalSpy>(_model, &QAbstractItemModel::rowsInserted);
        _reset = std::make_unique<QSignalSpy>(_model, &QAbstractItemModel::modelReset);
    }

    // Reading clears nothing, so a second call gives the same list. The order is fixed and not the
    // order of arrival: properties as declared, then one entry for each dataChanged, then inserted
    // and reset.
    QStringList seen() const {
        QStringList out;
        for (const auto& [name, spy] : _spies) {
            if (!spy->isEmpty())
                out << QString::fromLatin1(name) + "×" + QString::number(spy->count());
        }
        const QHash<int, QByteArray> names = _model->roleNames();
        for (const QList<QVariant>& change : *_rows) {
            QStringList roles;
            // Argument 2 of dataChanged is the list of changed roles; Qt uses an empty list for
            // all roles, which would show here as a bare "row:".
            for (const int role : change.at(2).value<QList<int>>())
                roles << QString::fromLatin1(names.value(role));
            out << "row:" + roles.join(',');
        }
        if (!_inserted->isEmpty())
            out << "inserted";
        if (!_reset->isEmpty())
            out << "reset";
        return out;
    }

private:
    QAbstractItemModel* _model;
    std::vector<std::pair<const char*, std::unique_ptr<QSignalSpy>>> _spies;
    std::unique_ptr<QSignalSpy> _rows, _inserted, _reset;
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
    // Two sends give four turns under one id, a user and an assistant turn for each, so the second
    // send did not open a new session.
    EXPECT_EQ(turns(), QStringList({id + ":user", id + ":assistant", id + ":user", id + ":assistant"}));
    EXPECT_EQ(home->lastTurnConversationId(), id);
    EXPECT_EQ(storedOnceItHolds(id, 4).size(), 4);
}

TEST_F(HomeTest, ASecondSendWhileTheFirstRunsStartsNothing) {
    // Both calls are made before the event loop runs again: the first has already marked the
    // controller as streaming when the second arrives, so the second has to end without adding a
    // message or a turn.
    auto first = home->sendMessage("hello");
    auto second = home->sendMessage("hello again");
    EXPECT_TRUE(home->isStreaming());
    run(std::move(second));
    run(std::move(first), 60s);
    EXPECT_EQ(home->messages().size(), 2);
    EXPECT_EQ(turns().size(), 2);
    home->newChat();
    // Text of spaces alone is refused before a message is made, so the new chat stays empty.
    send("   ");
    EXPECT_TRUE(home->messages().isEmpty());
}

TEST_F(HomeTest, AFailedAnswerIsShownButNotStored) {
    // Takes the place of the backend's handler, so the send gets an answer with ok false, and its
    // error text goes to the message and the error signal.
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

    // An ok answer with an empty reply counts as a failure as well, with its own text.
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
    // `item` is a copy, so it has to be fetched again to carry the star. The same call on the
    // starred conversation then takes the star off.
    item = home->conversations()[0];
    EXPECT_TRUE(item.isStarred) << "the full list shows the star the store holds";
    run(home->starConversation(item));
    EXPECT_TRUE(home->starredConversations().isEmpty());

    run(home->renameConversation(item, "新名字"));
    EXPECT_EQ(home->conversations()[0].title, "新名字");
    run(home->shareConversation(home->conversations()[0]));
    // Title, then each message under its speaker, with blank lines between; the match stops before
    // the reply, whose wording is not fixed here.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("新名字\n\nYou: hi\n\nAssistant: "));
    // This conversation is the open one, so deleting it also has to clear the active id and the
    // messages.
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
    // The operations are wrapped in lambdas because a task starts when it is made: built straight
    // into the table, they could report before the loop clears `seen`.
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
    // Sent straight through the client under its own session id, not through the controller. It
    // starts first so that it can overlap with the send, and it is awaited after.
    auto otherTurn = client->sendControl("chat", other);
    send("讲个故事");
    run(std::move(otherTurn), 120s);

    const QString id = *home->activeConversationId();
    QString ownReply;
    // The backend's record is the yardstick: if a piece of the other session's answer got into the
    // list, the last message would differ from this text.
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

TEST_F(ScriptedHomeTest, EachStreamedEventNotifiesOnlyWhatItChanged) {
    auto sending = home->sendMessage("hi");
    ASSERT_TRUE(test::spinUntil([&] { return !ai.requests.isEmpty(); }));
    EXPECT_TRUE(home->waitingForFirstToken());
    const SearchStatus searching{"searching", QStringLiteral("概念"), {}, {}};
    // The rows are one stream, not separate cases, and build on those before them. The first
    // thinking piece also turns hasThinking on, the second does not; processStatuses shows up with
    // "c" and not again with "d"; an empty piece changes nothing.
    const std::vector<std::pair<ChatEvent, QStringList>> table{
        // The first piece ends the wait for it.
        {TextDelta{"a"}, {"waitingForFirstToken×1", "row:content"}},
        {TextDelta{"b"}, {"row:content"}},
        {ThinkingDelta{"t"}, {"row:thinkingContent,hasThinking"}},
        {ThinkingDelta{"u"}, {"row:thinkingContent"}},
        // A status changes the list of statuses; the answer takes it with its next piece.
        {searching, {"streamingStatus×1"}},
        {TextDelta{"c"}, {"row:content,processStatuses"}},
        {TextDelta{"d"}, {"row:content"}},
        {TextDelta{""}, {}},
        {TextDone{}, {"row:status"}},
    };
    for (const auto& [event, expected] : table) {
        const Notifications heard(*home);
        ai.play(event);
        EXPECT_EQ(heard.seen(), expected) << heard.seen().join(' ').toStdString() << " after event #"
                                          << event.index();
    }
    const Notifications heard(*home);
    ai.finish();
    ASSERT_TRUE(test::spinUntil([&] { return sending.isReady(); }));
    // TextDone has already completed the row, so closing the stream changes isStreaming alone.
    EXPECT_EQ(heard.seen(), QStringList{"isStreaming×1"});
    EXPECT_EQ(home->messages().last().content, "abcd");
}

TEST_F(ScriptedHomeTest, AControllerClosedDuringItsSendTouchesNothingAfterwards) {
    // While the new conversation's save waits: nothing of the send may go on after it.
    storage.hold = true;
    auto sending = home->sendMessage("hi");
    ASSERT_TRUE(test::spinUntil([&] { return storage.conversationSaves == 1; }));
    // The task belongs to the test and outlives the controller. Its coroutine is stopped inside
    // the storage's save at this point, and has to end after release() without a message save or a
    // request.
    home.reset();
    storage.release();
    ASSERT_TRUE(test::spinUntil([&] { return sending.isReady(); }));
    EXPECT_EQ(storage.messageSaves, 0) << "the closed controller went on with the send";
    EXPECT_TRUE(ai.requests.isEmpty());

    // While the answer streams: the rest of the answer reaches nobody and nothing more is saved.
    storage.hold = false;
    home = std::make_unique<HomeController>(ai, auth, storage);
    auto streaming = home->sendMessage("again");
    ASSERT_TRUE(test::spinUntil([&] { return !ai.requests.isEmpty(); }));
    ai.play(TextDelta{"a"});
    // Taken after the first piece, so just the saves that follow the closing would change the
    // count.
    const int saved = storage.messageSaves;
    home.reset();
    ai.play(TextDelta{"b"});
    ai.finish();
    ASSERT_TRUE(test::spinUntil([&] { return streaming.isReady(); }));
    EXPECT_EQ(storage.messageSaves, saved);
}
