/*
 * Checks two ways of reading the conversation file. One reads the whole text into records; the
 * other scans it for the place of each conversation and decodes the pieces one by one, with all
 * messages or just the last. Both must give the same records, so the same texts go through both
 * and are compared. The scan may decline a text by giving no layout, while the whole reading
 * applies lenient rules and throws on broken JSON, too much depth and unusable counts.
 */
#include "services/chat/conversation_file_reader.h"

#include <limits>

#include "services/chat/conversation_codec.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

// Callers pass temporary strings, so the returned file must hold its own data and not point into
// the text.
ConversationFile read(const std::string& text) {
    return readConversationFile(text);
}

// Comparing the written texts covers the fields of the file form in one step, absent optional ones
// included.
QByteArray encoded(const Conversation& c) {
    return QByteArray::fromStdString(dumpLenient(conversation_codec::encodeConversation(c, c.messages)));
}

}  // namespace

// Every field the file form has, read back from the written text, writes the same text again.
TEST(ConversationFileReaderTest, ReadsBackEveryFieldItsWrittenFormHas) {
    // The id and the content hold a quote, a line break, a tab, a backslash, a control character
    // and an emoji, which have to survive escaping and reading back.
    Message full{.id = "m\"1",
                 .role = MessageRole::tool,
                 .content = "说\n\t\\ \x01 😀",
                 .timestamp = LocalTime(1735787045678123)};
    full.status = MessageStatus::streaming;
    full.thinkingContent = "";
    // This list and the three after it have a filled element and a sparse one, so absent optional
    // fields are tested beside present ones.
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
    // z stays before a: the metadata keys keep their order and are not sorted.
    EXPECT_EQ(file.records["c1"].metadata->dump(), R"({"z":1,"a":[1,"x"]})");
}

// The lenient rules, including the ones a reader that builds records while it reads could easily
// get wrong: repeated keys (the last one counts), values of other types, containers nobody reads.
TEST(ConversationFileReaderTest, KeepsTheLenientRules) {
    // The second "conversations" replaces the first, the one inside "extra" is ignored, and the
    // entries 7, the list and null are skipped. That leaves two records, the first with its id 1.5
    // read as text.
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
    // 2 is listed twice but kept once, and the null and "null" entries leave a single "null"
    // between them.
    EXPECT_EQ(file.starred, QStringList({"2", "two", R"({"k":[]})", "null"}));

    const Conversation& a = file.records["1.5"];
    // Where text is expected, another value is kept as its JSON text. A time that is not text
    // becomes 0 instead, and metadata that is no object is dropped.
    EXPECT_EQ(a.title, R"({"b":[1,2]})");
    EXPECT_EQ(a.model, R"(["m"])");
    EXPECT_EQ(a.createdAt, LocalTime(0));
    EXPECT_FALSE(a.metadata.has_value());
    ASSERT_EQ(a.messages.size(), 1);
    const Message& m = a.messages[0];
    EXPECT_EQ(m.id, "true");
    // The later role counts even though it is unknown, so the result is the fallback user and not
    // the earlier "tool".
    EXPECT_EQ(m.role, MessageRole::user);
    EXPECT_EQ(m.content, "");
    // The first usage has an unusable count, but the second replaces it, so nothing fails. 2.9 is
    // cut to 2, not rounded.
    EXPECT_EQ(m.usage->inputTokens, 2);
    EXPECT_EQ(m.usage->cacheReadTokens, 7);
    EXPECT_FALSE(m.attachments.has_value());
    ASSERT_EQ(m.toolCalls->size(), 1);
    EXPECT_TRUE(m.toolCalls->first().isComplete);
    // The tool call has no id, and the missing value reads as the text "null". The entry 5 beside
    // it is skipped.
    EXPECT_EQ(m.toolCalls->first().id, "null");

    const Conversation& b = file.records["b"];
    EXPECT_TRUE(b.messages.isEmpty());
    EXPECT_FALSE(b.title.has_value());
    EXPECT_EQ(b.metadata->dump(), R"({"k":{"n":null}})");
}

