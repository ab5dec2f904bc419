/*
 * Checks a conversation store that keeps conversations, messages and stars in one JSON file. Tests
 * let one store write or read the file, then compare its bytes or open a second store on the same
 * path, which stands for the next run of the program. Listing comes before opening: a listed
 * conversation carries just its last message, and loadMessages() fetches the others by their place
 * in the file. Much of what is checked follows from that: changes wait for the read, unopened
 * texts are copied unchanged, and a file changed from outside is refused.
 */
#include "services/chat/persistent_storage_provider.h"

#include <signal.h>
#include <sys/resource.h>
#include <QDir>
#include <QTimeZone>
#include <vector>

#include "support/conversation_history.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::fileBytes;
using pavlune::test::run;
using pavlune::test::writeFile;

namespace {

class StoreTest : public ::testing::Test {
protected:
    // Just the path is set. A test either writes a file there first or lets the first save create
    // it.
    void SetUp() override { path = test::freshFolder("conversations") + "/pavlune_conversations.json"; }

    QString path;
};

// The local time of the UTC instant 2025-01-02T03:04:05.678 plus `micros`, as the file writes it.
LocalTime at(int micros = 0) {
    // LocalTime counts microseconds since the epoch, so the milliseconds are multiplied by 1000
    // before micros is added: at(456) has the fraction .678456.
    return LocalTime(
        QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::LocalTime).toMSecsSinceEpoch() * 1000 + micros);
}

}  // namespace

TEST_F(StoreTest, WritesTheFileInItsFixedForm) {
    PersistentStorageProvider store(path);
    // The quote, the line break and the backslash must be escaped in the file, while "说" and "é"
    // stay as plain UTF-8.
    Message user{.id = "1-user", .role = MessageRole::user, .content = "说 \"hi\"\n\\ é", .timestamp = at()};
    Message answer{
        .id = "2-assistant", .role = MessageRole::assistant, .content = "ok", .timestamp = at(456)};
    answer.thinkingContent = "t";
    answer.processStatuses = QList<ProcessStatus>{{"search_done", std::nullopt, {{"T", "u"}}, std::nullopt}};
    answer.usage = UsageInfo{3, 4, std::nullopt, 5};
    answer.toolCalls = QList<ToolCall>{{"c", "n", "{}", std::nullopt, true}};
    answer.attachments = QList<Attachment>{{"a", "f.txt", "text/plain", std::nullopt, 12}};
    answer.citations = QList<Citation>{{"T", "u", std::nullopt}};
    // The conversation has to exist before its messages, because a message without one is not
    // written. It is saved with updatedAt T0, and the expected file has T1: saving the answer
    // moved it to that message's timestamp.
    run(store.saveConversation({"c1", "标题", {}, at(), at(), std::nullopt, Json{{"k", 1}}}));
    run(store.saveMessage("c1", user));
    run(store.saveMessage("c1", answer));
    run(store.starConversation("c1"));

    const QString t0 = at().toIso();
    const QString t1 = at(456).toIso();
    // The fraction has three digits when the microseconds part is zero and six otherwise.
    EXPECT_TRUE(t0.endsWith(".678")) << t0.toStdString();
    EXPECT_TRUE(t1.endsWith(".678456")) << t1.toStdString();
    // Absent values are written as null and not left out, so the keys of a message are the same
    // whatever it holds.
    const QString expected =
        R"({"version":1,"conversations":[{"id":"c1","title":"标题","createdAt":"T0","updatedAt":"T1","model":null,)"
        R"("metadata":{"k":1},"messages":[{"id":"1-user","role":"user","content":"说 \"hi\"\n\\ é","timestamp":"T0",)"
        R"("status":"complete","thinkingContent":null,"processStatuses":null,"attachments":null,"toolCalls":null,)"
        R"("citations":null,"usage":null},{"id":"2-assistant","role":"assistant","content":"ok","timestamp":"T1",)"
        R"("status":"complete","thinkingContent":"t","processStatuses":[{"phase":"search_done","query":null,)"
        R"("points":null,"results":[{"title":"T","url":"u"}]}],"attachments":[{"id":"a","name":"f.txt",)"
        R"("mimeType":"text/plain","url":null,"sizeBytes":12}],"toolCalls":[{"id":"c","name":"n","arguments":"{}",)"
        R"("result":null,"isComplete":true}],"citations":[{"title":"T","url":"u","snippet":null}],)"
        R"("usage":{"inputTokens":3,"outputTokens":4,"cacheReadTokens":null,"cacheCreationTokens":5}}]}],)"
        R"("starred":["c1"]})";
    // T0 has to be replaced before T1. Both times contain "T03", so if T1 went in first, the
    // second replacement would find a "T0" inside it and break it.
    EXPECT_EQ(QString::fromUtf8(fileBytes(path)), QString(expected).replace("T0", t0).replace("T1", t1));

    // A second process reads back what the first wrote, and writes the same bytes again.
    PersistentStorageProvider again(path);
    // No listing comes first here: loadMessages() on a new store reads the file by itself.
    const QList<Message> messages = run(again.loadMessages("c1"));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].timestamp, at(456));
    EXPECT_EQ(messages[1].usage->cacheCreationTokens, 5);
    const QByteArray before = fileBytes(path);
    run(again.unstarConversation("nobody"));
    EXPECT_EQ(fileBytes(path), before);
}

