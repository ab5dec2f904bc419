#include "harness/store/append_log.h"

#include <qcoro/qcorofuture.h>
#include <QDir>
#include <QThreadPool>

#include <map>
#include <memory>

#include "harness/store/harness_store.h"
#include "support/awaited.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class AppendLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::freshFolder("append-log") + "/pavlune_harness";
        store = std::make_unique<HarnessStore>(root);
    }

    QString path(const QString& name) const { return root + "/" + name; }

    AppendLog& log(const QString& collection) {
        auto& kept = logs[collection];
        if (!kept)
            kept = std::make_unique<AppendLog>(store->folder(), root, collection + ".json", *QThreadPool::globalInstance());
        return *kept;
    }

    // Waits for one append to be written.
    void append(const QString& collection, const Json& record) {
        run(test::awaited(log(collection).append(record)));
    }

    // Scans as a log's owner does before it appends.
    LogScan tail(const QString& collection, size_t newest = 3, const std::string& counted = "seq") {
        const LogScan scan = scanLog(store->folder(), collection + ".json", newest, counted);
        log(collection).know(scan);
        return scan;
    }

    QString root;
    std::unique_ptr<HarnessStore> store;
    std::map<QString, std::unique_ptr<AppendLog>> logs;
};

// Appending gives the bytes inserting gives, whatever the file held before.
TEST_F(AppendLogTest, AppendsWriteWhatInsertsWrite) {
    const struct {
        const char* name;
        const char* before;  // nullptr: no file
        // An insert rewrites the whole file, without white space and the elements that are no records;
        // an append keeps them.
        bool sameBytes;
    } cases[] = {
        {"missing", nullptr, true},
        {"empty", "", true},
        {"none", "[]", true},
        {"spaced", " [ ] \n", false},
        {"records", R"([{"id":4,"a":1},{"id":"9","b":[1,{"id":70}]},{"c":"x\"]"}])", true},
        {"float_id", R"([{"id":12.5},{"id":3}])", true},
        {"non_objects", R"([1,"two",[3],{"id":2}])", false},
    };
    const Json lines[] = {Json{{"topic", "a"}, {"seq", 1}}, Json::object(), Json{{"id", 50}, {"x", "own id"}},
                          Json{{"text", "中文 \"quoted\""}}};
    for (const auto& c : cases) {
        const QString logged = QString("log_") + c.name;
        const QString inserted = QString("ins_") + c.name;
        if (c.before) {
            test::writeFile(path(logged + ".json"), c.before);
            test::writeFile(path(inserted + ".json"), c.before);
        }
        for (const Json& line : lines) {
            log(logged).append(line);
            run(store->insert(inserted, line));
        }
        log(logged).flushNow();
        EXPECT_EQ(store->readRecordsNow(logged), store->readRecordsNow(inserted)) << c.name;
        if (c.sameBytes)
            EXPECT_EQ(test::fileBytes(path(logged + ".json")), test::fileBytes(path(inserted + ".json"))) << c.name;
    }
}

TEST_F(AppendLogTest, ATailReadCountsEveryRecordAndParsesOnlyTheNewest) {
    Json records = Json::array();
    for (int i = 0; i < 50; ++i) {
        Json record = {{"id", i + 1}, {"seq", i % 7 == 0 ? Json(i * 10) : Json(i)}, {"topic", "t"}};
        if (i == 20)
            record["seq"] = 999.75;  // the largest, a fraction cut off
        if (i == 21)
            record["data"] = {{"seq", 5000}, {"id", 6000}};  // nested: not the record's own
        if (i == 22)
            record["text"] = R"(a "seq":7000 } ] , { "id":8000 \)";
        if (i == 23)
            record["seq"] = "9000";  // text: no number
        records.push_back(std::move(record));
    }
    records.push_back("not a record");
    records.push_back(Json::array({1, 2}));
    store->writeJsonNow("events.json", records);

    const LogScan scan = tail("events");
    EXPECT_FALSE(scan.unreadable);
    EXPECT_EQ(scan.records, 50);
    EXPECT_EQ(scan.largestId, 50);
    EXPECT_EQ(scan.largestCounted, 999);
    ASSERT_EQ(scan.newest.size(), 3u);
    EXPECT_EQ(scan.newest[0], records[47]);
    EXPECT_EQ(scan.newest[2], records[49]);

    // The next append follows the largest id, and is counted.
    append("events", {{"seq", 1}});
    const LogScan after = tail("events", 1);
    EXPECT_EQ(after.records, 51);
    EXPECT_EQ(after.newest.at(0).dump(), R"({"id":51,"seq":1})");
    EXPECT_EQ(store->readRecordsNow("events").size(), 51u);
}

