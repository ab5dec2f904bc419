/*
 * Exercises a store that keeps JSON values and record collections as files under one data folder,
 * and checks it from two sides: what the store returns and which bytes lie on disk. Files are
 * written and read beside the store, so a test can play another program, a crash or a restart
 * between two operations. Operations come back as tasks; awaiting one at a time gives a plain
 * sequence, while holding several back makes them overlap. Later tests lean on timing: a warm-up
 * is started but not awaited, so that reads, inserts and replacements meet it half way.
 */
#include "harness/store/harness_store.h"
#include "harness/store/newest_records.h"

#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdio>

#include "support/awaited.h"
#include "support/deep_json.h"
#include "support/link_swapper.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// Gives each test a data folder of its own and a store that is built at its first use. Tests that
// assign a new root for every case build a local HarnessStore instead, because the store held here
// keeps the root it was created with, while the raw file helpers follow the current value.
class StoreTest : public ::testing::Test {
protected:
    // The data folder itself is not made here, only named, so that building the store has to
    // create it. Its parent is fresh too, which lets a test look for files that landed beside the
    // folder.
    void SetUp() override { root = test::freshFolder("store") + "/pavlune_harness"; }

    // Built late on purpose: a test can first place files under root and then have the store meet
    // them as if it had just started. Tests that need the folder but no operation call this for
    // its effect alone.
    HarnessStore& store() {
        if (!_store)
            _store = std::make_unique<HarnessStore>(root);
        return *_store;
    }