// Odd values inside a well-formed file must not cost the user the rest of it. The first file tests
// whole records: an element that is no object, a repeated id, an unreadable time, bad stars. The
// second tests the fields of single messages.
TEST_F(StoreTest, ReadsLeniently) {
    writeFile(path, R"({"conversations":[7,{"id":"a","messages":[
        {"id":"m1","role":"moderator","status":"pending","content":"x"},
        {"id":5,"role":"assistant","status":"error","timestamp":"2025-01-02T03:04:05Z","usage":{"inputTokens":2.9},
         "attachments":[1,{"id":"f","sizeBytes":"12"}],"toolCalls":[{"id":"t","isComplete":"true"}]}]},
        {"id":"b","title":"","createdAt":"not a time","updatedAt":"2030-01-01T00:00:00"},
        {"id":"a","title":"replaced","updatedAt":"2020-01-01T00:00:00","messages":[{"id":"m"}]}],
        "starred":["b",1,"b","ghost"]})");
    PersistentStorageProvider store(path);
    const QList<Conversation> all = run(store.loadConversations());
    // The 7 is skipped and the two records with id "a" count as one, which leaves "a" and "b".
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, "b");  // newest first
    EXPECT_EQ(all[0].displayTitle(), "");
    EXPECT_EQ(all[0].createdAt, LocalTime(0));
    EXPECT_EQ(all[1].title, "replaced");  // a later element with the same id replaces the record
    // The later record replaces the earlier one completely; its two messages are not merged in.
    EXPECT_EQ(run(store.loadMessages("a")).size(), 1);

    const QList<Conversation> starred = run(store.loadStarredConversations());
    ASSERT_EQ(starred.size(), 1);  // "1" and "ghost" have no conversation
    EXPECT_EQ(starred[0].id, "b");

    // The store is made before the file changes and still sees the new text, since the constructor
    // reads nothing. The old text would give one message for "a", not two.
    PersistentStorageProvider first(path);
    writeFile(path, R"({"conversations":[{"id":"a","messages":[
        {"id":"m1","role":"moderator","status":"pending","content":"x"},
        {"id":5,"role":"assistant","status":"error","timestamp":"2025-01-02T03:04:05.5Z","usage":{"inputTokens":2.9},
         "attachments":[1,{"id":"f","sizeBytes":"12"}],"toolCalls":[{"id":"t","isComplete":"true"}]}]}]})");
    const QList<Message> messages = run(first.loadMessages("a"));
    ASSERT_EQ(messages.size(), 2);
    // An unknown role becomes user, an unknown status complete, and a missing timestamp the epoch.
    EXPECT_EQ(messages[0].role, MessageRole::user);
    EXPECT_EQ(messages[0].status, MessageStatus::complete);
    EXPECT_EQ(messages[0].timestamp, LocalTime(0));
    // A number used as id is turned into its text, and missing content is read as empty.
    EXPECT_EQ(messages[1].id, "5");
    EXPECT_EQ(messages[1].status, MessageStatus::error);
    EXPECT_EQ(messages[1].content, "");
    // The "Z" is honoured whatever the local zone is, and the half second adds 500000
    // microseconds.
    EXPECT_EQ(
        messages[1].timestamp.micros(),
        QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), QTimeZone::utc()).toMSecsSinceEpoch() * 1000 + 500000);
    // The fraction is cut off, not rounded: 2.9 gives 2. A missing count is 0.
    EXPECT_EQ(messages[1].usage->inputTokens, 2);
    EXPECT_EQ(messages[1].usage->outputTokens, 0);
    // The bare 1 is dropped from the list. A size or a flag given as a string is not converted:
    // "12" leaves the size without a value and "true" reads as false. The missing name becomes the
    // text "null".
    ASSERT_EQ(messages[1].attachments->size(), 1);
    EXPECT_FALSE(messages[1].attachments->first().sizeBytes.has_value());
    EXPECT_EQ(messages[1].attachments->first().name, "null");
    EXPECT_FALSE(messages[1].toolCalls->first().isComplete);
}

