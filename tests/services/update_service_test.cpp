/*
 * Checks the release lookup against scripted answers from a loopback HTTP server: a test points a
 * ReleaseRepository at the server, runs the checkLatest coroutine to its end and reads the
 * UpdateInfo that comes back. Failures are expected in its `error` field, with `available` left
 * false. Version ordering and size texts need no server and are tested as plain static functions.
 * The test of the stored address changes QSettings, which outlives a single test, so it has to
 * take its key out again.
 */
#include "services/update_service.h"

#include <QSettings>

#include "support/loopback_http_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::HttpAnswer;
using pavlune::test::HttpRequest;
using pavlune::test::LoopbackHttpServer;
using pavlune::test::run;

namespace {

// The result holds only the server's address, so the server has to outlive each check made with
// it. It is returned by value, which lets a test change `limit` for its own case.
ReleaseRepository repositoryAt(const LoopbackHttpServer& server) {
    ReleaseRepository repo;
    repo.api = server.url("");
    repo.owner = "owner";
    repo.name = "repo";
    // Long enough that an answer sent at once is never too late on a loaded machine.
    repo.limit = std::chrono::seconds(10);
    repo.architecture = "x86_64";
    return repo;
}

HttpAnswer json(int status, const QByteArray& body) {
    return {status, {{"Content-Type", "application/json"}}, body};
}

TEST(UpdateServiceTest, VersionOrder) {
    // Each row holds two versions and the expected sign of their comparison. Parts compare as
    // numbers, so 1.10 is above 1.9; a missing part or a non-number such as `x` counts as 0, and
    // what follows `-` or `+` has no weight.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"v1.10", "1.9", 1},      {"1.2", "1.2.0", 0},   {"1.2.0-beta", "1.2.0", 0}, {"V2", "1.99.99", 1},
        {"0.0.11", "0.0.12", -1}, {"1.x.3", "1.0.3", 0}, {"1.0+build7", "1.0", 0},
    };
    for (const auto& [a, b, sign] : cases) {
        const int c = UpdateService::compareVersions(a, b);
        // Reduces the result to -1, 0 or 1, so compareVersions is free to return a number of any
        // magnitude.
        EXPECT_EQ((c > 0) - (c < 0), sign) << a << " vs " << b;
    }
}

TEST(UpdateServiceTest, SizeTexts) {
    EXPECT_EQ(UpdateService::formatSize(std::nullopt), "大小未知");
    // A size of 0 counts as unknown, just like a missing one.
    EXPECT_EQ(UpdateService::formatSize(0), "大小未知");
    EXPECT_EQ(UpdateService::formatSize(1023), "1023 B");
    // Units step at 1024: 1023 is still given in bytes, while 1536 / 1024 gives 1.5.
    EXPECT_EQ(UpdateService::formatSize(1536), "1.5 KB");
    EXPECT_EQ(UpdateService::formatSize(3 * 1048576), "3.0 MB");
}

TEST(UpdateServiceTest, NewerReleaseWithAnInstallerIsAvailable) {
    LoopbackHttpServer server([](const HttpRequest& r) {
        // Any other path gets a 404, so a wrongly built address shows up as an error below.
        if (r.path != "/repos/owner/repo/releases/latest")
            return json(404, "{}");
        // The list mixes in entries the choice must pass over: a bare number, a text file and a
        // Windows archive. The first Linux archive has to win despite its mixed-case name, and the
        // later amd64 one must not replace it.
        return json(200, R"({"tag_name":"v9.1.0","assets":[1,{"name":"notes.txt","browser_download_url":"u0"},
            {"name":"SHA256SUMS.txt","browser_download_url":"https://x/sums"},
            {"name":"pavlune-windows-x86_64.zip","browser_download_url":"https://x/win.zip"},
            {"name":"pavlune-Linux-x86_64.TAR.GZ","browser_download_url":"https://x/linux.tar.gz","size":2048,
             "digest":"sha256:ABCDEF"},
            {"name":"pavlune-linux-amd64-2.tar.gz","browser_download_url":"https://x/second.tar.gz"}]})");
    });
    // The service is a temporary that lives until the end of this full expression; it outlasts the
    // coroutine because `run` finishes it within the same expression.
    const UpdateInfo info = run(UpdateService(repositoryAt(server)).checkLatest());
    EXPECT_FALSE(info.error.has_value()) << info.error.value_or("").toStdString();
    EXPECT_TRUE(info.available);
    EXPECT_EQ(info.latest.value_or(""), "9.1.0");
    EXPECT_EQ(info.apkUrl.value_or(""), "https://x/linux.tar.gz");
    EXPECT_EQ(info.assetName.value_or(""), "pavlune-Linux-x86_64.TAR.GZ");
    // The `sha256:` prefix is cut off and the digest lower-cased, so ABCDEF becomes abcdef.
    EXPECT_EQ(info.sha256.value_or(""), "abcdef");
    EXPECT_EQ(info.sumsUrl.value_or(""), "https://x/sums");
    EXPECT_EQ(info.size.value_or(0), 2048);
    // The answer has no `body`, so the notes fall back to a fixed text.
    EXPECT_EQ(info.notes.value_or(""), "已修复已知问题");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(server.requests()[0].header("X-GitHub-Api-Version"), "2022-11-28");
}

