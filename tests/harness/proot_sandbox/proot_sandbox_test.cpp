/*
 * Installs a userland from HTTP servers on this machine and checks the status, files and progress
 * reports that result. A Site holds the bytes to serve, and its table() gives the sandbox the URLs
 * and digests that match them; serve() answers from a copy of the same site and lets a test change
 * single answers. install() answers while the download still runs, so the tests poll the status
 * until "installing" is false and only then look at the files left behind. The last tests download
 * nothing: they check the refusal without a table, the built-in tables and the conditions for
 * "installed".
 */
#include "harness/proot_sandbox/proot_sandbox.h"

#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <memory>

#include "harness/store/harness_store.h"
#include "rootfs_archive.h"
#include "support/backend_fixture.h"
#include "support/loopback_http_server.h"
#include "support/nginx_server.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// Serves two purposes: its bytes are what the test servers offer as proot, and its path is what
// the x86_64 table must name as the system's proot.
constexpr const char* kSystemProot = "/usr/bin/proot";

// Gives 64 lower-case hex digits, used both for the pinned digests and for the checksum file, so
// the two forms cannot drift apart.
QString sha256Of(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Looks one level down for the multiarch folder, as in "/lib/x86_64-linux-gnu/libtalloc.so.2",
// because its name depends on the machine. The first hit wins, with "/lib" before "/usr/lib". An
// empty answer means not found; the dispatch test asserts against that before it builds a Site.
QString tallocPath() {
    for (const QString& folder : QStringList{"/lib", "/usr/lib"}) {
        for (const QString& triple : QDir(folder).entryList({"*-linux-gnu"}, QDir::Dirs)) {
            const QString path = folder + "/" + triple + "/libtalloc.so.2";
            if (QFileInfo::exists(path))
                return path;
        }
    }
    return {};
}

// What the test server offers: Debian's proot and its talloc library, and a busybox root file system
// with its checksum file beside it.
struct Site {
    // The three buffers are filled anew for each Site, so a test that alters one does not affect
    // the next.
    QByteArray proot = fileBytes(kSystemProot);
    QByteArray talloc = fileBytes(tallocPath());
    QByteArray rootfs = tarGz(busyboxRootfs());
    // A folder outside the userland that an archive may try to reach.
    QString outside;

    // Hashes the archive as it is at the time of the call, so a case that swaps `rootfs` still
    // gets a matching checksum. The line has the sha256sum layout: digest, two spaces, file name.
    QByteArray checksumFile() const { return sha256Of(rootfs).toLatin1() + "  rootfs.tar.gz\n"; }

    // proot and talloc with pinned digests, the archive checked against its ".sha256" file.
    UserlandTable table(const QString& base) const {
        UserlandTable table;
        table.architecture = "test";
        table.rootfsName = "busybox-rootfs";
        table.prootLabel = "测试 proot";
        // The order matters, as a failure case reaches proot as downloads[0]. The last number of
        // each row is the planned size: 200'000 + 50'000 + 900'000 = 1'150'000, the "1.1 MB" of
        // the start note and the total that stays when a server sends no length. The archive's
        // digest is left empty on purpose.
        table.downloads = {
            {UserlandArtifact::Role::Proot, base + "/proot", sha256Of(proot), 200'000},
            {UserlandArtifact::Role::Talloc, base + "/libtalloc.so.2", sha256Of(talloc), 50'000},
            {UserlandArtifact::Role::Rootfs, base + "/rootfs.tar.gz", {}, 900'000}};
        return table;
    }
};

// Every progress report a listener heard.
struct Reports {
    void add(const QString& phase, qint64 received, qint64 total) {
        list.push_back({phase, received, total});
    }
    // A set drops order and repeats, so a test can compare the exact phases seen without depending
    // on how many reports each one sent.
    QSet<QString> phases() const {
        QSet<QString> names;
        for (const auto& report : list)
            names.insert(report.phase);
        return names;
    }
    struct Report {
        QString phase;
        qint64 received;
        qint64 total;
    };
    QList<Report> list;
};

// Reports with a total of zero or less are passed over, since they give no bound to compare with;
// a download without a content length reports -1.
void expectBounded(const Reports& reports) {
    for (const auto& report : reports.list) {
        if (report.total > 0) {
            EXPECT_LE(report.received, report.total) << report.phase.toStdString();
        }
    }
}

// Waits for the end, not for success: "installing" is false after a failure too, so callers must
// check "step" afterwards. It is also false before the start, so call this only after install().
bool waitForInstall(const ProotSandbox& userland) {
    return spinUntil([&] { return !userland.status()["installing"].get<bool>(); }, 60s);
}

// A loopback server that serves the site's files; `adjust` may change an answer per path.
std::unique_ptr<LoopbackHttpServer> serve(const Site& site,
                                          std::function<void(const QByteArray&, HttpAnswer&)> adjust = {}) {
    // The lambda holds its own copies of the site and of `adjust`. Changes to the caller's site
    // after this call therefore do not reach the server, and the caller's Site need not outlive
    // it.
    return std::make_unique<LoopbackHttpServer>([site, adjust](const HttpRequest& request) {
        const QHash<QByteArray, QByteArray> files = {{"/proot", site.proot},
                                                     {"/libtalloc.so.2", site.talloc},
                                                     {"/rootfs.tar.gz", site.rootfs},
                                                     {"/rootfs.tar.gz.sha256", site.checksumFile()}};
        HttpAnswer answer = files.contains(request.path) ? HttpAnswer(200, {}, files.value(request.path))
                                                         : HttpAnswer(404, {}, "not here");
        // Runs last, on a finished answer, so a case can set one field such as `chunked` or
        // replace the whole answer. It is called for unknown paths as well.
        if (adjust)
            adjust(request.path, answer);
        return answer;
    });
}

class ProotInstallTest : public BackendFixture {};

// Takes the route of a real request: dispatch() reaches the backend, the backend its sandbox, and
// the sandbox downloads from nginx. The test then follows the progress events, the polled status,
// the marker file and the unpacked tree.
TEST_F(ProotInstallTest, DebianInstallThroughDispatchReportsBothPhasesAndEndsReady) {
    // Missing host tools fail the test here with a hint, before a Site is built from files that do
    // not exist.
    ASSERT_TRUE(QFileInfo::exists(kSystemProot) && QFileInfo::exists("/bin/busybox") &&
                !tallocPath().isEmpty())
        << "the set-up script installs proot and busybox-static";
    const Site site;
    NginxServer nginx;
    nginx.putFile("proot", site.proot);
    nginx.putFile("libtalloc.so.2", site.talloc);
    nginx.putFile("rootfs.tar.gz", site.rootfs);
    nginx.putFile("rootfs.tar.gz.sha256", site.checksumFile());
    ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();
    const UserlandTable table = site.table(nginx.url("").toString());
    // Must happen before the first dispatch, so that the action reaches a sandbox whose table
    // points at nginx. The table keeps its own name because a second sandbox is built from it at
    // the end.
    backend->setProot(std::make_unique<ProotSandbox>(*store, table));
    QObject context;
    Reports events;
    backend->onHotPath(&context, [&](const Json& event) {
        if (event["topic"] == "proot_progress")
            events.add(qs(event["phase"].get<std::string>()), event["received"].get<qint64>(),
                       event["total"].get<qint64>());
    });

    const Json started = dispatch("code_task", {{"action", "debian_install"}});
    EXPECT_EQ(started,
              Json({{"ok", true}, {"note", "真实流式下载中：进度按接收字节实时上报（约 1.1 MB）。"}}));
    // The highest percentage is gathered over all polls, because a value above 100 in the middle
    // of the installation would no longer show in the final status.
    double highest = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            const Json status = backend->proot().status();
            highest = std::max(highest, status["percent"].get<double>());
            return !status["installing"].get<bool>();
        },
        60s));
    // The listener hears the events after they were emitted.
    ASSERT_TRUE(spinUntil([&] { return events.phases().contains("extract"); }));

    const Json status = dispatch("code_task", {{"action", "debian_status"}});
    EXPECT_EQ(status["installed"], true) << status.dump();
    EXPECT_EQ(status["step"], "ready");
    EXPECT_FALSE(status.contains("error")) << status.dump();
    EXPECT_LE(status["percent"].get<double>(), 100.0);
    EXPECT_LE(highest, 100.0);
    EXPECT_EQ(qs(status["rootfs"]), backend->proot().layout().rootfsDir);
    // Compares the whole set, so an unexpected third phase name fails as well as a missing one.
    EXPECT_EQ(events.phases(), (QSet<QString>{"download", "extract"}));
    expectBounded(events);

    const UserlandLayout& layout = backend->proot().layout();
    // The marker records sizes of what really arrived, so they are compared with the served
    // buffers and not with the planned sizes of the table.
    const Json ready = store->readJsonNow("debian_ext/READY.json");
    EXPECT_EQ(ready.begin().key(), "installed_at");
    EXPECT_EQ(ready["rootfs"], "busybox-rootfs");
    EXPECT_EQ(ready["proot_bytes"], site.proot.size());
    EXPECT_EQ(ready["talloc_bytes"], site.talloc.size());
    EXPECT_EQ(ready["rootfs_bytes"], site.rootfs.size());
    // No package manager in a busybox userland: provisioning fails, the installation does not.
    EXPECT_EQ(ready["js"]["ok"], false);
    EXPECT_TRUE(qs(ready["js"]["detail"]).contains("js-missing")) << ready.dump();
    // The archive is only a step on the way: it must be gone from the data folder once the
    // userland is ready.
    EXPECT_FALSE(QFileInfo::exists(layout.archive));
    EXPECT_TRUE(QFileInfo(layout.prootBin).isExecutable());
    // The archive brings an empty "etc" folder, so this file and its two name servers come from
    // the installation itself.
    EXPECT_EQ(fileBytes(layout.rootfsDir + "/etc/resolv.conf").count("nameserver "), 2);

    // Asking again for a finished userland gives a different note instead of the download note.
    EXPECT_EQ(dispatch("code_task", {{"action", "debian_install"}})["note"], "Debian 用户态已就绪。");
    // A new sandbox on the same store knows nothing of this run, so "ready" here proves that the
    // state is read back from disk.
    EXPECT_EQ(ProotSandbox(*store, table).status()["step"], "ready");
}

// Slows the archive down to keep the first installation running while a second request, a status
// query and a snapshot are made.
TEST_F(ProotInstallTest, ASecondInstallWaitsForTheRunningOneAndStatusSendsItsProgress) {
    Site site;
    auto server = serve(site, [](const QByteArray& path, HttpAnswer& answer) {
        if (path != "/rootfs.tar.gz")
            return;
        // The archive arrives slowly, in twelve pieces.
        const qsizetype piece = answer.body.size() / 12 + 1;
        // The piece size is rounded up so that there are no more than twelve: 1'000'000 bytes give
        // pieces of 83'334, and the twelfth holds the remaining 83'326. mid() stops at the end of
        // the body, so the last piece needs no special case.
        for (qsizetype at = 0; at < answer.body.size(); at += piece)
            answer.pieces << answer.body.mid(at, piece);
        // The length is that of the whole body, not of one piece, so the total is known from the
        // start. With 100 ms between pieces the download lasts around a second, which leaves time
        // for the checks below.
        answer.headers.push_back({"Content-Length", QByteArray::number(answer.body.size())});
        answer.pieceDelay = 100ms;
    });
    backend->setProot(std::make_unique<ProotSandbox>(*store, site.table(server->url())));
    QObject context;
    int progressEvents = 0;
    backend->onHotPath(&context,
                       [&](const Json& event) { progressEvents += event["topic"] == "proot_progress"; });

    // Called directly and with an empty callback, so the progress events awaited further down
    // cannot come from a listener given here.
    EXPECT_EQ(backend->proot().install({})["note"], "真实流式下载中：进度按接收字节实时上报（约 1.1 MB）。");
    // Received bytes prove that the download is under way; without this wait the checks below
    // could run before it has begun.
    ASSERT_TRUE(spinUntil([&] { return backend->proot().status()["downloaded"].get<qint64>() > 0; }, 20s));
    EXPECT_EQ(dispatch("code_task", {{"action", "debian_install"}})["note"], "安装已在进行中。");
    const Json status = dispatch("code_task", {{"action", "debian_status"}});
    EXPECT_EQ(status["installing"], true);
    EXPECT_EQ(status["step"], "downloading");
    EXPECT_EQ(status["installed"], false);
    ASSERT_TRUE(spinUntil([&] { return progressEvents > 0; }));
    // A snapshot exists only while an installation runs: it has four fields here and is empty
    // again after the end, which the last line checks.
    const std::optional<Json> snapshot = backend->proot().progressSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->size(), 4u);
    ASSERT_TRUE(waitForInstall(backend->proot()));
    EXPECT_EQ(backend->proot().status()["step"], "ready") << backend->proot().status().dump();
    EXPECT_FALSE(backend->proot().progressSnapshot());
}

// Each case changes what the server answers or what the table expects.
TEST(ProotInstallFailures, EndTheInstallationClearly) {
    // The hooks are listed in the order of the fields, and an empty one is skipped. `prepare`
    // changes the site, `adjust` the server's answers, `pin` the table, and `check` looks at the
    // result. Not every case ends in failure: the one without a content length and the one with
    // the outside archive must end "ready".
    struct Case {
        const char* name;
        std::function<void(const QByteArray&, HttpAnswer&)> adjust;
        std::function<void(Site&)> prepare;
        std::function<void(UserlandTable&)> pin;
        std::function<void(const ProotSandbox&, const Reports&, const QString& outside)> check;
    };
    // Checks what the failing cases have in common, above all that no marker file exists, and
    // hands back the error text so that each case can compare its own wording.
    const auto failed = [](const ProotSandbox& userland) {
        const Json status = userland.status();
        EXPECT_EQ(status["step"], "failed");
        EXPECT_EQ(status["installed"], false);
        EXPECT_EQ(status["installing"], false);
        EXPECT_FALSE(QFileInfo::exists(userland.layout().readyFile));
        return qs(valueAt(status, "error", ""));
    };
    const Case cases[] = {
        {"a wrong digest",
         {},
         {},
         [](UserlandTable& table) { table.downloads[0].sha256 = QString(64, 'a'); },
         [&](const ProotSandbox& userland, const Reports&, const QString&) {
             // The pinned value has the length of a real digest, so it is the comparison that
             // fails and not the form of the value.
             const QString error = failed(userland);
             EXPECT_TRUE(error.startsWith("Bad state: 下载 proot 校验失败：SHA-256 为 "))
                 << error.toStdString();
             // A file with the wrong digest must not remain under its final name, and the
             // installation must stop there: nothing has been unpacked.
             EXPECT_FALSE(QFileInfo::exists(userland.layout().extDir + "/proot"));
             EXPECT_FALSE(QFileInfo::exists(userland.layout().rootfsDir));
         }},
        {"a 404 on the first file",
         [](const QByteArray& path, HttpAnswer& answer) {
             // Only this path fails. The other files stay available, so the error must name proot
             // and carry its HTTP status.
             if (path == "/proot")
                 answer = HttpAnswer(404, {}, "gone");
         },
         {},
         {},
         [&](const ProotSandbox& userland, const Reports&, const QString&) {
             EXPECT_EQ(failed(userland), "Bad state: 下载 proot 失败：HTTP 404");
             EXPECT_FALSE(QFileInfo::exists(userland.layout().extDir + "/proot"));
         }},
        {"a body cut short",
         [](const QByteArray& path, HttpAnswer& answer) {
             if (path == "/rootfs.tar.gz")
                 answer.closeEarly = true;
         },
         {},
         {},
         [&](const ProotSandbox& userland, const Reports& reports, const QString&) {
             const QString error = failed(userland);
             // The message has to name the archive by its full path and end with a byte count. The
             // numbers between are left open, as they depend on where the transfer broke off.
             EXPECT_TRUE(error.contains(userland.layout().archive + " 不完整：")) << error.toStdString();
             EXPECT_TRUE(error.endsWith(" 字节")) << error.toStdString();
             EXPECT_FALSE(QFileInfo::exists(userland.layout().rootfsDir));
             expectBounded(reports);
         }},
        {"no checksum file beside the archive",
         [](const QByteArray& path, HttpAnswer& answer) {
             // The archive itself is still served, which separates a failed check from a failed
             // download.
             if (path == "/rootfs.tar.gz.sha256")
                 answer = HttpAnswer(404, {}, "none");
         },
         {},
         {},
         [&](const ProotSandbox& userland, const Reports&, const QString&) {
             EXPECT_EQ(failed(userland), "Bad state: 校验文件 rootfs.tar.gz.sha256 获取失败：HTTP 404");
             // An archive that could not be checked is neither kept nor unpacked.
             EXPECT_FALSE(QFileInfo::exists(userland.layout().archive));
             EXPECT_FALSE(QFileInfo::exists(userland.layout().rootfsDir));
         }},
        {"no content length",
         [](const QByteArray&, HttpAnswer& answer) { answer.chunked = true; },
         {},
         {},
         [&](const ProotSandbox& userland, const Reports& reports, const QString&) {
             const Json status = userland.status();
             EXPECT_EQ(status["step"], "ready") << status.dump();
             // The totals stay the planned ones: no download report carried one.
             EXPECT_EQ(status["total"], 1'150'000);
             // Counts the download reports so that the check inside the loop cannot pass on an
             // empty list: three files are fetched, so at least three reports are due.
             int downloads = 0;
             for (const auto& report : reports.list) {
                 if (report.phase == "download") {
                     ++downloads;
                     EXPECT_EQ(report.total, -1);
                 }
             }
             EXPECT_GE(downloads, 3);
         }},
        {"an archive that reaches outside",
         {},
         [](Site& site) {
             // The order of the added entries matters. The link "evil" comes before "evil/pwned",
             // so that the file's path leads through it, and "kept.txt" comes last to show that
             // unpacking goes on after the entries before it.
             QList<ArchiveEntry> entries = busyboxRootfs();
             entries << ArchiveEntry::file("../x", "climbed") << ArchiveEntry::file("/abs.txt", "absolute")
                     << ArchiveEntry::symLink("evil", site.outside)
                     << ArchiveEntry::file("evil/pwned", "pwned")
                     << ArchiveEntry::hardLink("passwd", "/etc/passwd")
                     << ArchiveEntry::file("kept.txt", "kept");
             // Packed before serve() copies the site, so the checksum file matches this archive
             // and the installation gets as far as unpacking it.
             site.rootfs = tarGz(entries);
         },
         {},
         [&](const ProotSandbox& userland, const Reports&, const QString& outside) {
             // Entries that reach outside are dropped or made harmless one by one; they do not
             // fail the installation.
             EXPECT_EQ(userland.status()["step"], "ready") << userland.status().dump();
             const QString rootfs = userland.layout().rootfsDir;
             EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
             // "../x" climbs one level from the rootfs folder, which would put it straight into
             // the extension folder.
             EXPECT_FALSE(QFileInfo::exists(userland.layout().extDir + "/x"));
             EXPECT_EQ(fileBytes(rootfs + "/abs.txt"), "absolute");
             EXPECT_EQ(fileBytes(rootfs + "/passwd"), "");
             EXPECT_EQ(fileBytes(rootfs + "/kept.txt"), "kept");
         }},
    };
    // Each case gets its own site, outside folder, store and sandbox. `prepare` must run before
    // serve() copies the site, and `pin` before the sandbox receives the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        site.outside = freshFolder("outside");
        HarnessStore store(freshFolder("store") + "/pavlune_harness");
        if (c.prepare)
            c.prepare(site);
        auto server = serve(site, c.adjust);
        UserlandTable table = site.table(server->url());
        if (c.pin)
            c.pin(table);
        ProotSandbox userland(store, table);
        Reports reports;
        // The callback's fourth value is ignored. It appends to this round's `reports`, so the
        // wait for the end has to come before `check` reads the list.
        EXPECT_EQ(userland.install([&](const QString& phase, qint64 received, qint64 total, double) {
            reports.add(phase, received, total);
        })["ok"],
                  true);
        ASSERT_TRUE(waitForInstall(userland));
        c.check(userland, reports, site.outside);
    }
}