TEST_F(StoreTest, AFileThatCannotBeDecodedIsKeptAside) {
    // The first text breaks off in the middle. The second is valid JSON, but a token count given
    // as a string is beyond what lenient reading accepts, so it makes the whole file unreadable.
    for (const QByteArray& bad :
         {QByteArray(R"({"conversations":[{"id":"a")"),
          QByteArray(R"({"conversations":[{"id":"a","messages":[{"usage":{"inputTokens":"x"}}]}]})")}) {
        SCOPED_TRACE(bad.toStdString());
        const QString folder = test::freshFolder("unreadable");
        const QString file = folder + "/pavlune_conversations.json";
        writeFile(file, bad);
        PersistentStorageProvider store(file);
        // The failure is reported once. After that the store goes on as empty, and the file stays
        // untouched until something has to be saved.
        EXPECT_THROW(run(store.loadConversations()), std::runtime_error);
        EXPECT_EQ(fileBytes(file), bad) << "nothing is written before a change";
        EXPECT_TRUE(run(store.loadConversations()).isEmpty()) << "read once per process";

        // This first save moves the unreadable file to a name with a suffix and then writes a new
        // one, so the user's data can still be recovered by hand.
        run(store.saveConversation({.id = "new", .title = "t", .createdAt = at(), .updatedAt = at()}));
        const QStringList aside =
            QDir(folder).entryList({"pavlune_conversations.json.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(fileBytes(folder + "/" + aside[0]), bad);
        EXPECT_TRUE(fileBytes(file).contains(R"("id":"new")"));
    }
}

TEST_F(StoreTest, OverlappingSavesLoseNothing) {
    PersistentStorageProvider store(path);
    run(store.saveConversation({.id = "c", .title = "t", .createdAt = at(), .updatedAt = at()}));
    std::vector<QCoro::Task<>> saves;
    // QCoro tasks start running when they are created, so all thirty saves and the star are under
    // way before the first one is waited for. Each may write the whole file, and a save that wrote
    // an older state last would lose messages.
    for (int i = 0; i < 30; ++i)
        saves.push_back(store.saveMessage(
            "c",
            Message{
                .id = QString::number(i), .role = MessageRole::user, .content = "m", .timestamp = at(i)}));
    saves.push_back(store.starConversation("c"));
    for (auto& save : saves)
        run(std::move(save));
    PersistentStorageProvider reread(path);
    const QList<Message> messages = run(reread.loadMessages("c"));
    ASSERT_EQ(messages.size(), 30);
    // The messages also keep the order in which the saves were asked for.
    EXPECT_EQ(messages.last().id, "29");
    EXPECT_EQ(run(reread.loadStarredConversations()).size(), 1);
}

// A write that fails (here the file-size limit of the process, as a full disk would) reaches the
// caller and leaves the previous file whole.
TEST_F(StoreTest, AFailedWriteLeavesTheOldFile) {
    PersistentStorageProvider store(path);
    run(store.saveConversation({.id = "c", .title = "t", .createdAt = at(), .updatedAt = at()}));
    const QByteArray before = fileBytes(path);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Once it is ignored,
    // the write fails with an error that the store can report.
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowering the soft limit alone lets the process raise it again afterwards. The message of
    // 8000 characters cannot fit into 4096 bytes.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Message big{
        .id = "big", .role = MessageRole::user, .content = QString(8000, 'x'), .timestamp = at()};
    // EXPECT and not ASSERT: a failure here must not skip the next two lines, or the limit would
    // stay in force for the tests that follow.
    EXPECT_THROW(run(store.saveMessage("c", big)), std::runtime_error);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(fileBytes(path), before);
    run(store.renameConversation("c", "later"));  // the next write carries the message too
    PersistentStorageProvider reread(path);
    EXPECT_EQ(run(reread.loadMessages("c")).size(), 1);
}

TEST_F(StoreTest, KeepsItsRulesForStarsRenamesAndOrphanMessages) {
    PersistentStorageProvider store(path);
    run(store.saveConversation({.id = "c", .title = "t", .createdAt = at(), .updatedAt = at()}));
    run(store.starConversation("c"));
    run(store.starConversation("c"));
    // Starring twice leaves one star.
    EXPECT_EQ(run(store.loadStarredConversations()).size(), 1);
    const QByteArray before = fileBytes(path);
    // Renaming an unknown conversation neither fails nor creates one, and the file stays the same.
    run(store.renameConversation("unknown", "x"));
    EXPECT_EQ(fileBytes(path), before);
    // A message whose conversation is unknown can be loaded from this store but does not reach the
    // file.
    run(store.saveMessage(
        "orphan",
        Message{.id = "m", .role = MessageRole::user, .content = "kept in memory", .timestamp = at()}));
    EXPECT_EQ(run(store.loadMessages("orphan")).size(), 1);
    EXPECT_FALSE(fileBytes(path).contains("orphan"));
    // A finished answer replaces its placeholder in place.
    Message placeholder{.id = "a", .role = MessageRole::assistant, .content = "", .timestamp = at()};
    placeholder.status = MessageStatus::streaming;
    run(store.saveMessage("c", placeholder));
    // Both saves use the id "a", and the id decides: a known one is replaced where it stands, a
    // new one is appended.
    run(store.saveMessage("c", placeholder.copyWith("done", {}, {}, {}, MessageStatus::complete)));
    const QList<Message> messages = run(store.loadMessages("c"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].content, "done");
    // Deleting the conversation also removes its star, set at the start of this test.
    run(store.deleteConversation("c"));
    EXPECT_TRUE(run(store.loadConversations()).isEmpty());
    EXPECT_TRUE(run(store.loadStarredConversations()).isEmpty());
}

namespace {

QStringList idsOf(const QList<Conversation>& records) {
    QStringList ids;
    for (const Conversation& record : records)
        ids << record.id;
    return ids;
}

// The ids of `count` conversations of conversationsText, newest first, when conversation i was
// changed at rank `rank(i)`.
QStringList newestFirst(int count, const std::function<int(int)>& rank) {
    QList<int> order;
    for (int i = 0; i < count; ++i)
        order << i;
    // Highest rank first: ranks 0, 37 and 74 for conversations 0, 1 and 2 give 2, 1, 0. std::sort
    // does not keep the order of equal elements, so the ranks must differ for the result to be
    // definite.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return rank(a) > rank(b); });
    QStringList ids;
    for (const int i : order)
        ids << "local-" + QString::number(i);
    return ids;
}

}  // namespace

// The newest conversations come first, before the rest of the file is read; memory then holds
// each conversation's last message, and its other messages are read when it is opened.
TEST_F(StoreTest, ListsTheNewestFirstAndReadsMessagesWhenOpened) {
    constexpr int kCount = 500;
    // 37 and 500 have no common factor, so each conversation gets a rank of its own from 0 to 499.
    // The newest is number 27: 27 * 37 = 999, and 999 % 500 = 499.
    const auto rank = [](int i) { return (i * 37) % kCount; };  // the newest are spread over the file
    const QStringList starred{"local-3", "local-250", "ghost"};
    writeFile(path, test::conversationsText(kCount, 4, rank, starred));
    PersistentStorageProvider store(path);
    QStringList heard;
    // Connected before the first load, so neither signal can be missed.
    QObject::connect(&store, &PersistentStorageProvider::firstPageRead, [&] { heard << "page"; });
    QObject::connect(&store, &PersistentStorageProvider::loadFinished, [&] { heard << "all"; });

    const ConversationPage page = run(store.loadNewestConversations(StorageProvider::kFirstPage));
    ASSERT_FALSE(heard.isEmpty());
    // Just the first signal is checked, as the rest of the file may or may not have been read by
    // now. The full list is compared after loadConversations().
    EXPECT_EQ(heard.first(), "page");
    const QStringList expected = newestFirst(kCount, rank);
    EXPECT_EQ(idsOf(page.conversations), expected.first(StorageProvider::kFirstPage));
    // Stars come newest first, not in the order of the file: local-250 has rank 250 and local-3
    // rank 111. "ghost" has no conversation and drops out.
    QStringList expectedStarred;
    for (const QString& id : expected) {
        if (starred.contains(id))
            expectedStarred << id;
    }
    EXPECT_EQ(idsOf(page.starred), expectedStarred);

    const QList<Conversation> all = run(store.loadConversations());
    EXPECT_EQ(heard, QStringList({"page", "all"}));
    EXPECT_EQ(idsOf(all), expected);
    for (const Conversation& record : all) {
        // Messages are counted from 0, so the one kept in memory, number 3, is the last of four.
        ASSERT_EQ(record.messages.size(), 1) << record.id.toStdString();
        EXPECT_EQ(record.messages[0].content, QString("这是第 3 条消息，").repeated(12));
    }
    // Opening the conversation brings back all four messages in order, not just the three that
    // memory lacked.
    const QList<Message> messages = run(store.loadMessages("local-7"));
    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[0].id, "700");
    EXPECT_EQ(messages[3].id, "703");
    EXPECT_EQ(run(store.loadStarredConversations()).size(), 2);
}