TEST_F(AppendLogTest, TailsOfFilesWithoutRecords) {
    const struct {
        const char* bytes;  // nullptr: no file
        bool unreadable;
    } cases[] = {
        {nullptr, false}, {"", false}, {"[]", false}, {"{\"a\":1}", true}, {"junk", true}, {"[{\"a\":tru}]", true},
        {"[]]", true},
    };
    for (const auto& c : cases) {
        store->removeFileNow("case.json");
        if (c.bytes)
            test::writeFile(path("case.json"), c.bytes);
        const LogScan scan = tail("case");
        EXPECT_EQ(scan.unreadable, c.unreadable) << (c.bytes ? c.bytes : "none");
        EXPECT_EQ(scan.records, 0);
        EXPECT_TRUE(scan.newest.empty());
    }
}

// A crash within an append leaves the file without its end: the records before the cut are read, and
// the next append writes over the cut-off part.
TEST_F(AppendLogTest, AnEndCutOffByACrashIsWrittenOver) {
    test::writeFile(path("events.json"), R"([{"id":1,"a":"}"},{"id":2,"b":)");
    const LogScan scan = tail("events");
    EXPECT_FALSE(scan.unreadable);
    EXPECT_EQ(scan.records, 1);
    append("events", {{"c", 3}});
    EXPECT_EQ(test::fileBytes(path("events.json")), QByteArray(R"([{"id":1,"a":"}"},{"id":2,"c":3}])"));

    test::writeFile(path("opened.json"), "[");
    append("opened", {{"c", 1}});
    EXPECT_EQ(test::fileBytes(path("opened.json")), QByteArray(R"([{"id":1,"c":1}])"));
}

// A file replaced by another writer (a restored snapshot) between appends is appended to as it now is.
TEST_F(AppendLogTest, AFileReplacedBetweenAppendsIsReadAgain) {
    append("events", {{"n", 1}});
    append("events", {{"n", 2}});
    test::writeFile(path("events.json"), R"([{"id":7,"n":0}])");
    append("events", {{"n", 3}});
    EXPECT_EQ(test::fileBytes(path("events.json")), QByteArray(R"([{"id":7,"n":0},{"id":8,"n":3}])"));

    // One that holds no array is kept aside, as the store keeps its collections, and a new one begun.
    test::writeFile(path("events.json"), "not json");
    append("events", {{"n", 4}});
    EXPECT_EQ(test::fileBytes(path("events.json")), QByteArray(R"([{"id":1,"n":4}])"));
    const QStringList kept = QDir(root).entryList({"events.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(test::fileBytes(path(kept.first())), QByteArray("not json"));
}

TEST_F(AppendLogTest, AFailedAppendFailsItsFutureAndTheNextOneWritesAgain) {
    QDir().mkpath(path("events.json"));  // a folder where the file should be
    EXPECT_THROW(append("events", {{"n", 1}}), StoreError);
    QDir().rmdir(path("events.json"));
    append("events", {{"n", 2}});
    EXPECT_EQ(test::fileBytes(path("events.json")), QByteArray(R"([{"id":1,"n":2}])"));
}

// A log that goes writes the appends it still held.
TEST_F(AppendLogTest, ALogThatGoesWritesItsAppends) {
    for (int i = 0; i < 100; ++i)
        log("events").append({{"n", i}});
    logs.clear();
    EXPECT_EQ(store->readRecordsNow("events").size(), 100u);
    EXPECT_EQ(store->readRecordsNow("events").back().dump(), R"({"id":100,"n":99})");
}

}  // namespace