// A link in the data folder that leads out of it gets nothing written outside, wherever it stands;
// a hard link to a file outside is replaced, never written through.
TEST(ProotInstallLinks, OutOfTheDataFolderAreRefused) {
    // The first six links stand where the installation puts its own folders and downloads, and
    // each makes it fail. The last four lie inside the unpacked tree, where only what would go
    // through the link is lost. The resolv.conf path appears twice, once as a symbolic and once as
    // a hard link.
    const struct {
        const char* link;  // below the data folder
        bool toFolder;
        bool refused;  // else the entries through the link are skipped
        bool hard = false;
    } cases[] = {
        {"debian_ext", true, true},
        {"debian_ext/rootfs", true, true},
        {"debian_ext/proot_tmp", true, true},
        {"debian_ext/proot", false, true},
        {"debian_ext/libtalloc.so.2", false, true},
        {"debian_ext/pva-debian-alpine-rootfs.tar.gz", false, true},
        {"debian_ext/rootfs/etc", true, false},
        {"debian_ext/rootfs/bin", true, false},
        {"debian_ext/rootfs/etc/resolv.conf", false, false},
        {"debian_ext/rootfs/etc/resolv.conf", false, false, true},
    };
    const Site site;
    auto server = serve(site);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link) + (c.hard ? " (hard link)" : ""));
        const QString outside = freshFolder("outside");
        // The victim is both the target of the file links and the proof: its bytes and its being
        // alone in the folder are checked after each case.
        writeFile(outside + "/victim", "keep");
        HarnessStore store(freshFolder("store") + "/pavlune_harness");
        const QString link = store.root() + "/" + c.link;
        // Creates only the parent, because the link itself must not exist yet. For
        // "debian_ext/rootfs/etc" this makes a real "debian_ext/rootfs", so that only the last
        // part is a link.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        // QFile::link() makes symbolic links, so the hard link needs the system call. Both folders
        // must lie on the same file system, or the call fails.
        if (c.hard)
            ASSERT_EQ(::link(QFile::encodeName(outside + "/victim").constData(),
                             QFile::encodeName(link).constData()),
                      0);
        else
            ASSERT_TRUE(QFile::link(c.toFolder ? outside : outside + "/victim", link));
        ProotSandbox userland(store, site.table(server->url()));
        EXPECT_EQ(userland.install([](const QString&, qint64, qint64, double) {})["ok"], true);
        ASSERT_TRUE(waitForInstall(userland));

        const Json status = userland.status();
        // The step is checked only for refused links; for the others the test asks no more than
        // that the installation ends and the outside stays untouched.
        if (c.refused) {
            EXPECT_EQ(status["step"], "failed") << status.dump();
            EXPECT_TRUE(qs(valueAt(status, "error", "")).contains("路径越界被拒绝：")) << status.dump();
        }
        // Hidden entries are listed too, so that a dot file left outside would also fail the test.
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"victim"});
        EXPECT_EQ(fileBytes(outside + "/victim"), "keep");
        if (c.hard)
            EXPECT_EQ(fileBytes(link).count("nameserver "), 2);
    }
}

