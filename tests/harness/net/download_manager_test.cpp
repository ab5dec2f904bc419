/*
 * Drives the download manager through whole downloads and checks the job's fields, the files on
 * disk and the requests the server saw. A job starts with a HEAD probe that settles its size and
 * number of parts, then GET transfers fill .partN files that are merged into the target, with a
 * JSON side file beside it. The fixtures share one pattern: start() returns once the job is set
 * up, finished() waits for its transfers to end, and only then is the outcome read. Real nginx
 * covers ordinary serving and links, while a scripted loopback server produces cuts, stalls, wrong
 * ranges and silence.
 */
#include "harness/net/download_manager.h"

#include <gmock/gmock.h>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRandomGenerator>

#include "harness/backend/embedded_backend.h"
#include "harness/store/harness_store.h"
#include "support/loopback_http_server.h"
#include "support/nginx_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::HttpAnswer;
using pavlune::test::HttpRequest;
using pavlune::test::LoopbackHttpServer;
using pavlune::test::NginxServer;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// Typed as qint64 so that sizes built from it stay 64-bit like the manager's byte counts.
constexpr qint64 MiB = 1024 * 1024;

// The fixed seed makes content repeatable, and random bytes let a comparison catch parts merged in
// the wrong order. Whole 32-bit words are filled first and the rest byte by byte: 3 MiB + 123 is
// 3145851 bytes, so the loop adds the last 3.
QByteArray randomBytes(qint64 size, quint32 seed = 7) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

// Returns a marker instead of an empty array for a file that cannot be opened, so that a missing
// file never compares equal to an empty one.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A failed ASSERT leaves only this helper, not the calling test, which goes on and fails at its
// own checks.
void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Both ends are inclusive: {0, 524287} becomes "bytes=0-524287", which asks for 524288 bytes.
QByteArray rangeHeader(ByteRange range) {
    return QStringLiteral("bytes=%1-%2").arg(range.start).arg(range.end).toLatin1();
}

// Limits short enough that a test never waits long, long enough for a loaded machine.
DownloadLimits quickLimits() {
    DownloadLimits limits;
    limits.probe = {3s, 3s, 3s};
    limits.transfer = {3s, 3s, 3s};
    return limits;
}

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override { reset(quickLimits()); }

    // Gives the test an empty data folder and a new manager, whose job numbers start again at 1.
    // The old manager goes before the store it was given is replaced. Tests with a table call this
    // for each case so that parts and side files of one case cannot be resumed by the next.
    void reset(DownloadLimits limits) {
        manager.reset();
        store = std::make_unique<HarnessStore>(test::freshFolder("downloads") + "/pavlune_harness");
        manager = std::make_unique<DownloadManager>(*store, network, limits);
    }

    // Runs the event loop until the job is set up, so its target, chunks and totalBytes can be
    // checked at once, while its transfers may still be going. A refused request comes out of here
    // as a DownloadError.
    DownloadJob* start(const QUrl& url, const QString& name = {}) {
        return run(manager->start(url.toString(), name));
    }

    // Waits until the job's transfers have ended, whatever its outcome.
    DownloadJob* finished(DownloadJob* job) {
        // On a timeout this records a failure and still returns the job, since a fatal assertion
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(spinUntil([&] { return !manager->isTransferring(job->jobId); }, 20s));
        return job;
    }

    QString downloads() const { return store->sub("downloads"); }

    // Members are destroyed in reverse order, so the manager goes first and the store and network
    // it works with outlive it.
    QNetworkAccessManager network;
    std::unique_ptr<HarnessStore> store;
    std::unique_ptr<DownloadManager> manager;
};

// --- splitting and naming -------------------------------------------------------------------------

TEST(DownloadPartRanges, SplitEvenlyAndTheLastPartTakesTheRest) {
    // 10000000 divides evenly into parts of 2500000. With 11 bytes, 11 / 4 gives 2 per part, and
    // the last one runs from 6 to 10 and holds 5. Both ends of a range belong to it.
    const std::vector<ByteRange> ten{
        {0, 2499999}, {2500000, 4999999}, {5000000, 7499999}, {7500000, 9999999}};
    EXPECT_EQ(DownloadManager::partRanges(10000000, 4), ten);
    const std::vector<ByteRange> odd{{0, 1}, {2, 3}, {4, 5}, {6, 10}};
    EXPECT_EQ(DownloadManager::partRanges(11, 4), odd);
}

