/*
 * Checks the diary and the term graph that are derived from the stored turns. Most tests write
 * turns.json directly, send one action through the backend's dispatch and compare the whole reply
 * as text, which also fixes the order of keys and entries. Tests of deletion then look at the file
 * again, because a refused or failed deletion must leave its bytes as they were. The day and term
 * rules are also called directly, where a table of inputs is enough.
 */
#include "harness/memory/memory_diary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

// Built in the local zone, as the diary groups by local day; the expected dates therefore hold in
// whatever zone the tests run.
double localTs(int year, int month, int day, int hour, int minute) {
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime).toSecsSinceEpoch());
}

// Records without a usable time are filed under this day.
QString today() {
    return QDate::currentDate().toString(Qt::ISODate);
}

class MemoryDiaryTest : public test::BackendFixture {
protected:
    QString turnsPath() const { return store->file("turns.json"); }

    // Writes the bytes as given, so a test can store text that is not valid JSON. ASSERT_TRUE
    // needs a function returning void, and it leaves only this helper, not the calling test.
    void writeRaw(const QByteArray& bytes) {
        QFile f(turnsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Indented on purpose of comparison: the store writes compact text, so a rewrite shows in the
    // bytes even if the records are equal.
    void writeTurns(const Json& turns) { writeRaw(QByteArray::fromStdString(turns.dump(2))); }

    // A missing file and an empty one both read as empty here.
    QByteArray rawTurns() const {
        QFile f(turnsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Records as the chat turn and the "remember" tool store them, across a local midnight, plus
    // one without a time and an entry that is no record at all.
    Json dayFixture() const {
        return Json::array({
            {{"id", 1},
             {"session_id", "s1"},
             {"role", "user"},
             {"text", "深夜"},
             {"ts", localTs(2024, 3, 9, 23, 59)}},
            {{"id", 2},
             {"session_id", "s1"},
             {"role", "assistant"},
             {"text", "凌晨"},
             {"ts", localTs(2024, 3, 10, 0, 1)}},
            {{"id", 3},
             {"session_id", "memory"},
             {"role", "memory"},
             {"text", "记住"},
             {"ts", localTs(2024, 3, 9, 8, 0)},
             {"owner_session", "s1"}},
            {{"id", 4}, {"session_id", "s2"}, {"role", "user"}, {"text", "无时间"}},
            "not a record",
        });
    }
};

TEST_F(MemoryDiaryTest, DiaryGroupsRecordsByLocalDayNewestFirst) {
    const Json turns = dayFixture();
    writeTurns(turns);

    const Json reply = dispatch("memory_event");  // "diary" is the default action
    // The diary reply carries only its days; an ok key appears in the replies to the other
    // actions.
    EXPECT_FALSE(reply.contains("ok"));
    // Within a day the entries keep file order, not time order: turns[0] is from 23:59 and still
    // precedes turns[2] from 08:00. The undated record heads the list under today, and the string
    // entry is left out.
    const Json expected = {
        {"days", Json::array({
                     {{"day", u8(today())}, {"entries", Json::array({turns[3]})}},
                     {{"day", "2024-03-10"}, {"entries", Json::array({turns[1]})}},
                     {{"day", "2024-03-09"}, {"entries", Json::array({turns[0], turns[2]})}},
                 })}};
    EXPECT_EQ(reply.dump(), expected.dump());
    EXPECT_EQ(dispatch("memory_event", {{"action", "diary"}}).dump(), expected.dump());
}

TEST_F(MemoryDiaryTest, DayKeysRoundToMillisecondsAndReachTheEdgesOfTheDateRange) {
    // Times are in seconds, so 0.0004 before midnight is 0.4 ms and rounds to midnight itself,
    // while 0.0006 is 0.6 ms and rounds to a full millisecond earlier, on the previous day. The
    // limit of 8.64e12 seconds is the edge of the ECMAScript date range.
    const double midnight = localTs(2024, 3, 10, 0, 0);
    const struct {
        Json ts;
        QString day;
    } cases[] = {
        {midnight - 0.0004, "2024-03-10"},  // rounds up onto the next day
        {midnight - 0.0006, "2024-03-09"},
        {"1710028800", today()},  // text is not a number
        {nullptr, today()},
        {8.64e12, "+275760-09"},  // expanded years, cut to ten characters
        {-8.64e12, "-271821-04"},
    };
    // The current time is passed in, so dayKey does not read the clock for a record without a
    // usable time.
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto& c : cases)
        EXPECT_EQ(MemoryDiary::dayKey({{"ts", c.ts}}, now), c.day) << c.ts.dump();
}

TEST_F(MemoryDiaryTest, EmptyMissingAndBrokenTurnsGiveAnEmptyDiary) {
    EXPECT_EQ(dispatch("memory_event").dump(), R"({"days":[]})");
    // An empty file, one cut short, an object in place of the list, and a list without a single
    // record: reading treats all four as no memory, not as an error.
    for (const QByteArray& bytes : {QByteArray(""), QByteArray("[{\"id\":1,"), QByteArray("{\"id\":1}"),
                                    QByteArray("[1,\"x\",null]")}) {
        writeRaw(bytes);
        EXPECT_EQ(dispatch("memory_event").dump(), R"({"days":[]})") << bytes.toStdString();
    }
}

TEST_F(MemoryDiaryTest, AnInstantOutsideTheDateRangeFailsTheWholeRequest) {
    // 8.7e12 lies just past the limit of 8.64e12. The second record is fine, yet it is not
    // returned or deleted on its own.
    writeTurns(
        Json::array({{{"id", 1}, {"text", "a"}, {"ts", 8.7e12}}, {{"id", 2}, {"text", "b"}, {"ts", 1.0}}}));
    const QByteArray before = rawTurns();
    for (const Json& payload :
         {Json{{"action", "diary"}}, Json{{"action", "delete_day"}, {"day", "1970-01-01"}}}) {
        const Json reply = dispatch("memory_event", payload);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_TRUE(qs(reply["error"]).startsWith("memory_event 执行失败：range_error: ")) << reply.dump();
    }
    // The failure comes before any write, so both actions leave the file byte for byte the same.
    EXPECT_EQ(rawTurns(), before);
}

TEST_F(MemoryDiaryTest, DeleteDayRemovesThatDayAndKeepsEverythingElseInOrder) {
    const Json turns = dayFixture();
    writeTurns(turns);

    EXPECT_EQ(dispatch("memory_event", {{"action", "delete_day"}, {"day", "2024-03-09"}}).dump(),
              R"({"ok":true,"deleted":2})");
    // Records 1 and 3 are gone. The string that is no record stays, since deleting must not drop
    // what it does not understand.
    EXPECT_EQ(store->readListNow("turns.json").dump(), Json::array({turns[1], turns[3], turns[4]}).dump());

    // The record without a time belongs to today.
    EXPECT_EQ(dispatch("memory_event", {{"action", "delete_day"}, {"day", u8(today())}}).dump(),
              R"({"ok":true,"deleted":1})");
    EXPECT_EQ(store->readListNow("turns.json").dump(), Json::array({turns[1], turns[4]}).dump());
}

TEST_F(MemoryDiaryTest, DeleteDayOfAWellFormedDayWithoutTurnsStillRewritesTheFile) {
    const Json turns = dayFixture();
    writeTurns(turns);  // pretty-printed; the store writes compact text
    // Only the shape of the day is checked, not the calendar: month 13 and day 45 pass, match no
    // record and delete nothing.
    EXPECT_EQ(dispatch("memory_event", {{"action", "delete_day"}, {"day", "2024-13-45"}}).dump(),
              R"({"ok":true,"deleted":0})");
    // The indented text has become compact, which proves that the file was written again with the
    // same content.
    EXPECT_EQ(rawTurns().toStdString(), turns.dump());
}

TEST_F(MemoryDiaryTest, DeleteDayRefusesMalformedDaysAndWritesNothing) {
    writeTurns(dayFixture());
    const QByteArray before = rawTurns();
    // Each value misses the form of four, two and two ASCII digits joined by hyphens: short parts,
    // a trailing newline, a leading space, full-width digits, slashes, or no string at all. None
    // is trimmed or converted.
    for (const Json& day : {Json("2024-1-5"), Json(""), Json("2024-03-09\n"), Json(" 2024-03-09"),
                            Json("２０２４-03-09"), Json("2024/03/09"), Json(20240309), Json(nullptr)}) {
        EXPECT_EQ(dispatch("memory_event", {{"action", "delete_day"}, {"day", day}}).dump(),
                  R"({"ok":false,"error":"非法日期"})")
            << day.dump();
    }
    EXPECT_EQ(dispatch("memory_event", {{"action", "delete_day"}}).dump(),
              R"({"ok":false,"error":"非法日期"})");
    EXPECT_EQ(rawTurns(), before);
}

TEST_F(MemoryDiaryTest, DeleteDayLeavesADamagedFileAlone) {
    // Reading takes such a file for empty, but deleting must not: writing back an empty list would
    // destroy what can still be recovered from it.
    for (const QByteArray& bytes : {QByteArray("[{\"id\":1,\"text\":\"半截"), QByteArray("{\"id\":1}")}) {
        writeRaw(bytes);
        EXPECT_EQ(dispatch("memory_event", {{"action", "delete_day"}, {"day", u8(today())}}).dump(),
                  R"({"ok":false,"error":"记忆文件已损坏，未删除任何记录"})");
        EXPECT_EQ(rawTurns(), bytes);
    }
    // Nothing to lose: an empty file or no file at all is an empty memory.
    writeRaw("  \n");
    EXPECT_EQ(dispatch("memory_event", {{"action", "delete_day"}, {"day", u8(today())}}).dump(),
              R"({"ok":true,"deleted":0})");
    // Without a file there is nothing to delete, and that counts as success.
    QFile::remove(turnsPath());
    EXPECT_EQ(dispatch("memory_event", {{"action", "delete_day"}, {"day", u8(today())}}).dump(),
              R"({"ok":true,"deleted":0})");
}

TEST_F(MemoryDiaryTest, DeleteDayOnAStoreThatCannotBeWrittenRemovesNothing) {
    writeTurns(dayFixture());
    const QByteArray before = rawTurns();
    // Set after the fixture is written and its bytes are read, since it would hinder writeTurns
    // too. It stays in force to the end of the test; the last check only reads.
    const test::FileSizeLimit full(1);  // the write's temporary file cannot be filled
    // The day matches two records, so the deletion really reaches the write that fails.
    const Json reply = dispatch("memory_event", {{"action", "delete_day"}, {"day", "2024-03-09"}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(qs(reply["error"]).startsWith("memory_event 执行失败：StoreError: ")) << reply.dump();
    EXPECT_EQ(rawTurns(), before);
}

// The table needs no store, so this is a plain test without the fixture. Ideographs count from two
// in a row and Latin letters from three: "bc" and a lone ideograph are dropped, "abc" is kept.
// Digits and accented letters end a run. A term is listed once, at its first place, and case
// matters, so "Agent" and "agent" are two terms.
TEST(MemoryDiaryTerms, RunsOfIdeographsAndLatinLetters) {
    const struct {
        QString text;
        QStringList terms;
    } cases[] = {
        {"Agent 调用 agent 工具，Agent 再调用", {"Agent", "调用", "agent", "工具", "再调用"}},
        {"12345 67", {}},
        {"a bc de f 的", {}},
        {"中文abc中x", {"中文", "abc"}},
        {"Qt6帮助helpé", {"帮助", "help"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemoryDiary::terms(c.text), c.terms) << c.text.toStdString();
}

TEST_F(MemoryDiaryTest, GraphCountsRecordsPerTermAndLinksNeighbours) {
    writeTurns(Json::array({
        {{"id", 1}, {"role", "user"}, {"text", "Agent 调用 agent 工具，Agent 再调用"}, {"ts", 1.0}},
        {{"id", 2}, {"role", "memory"}, {"text", "工具 调用"}, {"ts", 2.0}, {"owner_session", "s"}},
        {{"id", 3}, {"role", "assistant"}},
        {{"id", 4}, {"role", "user"}, {"text", 12345}},
        "not a record",
    }));
    // A degree is the number of records holding the term, and equal degrees keep the order of
    // first appearance. Edges join neighbours after repeats are dropped: the third "Agent" of
    // record 1 is gone, so "工具" links straight to "再调用". The record without text, the numeric text
    // and the string entry add nothing.
    const Json expected = {
        {"ok", true},
        {"nodes", Json::array({{{"name", "调用"}, {"degree", 2}},
                               {{"name", "工具"}, {"degree", 2}},
                               {{"name", "Agent"}, {"degree", 1}},
                               {{"name", "agent"}, {"degree", 1}},
                               {{"name", "再调用"}, {"degree", 1}}})},
        {"edges", Json::array({{{"subject", "Agent"}, {"predicate", "co-occur"}, {"obj", "调用"}},
                               {{"subject", "调用"}, {"predicate", "co-occur"}, {"obj", "agent"}},
                               {{"subject", "agent"}, {"predicate", "co-occur"}, {"obj", "工具"}},
                               {{"subject", "工具"}, {"predicate", "co-occur"}, {"obj", "再调用"}},
                               {{"subject", "工具"}, {"predicate", "co-occur"}, {"obj", "调用"}}})},
    };
    EXPECT_EQ(dispatch("rpc", {{"action", "graph_query"}}).dump(), expected.dump());
}

TEST_F(MemoryDiaryTest, GraphOfEmptyOrBrokenTurnsIsEmpty) {
    const std::string empty = R"({"ok":true,"nodes":[],"edges":[]})";
    EXPECT_EQ(dispatch("rpc", {{"action", "graph_query"}}).dump(), empty);
    // Text cut off in the middle gives the same empty graph as a missing file, and ok stays true.
    writeRaw("[{\"text\":\"调用工具");
    EXPECT_EQ(dispatch("rpc", {{"action", "graph_query"}}).dump(), empty);
}

// Three lower-case letters naming `n`, so every index is its own term.
std::string termName(int n) {
    // Base 26 with the highest digit first: 0 is "aaa", 27 is "abb" and 999 is "bml". Three
    // letters are also the shortest Latin run that counts as a term.
    return {char('a' + n / 676), char('a' + n / 26 % 26), char('a' + n % 26)};
}

TEST_F(MemoryDiaryTest, GraphKeepsTheHighestDegreesAndTheOldestEdges) {
    Json turns = Json::array();
    // Ten different terms in one record form nine neighbouring pairs, so 100 such records give the
    // 900 edges noted below.
    const auto addRecord = [&turns](int from, int to) {
        std::string text;
        for (int n = from; n < to; ++n)
            text += termName(n) + " ";
        turns.push_back({{"role", "user"}, {"text", text}, {"ts", 1.0}});
    };
    for (int n = 0; n < 1000; n += 10)  // 1000 terms once, 900 edges
        addRecord(n, n + 10);
    for (int n = 200; n < 1000; n += 10)  // 800 of them a second time, 720 edges
        addRecord(n, n + 10);
    // These records repeat one pair, and each adds its own edge. Were repeats merged, the total
    // would stay below the limit and the edge check would prove nothing.
    for (int i = 0; i < 2500; ++i)  // 2500 edges more than fit
        turns.push_back({{"role", "user"}, {"text", "alpha beta"}, {"ts", 1.0}});
    writeTurns(turns);

    const Json reply = dispatch("rpc", {{"action", "graph_query"}});
    // There are 1002 terms: alpha, beta, 800 seen twice and 200 seen once. The cut to 800 leaves
    // alpha, beta and 798 of those seen twice.
    ASSERT_EQ(reply["nodes"].size(), 800u);
    EXPECT_EQ(reply["nodes"][0].dump(), R"({"name":"alpha","degree":2500})");
    EXPECT_EQ(reply["nodes"][1].dump(), R"({"name":"beta","degree":2500})");
    for (const Json& node : reply["nodes"])
        EXPECT_GE(node["degree"].get<int>(), 2) << node.dump();
    // The first 1620 edges come from the numbered terms (900 + 720), so 780 of the 2500 alpha
    // edges fill the rest, up to the last index.
    ASSERT_EQ(reply["edges"].size(), 2400u);
    // The oldest turns come first, naming terms that did not make it into the nodes.
    EXPECT_EQ(reply["edges"][0]["subject"], termName(0));
    EXPECT_EQ(reply["edges"][2399]["subject"], "alpha");
}

}  // namespace