// A sandbox without a table answers at once with an error. It stays "idle" rather than "failed",
// because no installation was ever started.
TEST(ProotSandboxTest, AnArchitectureWithoutAUserlandRefusesToInstall) {
    HarnessStore store(freshFolder("store") + "/pavlune_harness");
    ProotSandbox userland(store, std::nullopt);
    const Json answer = userland.install({});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(qs(answer["error"]).contains("没有可安装的 Linux 用户态")) << answer.dump();
    EXPECT_EQ(userland.status()["step"], "idle");
    EXPECT_EQ(userland.status()["installing"], false);
}

TEST(ProotSandboxTest, TablesNameThisMachinesArtefacts) {
    const auto x86 = UserlandTable::forArchitecture("x86_64");
    ASSERT_TRUE(x86);
    // With proot taken from the system, the only download left for x86_64 is the root file system.
    EXPECT_EQ(x86->systemProot, kSystemProot);
    EXPECT_FALSE(x86->linkEmulation);
    ASSERT_EQ(x86->downloads.size(), 1);
    EXPECT_EQ(
        x86->downloads[0].url,
        "https://dl-cdn.alpinelinux.org/alpine/v3.20/releases/x86_64/alpine-minirootfs-3.20.3-x86_64.tar.gz");
    const auto arm = UserlandTable::forArchitecture("arm64");
    ASSERT_TRUE(arm);
    EXPECT_EQ(arm->rootfsName, "alpine-minirootfs-3.20.3-aarch64");
    EXPECT_EQ(arm->plannedTotal(), 3'947'906);
    // An unknown architecture yields no table, the same empty value that makes install() refuse in
    // the test before this one.
    EXPECT_FALSE(UserlandTable::forArchitecture("mips"));

    // This machine's table downloads from the mirror of the preference, when one is set.
    QSettings().setValue("pva.userland.alpineMirror", "http://127.0.0.1:9/alpine/");
    // The preference must be set before this call and is removed straight after it, ahead of any
    // check, so a failing check cannot leave the mirror behind for other tests. The result is
    // empty on a machine without a table, hence the condition. The mirror's trailing "/" must not
    // be doubled in the URL.
    const auto mirrored = UserlandTable::forThisMachine();
    QSettings().remove("pva.userland.alpineMirror");
    if (mirrored)
        EXPECT_TRUE(mirrored->downloads[0].url.startsWith("http://127.0.0.1:9/alpine/v3.20/releases/"))
            << mirrored->downloads[0].url.toStdString();
}