    // Goes around the store, as another program would. Missing parent folders are made first, and
    // an existing file is truncated and rewritten in place. The ASSERT leaves only this helper
    // when the open fails; the calling test is marked failed but runs on.
    void writeRaw(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(root + "/" + name).absolutePath());
        QFile f(root + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // A file that is missing or cannot be opened reads as empty bytes, the same as an empty file.
    // Where that difference matters, tests ask QFile::exists or list the folder.
    QByteArray readRaw(const QString& name) {
        QFile f(root + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The file's inode: an append in place keeps it, a whole replacement makes a new one.
    ino_t inodeOf(const QString& name) {
        // The word struct is needed because the function stat hides the type of the same name. A
        // link is followed to its target, and 0 stands for no file, so a file created later
        // compares as different from it.
        struct stat status {};
        return ::stat(QFile::encodeName(root + "/" + name).constData(), &status) == 0 ? status.st_ino : 0;
    }

    QString root;

private:
    std::unique_ptr<HarnessStore> _store;
};

TEST_F(StoreTest, CreatesRootAndStandardFoldersInOrder) {
    store();
    for (const char* name : {"models", "cards", "plugins", "work", "downloads", "sandbox"}) {
        EXPECT_TRUE(QFileInfo(root + "/" + name).isDir()) << name;
    }
}

TEST_F(StoreTest, InstanceLivesInTheDocumentsFolder) {
    // This instance takes its folder from the home folder of the test process, not from the
    // fixture's root, so what it creates stays there after the test.
    HarnessStore& instance = HarnessStore::instance();
    EXPECT_EQ(instance.root(), QDir::homePath() + "/Documents/pavlune_harness");
    EXPECT_EQ(&instance, &HarnessStore::instance());
    EXPECT_TRUE(QFileInfo(instance.root() + "/sandbox").isDir());
}

TEST_F(StoreTest, ReadJsonFallsBackWithoutSharingTheFallback) {
    const Json fallback = {{"version", 1}, {"workflows", Json::array()}};
    Json first = run(store().readJson("workflows.json", fallback));
    EXPECT_EQ(first, fallback);
    // Both reads find no file and answer with the fallback. Changing the first answer must not
    // show in the second one, which still has to say 1.
    first["version"] = 2;
    EXPECT_EQ(run(store().readJson("workflows.json", fallback))["version"], 1);
}

// One file content and which of the two readers accepts it. Both flags false means that neither
// does: 42 is valid JSON but neither an object nor an array, and the text cut off after the colon
// is no JSON at all.
struct ShapeCase {
    const char* content;
    bool objectExpected;
    bool listExpected;
};

TEST_F(StoreTest, ReadsOnlyTheRightShape) {
    const ShapeCase cases[] = {
        {R"({"a":1})", true, false}, {R"([1,2])", false, true}, {R"({"a":)", false, false},
        {R"(42)", false, false},     {"", false, false},
    };
    for (const auto& c : cases) {
        writeRaw("shape.json", c.content);
        // The fallback carries a key that no case content has, so finding that key in the answer
        // tells that the content was refused.
        const Json object = run(store().readJson("shape.json", Json{{"fallback", true}}));
        const Json list = run(store().readList("shape.json"));
        EXPECT_EQ(object.contains("fallback"), !c.objectExpected) << c.content;
        // Acceptance is read off the list not being empty, so a content expected as a list needs
        // at least one element; an accepted [] would look the same as a refusal.
        EXPECT_EQ(!list.empty(), c.listExpected) << c.content;
        EXPECT_TRUE(list.is_array());
    }
}

TEST_F(StoreTest, InsertIntoEmptyCollectionStartsAtOneWithIdFirst) {
    const qint64 id = run(store().insert("turns", Json{{"role", "user"}, {"text", "hi"}}));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(readRaw("turns.json"), QByteArray(R"([{"id":1,"role":"user","text":"hi"}])"));
}

TEST_F(StoreTest, InsertCountsOnlyIntegerIds) {
    // Only 3 and 7 count, so the next id is 8. If 9.5 were cut down to 9 and counted, the insert
    // would return 10 instead.
    writeRaw("rules.json", R"([{"id":3},{"id":"x"},{"id":7},{"id":9.5}])");
    EXPECT_EQ(run(store().insert("rules", Json{{"name", "n"}})), 8);
}

TEST_F(StoreTest, InsertKeepsARecordsOwnIdButReturnsTheNextInteger) {
    writeRaw("jobs.json", R"([{"id":4}])");
    // The number returned and the id stored differ here: 5 follows the largest integer id, 4, but
    // the record keeps "vjob-1". The id is also moved to the front, although the caller gave it
    // after the title.
    EXPECT_EQ(run(store().insert("jobs", Json{{"title", "t"}, {"id", "vjob-1"}})), 5);
    const Json records = run(store().readRecords("jobs"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].begin().key(), "id");
    EXPECT_EQ(records[1]["id"], "vjob-1");
    EXPECT_EQ(records[1].dump(), R"({"id":"vjob-1","title":"t"})");
}

TEST_F(StoreTest, ReadRecordsDropsNonObjectsAndInsertCleansTheFile) {
    writeRaw("mixed.json", R"([1,{"id":2},"x"])");
    EXPECT_EQ(run(store().readRecords("mixed")).size(), 1u);
    // The insert rewrites the list from the records alone, so 1 and "x" are gone from the file
    // afterwards, and the new id 3 follows the 2 that was left.
    run(store().insert("mixed", Json::object()));
    EXPECT_EQ(readRaw("mixed.json"), QByteArray(R"([{"id":2},{"id":3}])"));
}

TEST_F(StoreTest, InsertKeepsAnUnreadableCollectionAsideInsteadOfLosingIt) {
    // The text ends inside the first record, so no whole record comes before the cut and the new
    // list starts again at id 1. The old bytes must survive unchanged under the other name.
    writeRaw("turns.json", "[{\"id\":1,\"text\":\"half");
    EXPECT_EQ(run(store().insert("turns", Json{{"text", "new"}})), 1);
    EXPECT_EQ(readRaw("turns.json"), QByteArray(R"([{"id":1,"text":"new"}])"));
    const QStringList kept = QDir(root).entryList({"turns.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readRaw(kept.first()), QByteArray("[{\"id\":1,\"text\":\"half"));

    // An empty file holds nothing worth keeping, so it is treated as an empty collection and no
    // copy is set aside.
    writeRaw("empty.json", "");
    run(store().insert("empty", Json::object()));
    EXPECT_TRUE(QDir(root).entryList({"empty.json.corrupt-*"}, QDir::Files).isEmpty());
}

TEST_F(StoreTest, ACollectionNestedWithoutBoundReadsAsUnreadableAndIsKeptAside) {
    const QByteArray deep = R"([{"id":1,"v":)" + test::deepArrayText(100000) + "}]";
    writeRaw("rules.json", deep);
    writeRaw("settings.json", R"({"a":)" + test::deepArrayText(100000) + "}");
    EXPECT_TRUE(run(store().readRecords("rules")).empty());
    // The extra parentheses around the expected value are needed: the preprocessor does not see
    // braces as grouping, so the comma inside them would split the macro's arguments.
    EXPECT_EQ(run(store().readJson("settings.json", Json{{"fallback", true}})), (Json{{"fallback", true}}));
    EXPECT_EQ(run(store().insert("rules", Json{{"title", "new"}})), 1);
    const QStringList kept = QDir(root).entryList({"rules.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readRaw(kept.first()), deep);
}

TEST_F(StoreTest, UpdatePatchesInPlaceKeepingOrder) {
    writeRaw("rules.json", R"([{"id":1,"title":"a","enabled":true,"ts":1}])");
    // A key the record already has keeps its place and gets the new value; a key it lacks is added
    // at the end. That is why enabled stays third while extra comes after ts.
    EXPECT_TRUE(run(store().update("rules", 1, Json{{"enabled", false}, {"extra", 2}})));
    EXPECT_EQ(readRaw("rules.json"),
              QByteArray(R"([{"id":1,"title":"a","enabled":false,"ts":1,"extra":2}])"));
}

TEST_F(StoreTest, UpdateOfUnknownIdLeavesTheFileUntouched) {
    writeRaw("rules.json", R"([{"id":1}])");
    // A modification time far in the past: any rewrite would move it to now.
    const QDateTime past = QDateTime::fromSecsSinceEpoch(946684800, Qt::UTC);
    QFile file(root + "/rules.json");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // QFile can set the time only while the file is open, so the file is opened, stamped and
    // closed before the update runs.
    ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
    file.close();
    EXPECT_FALSE(run(store().update("rules", 9, Json{{"x", 1}})));
    EXPECT_EQ(QFileInfo(root + "/rules.json").lastModified(), past);
}

TEST_F(StoreTest, RemoveDropsEveryMatchingProactiveRule) {
    writeRaw("proactive_rules.json", R"([{"id":2,"a":1},{"id":3},{"id":2,"a":2}])");
    // The call names no collection: it works on the proactive rules. Both records with id 2 go at
    // once, so the second call finds none and answers false.
    EXPECT_TRUE(run(store().remove(2)));
    EXPECT_EQ(readRaw("proactive_rules.json"), QByteArray(R"([{"id":3}])"));
    EXPECT_FALSE(run(store().remove(2)));
}

TEST_F(StoreTest, ScanFilesFiltersBySuffixAndSortsByCharacterCode) {
    writeRaw("models/b.gguf", "12345");
    writeRaw("models/Model.GGUF", "1");
    writeRaw("models/a.bin", "1");
    // A folder and a link whose names carry the wanted suffix: neither may be listed, since the
    // scan is for plain files.
    QDir().mkpath(root + "/models/x.gguf");
    QFile::link(root + "/models/b.gguf", root + "/models/link.gguf");

    const Json gguf = store().scanFiles("models", {".gguf"});
    ASSERT_EQ(gguf.size(), 2u);
    // The suffix matches whatever its case, but the order goes by character code, so the capital M
    // (77) comes before the small b (98).
    EXPECT_EQ(gguf[0]["name"], "Model.GGUF");
    EXPECT_EQ(gguf[1]["name"], "b.gguf");
    EXPECT_EQ(gguf[1]["size"], 5);
    EXPECT_EQ(gguf[1]["path"], (root + "/models/b.gguf").toStdString());
    const std::vector<std::string> keys = {"name", "path", "size", "modified"};
    std::vector<std::string> actual;
    for (auto it = gguf[0].begin(); it != gguf[0].end(); ++it)
        actual.push_back(it.key());
    EXPECT_EQ(actual, keys);

    const Json all = store().scanFiles("models");
    // Without a suffix list the three plain files are counted: a.bin, b.gguf and Model.GGUF. The
    // folder and the link are still left out, and a folder that does not exist gives an empty
    // list, not an error.
    EXPECT_EQ(all.size(), 3u);
    EXPECT_TRUE(store().scanFiles("nowhere").empty());
}

TEST_F(StoreTest, WriteJsonCreatesNestedFoldersAndLeavesNoTmp) {
    run(store().writeJson("plugins/creator/x.json", Json{{"name", "x"}}));
    EXPECT_EQ(readRaw("plugins/creator/x.json"), QByteArray(R"({"name":"x"})"));
    EXPECT_FALSE(QFile::exists(root + "/plugins/creator/x.json.tmp"));
}

TEST_F(StoreTest, FailedWriteKeepsThePreviousContent) {
    run(store().writeJson("state.json", Json{{"v", 1}}));
    // A disk that takes no more bytes makes the write fail before the target is touched.
    const test::FileSizeLimit full(1);
    EXPECT_THROW(run(store().writeJson("state.json", Json{{"v", 2}})), StoreError);
    EXPECT_EQ(readRaw("state.json"), QByteArray(R"({"v":1})"));
}

TEST_F(StoreTest, UnencodableValueWritesNothing) {
    run(store().writeJson("state.json", Json{{"v", 1}}));
    // The bytes ff and fe occur in no valid UTF-8 text, so this value cannot be encoded as JSON.
    // The failure has to come before the target is touched, and as the store's own error type.
    const Json bad = {{"text", std::string("\xff\xfe")}};
    EXPECT_THROW(run(store().writeJson("state.json", bad)), StoreError);
    EXPECT_EQ(readRaw("state.json"), QByteArray(R"({"v":1})"));
    EXPECT_FALSE(QFile::exists(root + "/state.json.tmp"));
}

TEST_F(StoreTest, OverlappingInsertsLoseNothing) {
    // The tasks are collected before the first one is awaited, so all 50 inserts overlap. QCoro
    // tasks start when they are created, not when they are awaited.
    std::vector<QCoro::Task<qint64>> tasks;
    for (int i = 0; i < 50; ++i)
        tasks.push_back(store().insert("turns", Json{{"n", i}}));
    // A set drops duplicates, so 50 entries at the end prove that no two overlapping inserts were
    // given the same id.
    std::set<qint64> ids;
    for (auto& t : tasks)
        ids.insert(run(std::move(t)));
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(run(store().readRecords("turns")).size(), 50u);
}

TEST_F(StoreTest, RefusesNamesThatLeaveTheDataFolder) {
    // The list holds an absolute path and climbs that leave the folder directly or after first
    // entering a subfolder. Asking for the path and writing both throw, while a read gives the
    // caller's fallback, as it does for a missing file.
    for (const char* name : {"../outside.json", "/etc/passwd", "a/../../x.json", "models/../../y"}) {
        EXPECT_THROW(store().file(name), StoreError) << name;
        EXPECT_THROW(run(store().writeJson(name, Json::object())), StoreError) << name;
        EXPECT_EQ(run(store().readJson(name, Json{{"f", 1}})), (Json{{"f", 1}})) << name;
    }
    EXPECT_FALSE(QFile::exists(QFileInfo(root).absolutePath() + "/outside.json"));
    // Dots alone are no reason to refuse: this one resolves to cards/a.json, which is still
    // inside.
    EXPECT_NO_THROW(store().file("models/../cards/a.json"));
}

TEST_F(StoreTest, WritableProbeLeavesNothingBehind) {
    EXPECT_TRUE(store().writable());
    EXPECT_FALSE(QFile::exists(root + "/.write_probe"));
}

TEST_F(StoreTest, TotalModelBytesSumsPlainFiles) {
    writeRaw("models/a.gguf", "1234");
    writeRaw("models/b.bin", "12");
    writeRaw("models/sub/c.bin", "123456");
    // Counts 4 bytes and 2 bytes. The 6 bytes in the subfolder stay out, else the sum would be 12.
    EXPECT_EQ(store().totalModelBytes(), 6);
}

// Collections stay parsed between operations; the file is still the truth.

TEST_F(StoreTest, ACollectionEditedByAnotherWriterBetweenInsertsIsReadAgain) {
    EXPECT_EQ(run(store().insert("turns", Json{{"text", "a"}})), 1);
    // The store has the list with one record in memory by now. If it trusted that, the next insert
    // would get id 2 and overwrite the other writer's records; getting 6, after the 5 in the file,
    // shows that it read the file again.
    writeRaw("turns.json", R"([{"id":1,"text":"b"},{"id":5,"text":"c"}])");
    EXPECT_EQ(run(store().insert("turns", Json{{"text", "d"}})), 6);
    EXPECT_EQ(readRaw("turns.json"),
              QByteArray(R"([{"id":1,"text":"b"},{"id":5,"text":"c"},{"id":6,"text":"d"}])"));

    // A removed file means an empty collection, even though the store had records in memory, and
    // numbering starts over at 1.
    QFile::remove(root + "/turns.json");
    EXPECT_TRUE(run(store().readRecords("turns")).empty());
    EXPECT_EQ(run(store().insert("turns", Json{{"text", "e"}})), 1);
}

TEST_F(StoreTest, EveryWriteGivesTheBytesOfTheWholeListEncodedAtOnce) {
    // Written as another program might: extra spaces, an escaped character, a trailing zero and an
    // element that is no record. The first insert has to bring all of it into the store's own
    // compact form, which the expected value on the next line gives when dumped.
    writeRaw("rules.json", "[ {\"id\": 1, \"t\": \"\\u4f60\", \"x\": 1.50} , 7 ]");
    Json expected = Json::parse(R"([{"id":1,"t":"你","x":1.5}])");
    for (int i = 0; i < 3; ++i) {
        const Json record = {{"t", "第" + std::to_string(i) + "条\n\"引号\""}, {"n", i * 0.25}};
        const qint64 id = run(store().insert("rules", record));
        // The id goes in before the record's own fields, because the comparison is by bytes and
        // the order of keys counts.
        Json stored = {{"id", id}};
        stored.update(record);
        expected.push_back(stored);
        EXPECT_EQ(readRaw("rules.json").toStdString(), expected.dump());
    }
    // A patch may change the id itself. Record 2 becomes 9, which is then the largest id, so the
    // insert at the end of the test returns 10 and not 5.
    EXPECT_TRUE(run(store().update("rules", 2, Json{{"t", "改"}, {"id", 9}})));
    expected[1]["t"] = "改";
    expected[1]["id"] = 9;
    EXPECT_EQ(readRaw("rules.json").toStdString(), expected.dump());
    EXPECT_EQ(run(store().insert("rules", Json::object())), 10);
}

// Each write after the first starts from the text the store prepared after the write before it:
// whatever came in between, the file holds exactly the whole list.
TEST_F(StoreTest, AppendsAfterRemovalsUpdatesAndOtherWritersGiveTheWholeList) {
    // Compares both the file and the view after each stretch of changes, since either could fall
    // behind the other.
    const auto expectFile = [&](const char* expected) {
        EXPECT_EQ(readRaw("proactive_rules.json"), QByteArray(expected));
        EXPECT_EQ(store().view("proactive_rules").copy(), Json::parse(expected));
    };
    run(store().insert("proactive_rules", Json{{"n", 1}}));
    run(store().insert("proactive_rules", Json{{"n", 2}}));
    expectFile(R"([{"id":1,"n":1},{"id":2,"n":2}])");
    // With both records removed the next insert starts at 1 again: the id is worked out from the
    // records present, and no counter outlives them.
    run(store().remove(1));
    run(store().remove(2));
    expectFile("[]");
    run(store().insert("proactive_rules", Json{{"n", 3}}));
    run(store().insert("proactive_rules", Json{{"n", 4}}));
    expectFile(R"([{"id":1,"n":3},{"id":2,"n":4}])");
    run(store().update("proactive_rules", 1, Json{{"n", 5}}));
    run(store().insert("proactive_rules", Json{{"n", 6}}));
    expectFile(R"([{"id":1,"n":5},{"id":2,"n":4},{"id":3,"n":6}])");
    writeRaw("proactive_rules.json", R"([{"id":7,"n":7}])");
    run(store().insert("proactive_rules", Json{{"n", 8}}));
    expectFile(R"([{"id":7,"n":7},{"id":8,"n":8}])");
    // Hidden files are listed too, so a temporary or a copy set aside under this name would make
    // the lists differ.
    EXPECT_EQ(QDir(root).entryList({"proactive_rules*"}, QDir::Files | QDir::Hidden),
              QStringList{"proactive_rules.json"});
}

// A warmed collection reads and appends exactly as one read at its first access, also when its
// file was changed by another writer after the warm-up read it.
TEST_F(StoreTest, AWarmedCollectionSeesWhatTheFileHolds) {
    // One change made behind the store's back. A null pointer leaves the file alone, an empty
    // string removes it, and other text replaces it. The expected list is the result after one
    // more insert, whose id follows the largest one then in the file: 10 after 9, 5 after 4, and 1
    // after a removal.
    struct Case {
        const char* name;
        const char* changedBehind;  // written by another writer after the warm-up, or nothing
        const char* expected;
    };
    const Case cases[] = {
        {"untouched", nullptr, R"([{"id":1,"n":1},{"id":2,"n":2},{"id":3,"n":3}])"},
        {"rewritten longer", R"([{"id":7,"n":7},{"id":8,"n":8},{"id":9,"n":9}])",
         R"([{"id":7,"n":7},{"id":8,"n":8},{"id":9,"n":9},{"id":10,"n":3}])"},
        {"rewritten shorter", R"([{"id":4,"n":4}])", R"([{"id":4,"n":4},{"id":5,"n":3}])"},
        {"removed", "", R"([{"id":1,"n":3}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root = test::freshFolder("warm") + "/pavlune_harness";
        writeRaw("turns.json", R"([{"id":1,"n":1},{"id":2,"n":2}])");
        HarnessStore warmed(root);
        run(warmed.warm({"turns"}));
        if (c.changedBehind && *c.changedBehind)
            writeRaw("turns.json", c.changedBehind);
        else if (c.changedBehind)
            QFile::remove(root + "/turns.json");
        run(warmed.insert("turns", Json{{"n", 3}}));
        EXPECT_EQ(readRaw("turns.json"), QByteArray(c.expected));
        EXPECT_EQ(warmed.view("turns").copy(), Json::parse(c.expected));
    }
}

// A caller that reaches a collection while the warm-up still reads it keeps what it did: the
// warm-up's older reading is dropped, not put over the change.
TEST_F(StoreTest, AChangeMadeWhileTheWarmUpReadsIsKept) {
    writeRaw("turns.json", R"([{"id":1,"n":1}])");
    // The warm-up is started but not awaited, so the insert on the next line comes before its
    // result has been taken in. If the older reading replaced the list afterwards, the record with
    // n 2 would vanish from the view.
    QCoro::Task<> warming = store().warm({"turns", "work_traces"});
    run(store().insert("turns", Json{{"n", 2}}));
    run(std::move(warming));
    const char* expected = R"([{"id":1,"n":1},{"id":2,"n":2}])";
    EXPECT_EQ(store().view("turns").copy(), Json::parse(expected));
    run(store().insert("work_traces", Json{{"n", 1}}));
    run(store().insert("turns", Json{{"n", 3}}));
    EXPECT_EQ(readRaw("turns.json"), QByteArray(R"([{"id":1,"n":1},{"id":2,"n":2},{"id":3,"n":3}])"));
    EXPECT_EQ(readRaw("work_traces.json"), QByteArray(R"([{"id":1,"n":1}])"));
}

// The records a caller gets, awaited on the event loop as the chat turn awaits them.
QCoro::Task<Json> newestOf(QFuture<std::vector<Json>> records) {
    co_return Json(co_await records);
}

// The newest records come out the same whether a warm-up still reads the file (one pass over it
// parses only them) or the records are in memory; a file the store reads as no records has none.
TEST_F(StoreTest, TheNewestRecordsAreWhatTheStoreReadsWhileAndAfterTheWarmUp) {
    struct Case {
        const char* name;
        QByteArray file;  // empty: no file
        size_t count;
        const char* expected;
    };
    QByteArray longFile = "[";
    // Twenty thousand records make the text long enough that taking just the last two differs
    // clearly from parsing the whole. The non-ASCII text also puts characters of several bytes
    // into the part that is passed over.
    for (int i = 1; i <= 20000; ++i)
        longFile += (i > 1 ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i) + R"(,"t":"第句"})";
    longFile += "]";
    // The cases separate two kinds of damage. A file that simply ends too soon still gives its
    // whole records, as in the cut-off case with ids 1 and 2. Text after the closing bracket or a
    // broken token in the newest record gives none at all, not even the sound record before it.
    const Case cases[] = {
        {"long", longFile, 2, R"([{"id":19999,"t":"第句"},{"id":20000,"t":"第句"}])"},
        {"other elements", R"([{"id":1},7,{"id":2,"a":[1,{"b":"]"}]},"x",{"id":3}])", 2,
         R"([{"id":2,"a":[1,{"b":"]"}]},{"id":3}])"},
        {"fewer than asked", R"( [ {"id":1} ] )", 5, R"([{"id":1}])"},
        {"empty array", "[]", 3, "[]"},
        {"missing", "", 3, "[]"},
        {"no array", R"({"id":1})", 3, "[]"},
        {"cut off", R"([{"id":1},{"id":2},{"id")", 3, R"([{"id":1},{"id":2}])"},
        {"trailing text", R"([{"id":1}] x)", 3, "[]"},
        {"pretty with CRLF", "[\r\n  {\"id\": 1},\r\n  {\"id\": 2}\r\n]\r\n", 1, R"([{"id":2}])"},
        {"escaped quotes in strings", R"([{"id":1,"t":"\"]}"},{"id":2,"t":"\\"}])", 2,
         R"([{"id":1,"t":"\"]}"},{"id":2,"t":"\\"}])"},
        {"broken newest record", R"([{"id":1},{"id":tru}])", 3, "[]"},
        {"cut off after a record", R"([{"id":1},{"id":2})", 1, R"([{"id":2}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root = test::freshFolder("newest") + "/pavlune_harness";
        if (!c.file.isEmpty())
            writeRaw("turns.json", c.file);
        HarnessStore reading(root);
        QCoro::Task<> warming = reading.warm({"turns"});
        // Asked while the warm-up is still open, then again after it was awaited. Both answers are
        // held against the same expected list, so the quick reading from the file's end may not
        // differ from the records in memory.
        const Json whileRead = run(newestOf(newestRecords(reading, "turns", c.count)));
        run(std::move(warming));
        EXPECT_EQ(whileRead, Json::parse(c.expected));
        EXPECT_EQ(run(newestOf(newestRecords(reading, "turns", c.count))), Json::parse(c.expected));
    }
}

// The warm-up reads the file it opened: one that another program puts in its place meanwhile is
// what readers see once the read is taken, never a mix of the two.
TEST_F(StoreTest, TheNewestRecordsWhileAFileIsReplacedAreThoseOfTheFileRead) {
    QByteArray before = "[";
    for (int i = 1; i <= 5000; ++i)
        before += (i > 1 ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i) + "}";
    writeRaw("turns.json", before + "]");
    QCoro::Task<> warming = store().warm({"turns"});
    // The new content is written under another name and then renamed over the old file. Writing it
    // straight to turns.json would truncate the very file being read; a rename leaves the opened
    // one whole for its reader.
    writeRaw("turns.json.new", R"([{"id":1,"new":true},{"id":2,"new":true}])");
    ASSERT_EQ(::rename(QFile::encodeName(root + "/turns.json.new").constData(),
                       QFile::encodeName(root + "/turns.json").constData()),
              0);
    // The name already leads to the new file here, yet the answer comes from the old one, with ids
    // 4999 and 5000. Once the warm-up has been awaited, the same question must give the new file's
    // records.
    EXPECT_EQ(run(newestOf(newestRecords(store(), "turns", 2))), Json::parse(R"([{"id":4999},{"id":5000}])"));
    run(std::move(warming));
    EXPECT_EQ(run(newestOf(newestRecords(store(), "turns", 2))),
              Json::parse(R"([{"id":1,"new":true},{"id":2,"new":true}])"));
}

// Records changed through the store read back from the file's end as they were changed.
TEST_F(StoreTest, ChangedRecordsAreTheNewestOnesAfterARestart) {
    for (int i = 0; i < 4; ++i)
        run(store().insert("turns", Json{{"n", i}}));
    EXPECT_TRUE(run(store().update("turns", 4, Json{{"n", 40}})));
    // A second store on the same folder stands for a restart: it has nothing in memory, so what it
    // returns must have reached the file.
    HarnessStore restarted(root);
    QCoro::Task<> warming = restarted.warm({"turns"});
    EXPECT_EQ(run(newestOf(newestRecords(restarted, "turns", 2))),
              Json::parse(R"([{"id":3,"n":2},{"id":4,"n":40}])"));
    run(std::move(warming));
}

// Warm-ups that overlap share one reading of a file; a reader that comes before it ends takes that
// reading, and a file replaced through the store meanwhile is what every later reader sees.
TEST_F(StoreTest, OverlappingWarmUpsShareOneReadAndAReplacedFileWins) {
    writeRaw("turns.json", R"([{"id":1,"n":1}])");
    writeRaw("work_traces.json", R"([{"id":4,"n":4}])");
    QCoro::Task<> first = store().warm({"turns", "work_traces"});
    QCoro::Task<> second = store().warm({"work_traces", "turns"});
    // This reader comes before either warm-up was awaited and must still get the file's records.
    // The write below then replaces the other collection while both warm-ups are open, and their
    // older reading, with id 4, must not come back.
    EXPECT_EQ(store().view("turns").copy(), Json::parse(R"([{"id":1,"n":1}])"));
    store().writeJsonNow("work_traces.json", Json::parse(R"([{"id":9,"n":9}])"));
    run(std::move(first));
    run(std::move(second));
    EXPECT_EQ(store().view("work_traces").copy(), Json::parse(R"([{"id":9,"n":9}])"));
    EXPECT_EQ(run(store().insert("work_traces", Json{{"n", 10}})), 10);
    EXPECT_EQ(run(store().insert("turns", Json{{"n", 2}})), 2);
    EXPECT_EQ(readRaw("turns.json"), QByteArray(R"([{"id":1,"n":1},{"id":2,"n":2}])"));
    EXPECT_EQ(readRaw("work_traces.json"), QByteArray(R"([{"id":9,"n":9},{"id":10,"n":10}])"));
}

TEST_F(StoreTest, AReadOnlyViewIsASnapshotThatNothingChanges) {
    run(store().insert("turns", Json{{"text", "a"}}));
    // The view is taken between two inserts and has to keep showing one record after the second.
    // The view taken later sees two.
    const RecordsView before = store().view("turns");
    run(store().insert("turns", Json{{"text", "b"}}));
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before.at(0)["text"], "a");

    // What a reader does with its copy stays with the reader.
    Json copy = run(store().readRecords("turns"));
    copy[0]["text"] = "changed";
    copy.push_back(Json{{"id", 99}});
    const RecordsView after = store().view("turns");
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after.at(0)["text"], "a");
    // The id is 3, so the 99 the caller put into its own copy did not count towards the next id.
    EXPECT_EQ(run(store().insert("turns", Json::object())), 3);
    EXPECT_EQ(before.size(), 1);
}