// Changes asked for while the file is still being read wait for it, and lose nothing of it: the
// conversations they do not touch are written back as they were.
TEST_F(StoreTest, ChangesDuringTheReadLoseNothing) {
    // Many conversations, so that the read is likely to be still going on when the changes below
    // are asked for.
    constexpr int kCount = 2000;
    const QByteArray original = test::conversationsText(kCount, 3);
    writeFile(path, original);
    PersistentStorageProvider store(path);
    // Starts the read without waiting for it. The four tasks after it begin at once and are waited
    // for later, so they meet a store that is still loading.
    store.preload();
    auto created = store.saveConversation({.id = "fresh", .title = "新", .createdAt = at(), .updatedAt = at()});
    auto added = store.saveMessage(
        "local-5", Message{.id = "added", .role = MessageRole::user, .content = "加上", .timestamp = at()});
    auto renamed = store.renameConversation("local-9", "renamed");
    auto starred = store.starConversation("local-1999");
    run(std::move(created));
    run(std::move(added));
    run(std::move(renamed));
    run(std::move(starred));

    // The same store reads the moved texts from the new file.
    EXPECT_EQ(run(store.loadMessages("local-5")).size(), 4);
    // This conversation was not changed, but the added text before it has moved it within the
    // file. Looking at its old place would give wrong bytes.
    EXPECT_EQ(run(store.loadMessages("local-1998")).size(), 3);

    PersistentStorageProvider reread(path);
    const QList<Conversation> all = run(reread.loadConversations());
    // The 2000 from the file and "fresh".
    ASSERT_EQ(all.size(), kCount + 1);
    const QList<Message> five = run(reread.loadMessages("local-5"));
    ASSERT_EQ(five.size(), 4);
    EXPECT_EQ(five.last().content, "加上");
    const QList<Message> nine = run(reread.loadMessages("local-9"));
    EXPECT_EQ(nine.size(), 3);
    EXPECT_EQ(idsOf(run(reread.loadStarredConversations())), QStringList{"local-1999"});
    for (const Conversation& record : all) {
        if (record.id == "local-9")
            EXPECT_EQ(record.title, "renamed");
    }
    // An untouched conversation's text is the same bytes.
    const qsizetype from = original.indexOf(R"({"id":"local-1234")");
    // The text runs from the start of this record to the start of the next one; the 1 taken off is
    // the comma between them.
    const QByteArray text = original.mid(from, original.indexOf(R"({"id":"local-1235")") - 1 - from);
    EXPECT_TRUE(fileBytes(path).contains(text));
}