// A count past the 64-bit range (a hand-edited or damaged file) reads as the range's end.
TEST(ConversationFileReaderTest, CountsPastTheRangeAreClampedToIt) {
    const ConversationFile file = read(R"({"conversations":[{"id":"a","messages":[{"id":"m",
        "usage":{"inputTokens":2.2e40,"outputTokens":-1e300,"cacheReadTokens":18446744073709551615}}]}]})");
    const UsageInfo& usage = *file.records["a"].messages[0].usage;
    EXPECT_EQ(usage.inputTokens, std::numeric_limits<qint64>::max());
    EXPECT_EQ(usage.outputTokens, std::numeric_limits<qint64>::min());
    // 18446744073709551615 is 2^64 - 1, which a plain cast to a signed 64-bit number would turn
    // into -1.
    EXPECT_EQ(usage.cacheReadTokens, std::numeric_limits<qint64>::max());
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
    // This text is a list and so loads nothing, yet its depth is still checked: one more level
    // throws.
    EXPECT_NO_THROW(read(deepest));
    EXPECT_THROW(parseJson("[" + deepest + "]"), JsonTooDeep);
    EXPECT_THROW(read("[" + deepest + "]"), JsonTooDeep);
    // In order: no text, an unfinished one, words after the end, a byte that is not UTF-8, and a
    // count given as text that is no number.
    for (const std::string bad : {"", R"({"conversations":[{"id":"a"})", R"({"a":1} x)", "{\"a\":\"\xff\"}",
                                  R"({"conversations":[{"messages":[{"usage":{"outputTokens":"x"}}]}]})"}) {
        EXPECT_ANY_THROW(read(bad)) << bad;
    }
    // A count that is wrong only in a list that a later "conversations" replaces fails nothing.
    EXPECT_EQ(read(R"({"conversations":[{"messages":[{"usage":{"outputTokens":"x"}}]}],"conversations":[]})")
                  .order.size(),
              0);
}

namespace {

// The records built from the layout's spans, a later record of an id replacing the earlier one in
// place, as the store builds them.
ConversationFile fromLayout(const std::string& text, bool lastMessageOnly) {
    const std::optional<ConversationFileLayout> layout = scanConversationFile(text);
    // A declined text is an error here, since an empty result could pass for a correct reading of
    // a file without conversations.
    if (!layout)
        throw std::runtime_error("no layout");
    ConversationFile file;
    file.starred = layout->starred;
    LocalOffsets offsets;
    for (const ConversationSpan span : layout->spans) {
        // Offset and length refer to the very text that was scanned, and the view copies nothing,
        // so the text has to stay alive and unchanged.
        Conversation record =
            readConversationElement(std::string_view(text).substr(size_t(span.offset), size_t(span.length)),
                                    lastMessageOnly, &offsets);
        // The order follows an id's first appearance while the record comes from its last: a, b, a
        // gives the order a, b with the content of the second a.
        if (!file.records.contains(record.id))
            file.order << record.id;
        file.records.insert(record.id, std::move(record));
    }
    return file;
}

}  // namespace

// The spans of the plain form decode to the records of the whole reading, with every message or
// with the last one.
TEST(ConversationFileReaderTest, TheLayoutsSpansGiveTheWholeReadingsRecords) {
    Conversation one{.id = "c1", .title = "一", .updatedAt = LocalTime(5000)};
    // Quotes and brackets inside the contents must not end a span early, so the scan has to follow
    // strings and escapes and cannot just count brackets.
    one.messages = {
        Message{.id = "m1", .content = "x\"]}", .timestamp = LocalTime(1)},
        Message{.id = "m2", .role = MessageRole::assistant, .content = "{[\\", .timestamp = LocalTime(2)}};
    one.messages[1].usage = UsageInfo{1, 2, 3, std::nullopt};
    const std::string plain = R"({"version":1,"conversations":[)" + encoded(one).toStdString() + "," +
                              encoded(Conversation{.id = "c2"}).toStdString() +
                              R"(],"starred":["c2","c1","c2"]})";
    for (const std::string& text :
         {plain,
          // Whitespace anywhere, the stars first, values no rule reads, and the lenient rules.
          std::string(
              " \n{ \"starred\" : [ 1 , \"a\" ] , \"extra\" : { \"k\" : [ \"]}\\\"\" , { } ] } ,\n"
              " \"conversations\" : [ 7 , [ {\"id\":\"no\"} ] , null , {\"messages\":[{\"id\":\"m\"}],"
              "\"id\":\"a\"} , { \"id\" : \"b\" } , {\"id\":\"a\",\"title\":\"later\"} ] , \"v\" : -1.5e3 } "
              "\t"),
          std::string(R"({"conversations":[],"starred":{}})"), std::string(R"({"conversations":{"a":1}})"),
          std::string("{}")}) {
        SCOPED_TRACE(text);
        const ConversationFile whole = read(text);
        for (const bool lastOnly : {false, true}) {
            const ConversationFile spans = fromLayout(text, lastOnly);
            EXPECT_EQ(spans.order, whole.order);
            EXPECT_EQ(spans.starred, whole.starred);
            for (const QString& id : whole.order) {
                const Conversation& expected = whole.records[id];
                const Conversation& got = spans.records[id];
                EXPECT_EQ(got.title, expected.title);
                EXPECT_EQ(got.updatedAt, expected.updatedAt);
                if (lastOnly) {
                    // A conversation without messages stays empty: in the second text the later
                    // "a" has only a title, so the message of the earlier one must not show.
                    ASSERT_EQ(got.messages.size(), std::min<qsizetype>(1, expected.messages.size()));
                    if (!got.messages.isEmpty()) {
                        EXPECT_EQ(got.messages[0].content, expected.messages.last().content);
                        EXPECT_EQ(got.messages[0].usage, expected.messages.last().usage);
                    }
                } else {
                    EXPECT_EQ(encoded(got), encoded(expected));
                }
            }
        }
    }
}