// Builds the installed state by hand, file by file, without calling install(), and then breaks one
// condition at a time.
TEST(ProotSandboxTest, InstalledNeedsTheMarkerARealProotAndTheShell) {
    HarnessStore store(freshFolder("store") + "/pavlune_harness");
    // The address is never contacted, as nothing is downloaded here; the table is needed only to
    // construct the sandbox.
    ProotSandbox userland(store, Site().table("http://127.0.0.1:1"));
    const UserlandLayout& layout = userland.layout();
    QDir().mkpath(layout.rootfsDir + "/bin");
    // WriteOnly truncates, so the second write to the proot path replaces the file and does not
    // append to it.
    const auto write = [](const QString& path, qint64 size) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    };
    // Two "x" characters are no valid JSON, yet the userland counts as installed below: the
    // marker's presence is enough.
    write(layout.readyFile, 2);
    write(layout.rootfsDir + "/bin/busybox", 10);
    // Alpine's shell is a link whose absolute target only resolves inside the userland.
    QFile::link("/nowhere/busybox", layout.rootfsDir + "/bin/sh");
    write(layout.prootBin, 100'000);
    // Marks the exact bound: 100'000 bytes are still too small for a real proot, while one byte
    // more is accepted.
    EXPECT_FALSE(userland.installed());
    write(layout.prootBin, 100'001);
    EXPECT_TRUE(userland.installed());
    EXPECT_EQ(userland.status()["step"], "ready");
    // The answer changes as soon as the marker is gone, so installed() must look at the disk on
    // each call and not remember an earlier result.
    QFile::remove(layout.readyFile);
    EXPECT_FALSE(userland.installed());
}

}  // namespace
