/*
 * Checks the plain records behind a chat: how a conversation gets its title, how a message is
 * copied with changes, and how times, roles and statuses pass to and from text. Each test builds
 * its values in memory and shares nothing with the others. Much of it pins the fallbacks, since
 * unreadable text gives a default value instead of an error.
 */
#include "rudo/core/chat_records.h"

#include "support/test_support.h"

using namespace pavlune;

TEST(ChatRecordsTest, DisplayTitleCountsUtf16Units) {
    const auto withLast = [](const QString& content) {
        Conversation c{"id"};
        c.messages = {Message{"1", MessageRole::user, "earlier"},
                      Message{"2", MessageRole::assistant, content}};
        return c.displayTitle();
    };
    // 51 units are cut to 50 with no ellipsis added; exactly 50 pass unchanged.
    EXPECT_EQ(withLast(QString(51, 'a')), QString(50, 'a'));
    EXPECT_EQ(withLast(QString(50, 'b')), QString(50, 'b'));
    // Each emoji is a surrogate pair, so 26 make 52 units and the cut at 50 keeps 25 whole ones.
    const QString emoji = QString::fromUtf8("😀").repeated(26);  // 52 units
    EXPECT_EQ(withLast(emoji), emoji.left(50));
    EXPECT_EQ(withLast(""), "New Conversation") << "an earlier message does not count";
    EXPECT_EQ(Conversation{"id"}.displayTitle(), "New Conversation");
    Conversation titled{"id", QString("")};
    // A title that was set wins even when empty; the default is for a conversation without one.
    EXPECT_EQ(titled.displayTitle(), "");
}

TEST(ChatRecordsTest, CopyWithCannotClearOptionalFields) {
    Message m{"1", MessageRole::assistant, "a"};
    m.thinkingContent = "think";
    m.status = MessageStatus::streaming;
    m.processStatuses = QList<ProcessStatus>{{"searching"}};
    const Message copy = m.copyWith("b");
    EXPECT_EQ(copy.content, "b");
    EXPECT_EQ(copy.thinkingContent, "think");
    EXPECT_EQ(copy.status, MessageStatus::streaming);
    EXPECT_EQ(copy.processStatuses->size(), 1);
    // An empty optional means "keep the old value", which is why a copy can replace a field but
    // not clear it.
    EXPECT_EQ(m.copyWith("c", {}, {}, {}, MessageStatus::error).status, MessageStatus::error);
    Message empty{"2"};
    empty.thinkingContent = "";
    EXPECT_FALSE(empty.hasThinking());
}

TEST(ChatRecordsTest, LocalTimeWritesMicrosecondsOnlyWhenNotZero) {
    const qint64 base =
        QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 89), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
    EXPECT_EQ(LocalTime(base).toIso(), "2025-03-04T05:06:07.089");
    EXPECT_EQ(LocalTime(base + 7).toIso(), "2025-03-04T05:06:07.089007");
    for (const qint64 micros : {base, base + 7, base + 999})
        EXPECT_EQ(LocalTime::parse(LocalTime(micros).toIso()), LocalTime(micros));
    EXPECT_EQ(LocalTime::parse("yesterday"), LocalTime(0));
    // One o'clock at offset +01:00 is midnight UTC, so the offset is applied. The result equals
    // that of unreadable text above: zero alone does not tell a failure.
    EXPECT_EQ(LocalTime::parse("1970-01-01T01:00:00+01:00"), LocalTime(0));
    EXPECT_EQ(roleFromName("moderator"), MessageRole::user);
    EXPECT_EQ(statusFromName("pending"), MessageStatus::complete);
}