TEST_F(DownloaderTest, NamesComeFromTheUrlAndNeverLeaveTheDownloadsFolder) {
    LoopbackHttpServer server([](const HttpRequest& r) { return LoopbackHttpServer::serve("abc", r); });
    // The name is judged after percent-decoding: "%2E%2E" becomes ".." and falls back to
    // model.gguf, as does a path ending in a slash. An encoded slash turns into an underscore
    // instead of starting a subfolder, and the three encoded bytes of one non-ASCII character
    // become a single underscore.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/models/a%20b.gguf", "a_b.gguf"}, {"/models/", "model.gguf"},  {"/x/%2E%2E", "model.gguf"},
        {"/x/%2e", "model.gguf"},           {"/x/..%2Fevil", ".._evil"}, {"/x/%E6%A8%A1.bin", "_.bin"},
    };
    for (const auto& c : cases) {
        // Three of the cases share the target model.gguf, so each job has to end before the next
        // one starts, or the target would be busy.
        DownloadJob* job = finished(start(server.url(c.path)));
        EXPECT_EQ(job->target, downloads() + "/" + c.name) << c.path;
        EXPECT_EQ(job->status, "done") << c.path;
    }
    EXPECT_EQ(readFile(downloads() + "/a_b.gguf"), "abc");
}

TEST_F(DownloaderTest, RefusesGivenNamesThatAreNotPlainFileNamesAndUrlsWithoutAPath) {
    LoopbackHttpServer server([](const HttpRequest& r) { return LoopbackHttpServer::serve("abc", r); });
    for (const QString name : {"../evil.bin", "sub/evil.bin", "..", ".", "c:evil.bin", "a\\b.bin"}) {
        EXPECT_THROW(start(server.url("/f.bin"), name), DownloadError) << name.toStdString();
    }
    // With no path at all there is nothing to take a name from, unlike "/models/" above, which
    // gets the fallback name.
    EXPECT_THROW(start(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(QUrl(server.url("/")).port()))),
                 DownloadError);
    // The refusals come before the probe: the server has seen no request, and not even a hidden
    // file was made.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

TEST_F(DownloaderTest, OnlyHttpAddressesAreFetched) {
    const QString secret = test::freshFolder("secret") + "/secret.txt";
    writeFile(secret, "private");
    // A local file address is not refused by an exception: start() returns a job, and it is the
    // job that ends as failed, with nothing copied to the target.
    DownloadJob* job = finished(start(QUrl::fromLocalFile(secret)));
    EXPECT_EQ(job->status, "failed");
    EXPECT_EQ(job->totalBytes, 0);
    EXPECT_THAT(job->error.value_or("").toStdString(), ::testing::HasSubstr("只支持 http"));
    EXPECT_FALSE(QFile::exists(job->target));
}

// --- against nginx --------------------------------------------------------------------------------

class NginxDownloadTest : public DownloaderTest {
protected:
    void SetUp() override {
        // The base part has to run first, as it creates the store and manager. If nginx does not
        // start, the ASSERT keeps the test body from running.
        DownloaderTest::SetUp();
        ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();
    }
    // max_ranges 0 makes nginx ignore Range headers below /plain/, which gives a server without
    // partial answers.
    NginxServer nginx{"    location /plain/ { max_ranges 0; }"};
};

TEST_F(NginxDownloadTest, MultiPartDownloadIsByteIdenticalAndLeavesOnlyTheSideFile) {
    // The size does not divide by four: 3145851 bytes give three parts of 786462 and a last one of
    // 786465, so the remainder is exercised too.
    const QByteArray content = randomBytes(3 * MiB + 123);
    nginx.putFile("files/big model.bin", content);
    DownloadJob* job = start(nginx.url("/files/big%20model.bin"));
    const QString target = downloads() + "/big_model.bin";
    // These fields come from the probe and are already set while the transfers may still be
    // running.
    EXPECT_EQ(job->target, target);
    EXPECT_EQ(job->chunks, 4);
    EXPECT_EQ(job->totalBytes, content.size());
    EXPECT_TRUE(job->resumable);
    EXPECT_THAT(job->jobId.toStdString(), ::testing::MatchesRegex("dl-[0-9]+-1"));

    finished(job);
    ASSERT_EQ(job->status, "done") << job->error.value_or("").toStdString();
    EXPECT_TRUE(readFile(target) == content);
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"big_model.bin", "big_model.bin.pavlune_dl.json"}));

    // The start time differs from run to run, so it is copied from the file into the expected
    // value and the comparison rests on the other keys.
    const Json side = Json::parse(readFile(target + ".pavlune_dl.json").toStdString());
    EXPECT_EQ(side.dump(), Json({{"url", u8(job->url)},
                                 {"total_bytes", content.size()},
                                 {"chunks", 4},
                                 {"target", u8(target)},
                                 {"started_at", side["started_at"]}})
                               .dump());
    // The two times are taken out because they vary. The exact comparison then also shows that a
    // successful job carries no error key here, whereas progress() reports error as null.
    Json shown = job->toJson();
    EXPECT_TRUE(shown["finished_at"].is_string());
    shown.erase("started_at");
    shown.erase("finished_at");
    EXPECT_EQ(shown.dump(), Json({{"job_id", u8(job->jobId)},
                                  {"url", u8(job->url)},
                                  {"target", u8(target)},
                                  {"chunks", 4},
                                  {"total_bytes", content.size()},
                                  {"resumable", true},
                                  {"status", "done"}})
                                .dump());
    // The parts are merged away: a finished job's progress tells its outcome by status only.
    const Json progress = manager->progress(*job);
    EXPECT_EQ(progress["downloaded"], 0);
    EXPECT_EQ(progress["parts"].size(), 4u);
    EXPECT_TRUE(progress["error"].is_null());
    // Cancelling a finished job returns false and leaves its outcome alone.
    EXPECT_FALSE(manager->cancel(job->jobId));
    EXPECT_EQ(job->status, "done");
}

