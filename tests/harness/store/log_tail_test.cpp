#include "harness/store/log_tail.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <string_view>

#include "harness/store/durable_file.h"
#include "harness/store/record_collection.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

// The newest `count` records as reading the whole file gives them.
std::vector<Json> fullRead(const QByteArray& text, size_t count) {
    FileIdentity identity;
    identity.exists = true;
    const RecordCollection read = RecordCollection::parse(
        std::string_view(text.constData(), size_t(text.size())), identity, RecordCollection::Texts::later);
    const auto& records = read.records();
    std::vector<Json> newest;
    for (size_t i = records.size() - std::min(count, records.size()); i < records.size(); ++i)
        newest.push_back(records[i]->record());
    return newest;
}

class LogTailTest : public ::testing::Test {
protected:
    void SetUp() override { path = test::freshFolder("log-tail") + "/turns.json"; }

    std::optional<std::vector<Json>> tailOf(const QByteArray& text, size_t count) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        EXPECT_GE(fd, 0);
        std::optional<std::vector<Json>> records = newestAtEnd(fd, text.size(), count, path);
        ::close(fd);
        return records;
    }

    QString path;
};

// Store text of `records` records each holding `size` bytes of text, numbered from 1.
QByteArray storeText(int records, int size) {
    QByteArray text = "[";
    for (int i = 1; i <= records; ++i)
        text += (i > 1 ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i) + R"(,"t":")" +
                QByteArray(size, 'x') + R"("})";
    return text + "]";
}

// Where the end settles the newest records, they are those the whole file's read gives; where it
// does not, the caller is sent to the whole read.
TEST_F(LogTailTest, TheEndGivesWhatTheWholeReadGivesOrSendsToIt) {
    // A string of backslash pairs longer than the first look, so that the look ends within them.
    const QByteArray backslashes = R"([{"id":1},{"id":2,"t":")" + QByteArray(200000, '\\') + R"("}])";
    const struct {
        const char* name;
        QByteArray file;
        size_t count;
        bool settled;
    } cases[] = {
        {"long store text", storeText(20000, 20), 3, true},
        {"records larger than the first look", storeText(8, 60000), 3, true},
        {"backslashes across the first look's start", backslashes, 2, true},
        {"escaped quotes and brackets in strings",
         R"([{"id":1,"t":"a\"]},{\\"},{"id":2,"t":"\\\\"},{"id":3,"t":"x\\\"y[{"}])", 3, true},
        {"other elements", R"([{"id":1},7,{"id":2,"a":[1,{"b":"]"}]},"x",[{"c":1}],-1.5e3,null,{"id":3}])", 5,
         true},
        {"pretty with CRLF", "[\r\n  {\r\n    \"id\": 1\r\n  },\r\n  {\"id\": 2,\r\n \"t\": \"y\"}\r\n]\r\n",
         5, true},
        {"fewer than asked", R"(  [ {"id":1} , {"id":2} ]  )", 9, true},
        {"empty array", " [ ] ", 3, true},
        {"none asked", storeText(3, 5), 0, true},
        {"empty file", "", 3, false},
        {"white space only", "  \r\n", 3, false},
        {"cut off after a record", R"([{"id":1},{"id":2})", 3, false},
        {"cut off after a comma", R"([{"id":1},{"id":2},)", 3, false},
        {"cut off in a string", R"([{"id":1},{"id":2,"t":"a])", 3, false},
        {"no array", R"({"id":1})", 3, false},
        {"text after the array", R"([{"id":1}] x)", 3, false},
        {"text before the array", R"(x [{"id":1}])", 3, false},
        {"comma before the bracket", R"([{"id":1},])", 3, false},
        {"comma after the opening", R"([,{"id":1}])", 3, false},
        {"broken record", R"([{"id":1},{"id":tru}])", 3, false},
        {"broken element", R"([{"id":1},tru,{"id":2}])", 3, false},
        {"records without a comma", R"([{"id":1} {"id":2}])", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::vector<Json>> tail = tailOf(c.file, c.count);
        EXPECT_EQ(tail.has_value(), c.settled);
        if (tail) {
            EXPECT_EQ(Json(*tail), Json(fullRead(c.file, c.count)));
        }
    }
}

// A file cut off at any byte, as a crash within an append leaves it, never reads from its end as
// other records than the whole read gives; whole, it is settled by its end.
TEST_F(LogTailTest, AFileCutAtAnyByteReadsAsTheWholeReadOrNotAtAll) {
    const QByteArray whole = R"([{"id":1,"t":"a]b"},{"id":2,"list":[{"n":1},{"n":[2]}],"q":"\"]}"},)"
                             R"(7,{"id":3,"t":"\\","u":"\\\"x\\"},{"id":4,"empty":{},"t":"{}]"}])";
    for (const QByteArray& file : {whole, whole + "\r\n"}) {
        for (qsizetype cut = 0; cut <= file.size(); ++cut) {
            SCOPED_TRACE(cut);
            const QByteArray kept = file.left(cut);
            const std::optional<std::vector<Json>> tail = tailOf(kept, 3);
            if (tail) {
                EXPECT_EQ(Json(*tail), Json(fullRead(kept, 3)));
            } else {
                EXPECT_LT(cut, whole.size());
            }
        }
    }
}

}  // namespace
