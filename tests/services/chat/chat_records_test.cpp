/*
 * Checks the rules of the chat records: how a title is made, what copyWith keeps, and how times
 * are written and read in local time. LocalTime holds microseconds since 1970, and LocalOffsets
 * remembers zone offsets between calls. The last test changes the process's time zone through
 * ZoneScope and compares the remembered offsets with the zone's own answers over a whole year.
 */
#include "services/chat/chat_records.h"

#include <QFile>
#include <ctime>

#include "support/test_support.h"

using namespace pavlune;

TEST(ChatRecordsTest, DisplayTitleCountsUtf16Units) {
    const auto withLast = [](const QString& content) {
        Conversation c{.id = "id"};
        c.messages = {Message{.id = "1", .role = MessageRole::user, .content = "earlier"},
                      Message{.id = "2", .role = MessageRole::assistant, .content = content}};
        return c.displayTitle();
    };
    EXPECT_EQ(withLast(QString(51, 'a')), QString(50, 'a'));
    EXPECT_EQ(withLast(QString(50, 'b')), QString(50, 'b'));
    // Each emoji takes two UTF-16 units, so the cut at 50 units leaves 25 whole ones.
    const QString emoji = QString::fromUtf8("😀").repeated(26);  // 52 units
    EXPECT_EQ(withLast(emoji), emoji.left(50));
    EXPECT_EQ(withLast(""), "New Conversation") << "an earlier message does not count";
    EXPECT_EQ(Conversation{.id = "id"}.displayTitle(), "New Conversation");
    Conversation titled{.id = "id", .title = QString("")};
    EXPECT_EQ(titled.displayTitle(), "");
}

TEST(ChatRecordsTest, CopyWithCannotClearOptionalFields) {
    Message m{.id = "1", .role = MessageRole::assistant, .content = "a"};
    m.thinkingContent = "think";
    m.status = MessageStatus::streaming;
    m.processStatuses = QList<ProcessStatus>{{.phase = "searching"}};
    const Message copy = m.copyWith("b");
    EXPECT_EQ(copy.content, "b");
    EXPECT_EQ(copy.thinkingContent, "think");
    EXPECT_EQ(copy.status, MessageStatus::streaming);
    EXPECT_EQ(copy.processStatuses->size(), 1);
    EXPECT_EQ(m.copyWith("c", {}, {}, {}, MessageStatus::error).status, MessageStatus::error);
    Message empty{.id = "2"};
    empty.thinkingContent = "";
    EXPECT_FALSE(empty.hasThinking());
}

TEST(ChatRecordsTest, LocalTimeWritesMicrosecondsOnlyWhenNotZero) {
    // Milliseconds times 1000 give microseconds. The date is built in local time, so the expected
    // texts hold in whatever zone the test runs.
    const qint64 base =
        QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 89), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
    EXPECT_EQ(LocalTime(base).toIso(), "2025-03-04T05:06:07.089");
    EXPECT_EQ(LocalTime(base + 7).toIso(), "2025-03-04T05:06:07.089007");
    for (const qint64 micros : {base, base + 7, base + 999})
        EXPECT_EQ(LocalTime::parse(LocalTime(micros).toIso()), LocalTime(micros));
    // Unreadable text becomes time 0, the same value as 1970-01-01 00:00 UTC, which is what 01:00
    // at +01:00 means. Afterwards the two cannot be told apart.
    EXPECT_EQ(LocalTime::parse("yesterday"), LocalTime(0));
    EXPECT_EQ(LocalTime::parse("1970-01-01T01:00:00+01:00"), LocalTime(0));
    EXPECT_EQ(roleFromName("moderator"), MessageRole::user);
    EXPECT_EQ(statusFromName("pending"), MessageStatus::complete);
}

namespace {

// Sets the process's time zone for one test.
class ZoneScope {
public:
    explicit ZoneScope(const QByteArray& zone) : _old(qgetenv("TZ")), _had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope() {
        // qgetenv gives an empty array both for an unset and for an empty TZ, so _had decides
        // which of the two is restored.
        if (_had)
            qputenv("TZ", _old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray _old;
    bool _had;
};

}  // namespace

// The remembered offsets give what asking the zone each time gives, also in the hours a change of
// offset skips or repeats, in zones that change by an hour, by half an hour, or sit at a half hour.
TEST(ChatRecordsTest, RememberedOffsetsAgreeWithTheZoneAcrossItsChanges) {
    for (const QByteArray zone : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns"}) {
        SCOPED_TRACE(zone.toStdString());
        // Without its data file the zone would count as UTC, and the year would have no changes to
        // test.
        ASSERT_TRUE(QFile::exists("/usr/share/zoneinfo/" + zone));
        const ZoneScope scope(zone);
        // One memory serves the whole year of one zone, so offsets remembered before a change are
        // put to the test after it. The next zone gets a new one.
        LocalOffsets offsets;
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::LocalTime);
        int changes = 0;
        for (QDate day = start.date(); day.year() == 2025; day = day.addDays(1)) {
            const bool changing = QDateTime(day, QTime(0, 0), Qt::LocalTime).offsetFromUtc() !=
                                  QDateTime(day.addDays(1), QTime(0, 0), Qt::LocalTime).offsetFromUtc();
            changes += changing;
            // Every minute of a day with a change, a few times a day otherwise.
            const int step = changing ? 60 : 7 * 3600 + 7 * 60 + 7;
            // 7:07:07 is 25627 seconds, so an ordinary day is checked at 0, 25627, 51254 and
            // 76881.
            for (int second = 0; second < 86400; second += step) {
                // The text is put together in UTC, so it can also name local times that a change
                // skips. "250" extends the milliseconds to six digits, as in .000250.
                const QString wall =
                    QDateTime(day, QTime(0, 0).addSecs(second), Qt::UTC).toString("yyyy-MM-ddTHH:mm:ss.zzz") +
                    "250";
                const LocalTime remembered = LocalTime::parse(wall, &offsets);
                const LocalTime asked = LocalTime::parse(wall);
                // A skipped time could not be written back as it was read, so there the two
                // readings have to agree.
                if (remembered != asked) {
                    // A time the change repeats names two instants; the zone answers either.
                    ASSERT_EQ(remembered.toIso(), wall);
                    ASSERT_EQ(asked.toIso(), wall);
                }
                const LocalTime instant(QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 1000 +
                                        qint64(second) * 1000000 + 1);
                ASSERT_EQ(instant.toIso(&offsets), instant.toIso()) << instant.micros();
            }
        }
        EXPECT_EQ(changes, 2);
    }
}