TEST_F(NginxDownloadTest, OnlyFilesOverOneMebibyteAreSplit) {
    // The limit is exclusive: exactly 1048576 bytes stay in one part, and one byte more gives
    // four.
    const struct {
        qint64 size;
        int chunks;
    } cases[] = {{MiB, 1}, {MiB + 1, 4}, {10, 1}};
    for (const auto& c : cases) {
        const QByteArray content = randomBytes(c.size, quint32(c.size));
        const QString name = QStringLiteral("f%1.bin").arg(c.size);
        nginx.putFile(name, content);
        DownloadJob* job = finished(start(nginx.url("/" + name)));
        EXPECT_EQ(job->chunks, c.chunks) << c.size;
        EXPECT_EQ(job->status, "done") << c.size;
        EXPECT_TRUE(readFile(job->target) == content) << c.size;
    }
}

TEST_F(NginxDownloadTest, ServerThatIgnoresRangesGetsOneWholeFileDownload) {
    // The file is over 1 MiB and would be split elsewhere, so the single chunk is due to the
    // missing range support alone.
    const QByteArray content = randomBytes(2 * MiB + 5);
    nginx.putFile("plain/m.bin", content);
    DownloadJob* job = finished(start(nginx.url("/plain/m.bin"), "m.bin"));
    EXPECT_EQ(job->chunks, 1);
    EXPECT_FALSE(job->resumable);
    EXPECT_EQ(job->totalBytes, content.size());
    ASSERT_EQ(job->status, "done") << job->error.value_or("").toStdString();
    EXPECT_TRUE(readFile(job->target) == content);
    EXPECT_FALSE(QFile::exists(job->target + ".part0"));
}

TEST_F(NginxDownloadTest, MissingFileFailsWithTheHttpStatus) {
    DownloadJob* job = finished(start(nginx.url("/nothing.bin")));
    // A probe answered with an error does not make start() throw. The job goes on with an unknown
    // size of 0 and one part, and the GET then brings the status into the error.
    EXPECT_EQ(job->totalBytes, 0);
    EXPECT_EQ(job->chunks, 1);
    EXPECT_EQ(job->status, "failed");
    EXPECT_EQ(job->error, QString("HTTP 404"));
    EXPECT_FALSE(QFile::exists(job->target));
    EXPECT_FALSE(QFile::exists(job->target + ".part0"));  // the error page is not kept as data
}

