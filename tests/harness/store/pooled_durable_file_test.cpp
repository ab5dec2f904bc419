// A file rewritten whole on the pool: where its writes run, how overlapping ones end, a failed write,
// and the store replacing it (a restored snapshot) while a write of it runs or waits.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "harness/store/harness_store.h"
#include "harness/store/pooled_durable_file.h"
#include "harness/store/store_error.h"
#include "support/held_pool.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

PooledDurableFile::Texts texts(const std::string& id) {
    return {std::make_shared<const std::string>(R"({"id":")" + id + R"("})")};
}

class PooledDurableFileTest : public ::testing::Test {
protected:
    QByteArray stored() const { return test::fileBytes(store.file(kName)); }
    void restore() { store.writeBytesNow(kName, kRestored); }

    static inline const QString kName = QStringLiteral("records.json");
    static inline const QByteArray kRestored = R"([{"id":"restored"}])";
    QTemporaryDir folder;
    HarnessStore store{folder.path() + "/pavlune_harness"};
    PooledDurableFile file{store, kName};
};

// The write runs on the pool: asked while every pool thread is busy, it has not touched the file
// when the call returns. Writes asked meanwhile all complete with the file at the latest texts, never
// at an earlier one.
TEST_F(PooledDurableFileTest, WritesRunOnThePoolAndEndAtTheLatestTexts) {
    test::HeldPool pool;
    std::vector<QCoro::Task<>> writes;
    for (const char* id : {"first", "second", "third"})
        writes.push_back(file.write(texts(id)));
    EXPECT_FALSE(QFileInfo::exists(store.file(kName)));
    pool.release();
    for (QCoro::Task<>& write : writes)
        test::run(std::move(write));
    EXPECT_EQ(stored(), R"([{"id":"third"}])");
}

// A document is its one text; an empty set of texts writes an empty object.
TEST_F(PooledDurableFileTest, ADocumentIsItsText) {
    PooledDurableFile document(store, QStringLiteral("settings.json"), PooledDurableFile::Shape::document);
    test::run(document.write(texts("doc")));
    EXPECT_EQ(test::fileBytes(store.file(QStringLiteral("settings.json"))), R"({"id":"doc"})");
    test::run(document.write({}));
    EXPECT_EQ(test::fileBytes(store.file(QStringLiteral("settings.json"))), "{}");
}

// A write that fails reports the store's error to the one that asked and leaves the old content; the
// next write lands.
TEST_F(PooledDurableFileTest, AFailedWriteIsReportedAndTheNextOneLands) {
    test::run(file.write(texts("kept")));
    {
        test::FileSizeLimit full(8);
        EXPECT_THROW(test::run(file.write(texts("too-long-for-the-disk"))), StoreError);
    }
    EXPECT_EQ(stored(), R"([{"id":"kept"}])");
    test::run(file.write(texts("later")));
    EXPECT_EQ(stored(), R"([{"id":"later"}])");
}

// A writer that goes loses nothing asked of it: the write that runs ends, the texts asked for behind
// it are written, and the write that waited for its turn ends too.
TEST_F(PooledDurableFileTest, AWriterThatGoesWritesWhatWasAskedOfIt) {
    const QString name = QStringLiteral("owned.json");
    test::HeldPool pool;
    auto writer = std::make_unique<PooledDurableFile>(store, name);
    QCoro::Task<> running = writer->write(texts("running"));
    QCoro::Task<> waiting = writer->write(texts("waiting"));
    writer.reset();
    EXPECT_EQ(test::fileBytes(store.file(name)), R"([{"id":"waiting"}])");
    pool.release();
    test::run(std::move(running));
    test::run(std::move(waiting));
}

// Writes of texts made before the replacement, running or waiting behind the running one, never
// land over it; the file counts as replaced until it is read again, and later writes land.
TEST_F(PooledDurableFileTest, AReplacementByTheStoreOutlastsTheWritesAskedBeforeIt) {
    for (const int asked : {1, 2}) {
        SCOPED_TRACE(asked);
        file.noteRead();
        test::HeldPool pool;
        std::vector<QCoro::Task<>> writes;
        for (int i = 0; i < asked; ++i)
            writes.push_back(file.write(texts("stale-" + std::to_string(i))));
        restore();
        pool.release();
        for (QCoro::Task<>& write : writes)
            test::run(std::move(write));
        EXPECT_EQ(stored(), kRestored);
        EXPECT_TRUE(file.replacedElsewhere());

        file.noteRead();
        EXPECT_FALSE(file.replacedElsewhere());
        test::run(file.write(texts("after")));
        EXPECT_EQ(stored(), R"([{"id":"after"}])");
        EXPECT_FALSE(file.replacedElsewhere());
    }
}

// A replacement while no write runs is seen as before: by the file's identity.
TEST_F(PooledDurableFileTest, AReplacementWhileNoWriteRunsIsSeen) {
    test::run(file.write(texts("mine")));
    EXPECT_FALSE(file.replacedElsewhere());
    restore();
    EXPECT_TRUE(file.replacedElsewhere());
}

}  // namespace