TEST(UpdateServiceTest, FailuresAreReportedNotThrown) {
    struct Case {
        HttpAnswer response;
        const char* error;
    };
    // The v99 release is newer, but its only asset, linux.tar.gz, names no architecture and must
    // not match x86_64; a newer release without a usable asset is an error and not an available
    // update.
    const Case cases[] = {
        {json(404, "{}"), "仓库 owner/repo 尚无已发布的 Release（API 404）"},
        {json(500, "{}"), "GitHub Releases API 返回 HTTP 500"},
        {json(200, "[1]"), "Releases API 响应结构异常"},
        {json(200, "not json"), "Releases API 响应结构异常"},
        {json(200, R"({"assets":[]})"), "最新 Release 缺少 tag_name"},
        {json(200, R"({"tag_name":"v99","assets":[{"name":"linux.tar.gz","browser_download_url":"u"}]})"),
         "发现新版本 v99，但该 Release 未附带本平台的安装包资产"},
        {HttpAnswer::silence(), "检查更新超时（15s）：网络不可达或 GitHub 响应缓慢"},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const HttpRequest&) { return c.response; });
        ReleaseRepository repository = repositoryAt(server);
        if (c.response.silent)  // only the silent server's case waits for the limit
            repository.limit = std::chrono::milliseconds(500);
        const UpdateInfo info = run(UpdateService(repository).checkLatest());
        EXPECT_FALSE(info.available);
        // The installed version is filled in even when the check fails.
        EXPECT_EQ(info.current, UpdateService::installedVersion());
        EXPECT_EQ(info.error.value_or(""), QString::fromUtf8(c.error));
    }
}

TEST(UpdateServiceTest, AnOversizedAnswerIsRefusedUnread) {
    // A release answer far beyond any real one, with and without a length to judge it by.
    const QByteArray flood = R"({"tag_name":"v99","body":")" + QByteArray(64 * 1024 * 1024, 'x') + R"("})";
    HttpAnswer unannounced = json(200, flood);
    // Without an announced length the cap can't be applied from the headers, so the client has to
    // count the bytes as they arrive.
    unannounced.untilClose = true;
    for (const HttpAnswer& answer : {json(200, flood), unannounced}) {
        LoopbackHttpServer server([&](const HttpRequest&) { return answer; });
        ReleaseRepository repository = repositoryAt(server);
        repository.limit = 20s;
        const UpdateInfo info = run(UpdateService(repository).checkLatest(), 30s);
        EXPECT_FALSE(info.available);
        EXPECT_EQ(info.error.value_or(""), QStringLiteral("检查更新失败：Releases API 响应超过 %1 字节上限，已中止读取")
                                               .arg(UpdateService::kReleaseAnswerCap));
        // The sent count is final only once the connection is gone; read earlier, it could still
        // grow past the bound. Half of the 64 MiB flood is about 32 MiB.
        ASSERT_TRUE(pavlune::test::spinUntil([&] { return server.openConnections() == 0; }, 30s));
        // What the socket buffers took on the way at most, never the whole answer.
        EXPECT_LT(server.bytesSent(), flood.size() / 2);
    }
}

// This answer lists no assets either, yet no error is expected: missing assets matter only when
// the release is newer than the installed version.
TEST(UpdateServiceTest, OlderReleaseIsNotAvailable) {
    LoopbackHttpServer server([](const HttpRequest&) { return json(200, R"({"tag_name":"0.0.1"})"); });
    const UpdateInfo info = run(UpdateService(repositoryAt(server)).checkLatest());
    EXPECT_FALSE(info.available);
    EXPECT_FALSE(info.error.has_value());
}

// The start-up check makes its service with no arguments: the preference is where it asks.
TEST(UpdateServiceTest, TheReleaseAddressIsAPreference) {
    // Holds only while the preference is unset, so it is checked before the key is written.
    EXPECT_EQ(ReleaseRepository::fromSettings().api, QUrl("https://api.github.com"));
    LoopbackHttpServer server([](const HttpRequest&) { return json(200, R"({"tag_name":"0.0.1"})"); });
    QSettings().setValue("pva.release.apiOrigin", server.url(""));
    const UpdateInfo info = run(UpdateService().checkLatest());
    // Removed ahead of the checks, because a failing ASSERT returns at once and would leave the
    // address of a stopped server to later tests.
    QSettings().remove("pva.release.apiOrigin");
    EXPECT_FALSE(info.error.has_value()) << info.error.value_or("").toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path, "/repos/pavlune/pavlune/releases/latest");
}

TEST(UpdateServiceTest, UnreachableServerIsANetworkFailure) {
    ReleaseRepository repo;
    repo.api = QUrl("http://127.0.0.1:1");
    const UpdateInfo info = run(UpdateService(repo).checkLatest());
    // Only the prefix is compared, so the detail after it may vary.
    EXPECT_TRUE(info.error.value_or("").startsWith("网络请求失败："));
}

}  // namespace