// The key the view is asked by: where() gets this function together with the value that a record's
// session has to equal.
QString sessionOfRecord(const Json& record) {
    return textAt(record, "session_id");
}

TEST_F(StoreTest, AViewFindsTheRecordsOfOneKeyAsTheyAreAppended) {
    for (const char* session : {"a", "b", "a"})
        run(store().insert("turns", Json{{"session_id", session}}));
    EXPECT_EQ(store().view("turns").where(sessionOfRecord, "a").size(), 2u);
    run(store().insert("turns", Json{{"session_id", "a"}}));
    // The view is held in a variable because where() gives pointers to records; they are read
    // while the view is still there.
    const RecordsView view = store().view("turns");
    std::vector<qint64> ids;
    for (const Json* record : view.where(sessionOfRecord, "a"))
        ids.push_back((*record)["id"].get<qint64>());
    EXPECT_EQ(ids, (std::vector<qint64>{1, 3, 4}));
    EXPECT_TRUE(view.where(sessionOfRecord, "c").empty());
    // Moves record 2 from session b to a. A fresh view must find it under the new key, giving 4
    // records, so grouping done for an earlier view may not be carried over unchanged.
    EXPECT_TRUE(run(store().update("turns", 2, Json{{"session_id", "a"}})));
    EXPECT_EQ(store().view("turns").where(sessionOfRecord, "a").size(), 4u);
}