// A link in the data folder that leads out of it is refused wherever it stands; one that stays
// inside is followed.
TEST_F(NginxDownloadTest, LinksOutOfTheDataFolderGetNothingWrittenOutside) {
    enum class Outcome { Refused, Done };
    const struct {
        const char* link;  // below the data folder
        bool toFolder;
        Outcome whole;     // a file of 10 bytes, one part
        Outcome split;     // a file of 3 MiB, four parts
    } cases[] = {
        {"downloads", true, Outcome::Refused, Outcome::Refused},
        {"downloads/m.bin", false, Outcome::Done, Outcome::Refused},  // a link in its place is replaced
        {"downloads/m.bin.part0", false, Outcome::Refused, Outcome::Refused},
        {"downloads/m.bin.pavlune_dl.json", false, Outcome::Refused, Outcome::Refused},
    };
    for (const qint64 size : {qint64(10), 3 * MiB}) {
        const QByteArray content = randomBytes(size, quint32(size));
        nginx.putFile("m.bin", content);
        const QUrl url = nginx.url("/m.bin");
        for (const auto& c : cases) {
            // Each case needs a new data folder, because the link planted by the one before would
            // otherwise still be there.
            reset(quickLimits());
            const std::string label = std::string(c.link) + " " + std::to_string(size);
            const QString outside = test::freshFolder("outside");
            writeFile(outside + "/victim", "keep");
            // The parts are kept only beside a record of the same download: it is there.
            writeFile(downloads() + "/m.bin.pavlune_dl.json",
                      QByteArray::fromStdString(Json({{"url", u8(url.toString())}, {"total_bytes", size}}).dump()));
            // The link has to take the place of whatever stands at that path. For "downloads" that
            // is the whole folder with the record just written; for the others it is a file that
            // may not exist, so the result of the removal is not checked.
            const QString link = store->root() + "/" + c.link;
            if (c.toFolder)
                ASSERT_TRUE(QDir(link).removeRecursively()) << label;
            else
                QFile::remove(link);
            ASSERT_TRUE(QFile::link(c.toFolder ? outside : outside + "/victim", link)) << label;

            // Sizes over 1 MiB are split, so 3 MiB uses the column for four parts and 10 bytes the
            // one for a single part.
            const Outcome expected = size > MiB ? c.split : c.whole;
            QString error;
            // A refusal may come as an exception from start() or as a failed job. Both routes put
            // their text in error, so one check below serves for either.
            try {
                DownloadJob* job = finished(start(url, "m.bin"));
                error = job->error.value_or("");
                EXPECT_EQ(job->status, expected == Outcome::Done ? "done" : "failed") << label;
            } catch (const DownloadError& refused) {
                error = QString::fromUtf8(refused.what());
                EXPECT_EQ(expected, Outcome::Refused) << label;
            }
            if (expected == Outcome::Refused)
                EXPECT_THAT(error.toStdString(), ::testing::HasSubstr("路径越界被拒绝")) << label;
            else
                EXPECT_TRUE(readFile(downloads() + "/m.bin") == content) << label;
            // Nothing may be created beside the victim, and the victim itself must be untouched.
            // This holds for the Done case too, where the link is replaced by the file and not
            // written through.
            EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{"victim"})
                << label;
            EXPECT_EQ(readFile(outside + "/victim"), "keep") << label;
        }
    }
}

TEST_F(NginxDownloadTest, ADownloadsFolderLinkedInsideTheDataFolderIsFollowed) {
    const QByteArray content = randomBytes(3 * MiB + 7);
    nginx.putFile("m.bin", content);
    ASSERT_TRUE(QDir(downloads()).removeRecursively());
    // The link target is relative and so resolves from the folder that holds the link, which puts
    // it at models inside the data folder.
    ASSERT_TRUE(QFile::link("models", downloads()));
    DownloadJob* job = finished(start(nginx.url("/m.bin")));
    ASSERT_EQ(job->status, "done") << job->error.value_or("").toStdString();
    EXPECT_TRUE(readFile(store->root() + "/models/m.bin") == content);
}

// --- resuming ----------------------------------------------------------------------------------------

// A file of 2 MiB split in four parts of 512 KiB; the server is a ranged file server unless a test
// changes its handler.
class ResumeTest : public DownloaderTest {
protected:
    // The server's handler reads content, so content is declared first: it exists before the
    // server can answer and is destroyed after it.
    const QByteArray content = randomBytes(2 * MiB);
    const std::vector<ByteRange> ranges = DownloadManager::partRanges(2 * MiB, 4);
    LoopbackHttpServer server{[this](const HttpRequest& r) { return LoopbackHttpServer::serve(content, r); }};

    QList<QByteArray> rangesAsked() const {
        QList<QByteArray> asked;
        for (const HttpRequest& r : server.requests("GET"))
            asked.push_back(r.range);
        std::sort(asked.begin(), asked.end());
        return asked;
    }

    // Starts a download whose every part gets `bytes` bytes before its connection drops. The
    // connections drop together once every part has its bytes on disk: Qt fails the requests still
    // waiting for a connection along with the one whose connection dropped, so a drop before every
    // part got going would leave parts that were never asked for.
    DownloadJob* cutEveryPartAfter(qint64 bytes) {
        // Only GET answers are cut. HEAD keeps the full answer, so the probe still sees 2 MiB with
        // ranges and splits the job into four.
        server.setHandler([this, bytes](const HttpRequest& r) {
            HttpAnswer answer = LoopbackHttpServer::serve(content, r);
            if (r.method == "GET") {
                answer.sendOnly = bytes;
                answer.hold = true;
            }
            return answer;
        });
        DownloadJob* job = start(server.url("/m.bin"));
        // The sum over the parts is the signal to drop the connections: 300 bytes each make 1200.
        // No part can pass its share, so reaching the sum means that each one has its bytes.
        const qint64 all = bytes * qint64(ranges.size());
        EXPECT_TRUE(spinUntil([&] { return manager->progress(*job)["downloaded"] == all; }, 20s));
        server.closeHeld();
        return finished(job);
    }
};