// Texts are found by their place in the file: once another program has changed the file, they are
// neither read from nor copied to the wrong places, and its file is left as it wrote it.
TEST_F(StoreTest, AFileAnotherProgramChangedIsNotWrittenOverWithMisplacedTexts) {
    writeFile(path, test::conversationsText(3, 2));
    PersistentStorageProvider store(path);
    // This load has to come before the file is changed: it is what gives the store the places that
    // are wrong afterwards.
    ASSERT_EQ(run(store.loadConversations()).size(), 3);
    // Five messages for each conversation instead of two, so the records are longer and begin
    // elsewhere.
    const QByteArray theirs = test::conversationsText(3, 5);
    writeFile(path, theirs);
    // One reading and two writing operations go through the same store in turn, so one refusal
    // must not make the store accept the next operation.
    for (const auto& [name, operation] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"open", [&] { run(store.loadMessages("local-1")); }},
             {"add", [&] {
                  run(store.saveMessage("local-1", Message{.id = "x", .content = "x", .timestamp = at()}));
              }},
             {"create", [&] { run(store.saveConversation({.id = "n", .createdAt = at(), .updatedAt = at()})); }}}) {
        // Caught by hand and not with EXPECT_THROW, because the text has to name the cause:
        // another runtime_error would not prove that the change was noticed.
        try {
            operation();
            ADD_FAILURE() << name << " did not fail";
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(std::string(error.what()).find("changed by another program") != std::string::npos)
                << name << ": " << error.what();
        }
    }
    EXPECT_EQ(fileBytes(path), theirs);
}

// A file of another form than the program writes (here a later "conversations" key) is read whole
// and written back in the program's form.
TEST_F(StoreTest, AFileOfAnotherFormIsReadWhole) {
    writeFile(path, R"({"conversations":[{"id":"gone"}],"conversations":[{"id":"a","messages":[{"id":"1"},{"id":"2"}]}]})");
    PersistentStorageProvider store(path);
    // The later of the two equal keys wins, so "gone" must not appear, not even on the first page.
    EXPECT_EQ(idsOf(run(store.loadNewestConversations(5)).conversations), QStringList{"a"});
    EXPECT_EQ(run(store.loadMessages("a")).size(), 2);
    // Any change that is saved will do here; it makes the store write the file anew, with the
    // version first and a single "conversations" key.
    run(store.starConversation("a"));
    EXPECT_TRUE(fileBytes(path).startsWith(R"({"version":1,"conversations":[{"id":"a",)"));
    // Read once more after the rewrite, when the messages have new places in the file.
    EXPECT_EQ(run(store.loadMessages("a")).size(), 2);
}