TEST_F(StoreTest, AFailedInsertChangesNeitherTheFileNorWhatIsRead) {
    run(store().insert("turns", Json{{"text", "a"}}));
    {
        const test::FileSizeLimit full(1);
        EXPECT_THROW(run(store().insert("turns", Json{{"text", "b"}})), StoreError);
    }
    EXPECT_EQ(readRaw("turns.json"), QByteArray(R"([{"id":1,"text":"a"}])"));
    EXPECT_EQ(store().view("turns").size(), 1);
    // The limit has ended with its block. The id is 2, so the failed insert did not use one up.
    EXPECT_EQ(run(store().insert("turns", Json{{"text", "c"}})), 2);
}

TEST_F(StoreTest, WritesUseTemporariesOfTheirOwnAndLeaveNoneBehind) {
    // A temporary left by an earlier crash is in nobody's way.
    writeRaw("state.json.tmp", "half");
    run(store().writeJson("state.json", Json{{"v", 1}}));
    for (int i = 0; i < 5; ++i)
        run(store().insert("turns", Json{{"n", i}}));
    EXPECT_EQ(readRaw("state.json"), QByteArray(R"({"v":1})"));
    // The pattern asks for at least one character after .tmp, so the leftover state.json.tmp
    // planted above does not match it, while a temporary with a suffix of its own would.
    EXPECT_EQ(QDir(root).entryList({"*.tmp?*"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(StoreTest, LeftoverTemporariesOfInterruptedWritesAreRemovedAndNothingElse) {
    store();
    // The names ending in sgsf and sgsg differ only in the last character. The first, with the
    // highest number that still fits, must be removed; the second is one past it and must stay.
    const QStringList leftovers = {"turns.json.tmp-0000000000001", "kernel/k.json.tmp-3w5e11264sgsf",
                                   "plugins/creator/m.json.tmp-0k2b9c7dd0a1z"};
    const QStringList kept = {
        "turns.json",
        "notes.tmp-backup",                                // looks alike, is not the form
        "plugins/a.json.tmp-0K2B9C7DD0A1Z",                // upper case
        "models/w.gguf.tmp-3w5e11264sgsg",                 // past 64 bits
        "sandbox/b.json.tmp-0000000000001",                // the user's working area
        "debian_ext/rootfs/etc/c.tmp-0000000000001",       // the userland's files
        "work/d.tmp-0000000000001/inside.txt",             // a folder of that name
    };
    for (const QString& name : leftovers + kept)
        writeRaw(name, "half");
    const QString outside = test::freshFolder("outside");
    // A link may carry a leftover's name as well. It has to remain, and it does not count in the
    // number returned, which covers the three real leftovers.
    ASSERT_TRUE(QFile::link(outside, root + "/e.json.tmp-0000000000002"));

    EXPECT_EQ(store().removeLeftoverTemporaries(), leftovers.size());
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFile::exists(root + "/" + name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_EQ(readRaw(name), "half") << name.toStdString();
    EXPECT_TRUE(QFileInfo(root + "/e.json.tmp-0000000000002").isSymLink());
    EXPECT_EQ(store().removeLeftoverTemporaries(), 0);
}

TEST_F(StoreTest, ALinkInsideTheDataFolderDoesNotLeadOutOfIt) {
    store();
    const QString outside = test::freshFolder("outside");
    // A file outside that the store must neither change nor show. One link leads to its folder and
    // one to the file itself, so both a linked parent and a linked last part of a path are tried.
    QFile secret(outside + "/turns.json");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write(R"([{"id":1,"text":"secret"}])");
    secret.close();
    ASSERT_TRUE(QFile::link(outside, root + "/skills"));
    ASSERT_TRUE(QFile::link(outside + "/turns.json", root + "/turns.json"));

    // Caught by hand rather than with EXPECT_THROW because the message is checked too: it names
    // the path relative to the data folder, as the caller gave it.
    try {
        run(store().writeJson("skills/a.json", Json::object()));
        ADD_FAILURE() << "wrote through a linked folder";
    } catch (const StoreError& error) {
        EXPECT_STREQ(error.what(), "路径越界被拒绝：skills/a.json");
    }
    EXPECT_THROW(run(store().insert("skills/list", Json::object())), StoreError);
    EXPECT_THROW(run(store().insert("turns", Json{{"text", "x"}})), StoreError);
    EXPECT_THROW(store().scanFiles("skills"), StoreError);
    // Reads through such a link do not throw; they answer as if nothing were there, with the
    // fallback or with no records.
    EXPECT_EQ(run(store().readJson("skills/a.json", Json{{"f", 1}})), (Json{{"f", 1}}));
    EXPECT_TRUE(run(store().readRecords("turns")).empty());
    EXPECT_TRUE(store().view("turns").empty());
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList({"turns.json"}));

    // A link that stays inside the folder is followed.
    ASSERT_TRUE(QFile::link(root + "/cards", root + "/cards_link"));
    run(store().writeJson("cards_link/c.json", Json{{"c", 1}}));
    EXPECT_EQ(readRaw("cards/c.json"), QByteArray(R"({"c":1})"));
}

// Collection files are written off the event loop, one write per file at a time.

TEST_F(StoreTest, ChangesMadeWhileAWriteRunsAreSeenAtOnceAndReachTheFileInTheirOrder) {
    // Four changes are started and none is awaited. Each builds on the ones before it in memory,
    // so the view below shows three records and the patched text whether or not a write has ended.
    auto first = store().insert("rules", Json{{"t", "a"}});
    auto second = store().insert("rules", Json{{"t", "b"}});
    auto patched = store().update("rules", 1, Json{{"t", "a2"}});
    auto third = store().insert("rules", Json{{"t", "c"}});
    const RecordsView seen = store().view("rules");
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.at(0)["t"], "a2");
    EXPECT_FALSE(run(store().update("rules", 9, Json{{"t", "x"}})));

    // Awaited in reverse to show that ids and results belong to the order of the calls, not to the
    // order of waiting.
    EXPECT_EQ(run(std::move(third)), 3);
    EXPECT_TRUE(run(std::move(patched)));
    EXPECT_EQ(run(std::move(second)), 2);
    EXPECT_EQ(run(std::move(first)), 1);
    EXPECT_EQ(readRaw("rules.json"), QByteArray(R"([{"id":1,"t":"a2"},{"id":2,"t":"b"},{"id":3,"t":"c"}])"));

    // A whole-file write comes after the changes made before it, and the next change builds on it.
    auto late = store().insert("rules", Json{{"t", "d"}});
    run(store().writeRecords("rules", Json::array({Json{{"id", 7}, {"t", "w"}}})));
    // The insert still succeeds with id 4, although the file no longer holds its record: it was
    // written first and then replaced by the whole list. The next id is 8, after the 7 of that
    // list.
    EXPECT_EQ(run(std::move(late)), 4);
    EXPECT_EQ(readRaw("rules.json"), QByteArray(R"([{"id":7,"t":"w"}])"));
    EXPECT_EQ(run(store().insert("rules", Json{{"t", "e"}})), 8);
    EXPECT_EQ(readRaw("rules.json"), QByteArray(R"([{"id":7,"t":"w"},{"id":8,"t":"e"}])"));
}

TEST_F(StoreTest, AFailedWriteFailsTheChangesQueuedBehindItAndChangesNothing) {
    run(store().insert("turns", Json{{"text", "a"}}));
    run(store().insert("rules", Json{{"t", "r"}}));
    {
        const test::FileSizeLimit full(1);
        auto failed = store().insert("turns", Json{{"text", "b"}});
        // Queued behind the insert that fails. Its list already includes that record, so it cannot
        // stand alone and has to fail with it. The patch goes to another collection and fails by
        // its own write.
        auto behind = store().insert("turns", Json{{"text", "c"}});
        auto patch = store().update("rules", 1, Json{{"t", "r2"}});
        // Until the failure is known the view shows both new records. Afterwards the store must
        // fall back to the one that is in the file, and id 2 is given out again.
        EXPECT_EQ(store().view("turns").size(), 3);
        EXPECT_THROW(run(std::move(failed)), StoreError);
        EXPECT_THROW(run(std::move(behind)), StoreError);
        EXPECT_THROW(run(std::move(patch)), StoreError);
    }
    EXPECT_EQ(readRaw("turns.json"), QByteArray(R"([{"id":1,"text":"a"}])"));
    EXPECT_EQ(store().view("turns").size(), 1);
    EXPECT_EQ(store().view("rules").at(0)["t"], "r");
    EXPECT_EQ(run(store().insert("turns", Json{{"text", "d"}})), 2);
    EXPECT_EQ(readRaw("turns.json"), QByteArray(R"([{"id":1,"text":"a"},{"id":2,"text":"d"}])"));
}

// Records are appended in place of the closing bracket once the file is known to hold exactly the
// store's own text: after a warm-up read it as such, or after the store's first write of it.
TEST_F(StoreTest, AppendsGoInPlaceOnceTheFileHoldsTheStoresOwnText) {
    // What the file holds at the start, whether the store warms it, and whether the first insert
    // is expected to append in place. Without a warm-up, or with spaces or other elements in the
    // file, the first insert rewrites it whole; from the second insert on all cases append in
    // place.
    struct Case {
        const char* name;
        QByteArray file;  // empty: no file
        bool warmed;
        bool firstInPlace;
        const char* expected;
    };
    const Case cases[] = {
        {"own text, warmed", R"([{"id":1,"n":1}])", true, true,
         R"([{"id":1,"n":1},{"id":2,"n":2},{"id":3,"n":3}])"},
        {"own text, read at first use", R"([{"id":1,"n":1}])", false, false,
         R"([{"id":1,"n":1},{"id":2,"n":2},{"id":3,"n":3}])"},
        {"empty array", "[]", true, true, R"([{"id":1,"n":2},{"id":2,"n":3}])"},
        {"spaced", R"([ {"id":1,"n":1} ])", true, false, R"([{"id":1,"n":1},{"id":2,"n":2},{"id":3,"n":3}])"},
        {"other elements", R"([{"id":1,"n":1},7])", true, false,
         R"([{"id":1,"n":1},{"id":2,"n":2},{"id":3,"n":3}])"},
        {"missing", "", true, false, R"([{"id":1,"n":2},{"id":2,"n":3}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root = test::freshFolder("in_place") + "/pavlune_harness";
        if (!c.file.isEmpty())
            writeRaw("turns.json", c.file);
        HarnessStore appending(root);
        if (c.warmed)
            run(appending.warm({"turns"}));
        const ino_t read = inodeOf("turns.json");
        run(appending.insert("turns", Json{{"n", 2}}));
        // An unchanged inode means the record was added to the existing file. For the missing file
        // the number before is 0, so creating it counts as not in place.
        EXPECT_EQ(inodeOf("turns.json") == read, c.firstInPlace);
        const ino_t written = inodeOf("turns.json");
        run(appending.insert("turns", Json{{"n", 3}}));
        EXPECT_EQ(inodeOf("turns.json"), written);
        EXPECT_EQ(readRaw("turns.json"), QByteArray(c.expected));
        EXPECT_EQ(HarnessStore(root).view("turns").copy(), Json::parse(c.expected));
    }
}

// Inserts made while a warm-up still parses the file: once its bytes were looked over (the insert
// waits for that, not for the parse), the records go on the file's end with ids after the largest one in it,
// wherever that is, and join the parsed records in their order, also for the next store. A file that cannot
// be appended to makes them wait for the read as before; one whose parse fails after the look is kept
// aside with what was appended to it, and a new file holds the appended records.
TEST_F(StoreTest, InsertsWhileTheWarmUpParsesGoOnTheEndWithTheNextIds) {
    // The id is promised before the parse has ended, so it comes from looking over the bytes. In
    // the broken token case the look finds 7 and gives 8 and 9; the parse then fails, and the new
    // file begins at 8 because those ids were already handed out. In the cut-off case the two
    // whole records move to the new file and the copy aside holds the original bytes.
    struct Case {
        const char* name;
        QByteArray file;  // empty: no file
        bool inPlace;
        qint64 firstId;
        const char* expected;  // the file after the two inserts and the read
        const char* aside;     // what is kept aside, or nothing
    };
    const Case cases[] = {
        {"own text", R"([{"id":1,"n":0}])", true, 2, R"([{"id":1,"n":0},{"id":2,"n":1},{"id":3,"n":2}])",
         nullptr},
        {"largest id first", R"([{"id":50,"n":0},{"id":2},{"id":3}])", true, 51,
         R"([{"id":50,"n":0},{"id":2},{"id":3},{"id":51,"n":1},{"id":52,"n":2}])", nullptr},
        {"id key spelled with escapes", R"([{"\u0069d":40},{"id":2}])", true, 41,
         R"([{"\u0069d":40},{"id":2},{"id":41,"n":1},{"id":42,"n":2}])", nullptr},
        {"empty array", "[]", true, 1, R"([{"id":1,"n":1},{"id":2,"n":2}])", nullptr},
        {"spaced", "[ {\"id\":4} ]\n", true, 5, R"([ {"id":4} ,{"id":5,"n":1},{"id":6,"n":2}])", nullptr},
        {"broken token", R"([{"id":7,"a":tru}])", true, 8, R"([{"id":8,"n":1},{"id":9,"n":2}])",
         R"([{"id":7,"a":tru},{"id":8,"n":1},{"id":9,"n":2}])"},
        {"cut off", R"([{"id":1},{"id":2},{"id")", false, 3,
         R"([{"id":1},{"id":2},{"id":3,"n":1},{"id":4,"n":2}])", R"([{"id":1},{"id":2},{"id")"},
        {"missing", "", false, 1, R"([{"id":1,"n":1},{"id":2,"n":2}])", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root = test::freshFolder("parsing") + "/pavlune_harness";
        if (!c.file.isEmpty())
            writeRaw("turns.json", c.file);
        const ino_t before = inodeOf("turns.json");
        {
            HarnessStore reading(root);
            QCoro::Task<> warming = reading.warm({"turns"});
            // Without the event loop turning, the warm-up cannot take its parse in meanwhile.
            newestRecords(reading, "turns", 1).waitForFinished();
            // Gives the id at once and a future for the write. The two inserts are queued back to
            // back, so the second must count the first, which is not among the parsed records yet.
            const HarnessStore::QueuedInsert first = reading.queueInsert("turns", Json{{"n", 1}});
            const HarnessStore::QueuedInsert second = reading.queueInsert("turns", Json{{"n", 2}});
            EXPECT_EQ(first.id, c.firstId);
            EXPECT_EQ(second.id, c.firstId + 1);
            if (c.inPlace) {
                EXPECT_EQ(inodeOf("turns.json"), before);
            }
            run(std::move(warming));
            run(test::awaited(first.written));
            run(test::awaited(second.written));
            EXPECT_EQ(reading.view("turns").copy(), Json::parse(c.expected));
            // A file kept aside is followed by a new one, written after the read.
            if (!c.aside) {
                EXPECT_EQ(readRaw("turns.json"), QByteArray(c.expected));
            }
            EXPECT_EQ(run(reading.insert("turns", Json{{"n", 3}})), c.firstId + 2);
        }
        // Checked after the store has gone, with the third record added. The comparison is with
        // compact text, so even the file that began with spaces must have been rewritten whole by
        // then.
        Json expected = Json::parse(c.expected);
        expected.push_back(Json{{"id", c.firstId + 2}, {"n", 3}});
        EXPECT_EQ(readRaw("turns.json").toStdString(), expected.dump());
        EXPECT_EQ(HarnessStore(root).view("turns").copy(), expected);
        const QStringList aside = QDir(root).entryList({"turns.json.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), c.aside ? 1 : 0);
        if (c.aside) {
            EXPECT_EQ(readRaw(aside.first()), QByteArray(c.aside));
        }
    }
}

// Records appended while the warm-up parses are written before the store has gone, in their order,
// even when nothing took the read; the next store numbers on after them.
TEST_F(StoreTest, InsertsPendingWhileTheWarmUpParsesLandWhenTheStoreGoes) {
    writeRaw("turns.json", R"([{"id":9,"n":0},{"id":1}])");
    {
        HarnessStore closing(root);
        // Never awaited, so no one takes the parsed records in. Being declared after the store,
        // the task is also destroyed before it when the block ends.
        QCoro::Task<> warming = closing.warm({"turns"});
        newestRecords(closing, "turns", 1).waitForFinished();
        // The returned futures are dropped; closing the store alone has to bring the records to
        // the file. The ids start at 10 because the largest one, 9, stands first in the file, not
        // last.
        for (int i = 1; i <= 3; ++i)
            closing.queueInsert("turns", Json{{"n", i}});
    }
    const char* expected = R"([{"id":9,"n":0},{"id":1},{"id":10,"n":1},{"id":11,"n":2},{"id":12,"n":3}])";
    EXPECT_EQ(readRaw("turns.json"), QByteArray(expected));
    EXPECT_EQ(store().view("turns").copy(), Json::parse(expected));
    EXPECT_EQ(run(store().insert("turns", Json{{"n", 4}})), 13);
}

// An append made while the warm-up parses that fails (the disk full) fails its insert, and the
// records read afterwards are those the file held before it.
TEST_F(StoreTest, AFailedInsertWhileTheWarmUpParsesLosesNothingElse) {
    const QByteArray file = R"([{"id":1,"n":0}])";
    writeRaw("turns.json", file);
    QCoro::Task<> warming = store().warm({"turns"});
    newestRecords(store(), "turns", 1).waitForFinished();
    {
        // The limit equals the file's size: the bytes there may be written again, but the file
        // cannot grow, so the append has no room for a whole record.
        const test::FileSizeLimit full(file.size());
        const HarnessStore::QueuedInsert failed = store().queueInsert("turns", Json{{"n", 1}});
        run(std::move(warming));
        EXPECT_THROW(run(test::awaited(failed.written)), StoreError);
    }
    EXPECT_EQ(store().view("turns").copy(), Json::parse(file.toStdString()));
    EXPECT_EQ(run(store().insert("turns", Json{{"n", 2}})), 2);
    EXPECT_EQ(HarnessStore(root).view("turns").copy(), Json::parse(R"([{"id":1,"n":0},{"id":2,"n":2}])"));
}

// A crash within an append can cut the file off anywhere in the appended text: a store that reads it
// again has every record before the cut, keeps the cut file aside, and numbers on after them.
TEST_F(StoreTest, AnAppendCutOffAnywhereByACrashLeavesTheRecordsBeforeIt) {
    QByteArray before;
    {
        HarnessStore writing(root);
        run(writing.insert("turns", Json{{"t", "a"}}));
        // The texts hold brackets, commas and quotes, and the last one even holds what looks like
        // the end of a record followed by one with id 9. A reader that ignored strings would find
        // records in them or number on from 9.
        run(writing.insert("turns", Json{{"t", "b,]}\"[{"}}));
        before = readRaw("turns.json");
        run(writing.insert("turns", Json{{"t", "c\"},{\"id\":9}"}}));
    }
    const QByteArray whole = readRaw("turns.json");
    ASSERT_TRUE(whole.startsWith(before.chopped(1)));
    const Json all = Json::parse(whole.toStdString());
    // Tries each length from the first two records without a closing bracket up to the whole text
    // lacking just its last byte. No cut is a complete array, so every round must set one file
    // aside.
    for (qsizetype cut = before.size() - 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        root = test::freshFolder("cut") + "/pavlune_harness";
        writeRaw("turns.json", whole.left(cut));
        HarnessStore again(root);
        // Odd lengths are read through a warm-up and even ones at first use, so both ways of
        // reading meet cuts of this kind.
        if (cut % 2)
            run(again.warm({"turns"}));
        // The third record is whole only when nothing but the closing bracket is missing. At every
        // earlier cut two records remain, and the next insert gets id 3 rather than 4.
        const size_t kept = cut == whole.size() - 1 ? 3 : 2;
        Json expected(all.begin(), all.begin() + qsizetype(kept));
        EXPECT_EQ(again.view("turns").copy(), expected);
        EXPECT_EQ(run(again.insert("turns", Json{{"t", "d"}})), qint64(kept) + 1);
        expected.push_back(Json{{"id", kept + 1}, {"t", "d"}});
        EXPECT_EQ(readRaw("turns.json").toStdString(), expected.dump());
        const QStringList aside = QDir(root).entryList({"turns.json.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readRaw(aside.first()), whole.left(cut));
    }
}

// An append that fails part way (the disk full) puts the closing bracket back: the file and the
// records read are as before, and the next append numbers on from them.
TEST_F(StoreTest, AnAppendThatFailsPartWayLeavesTheFileAsItWas) {
    run(store().insert("turns", Json{{"text", "a"}}));
    run(store().insert("turns", Json{{"text", "b"}}));
    const QByteArray written = readRaw("turns.json");
    {
        // An append begins where the closing bracket stood, so it overwrites that byte before it
        // runs out of room. Without putting the bracket back, the file would no longer end as an
        // array.
        const test::FileSizeLimit full(written.size());
        EXPECT_THROW(run(store().insert("turns", Json{{"text", "c"}})), StoreError);
    }
    EXPECT_EQ(readRaw("turns.json"), written);
    EXPECT_EQ(store().view("turns").size(), 2);
    EXPECT_EQ(run(store().insert("turns", Json{{"text", "d"}})), 3);
    EXPECT_EQ(readRaw("turns.json"),
              QByteArray(R"([{"id":1,"text":"a"},{"id":2,"text":"b"},{"id":3,"text":"d"}])"));
}

// Appends still queued when the store goes are written in place, in their order, before it has
// gone; the next store numbers on after them.
TEST_F(StoreTest, AppendsPendingWhenTheStoreGoesLandInOrder) {
    ino_t first = 0;
    {
        HarnessStore closing(root);
        run(closing.insert("turns", Json{{"n", 0}}));
        first = inodeOf("turns.json");
        // Started and not awaited, so the appends may still be waiting when the block ends. The
        // unchanged inode afterwards shows that closing the store did not replace the file.
        for (int i = 1; i <= 5; ++i)
            closing.insert("turns", Json{{"n", i}});
    }
    EXPECT_EQ(inodeOf("turns.json"), first);
    Json expected = Json::array();
    for (int i = 0; i <= 5; ++i)
        expected.push_back(Json{{"id", i + 1}, {"n", i}});
    EXPECT_EQ(readRaw("turns.json").toStdString(), expected.dump());
    EXPECT_EQ(run(store().insert("turns", Json{{"n", 6}})), 7);
}

TEST_F(StoreTest, AStoreThatGoesWritesWhatItStillHeld) {
    const QString other = test::freshFolder("closing") + "/pavlune_harness";
    {
        // Two collections, neither with a file yet, are left pending. Closing has to write both,
        // not just the one that was changed last.
        HarnessStore closing(other);
        for (int i = 0; i < 3; ++i)
            closing.insert("turns", Json{{"n", i}});
        closing.insert("work_traces", Json{{"n", 9}});
    }
    QFile turns(other + "/turns.json");
    ASSERT_TRUE(turns.open(QIODevice::ReadOnly));
    EXPECT_EQ(turns.readAll(), QByteArray(R"([{"id":1,"n":0},{"id":2,"n":1},{"id":3,"n":2}])"));
    EXPECT_EQ(HarnessStore(other).readRecordsNow("work_traces").size(), 1u);
}

// The kernel keeps the store inside the data folder at the open itself: "racedir" is, from one
// moment to the next, a folder inside or a link to a folder outside that holds files of the same
// names.
TEST_F(StoreTest, ALinkSwappedInWhileTheStoreWorksNeverLeadsOut) {
    store();
    const QString outside = test::freshFolder("outside");
    test::writeFile(outside + "/state.json", R"({"where":"outside"})");
    test::writeFile(outside + "/list.json", R"([{"id":1,"where":"outside"}])");
    writeRaw("racedir/state.json", R"({"where":"inside"})");
    writeRaw("racedir/list.json", R"([{"id":1,"where":"inside"}])");
    ASSERT_TRUE(QFile::link(outside, root + "/swap"));

    // Counts the writes that met the real folder. Without the check at the end, a run in which
    // every write was refused would pass without having shown anything.
    int written = 0;
    {
        const test::LinkSwapper swapper(root + "/racedir", root + "/swap");
        for (int i = 0; i < 300; ++i) {
            try {
                run(store().writeJson("racedir/w.json", Json{{"n", i}}));
                ++written;
            } catch (const StoreError& error) {
                // Refusal is the one failure allowed here, and the text must be the one for a path
                // that leads out. Another error, such as one from a folder that vanished during a
                // swap, fails the test.
                EXPECT_STREQ(error.what(), "路径越界被拒绝：racedir/w.json");
            }
            try {
                run(store().insert("racedir/list", Json{{"where", "inside"}}));
            } catch (const StoreError& error) {
                EXPECT_STREQ(error.what(), "路径越界被拒绝：racedir/list.json");
            }
            // The read may meet the link and be refused, so the test cannot ask for "inside"; it
            // asks that the outside content does not appear.
            EXPECT_NE(run(store().readJson("racedir/state.json"))["where"], "outside");
            for (const Json& record : run(store().readRecords("racedir/list")))
                EXPECT_EQ(record["where"], "inside");
        }
        // Proves that the folder and the link really changed places during the loop.
        EXPECT_GT(swapper.swaps(), 0);
    }
    EXPECT_GT(written, 0);
    // Looked at once the swapper has gone. Hidden entries are included, so a temporary created
    // outside and left there would be noticed, not just a finished w.json.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"list.json", "state.json"}));
    EXPECT_EQ(test::fileBytes(outside + "/list.json"), QByteArray(R"([{"id":1,"where":"outside"}])"));
}

TEST_F(StoreTest, ALinkedFileInsideIsWrittenThroughWholeAndStaysALink) {
    store();
    writeRaw("work/turns.json", R"([{"id":1}])");
    ASSERT_TRUE(QFile::link(root + "/work/turns.json", root + "/turns.json"));
    // The id follows the record in the linked file, so the link was read through as well. The
    // write has to land on the target: replacing the name turns.json itself would turn the link
    // into a plain file and leave work/turns.json as it was.
    EXPECT_EQ(run(store().insert("turns", Json{{"text", "a"}})), 2);
    EXPECT_TRUE(QFileInfo(root + "/turns.json").isSymLink());
    EXPECT_EQ(readRaw("work/turns.json"), QByteArray(R"([{"id":1},{"id":2,"text":"a"}])"));
    EXPECT_EQ(QDir(root + "/work").entryList(QDir::Files | QDir::Hidden), QStringList{"turns.json"});

    // A relative link that climbs out is refused like an absolute one.
    const QString outside = test::freshFolder("outside");
    // Made with the system call so that the link holds exactly this relative path, which climbs
    // out of the data folder by its leading dots.
    ASSERT_EQ(::symlink(QFile::encodeName(QDir(root).relativeFilePath(outside)).constData(),
                        QFile::encodeName(root + "/climb").constData()),
              0);
    EXPECT_THROW(run(store().writeJson("climb/a.json", Json::object())), StoreError);
    EXPECT_TRUE(QDir(outside).isEmpty());
}

TEST_F(StoreTest, TheWritableProbeNeverWritesThroughALink) {
    store();
    const QString outside = test::freshFolder("outside") + "/kept.txt";
    test::writeFile(outside, "kept");
    ASSERT_TRUE(QFile::link(outside, root + "/.write_probe"));
    // The link occupies the name the probe uses. The answer is false rather than a write through
    // the link, which would have changed kept.txt outside the folder.
    EXPECT_FALSE(store().writable());
    EXPECT_EQ(test::fileBytes(outside), QByteArray("kept"));
}

}  // namespace