TEST_F(ResumeTest, InterruptedPartsContinueWhereTheyStopped) {
    // Every part's connection drops after 300 bytes.
    DownloadJob* first = cutEveryPartAfter(300);
    ASSERT_EQ(first->status, "failed");
    EXPECT_THAT(first->error.value_or("").toStdString(), ::testing::HasSubstr("分片"));
    const Json progress = manager->progress(*first);
    EXPECT_EQ(progress["downloaded"], 1200);
    // 1200 of 2097152 bytes is 0.057 percent, which is rounded to one decimal.
    EXPECT_EQ(progress["percent"], 0.1);
    EXPECT_EQ(progress["parts"][2].dump(), R"({"index":2,"downloaded":300})");
    EXPECT_FALSE(QFile::exists(first->target));

    server.setHandler([this](const HttpRequest& r) { return LoopbackHttpServer::serve(content, r); });
    // Marks where the first job's requests end, so that only those of the second are compared.
    const int before = server.requests("GET").size();
    DownloadJob* second = finished(start(server.url("/m.bin")));
    // The number in the id counts on within one manager, even for the same address and target.
    EXPECT_THAT(second->jobId.toStdString(), ::testing::EndsWith("-2"));
    ASSERT_EQ(second->status, "done") << second->error.value_or("").toStdString();
    EXPECT_TRUE(readFile(second->target) == content);
    QList<QByteArray> resumed;
    for (const HttpRequest& r : server.requests("GET").mid(before))
        resumed.push_back(r.range);
    // The parts run side by side and their requests arrive in no fixed order, so both lists are
    // sorted before comparing.
    std::sort(resumed.begin(), resumed.end());
    QList<QByteArray> expected;
    // Only the start moves and the end stays: part 1 asks for 524588-1048575 instead of
    // 524288-1048575.
    for (ByteRange r : ranges)
        expected.push_back(rangeHeader({r.start + 300, r.end}));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(resumed, expected);
    EXPECT_EQ(first->status, "failed");  // the earlier job keeps its outcome
}

