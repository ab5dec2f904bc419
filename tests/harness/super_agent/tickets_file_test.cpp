// The coordinator's ticket file when the store replaces it (a restored snapshot) while a write of
// the file runs or waits for the one that runs.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "harness/store/harness_store.h"
#include "harness/super_agent/tickets_file.h"
#include "support/held_pool.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

TicketsFile::Texts texts(const std::string& id) {
    return {std::make_shared<const std::string>(R"({"id":")" + id + R"("})")};
}

class TicketsFileTest : public ::testing::Test {
protected:
    QByteArray stored() const { return test::fileBytes(store.file(kName)); }
    void restore() { store.writeBytesNow(kName, kRestored); }

    static inline const QString kName = QStringLiteral("super_tickets.json");
    static inline const QByteArray kRestored = R"([{"id":"restored"}])";
    QTemporaryDir folder;
    HarnessStore store{folder.path() + "/pavlune_harness"};
    TicketsFile file{store, kName};
};

// Writes of texts made before the replacement, running or waiting behind the running one, never
// land over it; the file counts as replaced until it is read again, and later writes land.
TEST_F(TicketsFileTest, AReplacementByTheStoreOutlastsTheWritesAskedBeforeIt) {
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
TEST_F(TicketsFileTest, AReplacementWhileNoWriteRunsIsSeen) {
    test::run(file.write(texts("mine")));
    EXPECT_FALSE(file.replacedElsewhere());
    restore();
    EXPECT_TRUE(file.replacedElsewhere());
}

}  // namespace