// Any other form, and every text the whole reading refuses, is left to the whole reading.
TEST(ConversationFileReaderTest, TextsOfAnotherFormAreLeftToTheWholeReading) {
    const std::string deep = R"({"x":)" + std::string(300, '[') + std::string(300, ']') + "}";
    // The first three are valid for the whole reading: a list at the top, and repeated keys. The
    // others are not JSON or, in one case, nest 301 levels deep. The scan answers each with no
    // layout and does not throw, so a caller can go on to the whole reading and let that decide.
    for (const std::string& text :
         {std::string(R"([{"conversations":[]}])"), std::string(R"({"conversations":[],"conversations":[]})"),
          std::string(R"({"starred":[],"starred":[]})"), std::string(R"({"a":1} x)"),
          std::string(R"({"conversations":[{"id":"a"},]})"),
          std::string(R"({"version":tru,"conversations":[]})"), std::string(R"({"conversations":[{"id":"a")"),
          std::string("{\"\xff\":1}"), std::string(""), deep,
          std::string(R"({"conversations":[{"id":"a"} {"id":"b"}]})"), std::string(R"({"a" 1})")}) {
        EXPECT_FALSE(scanConversationFile(text).has_value()) << text;
    }
}

// A reading that keeps only the last message still checks every message's counts.
TEST(ConversationFileReaderTest, ALastMessageOnlyReadingStillFailsOnABadCountAnywhere) {
    LocalOffsets offsets;
    // The bad count is in the first message, which is not kept, and still has to fail the reading.
    EXPECT_THROW(readConversationElement(
                     R"({"id":"a","messages":[{"usage":{"inputTokens":"x"}},{"id":"ok"}]})", true, &offsets),
                 std::runtime_error);
    EXPECT_THROW(readConversationElement(R"({"id":"a","messages":[{"id":"ok"})", true, &offsets),
                 Json::parse_error);
    const Conversation last = readConversationElement(
        R"({"id":"a","messages":[{"id":"1"},{"id":"2","content":"c","usage":{"inputTokens":4}}]})", true,
        &offsets);
    ASSERT_EQ(last.messages.size(), 1);
    EXPECT_EQ(last.messages[0].id, "2");
    EXPECT_EQ(last.messages[0].usage->inputTokens, 4);
}

// A conversation's id and last change are read without its messages, even broken ones.
TEST(ConversationFileReaderTest, AHeaderIsReadFromTheKeysBeforeTheMessages) {
    LocalOffsets offsets;
    const LocalTime when = LocalTime::parse("2030-01-02T03:04:05");
    struct Case {
        std::string text;
        QString id;
        LocalTime updatedAt;
    };
    // Reading stops at "messages": the broken text after it does no harm in the second case, and
    // in the third the updatedAt that follows it is not seen and stays 0. A time of 0 can thus
    // mean that the key came too late, not that the conversation has none.
    for (const Case& c : std::vector<Case>{
             {R"({"id":"a","title":"t","updatedAt":"2030-01-02T03:04:05","messages":[{"id":"m"}]})", "a",
              when},
             {R"({"id":"b","updatedAt":"2030-01-02T03:04:05","messages":[ broken)", "b", when},
             {R"({"id":"c","messages":[],"updatedAt":"2030-01-02T03:04:05"})", "c", LocalTime(0)},
             {R"({"id":7})", "7", LocalTime(0)}}) {
        const ConversationHeader header = readConversationHeader(c.text, &offsets);
        EXPECT_EQ(header.id, c.id) << c.text;
        EXPECT_EQ(header.updatedAt, c.updatedAt) << c.text;
    }
}