TEST_F(ResumeTest, SideFileDecidesWhetherExistingPartsAreKept) {
    const QString url = server.url("/m.bin");
    // The address and the total size are what the cases vary. This record has no target or start
    // time and still counts as a match.
    const std::string matching = Json({{"url", u8(url)}, {"total_bytes", 2 * MiB}, {"chunks", 4}}).dump();
    const struct {
        const char* label;
        std::string side;
        bool kept;
    } cases[] = {
        {"matching", matching, true},
        {"other total", Json({{"url", u8(url)}, {"total_bytes", 2 * MiB + 1}}).dump(), false},
        {"other url", Json({{"url", "http://elsewhere/m.bin"}, {"total_bytes", 2 * MiB}}).dump(), false},
        {"broken", "{\"url\":", false},
        {"not an object", "[1,2]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset(quickLimits());
        const QString t = downloads() + "/m.bin";
        writeFile(t + ".pavlune_dl.json", QByteArray::fromStdString(c.side));
        // A correct beginning of part 2, 300 bytes long. Whether the next job builds on it or
        // fetches the whole range again shows if the record was accepted.
        writeFile(t + ".part2", content.mid(ranges[2].start, 300));
        // A part longer than its range cannot be right and is fetched again.
        writeFile(t + ".part3", content.mid(ranges[3].start) + "extra");
        const int before = server.requests("GET").size();
        DownloadJob* job = finished(start(QUrl(url)));
        ASSERT_EQ(job->status, "done") << job->error.value_or("").toStdString();
        EXPECT_TRUE(readFile(job->target) == content);
        QList<QByteArray> asked;
        for (const HttpRequest& r : server.requests("GET").mid(before))
            asked.push_back(r.range);
        // A kept part is asked for from 1048876 on, a dropped one from 1048576. Checking both, one
        // against the other, rules out that the range is fetched twice.
        EXPECT_EQ(asked.contains(rangeHeader({ranges[2].start + 300, ranges[2].end})), c.kept);
        EXPECT_EQ(asked.contains(rangeHeader(ranges[2])), !c.kept);
        EXPECT_TRUE(asked.contains(rangeHeader(ranges[3])));
        // The record is written anew for the current download: even the broken ones end up with
        // the right total, and the target, absent from the planted records, is now there.
        const Json side = Json::parse(readFile(t + ".pavlune_dl.json").toStdString());
        EXPECT_EQ(side["total_bytes"], 2 * MiB);
        EXPECT_EQ(side["target"], u8(t));
    }
}

TEST_F(ResumeTest, PartAnsweredWithTheWholeFileStartsOverInsteadOfAppending) {
    DownloadJob* first = cutEveryPartAfter(1000);
    ASSERT_EQ(first->status, "failed");
    // Makes sure that each of the four parts has 1000 bytes on disk, since without them the second
    // job would have nothing to append to by mistake.
    ASSERT_EQ(manager->progress(*first)["downloaded"], 4000);

    // Now the server still announces ranges but answers every request with the whole file (200).
    server.setHandler([this](const HttpRequest& r) {
        HttpAnswer answer = LoopbackHttpServer::serve(content, r);
        if (r.method == "GET")
            answer = {200, {}, content};
        return answer;
    });
    DownloadJob* second = finished(start(server.url("/m.bin")));
    ASSERT_EQ(second->status, "done") << second->error.value_or("").toStdString();
    EXPECT_TRUE(readFile(second->target) == content);
}

TEST_F(ResumeTest, AnswerForAnotherRangeIsRefused) {
    server.setHandler([this](const HttpRequest& r) {
        HttpAnswer answer = LoopbackHttpServer::serve(content, r);
        // The request for part 1 is answered with part 0. Both are 524288 bytes long, so length
        // alone cannot give the mix-up away; the range stated in the answer has to be compared
        // with the one asked for.
        if (r.range.startsWith("bytes=" + QByteArray::number(ranges[1].start))) {
            HttpRequest other = r;
            other.range = rangeHeader(ranges[0]);
            answer = LoopbackHttpServer::serve(content, other);
        }
        return answer;
    });
    DownloadJob* job = finished(start(server.url("/m.bin")));
    EXPECT_EQ(job->status, "failed");
    EXPECT_THAT(job->error.value_or("").toStdString(), ::testing::HasSubstr("分片 1 "));
    EXPECT_FALSE(QFile::exists(job->target));
}

TEST_F(ResumeTest, RangesCountAsAcceptedOnlyWhenTheHeaderSaysBytes) {
    // The value is compared without regard to case. Both "none" and a missing header lead to one
    // whole-file download that is not resumable.
    const struct {
        QByteArray value;
        int chunks;
    } cases[] = {{"Bytes", 4}, {"bytes", 4}, {"none", 1}, {"", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        reset(quickLimits());
        server.setHandler([&](const HttpRequest& r) {
            HttpAnswer answer = LoopbackHttpServer::serve(content, r);
            // The header set by the file server is removed first, so that the answer carries the
            // case's value alone, or no such header when the value is empty.
            answer.headers.removeIf([](const auto& h) { return h.first == "Accept-Ranges"; });
            if (!c.value.isEmpty())
                answer.headers.push_back({"Accept-Ranges", c.value});
            return answer;
        });
        DownloadJob* job = finished(start(server.url("/m.bin")));
        EXPECT_EQ(job->chunks, c.chunks);
        EXPECT_EQ(job->resumable, c.chunks == 4);
        EXPECT_EQ(job->status, "done");
        EXPECT_TRUE(readFile(job->target) == content);
    }
}

// --- failures ----------------------------------------------------------------------------------------

TEST_F(ResumeTest, PartStatusFailureEndsTheJobAfterTheOtherPartsFinish) {
    server.setHandler([this](const HttpRequest& r) {
        if (r.range == rangeHeader(ranges[2]))
            return HttpAnswer{404, {}, "gone"};
        return LoopbackHttpServer::serve(content, r);
    });
    DownloadJob* job = finished(start(server.url("/m.bin")));
    EXPECT_EQ(job->status, "failed");
    EXPECT_EQ(job->error, QString("分片 2 HTTP 404"));
    // A failed job gets no finish time, unlike one that is done.
    EXPECT_FALSE(job->finishedAt.has_value());
    // The three good parts are fetched to the end and stay on disk at 524288 bytes each. The
    // 4-byte error body is not counted as data of part 2.
    const Json parts = manager->progress(*job)["parts"];
    EXPECT_EQ(parts[0]["downloaded"], 512 * 1024);
    EXPECT_EQ(parts[1]["downloaded"], 512 * 1024);
    EXPECT_EQ(parts[2]["downloaded"], 0);
    EXPECT_EQ(parts[3]["downloaded"], 512 * 1024);
}

TEST_F(DownloaderTest, ShortFileIsFailedNeverDone) {
    const QByteArray content = randomBytes(2 * MiB);
    const struct {
        const char* label;
        std::function<HttpAnswer(const HttpRequest&)> handler;
        const char* error;
    } cases[] = {
        {"ranged parts cut off",
         [&](const HttpRequest& r) {
             // The parts split from 2 MiB should hold 524288 bytes each, and each connection ends
             // 10 bytes before that.
             HttpAnswer a = LoopbackHttpServer::serve(content, r);
             if (r.method == "GET")
                 a.sendOnly = a.body.size() - 10;
             return a;
         },
         "分片"},
        {"whole file shorter than announced",
         [&](const HttpRequest& r) {
             // The probe learns of 2097152 bytes but the transfer brings 1048576. The second
             // answer is complete in itself, so only the comparison with the probed size can
             // reveal the shortfall.
             HttpAnswer a = LoopbackHttpServer::serve(content, r, false);
             if (r.method == "GET")
                 a.body = content.left(MiB);
             return a;
         },
         "下载不完整：收到 1048576 字节，应为 2097152 字节"},
        {"ranged parts shorter than asked",
         [&](const HttpRequest& r) {
             // Each part lacks its last byte, 524287 instead of 524288, in an answer that
             // otherwise ends normally. The part's length has to be checked against its range
             // before merging.
             HttpAnswer a = LoopbackHttpServer::serve(content, r);
             if (r.method == "GET")
                 a.body.chop(1);
             return a;
         },
         "数据不完整"},
        {"no length announced, cut off",
         [&](const HttpRequest& r) {
             // With HEAD refused there is no probed size to compare with, so the failure has to
             // come from the transfer itself, which stops after 1 MiB of 2 MiB.
             if (r.method == "HEAD")
                 return HttpAnswer{405, {}, {}};
             HttpAnswer a = LoopbackHttpServer::serve(content, r, false);
             a.sendOnly = MiB;
             return a;
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset(quickLimits());
        // The handlers and their captured content outlive this server, and finished() waits for
        // the transfers before it goes away at the end of the pass.
        LoopbackHttpServer server(c.handler);
        DownloadJob* job = finished(start(server.url("/m.bin")));
        EXPECT_EQ(job->status, "failed");
        EXPECT_THAT(job->error.value_or("").toStdString(), ::testing::HasSubstr(c.error));
        EXPECT_FALSE(QFile::exists(job->target));
    }
}

TEST_F(DownloaderTest, ProbeThatTimesOutStillDownloadsTheWholeFile) {
    DownloadLimits limits = quickLimits();
    // Only the probe gets the short limits. The transfer keeps its 3 s, so the silent HEAD runs
    // out of time while the GET does not.
    limits.probe = {300ms, 300ms, 300ms};
    reset(limits);
    const QByteArray content = randomBytes(3000);
    LoopbackHttpServer server([&](const HttpRequest& r) {
        if (r.method == "HEAD")
            return HttpAnswer::silence();
        return LoopbackHttpServer::serve(content, r);
    });
    DownloadJob* job = start(server.url("/m.bin"));
    // A probe without an answer leaves the size at 0 and resuming off, yet the job can still end
    // as done.
    EXPECT_EQ(job->chunks, 1);
    EXPECT_EQ(job->totalBytes, 0);
    EXPECT_FALSE(job->resumable);
    finished(job);
    EXPECT_EQ(job->status, "done");
    EXPECT_TRUE(readFile(job->target) == content);
}

TEST_F(DownloaderTest, TransferThatStallsFails) {
    DownloadLimits limits = quickLimits();
    // The other transfer limits stay at 3 s, so the stall limit is the first to run out and the
    // error names it.
    limits.transfer.stall = 300ms;
    reset(limits);
    const QByteArray content = randomBytes(3000);
    LoopbackHttpServer server([&](const HttpRequest& r) {
        HttpAnswer a = LoopbackHttpServer::serve(content, r, false);
        if (r.method == "GET") {
            // Sends 100 of the 3000 bytes and then keeps the connection open, so no close or error
            // from the server can end the transfer.
            a.sendOnly = 100;
            a.hold = true;
        }
        return a;
    });
    DownloadJob* job = finished(start(server.url("/m.bin")));
    EXPECT_EQ(job->status, "failed");
    EXPECT_THAT(job->error.value_or("").toStdString(), ::testing::HasSubstr("停滞"));
    // The server never closes a held connection by itself here, so reaching zero shows that the
    // failed transfer was dropped by the client.
    EXPECT_TRUE(spinUntil([&] { return server.openConnections() == 0; }));
}

// --- cancelling and overlapping jobs ----------------------------------------------------------------

// Parts that send their first bytes and then hang, so a job stays running until it is stopped.
class HangingServerTest : public DownloaderTest {
protected:
    const QByteArray content = randomBytes(2 * MiB);
    LoopbackHttpServer server{[this](const HttpRequest& r) {
        // HEAD is answered in full, so the job splits into four parts that stop at 100 bytes each,
        // 400 in all.
        HttpAnswer a = LoopbackHttpServer::serve(content, r);
        if (r.method == "GET") {
            a.sendOnly = 100;
            a.hold = true;
        }
        return a;
    }};
};

TEST_F(HangingServerTest, CancelStopsTheTransfersAndTheJobStaysCancelled) {
    DownloadJob* job = start(server.url("/m.bin"));
    // Waiting for all 400 bytes ensures that the four transfers are under way, so the cancel hits
    // running ones and not requests yet to be sent.
    ASSERT_TRUE(spinUntil([&] { return manager->progress(*job)["downloaded"] == 400; }));
    EXPECT_EQ(server.openConnections(), 4);

    ASSERT_TRUE(manager->cancel(job->jobId)) << job->error.value_or("").toStdString();
    // The status changes within cancel() itself, before the connections are seen to close.
    EXPECT_EQ(job->status, "cancelled");
    EXPECT_TRUE(
        spinUntil([&] { return server.openConnections() == 0 && !manager->isTransferring(job->jobId); }));
    // A window: the ended transfers must not turn the cancelled job into a failed one.
    test::spin(100ms);
    EXPECT_EQ(job->status, "cancelled");
    EXPECT_FALSE(job->error.has_value());
    EXPECT_FALSE(QFile::exists(job->target));
    EXPECT_EQ(manager->progress(*job)["downloaded"], 400);  // kept for a later attempt

    // A second cancel and an unknown id both return false. Looking up an unknown id gives null,
    // and a known one gives the same object that start() returned.
    EXPECT_FALSE(manager->cancel(job->jobId));
    EXPECT_FALSE(manager->cancel("dl-0-99"));
    EXPECT_EQ(manager->job("dl-0-99"), nullptr);
    EXPECT_EQ(manager->job(job->jobId), job);
}

TEST_F(HangingServerTest, SecondJobForABusyTargetIsRefused) {
    DownloadJob* job = start(server.url("/m.bin"));
    // The count must not change below: a busy target is refused before the server is probed.
    const int probes = server.requests("HEAD").size();
    EXPECT_THROW(start(server.url("/m.bin")), DownloadError);
    // It is the target file that counts, not the address: another path with the same name is
    // refused as well.
    EXPECT_THROW(start(server.url("/other/path"), "m.bin"), DownloadError);
    EXPECT_EQ(server.requests("HEAD").size(), probes);

    DownloadJob* other = start(server.url("/m.bin"), "copy.bin");  // another target is fine
    EXPECT_EQ(other->status, "running");

    manager->cancel(job->jobId);
    manager->cancel(other->jobId);
    // cancel() does not wait for the transfers, so both jobs are followed to their end before the
    // same target is started again.
    finished(job);
    finished(other);
    server.setHandler([this](const HttpRequest& r) { return LoopbackHttpServer::serve(content, r); });
    DownloadJob* again = finished(start(server.url("/m.bin")));
    EXPECT_EQ(again->status, "done");
    EXPECT_TRUE(readFile(again->target) == content);
}

// --- progress and the backend ------------------------------------------------------------------------

TEST_F(DownloaderTest, ProgressOfAJobWithoutAnnouncedLengthCountsWhatIsOnDisk) {
    // This job was never started by the manager, which shows that progress() works from the job's
    // own fields and the part files on disk.
    DownloadJob job;
    job.jobId = "dl-1-1";
    job.target = downloads() + "/x.bin";
    // Without a known size the bytes on disk serve as the total as well, which gives 5000 of 5000
    // and 100 percent.
    job.totalBytes = -1;
    writeFile(job.target + ".part0", QByteArray(5000, 'x'));
    EXPECT_EQ(manager->progress(job).dump(),
              Json({{"job_id", "dl-1-1"},
                    {"status", "running"},
                    {"downloaded", 5000},
                    {"total", 5000},
                    {"percent", 100.0},
                    {"parts", Json::array({{{"index", 0}, {"downloaded", 5000}}})},
                    {"target", u8(job.target)},
                    {"error", nullptr}})
                  .dump());
    // 5000 of 15000 bytes is 33.33 percent, rounded to 33.3. Once set, the error appears as text
    // in place of null.
    job.totalBytes = 3 * 5000;
    job.error = "x";
    EXPECT_EQ(manager->progress(job)["percent"], 33.3);
    EXPECT_EQ(manager->progress(job)["error"], "x");
}

TEST_F(DownloaderTest, BackendOwnsAManagerOverItsStore) {
    // The backend brings its own manager, separate from the fixture's, that uses the same store's
    // downloads folder and starts without jobs.
    auto backend = run(EmbeddedBackend::create(*store));
    EXPECT_EQ(backend->downloads().folder(), store->root() + "/downloads");
    EXPECT_EQ(backend->downloads().job("dl-1-1"), nullptr);
}

}  // namespace
