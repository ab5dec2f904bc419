/*
 * Tests the update path in layers: choice of asset, lookup in the checksum list, signature, ranged
 * download, whole install and the generated shell script. Loopback servers play the release host,
 * and their handlers decide what goes wrong. The install tests pin an order: what can be refused
 * up front is refused without a request, then list and signature are fetched and proven, then the
 * archive is fetched and hashed, and only a match reaches the script and quit. A test changes
 * `info`, `settings` or the served bytes between SetUp() and install(). Tables call SetUp() again
 * for each case, while the server and its counts live on.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "harness/proot_sandbox/rootfs_archive.h"
#include "services/minisign_keys.h"
#include "services/minisign_verifier.h"
#include "services/release_download.h"
#include "services/update_service.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::ArchiveEntry;
using pavlune::test::fileBytes;
using pavlune::test::freshFolder;
using pavlune::test::HttpAnswer;
using pavlune::test::HttpRequest;
using pavlune::test::LoopbackHttpServer;
using pavlune::test::MinisignKeys;
using pavlune::test::run;

namespace {

// One name serves as the asset, as the downloaded file and as the entry in the checksum list; the
// lookup needs it to be exactly the same.
const QString kAsset = "pavlune-9.1.0-linux-x86_64.tar.gz";

// Cuts the waits for an answer to 1.5 s, so a server that stays silent through three tries costs
// some 4.5 s of waiting rather than three full-length limits.
ReleaseDownloadLimits shortLimits() {
    ReleaseDownloadLimits limits;
    limits.connect = 5s;
    limits.probeAnswer = 1500ms;
    limits.partAnswer = 1500ms;
    limits.wholeAnswer = 1500ms;
    limits.stall = 1500ms;
    return limits;
}

// toHex() gives lower-case digits, the form in which listedSha256() returns its sums too.
QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The folder must exist, as QFile does not create it. A failed ASSERT leaves just this helper, and
// the calling test runs on. The file is flushed and closed on return, so the next reader sees all
// the bytes.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(ReleaseAssetTest, TheLinuxArchiveOfThisArchitectureIsChosen) {
    // Case is ignored, amd64 and x64 count as x86_64, and aarch64 counts as arm64. Each refused
    // row misses one demand: the architecture, the .tar.gz ending, the system, nothing after the
    // ending, the word linux.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"pavlune-9.1-linux-x86_64.tar.gz", "x86_64", true},
        {"Pavlune-9.1-Linux-AMD64.TAR.GZ", "x86_64", true},
        {"pavlune-linux-x64.tar.gz", "x86_64", true},
        {"pavlune-linux-aarch64.tar.gz", "arm64", true},
        {"pavlune-linux-arm64.tar.gz", "x86_64", false},
        {"pavlune-linux-x86_64.zip", "x86_64", false},
        {"pavlune-windows-x86_64.tar.gz", "x86_64", false},
        {"pavlune-linux-x86_64.tar.gz.minisig", "x86_64", false},
        {"pavlune-x86_64.tar.gz", "x86_64", false},
    };
    for (const auto& [name, architecture, chosen] : cases)
        EXPECT_EQ(UpdateService::isPlatformAsset(name, architecture), chosen)
            << name << " on " << architecture;
}

TEST(ReleaseAssetTest, OnlyALineNamingTheAssetExactlyCounts) {
    // The "old-" and ".minisig" lines contain the asset's name without being equal to it, so they
    // must not match. Of the two true entries the first wins: its "*" mark before the name is
    // dropped and DDDD comes back in lower case.
    const QByteArray list =
        "aaaa  other.tar.gz\n"
        "bbbb  old-" +
        kAsset.toLatin1() +
        "\n"
        "cccc  " +
        kAsset.toLatin1() +
        ".minisig\n"
        "DDDD *" +
        kAsset.toLatin1() +
        "\n"
        "eeee  " +
        kAsset.toLatin1() + "\n";
    EXPECT_EQ(UpdateService::listedSha256(list, kAsset), "dddd");
    // No entry gives an empty string, not an error.
    EXPECT_EQ(UpdateService::listedSha256("bbbb  old-" + kAsset.toLatin1() + "\n", kAsset), "");
    // The name is the whole rest of the line, so blanks inside it are kept.
    EXPECT_EQ(UpdateService::listedSha256("ffff  my file.tar.gz\n", "my file.tar.gz"), "ffff");
}

TEST(MinisignVerifierTest, SignaturesOfTheKeyAloneVerify) {
    const MinisignKeys keys;
    const MinisignKeys stranger;
    const QByteArray message = "abc  pavlune.tar.gz\n";
    const MinisignVerifier verifier(keys.publicKeyFile());
    EXPECT_EQ(verifier.verify(message, keys.sign(message)), "");
    // Both forms that sign() can produce must verify, the default one and this one.
    EXPECT_EQ(verifier.verify(message, keys.sign(message, false)), "");
    EXPECT_EQ(verifier.verify(message + " ", keys.sign(message)), "校验清单签名验证失败：清单可能被篡改");
    // A signature by another key gets its own message, apart from that of a changed list.
    EXPECT_EQ(verifier.verify(message, stranger.sign(message)), "校验清单签名不是由受信任的密钥签署的");
    EXPECT_EQ(verifier.verify(message, "not a signature"), "校验清单签名格式无效");
    // Minisign signs the trusted comment separately. The signature over the message still holds
    // after this change, so only the check of the comment can notice it.
    QByteArray forgedComment = keys.sign(message);
    forgedComment.replace("timestamp", "timestamq");
    EXPECT_EQ(verifier.verify(message, forgedComment), "校验清单签名验证失败：可信注释被篡改");
    EXPECT_EQ(MinisignVerifier("").verify(message, keys.sign(message)),
              "未配置更新签名公钥，无法验证更新包的来源");
    // A key that is set but malformed is told apart from one that is not set.
    EXPECT_EQ(MinisignVerifier("bm90IGEga2V5").verify(message, keys.sign(message)), "更新签名公钥格式无效");
}

class ReleaseDownloadTest : public ::testing::Test {
protected:
    // Part files are named after the target, so a fresh folder keeps one test from continuing the
    // parts of another.
    QString target = freshFolder("ota") + "/" + kAsset;
    QList<std::pair<qint64, qint64>> progress;
    ReleaseDownload::Progress onProgress = [this](qint64 received, qint64 total) {
        progress.append({received, total});
    };

    // Gives the Range header of each GET, empty for a plain request; HEAD requests are left out.
    QList<QByteArray> rangesAsked(const LoopbackHttpServer& server) const {
        QList<QByteArray> ranges;
        for (const HttpRequest& request : server.requests("GET"))
            ranges << request.range;
        return ranges;
    }
};

TEST_F(ReleaseDownloadTest, SeventeenBytesComeInSixRangedParts) {
    const QByteArray content = "0123456789abcdefg";
    LoopbackHttpServer server([&](const HttpRequest& r) { return LoopbackHttpServer::serve(content, r); });
    ReleaseDownload download(shortLimits());
    run(download.fetch(QUrl(server.url("/a")), target, 17, onProgress));
    EXPECT_EQ(fileBytes(target), content);
    QList<QByteArray> ranges = rangesAsked(server);
    // One probe and six parts. 17 bytes over six parts, rounded up, make 3 bytes each: five parts
    // cover 0 to 14, and the last holds the two bytes 15 and 16.
    ASSERT_EQ(ranges.size(), 7);
    // The probe asks for a single byte to learn whether the server honours ranges.
    EXPECT_EQ(ranges.takeFirst(), "bytes=0-0");
    // The parts may arrive in any order. The sort is by text, which is why 12-14 comes before 3-5
    // below.
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (QList<QByteArray>{"bytes=0-2", "bytes=12-14", "bytes=15-16", "bytes=3-5", "bytes=6-8",
                                         "bytes=9-11"}));
    // Eight indexes reach past the six parts in use, so a leftover part file of this download
    // would be found.
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(QFileInfo::exists(ReleaseDownload::partPath(target, i))) << i;
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), std::make_pair(qint64(0), qint64(17)));
    EXPECT_EQ(progress.last(), std::make_pair(qint64(17), qint64(17)));
}

TEST_F(ReleaseDownloadTest, AnInterruptedPartContinuesFromItsLength) {
    const QByteArray content = "0123456789abcdefg";
    bool cut = false;
    LoopbackHttpServer server([&](const HttpRequest& r) {
        HttpAnswer answer = LoopbackHttpServer::serve(content, r);
        // Only the first request for this part is cut. The flag lets later ones through, or the
        // part would run out of tries.
        if (r.range == "bytes=3-5" && !cut) {
            cut = true;  // one byte, then the connection drops
            answer.sendOnly = 1;
            answer.closeEarly = true;
        }
        return answer;
    });
    ReleaseDownload download(shortLimits());
    run(download.fetch(QUrl(server.url("/a")), target, 17, onProgress));
    EXPECT_EQ(fileBytes(target), content);
    const QList<QByteArray> ranges = rangesAsked(server);
    EXPECT_TRUE(ranges.contains("bytes=3-5"));
    // One byte of the part was kept, so the next request starts at 3 + 1 = 4 rather than at 3
    // again.
    EXPECT_TRUE(ranges.contains("bytes=4-5"));
}

TEST_F(ReleaseDownloadTest, PartFilesOfAnEarlierTryAreContinued) {
    const QByteArray content = "0123456789abcdefg";
    // With 17 bytes in six parts, part 0 covers bytes 0-2 and part 1 bytes 3-5. The first file is
    // therefore full and needs no request, while the second is continued from byte 4.
    writeFile(ReleaseDownload::partPath(target, 0), "012");  // complete
    writeFile(ReleaseDownload::partPath(target, 1), "3");    // one of three bytes
    LoopbackHttpServer server([&](const HttpRequest& r) { return LoopbackHttpServer::serve(content, r); });
    ReleaseDownload download(shortLimits());
    run(download.fetch(QUrl(server.url("/a")), target, 17, onProgress));
    EXPECT_EQ(fileBytes(target), content);
    const QList<QByteArray> ranges = rangesAsked(server);
    EXPECT_FALSE(ranges.contains("bytes=0-2"));
    EXPECT_TRUE(ranges.contains("bytes=4-5"));
}

TEST_F(ReleaseDownloadTest, AServerWithoutRangesGetsOnePlainRequest) {
    const QByteArray content = "0123456789abcdefg";
    LoopbackHttpServer server(
        [&](const HttpRequest& r) { return LoopbackHttpServer::serve(content, r, false); });
    ReleaseDownload download(shortLimits());
    // Size 0 means that the length is not known, which leads to one HEAD request. The last
    // progress report still names 17 as the total.
    run(download.fetch(QUrl(server.url("/a")), target, 0, onProgress));
    EXPECT_EQ(fileBytes(target), content);
    EXPECT_EQ(server.requests("HEAD").size(), 1);
    const QList<QByteArray> ranges = rangesAsked(server);
    // The probe was not answered with a range, so a single GET without a Range header fetches the
    // whole file.
    EXPECT_EQ(ranges, (QList<QByteArray>{"bytes=0-0", ""}));
    EXPECT_EQ(progress.last(), std::make_pair(qint64(17), qint64(17)));
}

TEST_F(ReleaseDownloadTest, FailuresNameWhatWentWrong) {
    struct Case {
        std::function<HttpAnswer(const HttpRequest&)> answer;
        qint64 size;
        // %1 stands for the URL, which is known only once the server of the case is running.
        QString error;
    };
    const QByteArray content = "0123456789abcdefg";
    const Case cases[] = {
        {[](const HttpRequest&) { return HttpAnswer(404); }, 0, "下载失败：HTTP 404（%1）"},
        {[&](const HttpRequest& r) {
             // The probe succeeds, so the download commits to parts, and only then does each part
             // fail.
             return r.range == "bytes=0-0" ? LoopbackHttpServer::serve(content, r) : HttpAnswer(500);
         },
         17, "分片 0-2 重试 3 次仍失败：分片请求未得到 206（HTTP 500）"},
        {[&](const HttpRequest& r) {
             // Requests without a range are served as well, so silence meets the parts alone and
             // the time limit for an answer runs out.
             return r.range == "bytes=0-0" || r.range == "" ? LoopbackHttpServer::serve(content, r)
                                                            : HttpAnswer::silence();
         },
         17, "分片 0-2 重试 3 次仍失败：等待服务器响应超时"},
        {[&](const HttpRequest& r) {
             // This server ignores ranges, so the file comes by one plain request. The message
             // counts the 5 bytes against the 1017 the server announces, not against the size of
             // 17 handed in.
             HttpAnswer cutShort = LoopbackHttpServer::serve(content, r, false);
             cutShort.sendOnly = 5;
             cutShort.closeEarly = true;
             return cutShort;
         },
         17, "下载不完整：5/1017 字节（连接中断），请重试"},  // the server announces 1000 more
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server(c.answer);
        const QString url = server.url("/a");
        ReleaseDownload download(shortLimits());
        try {
            run(download.fetch(QUrl(url), target, c.size, onProgress), 30s);
            // Reached only when fetch() returns normally, which would otherwise pass unnoticed.
            ADD_FAILURE() << "no failure for " << c.error.toStdString();
        } catch (const UpdateDownloadError& error) {
            EXPECT_EQ(QString::fromStdString(error.what()),
                      c.error.contains("%1") ? c.error.arg(url) : c.error);
        }
    }
}

// A release on a loopback server: the archive, its signed checksum list, and a stand-in program.
class UpdateInstallTest : public ::testing::Test {
public:
    // Public so that the case tables can call it again. It renews the archive, list, signature,
    // info, settings and folders, but quits, progress and the server's request log carry over
    // between cases.
    void SetUp() override {
        // The packed program is a script that writes v2 beside itself, so the mark proves that the
        // new program was really started. It needs the execute bits to run at all.
        archive = test::tarGz(
            {ArchiveEntry::folder("pavlune-9.1.0"),
             ArchiveEntry::file("pavlune-9.1.0/prog",
                                "#!/bin/sh\necho v2 > \"$(dirname \"$0\")/restarted.txt\"\n", 0755),
             ArchiveEntry::file("pavlune-9.1.0/lib/new.so", "new library")});
        sums = sha256Hex(archive).toLatin1() + "  " + kAsset.toLatin1() + "\n";
        floodPath.clear();
        // The handler reads the members at each request, so a list or signature changed after
        // SetUp() is what the server then sends.
        server.setHandler([this](const HttpRequest& r) {
            if (r.path == floodPath)
                return floodAnswer;
            if (r.path == "/dl/" + kAsset.toLatin1())
                return LoopbackHttpServer::serve(archive, r);
            if (r.path == "/dl/sha256sums.txt")
                return HttpAnswer(200, {}, sums);
            // A cleared signature is answered with 404, like a release that carries no signature
            // file.
            if (r.path == "/dl/sha256sums.txt.minisig" && !signature.isEmpty())
                return HttpAnswer(200, {}, signature);
            return HttpAnswer(404);
        });
        signature = keys.sign(sums);
        info = {};
        settings = {};
        info.available = true;
        info.latest = "9.1.0";
        info.assetName = kAsset;
        info.apkUrl = server.url("/dl/" + kAsset);
        info.sumsUrl = server.url("/dl/sha256sums.txt");
        info.size = archive.size();
        // Blanks and both kinds of quotes in the two folder names send the script's quoting
        // through a real shell.
        settings.otaFolder = freshFolder("ota with 'quotes'");
        settings.publicKey = keys.publicKeyFile();
        settings.limits = shortLimits();
        settings.listLimit = 5s;
        programFolder = freshFolder("program \"folder\" it's");
        settings.target.programPath = programFolder + "/prog";
        // Quitting is only counted; the test process itself has to live on.
        settings.target.quit = [this] { ++quits; };
        settings.target.pid = 999999999;  // no such process: the script goes on at once
    }

    // Takes info and settings as they stand at the call. The temporary service lives until run()
    // has finished the coroutine.
    InstallOutcome install() {
        return run(
            UpdateService({}, settings).downloadAndInstall(info, [this](qint64 received, qint64 total) {
                progress.append({received, total});
            }));
    }
    // Signs the new list properly, so the signature check passes and the content of the list alone
    // is put to the test.
    void resign(const QByteArray& list) {
        sums = list;
        signature = keys.sign(sums);
    }
    QString downloaded() const { return settings.otaFolder + "/" + kAsset; }
    // Counts over the server's whole life, so a table has to compare with the count before its
    // case. The signature's path ends in .minisig and is not counted.
    int assetRequests() const {
        int count = 0;
        for (const HttpRequest& r : server.requests("GET"))
            count += r.path.endsWith(".tar.gz") ? 1 : 0;
        return count;
    }

    MinisignKeys keys;
    QByteArray archive;
    QByteArray sums;
    QByteArray signature;
    // An answer that replaces the usual one of this path.
    QByteArray floodPath;
    HttpAnswer floodAnswer;
    // Declared after the data its handler reads, so it is destroyed before that data.
    LoopbackHttpServer server;
    UpdateInfo info;
    InstallSettings settings;
    QString programFolder;
    int quits = 0;
    QList<std::pair<qint64, qint64>> progress;
};

TEST_F(UpdateInstallTest, AProvenReleaseReplacesTheWaitingProgramAndStartsItAgain) {
    // The old program would write v1, so a mark of v2 cannot come from it.
    writeFile(programFolder + "/prog", "#!/bin/sh\necho v1 > \"$(dirname \"$0\")/restarted.txt\"\n");
    QFile(programFolder + "/prog")
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess standIn;  // the running program the script waits for
    standIn.start("sleep", {"60"});
    ASSERT_TRUE(standIn.waitForStarted());
    // Replaces the unused pid of SetUp(), so the script has a live process to wait for.
    settings.target.pid = standIn.processId();

    const InstallOutcome outcome = install();
    ASSERT_TRUE(outcome.ok) << outcome.message.value_or("").toStdString();
    EXPECT_EQ(outcome.path.value_or(""), downloaded());
    EXPECT_EQ(quits, 1);
    // The archive is already unpacked beside the download when install() returns; the copy into
    // the program folder is left to the script.
    EXPECT_EQ(fileBytes(settings.otaFolder + "/update_new/pavlune-9.1.0/lib/new.so"), "new library");

    // A window: nothing may be copied while the program still runs.
    test::spin(600ms);
    EXPECT_FALSE(QFileInfo::exists(programFolder + "/lib/new.so")) << "copied before the program ended";
    standIn.kill();
    // A killed child keeps its pid until it is waited for, so without this the script could go on
    // seeing it as running.
    standIn.waitForFinished();
    // The restarted stand-in writes its mark while the script may still be deleting itself.
    ASSERT_TRUE(test::spinUntil([&] { return fileBytes(programFolder + "/restarted.txt") == "v2\n"; }, 30s));
    // The restart comes after the copy, so once the mark is there the library must be in place
    // too.
    EXPECT_EQ(fileBytes(programFolder + "/lib/new.so"), "new library");
    EXPECT_TRUE(test::spinUntil([&] { return !QFileInfo::exists(settings.otaFolder + "/update.sh"); }, 30s));
}

TEST_F(UpdateInstallTest, ACompleteDownloadIsNotFetchedAgain) {
    // The file has the full size and the right hash, so it can stand in for a download.
    writeFile(downloaded(), archive);
    const InstallOutcome outcome = install();
    ASSERT_TRUE(outcome.ok) << outcome.message.value_or("").toStdString();
    EXPECT_EQ(assetRequests(), 0);
    // A single report goes straight to the full size.
    EXPECT_EQ(progress, (QList<std::pair<qint64, qint64>>{{archive.size(), archive.size()}}));
    // The pid in the settings belongs to no process, so the script copies and restarts without
    // waiting. The test stays until the mark shows that it got that far.
    EXPECT_TRUE(test::spinUntil([&] { return QFileInfo::exists(programFolder + "/restarted.txt"); }, 15s));
}

TEST_F(UpdateInstallTest, NothingUnprovenIsInstalled) {
    const MinisignKeys stranger;
    struct Case {
        // Applied right after SetUp(), so each case spoils one thing in an otherwise valid
        // release.
        std::function<void(UpdateInstallTest&)> change;
        QString message;
        bool fetched;  // whether the archive may be downloaded: only once the list is proven
    };
    const Case cases[] = {
        {[](UpdateInstallTest& t) { t.info.sha256 = QString(64, 'a'); },
         "SHA256 校验不通过：安装包可能被篡改（期望 " + QString(64, 'a') + "，实际 %1）", true},
        {[](UpdateInstallTest& t) { t.resign(QByteArray(64, 'b') + "  " + kAsset.toLatin1() + "\n"); },
         "SHA256 校验不通过：安装包可能被篡改（期望 " + QString(64, 'b') + "，实际 %1）", true},
        {[](UpdateInstallTest& t) {
             // The archive's true hash, properly signed but listed under another name: a matching
             // sum does not help without an entry for the asset.
             t.resign(sha256Hex(t.archive).toLatin1() + "  old-" + kAsset.toLatin1() + "\n");
         },
         "校验清单中没有 " + kAsset + " 的条目：安装包的 SHA256 未经验证，已取消安装", false},
        {[&stranger](UpdateInstallTest& t) { t.signature = stranger.sign(t.sums); },
         "校验清单签名不是由受信任的密钥签署的", false},
        {[](UpdateInstallTest& t) { t.signature.clear(); },
         "无法获取校验清单签名 sha256sums.txt.minisig（HTTP 404）", false},
        {[](UpdateInstallTest& t) { t.signature = t.keys.sign(t.sums + "tampered"); },
         "校验清单签名验证失败：清单可能被篡改", false},
    };
    for (const Case& c : cases) {
        SetUp();
        c.change(*this);
        // The server's log still holds the requests of earlier cases.
        const int earlier = assetRequests();
        const InstallOutcome outcome = install();
        EXPECT_FALSE(outcome.ok);
        // %1 becomes the hash of the archive as served. The first two cases have a proven list, so
        // their wrong sum shows only against the downloaded bytes.
        const QString expected = c.message.contains("%1") ? c.message.arg(sha256Hex(archive)) : c.message;
        EXPECT_EQ(outcome.message.value_or(""), expected);
        EXPECT_EQ(assetRequests() > earlier, c.fetched) << expected.toStdString();
        // An archive that was fetched and then refused is removed, so a later try cannot pick it
        // up as complete.
        EXPECT_FALSE(QFileInfo::exists(downloaded())) << expected.toStdString();
        EXPECT_EQ(quits, 0);
    }
}

TEST_F(UpdateInstallTest, AnOversizedListOrSignatureIsRefusedUnread) {
    // Far more than either may hold, and more than the system's socket buffers take on loopback.
    const QByteArray flood(64 * 1024 * 1024, ' ');
    // Without an announced length the body ends when the connection closes. The cap can then be
    // enforced only by counting bytes as they arrive, whereas the second case states its length in
    // the header.
    HttpAnswer unannounced(200, {}, flood);
    unannounced.untilClose = true;
    const struct {
        QByteArray path;
        HttpAnswer answer;
        QString message;
    } cases[] = {
        {"/dl/sha256sums.txt", unannounced,
         QStringLiteral("无法获取校验清单：响应超过 %1 字节上限，已中止读取").arg(UpdateService::kChecksumListCap)},
        {"/dl/sha256sums.txt", HttpAnswer(200, {}, flood),
         QStringLiteral("无法获取校验清单：响应超过 %1 字节上限，已中止读取").arg(UpdateService::kChecksumListCap)},
        {"/dl/sha256sums.txt.minisig", unannounced,
         QStringLiteral("无法获取校验清单签名：响应超过 %1 字节上限，已中止读取").arg(UpdateService::kSignatureCap)},
    };
    for (const auto& c : cases) {
        SetUp();
        floodPath = c.path;
        floodAnswer = c.answer;
        const int earlierRequests = assetRequests();
        // bytesSent() also runs on over the cases, so the flood is measured from here.
        const qint64 earlierBytes = server.bytesSent();
        const InstallOutcome outcome = install();
        EXPECT_FALSE(outcome.ok) << c.path.constData();
        EXPECT_EQ(outcome.message.value_or(""), c.message) << c.path.constData();
        // A list or signature that is refused for its size leaves the archive unasked for.
        EXPECT_EQ(assetRequests(), earlierRequests) << c.path.constData();
        // The server may go on sending while a connection is open, so the bytes are compared only
        // after the last one has closed.
        ASSERT_TRUE(test::spinUntil([&] { return server.openConnections() == 0; }, 30s));
        // What the socket buffers took on the way at most, never the whole flood.
        EXPECT_LT(server.bytesSent() - earlierBytes, flood.size() / 2) << c.path.constData();
    }
}

TEST_F(UpdateInstallTest, WithoutAPinnedKeyNothingIsFetched) {
    // A complete and correct archive is put in place to show that it is not used without a key
    // either; it is gone afterwards.
    writeFile(downloaded(), archive);
    settings.publicKey = "";
    const InstallOutcome outcome = install();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message.value_or(""),
              "本程序构建时未固定更新签名公钥，无法证明更新包来自发布者，已取消安装");
    // Not even the list is asked for, as nothing could prove it.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(downloaded()));
}

TEST_F(UpdateInstallTest, RefusalsBeforeAnyDownload) {
    // The last case counts on the tests running as a user who may not write to /usr/bin.
    const std::pair<std::function<void(UpdateInstallTest&)>, QString> cases[] = {
        {[](UpdateInstallTest& t) { t.info.apkUrl.reset(); },
         "没有可用的安装包下载链接（Release 未附带本平台资产）"},
        {[](UpdateInstallTest& t) { t.info.sumsUrl.reset(); },
         "该 Release 未附带签名的校验清单（sha256sums.txt），无法证明更新包来自发布者，已取消安装"},
        {[](UpdateInstallTest& t) { t.settings.target.programPath = "/usr/bin/pavlune"; },
         "程序所在的文件夹（/usr/bin）不能由当前用户改写，应是系统软件包安装的：请通过系统的包管理器更新。"},
    };
    for (const auto& [change, message] : cases) {
        SetUp();
        change(*this);
        const InstallOutcome outcome = install();
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message.value_or(""), message);
        // The log is never emptied between cases, so a request made by any of them would show
        // here.
        EXPECT_TRUE(server.requests().isEmpty());
    }
}

TEST(UpdateScriptTest, EveryPathIsOneQuotedWord) {
    // The paths hold blanks, both kinds of quotes and a $(x), each of which an unquoted shell word
    // would split or expand.
    const QString text = UpdateInstaller::script("/o t/update.sh", "/o t/update_new/it's", "/p \"q\"",
                                                 "/p \"q\"/prog $(x)", 42, std::chrono::seconds(10));
    EXPECT_TRUE(text.contains("pid=42\n"));
    // The limit of 10 s becomes 50 rounds of waiting, which makes 0.2 s a round.
    EXPECT_TRUE(text.contains("-gt 50 ]"));
    // Within single quotes a quote is written by closing, escaping and opening again, so it's
    // becomes 'it'\''s'. The "/." copies the content of the folder, hidden files included, rather
    // than the folder itself.
    EXPECT_TRUE(text.contains("cp -Rp -- '/o t/update_new/it'\\''s/.' '/p \"q\"/'\n"));
    // $(x) stays plain text within single quotes. The "&" lets the script go on to delete itself
    // while the program runs.
    EXPECT_TRUE(text.contains("'/p \"q\"/prog $(x)' >/dev/null 2>&1 &\n"));
    EXPECT_TRUE(text.contains("rm -f -- '/o t/update.sh'\n"));
    // The script waits for the program and must never end it by force.
    EXPECT_FALSE(text.contains("kill -9"));
    EXPECT_FALSE(text.contains("pkill"));
}

TEST(UpdateScriptTest, AProgramThatDoesNotEndIsLeftAlone) {
    const QString folder = freshFolder("wait");
    QDir().mkpath(folder + "/new");
    writeFile(folder + "/new/file", "new");
    QDir().mkpath(folder + "/program");
    QProcess standIn;
    // Plays a program that outlasts the script's limit of one second by far.
    standIn.start("sleep", {"60"});
    ASSERT_TRUE(standIn.waitForStarted());
    writeFile(folder + "/update.sh",
              UpdateInstaller::script(folder + "/update.sh", folder + "/new", folder + "/program",
                                      folder + "/program/prog", standIn.processId(), std::chrono::seconds(1))
                  .toUtf8());
    QProcess script;
    // Handed to /bin/sh as an argument, so the file needs no execute permission.
    script.start("/bin/sh", {folder + "/update.sh"});
    ASSERT_TRUE(script.waitForFinished(15000));
    // Giving up is exit code 1: nothing has been copied, yet the script has still removed itself.
    EXPECT_EQ(script.exitCode(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder + "/program/file"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/update.sh"));
    // The program must survive the script's giving up.
    EXPECT_EQ(standIn.state(), QProcess::Running);
    standIn.kill();
    standIn.waitForFinished();
}

}  // namespace
