#include "services/chat/conversation_file_reader.h"

#include "services/chat/conversation_codec.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

ConversationFile read(const std::string& text) {
    return readConversationFile(text);
}

QByteArray encoded(const Conversation& c) {
    return QByteArray::fromStdString(dumpLenient(conversation_codec::encodeConversation(c, c.messages)));
}

}  // namespace

// Every field the file form has, read back from the written text, writes the same text again.
TEST(ConversationFileReaderTest, ReadsBackEveryFieldItsWrittenFormHas) {
    Message full{.id = "m\"1",
                 .role = MessageRole::tool,
                 .content = "说\n\t\\ \x01 😀",
                 .timestamp = LocalTime(1735787045678123)};
    full.status = MessageStatus::streaming;
    full.thinkingContent = "";
    full.processStatuses = QList<ProcessStatus>{{"search_done", "q", {{"T", ""}}, "p"}, {"", {}, {}, {}}};
    full.attachments = QList<Attachment>{{"a", "f", "text/plain", "file:///x", 12}, {"b", "", "", {}, {}}};
    full.toolCalls = QList<ToolCall>{{"c", "n", "{}", "r", true}, {"d", "", "", {}, false}};
    full.citations = QList<Citation>{{"T", "u", "s"}, {"", {}, {}}};
    full.usage = UsageInfo{3, 4, std::nullopt, 5};
    Conversation one{"c1",
                     "标题",
                     {full, Message{.id = "m2", .role = MessageRole::assistant, .timestamp = LocalTime(0)}},
                     LocalTime(1000),
                     LocalTime(1735787045678000),
                     "local:q",
                     Json{{"z", 1}, {"a", {1, "x"}}}};
    Conversation two{.id = "c2", .createdAt = LocalTime(-5000000), .updatedAt = LocalTime(2000)};
    const QByteArray text = R"({"version":1,"conversations":[)" + encoded(one) + "," + encoded(two) +
                            R"(],"starred":["c2","x"]})";

    const ConversationFile file = read(text.toStdString());
    EXPECT_EQ(file.order, QStringList({"c1", "c2"}));
    EXPECT_EQ(file.starred, QStringList({"c2", "x"}));
    EXPECT_EQ(encoded(file.records["c1"]), encoded(one));
    EXPECT_EQ(encoded(file.records["c2"]), encoded(two));
    EXPECT_EQ(file.records["c1"].messages[0].timestamp, full.timestamp);
    EXPECT_EQ(file.records["c1"].metadata->dump(), R"({"z":1,"a":[1,"x"]})");
}

// The lenient rules, including the ones a reader that builds records while it reads could easily
// get wrong: repeated keys (the last one counts), values of other types, containers nobody reads.
TEST(ConversationFileReaderTest, KeepsTheLenientRules) {
    const ConversationFile file = read(R"({"extra":{"conversations":[{"id":"no"}]},
        "conversations":[{"id":"old"}],
        "conversations":[7,[{"id":"no"}],null,
          {"id":1.5,"title":{"b":[1,2]},"model":["m"],"createdAt":12,"metadata":[1],"unknown":[{"id":"x"}],
           "messages":[{"id":"lost"}],"messages":[3,{"id":true,"role":"tool","role":"moderator","content":null,
             "usage":{"inputTokens":"x"},"usage":{"inputTokens":2.9,"cacheReadTokens":7},
             "attachments":{"id":"a"},"toolCalls":[{"isComplete":true},5],"other":{"deep":[[[]]]}}]},
          {"id":"b","metadata":{"k":{"n":null}},"messages":{"0":{"id":"x"}},"title":null}],
        "starred":[1,{"a":"b"},null,"1",["x"]],"starred":[2,"two",2,{"k":[]},null,"null"]})");
    EXPECT_EQ(file.order, QStringList({"1.5", "b"}));
    EXPECT_EQ(file.starred, QStringList({"2", "two", R"({"k":[]})", "null"}));

    const Conversation& a = file.records["1.5"];
    EXPECT_EQ(a.title, R"({"b":[1,2]})");
    EXPECT_EQ(a.model, R"(["m"])");
    EXPECT_EQ(a.createdAt, LocalTime(0));
    EXPECT_FALSE(a.metadata.has_value());
    ASSERT_EQ(a.messages.size(), 1);
    const Message& m = a.messages[0];
    EXPECT_EQ(m.id, "true");
    EXPECT_EQ(m.role, MessageRole::user);
    EXPECT_EQ(m.content, "");
    EXPECT_EQ(m.usage->inputTokens, 2);
    EXPECT_EQ(m.usage->cacheReadTokens, 7);
    EXPECT_FALSE(m.attachments.has_value());
    ASSERT_EQ(m.toolCalls->size(), 1);
    EXPECT_TRUE(m.toolCalls->first().isComplete);
    EXPECT_EQ(m.toolCalls->first().id, "null");

    const Conversation& b = file.records["b"];
    EXPECT_TRUE(b.messages.isEmpty());
    EXPECT_FALSE(b.title.has_value());
    EXPECT_EQ(b.metadata->dump(), R"({"k":{"n":null}})");
}

TEST(ConversationFileReaderTest, ADocumentThatIsNotAnObjectLoadsNothing) {
    for (const std::string text : {R"([{"conversations":[{"id":"a"}]}])", "3", R"("x")", "null"}) {
        const ConversationFile file = read(text);
        EXPECT_TRUE(file.order.isEmpty() && file.records.isEmpty() && file.starred.isEmpty()) << text;
    }
    EXPECT_TRUE(read(R"({"conversations":{"0":{"id":"a"}},"starred":"a"})").order.isEmpty());
}

TEST(ConversationFileReaderTest, FailsOnTextThatIsNotJsonAndOnBadCounts) {
    const std::string deep =
        R"({"conversations":[{"metadata":)" + std::string(300, '[') + std::string(300, ']') + "}]}";
    EXPECT_THROW(read(deep), JsonTooDeep);
    // The same limit as the program's other readers of outside JSON.
    const std::string deepest = std::string(kJsonDepthLimit, '[') + std::string(kJsonDepthLimit, ']');
    EXPECT_NO_THROW(parseJson(deepest));
    EXPECT_NO_THROW(read(deepest));
    EXPECT_THROW(parseJson("[" + deepest + "]"), JsonTooDeep);
    EXPECT_THROW(read("[" + deepest + "]"), JsonTooDeep);
    for (const std::string bad : {"", R"({"conversations":[{"id":"a"})", R"({"a":1} x)", "{\"a\":\"\xff\"}",
                                  R"({"conversations":[{"messages":[{"usage":{"outputTokens":"x"}}]}]})"}) {
        EXPECT_ANY_THROW(read(bad)) << bad;
    }
    // A count that is wrong only in a list that a later "conversations" replaces fails nothing.
    EXPECT_EQ(read(R"({"conversations":[{"messages":[{"usage":{"outputTokens":"x"}}]}],"conversations":[]})")
                  .order.size(),
              0);
}
