#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "harness/snapshot/snapshot_service.h"
#include "harness/store/harness_store.h"
#include "harness/team_space/team_space_service.h"
#include "loop_probe.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::bench::LoopProbe;
using pavlune::bench::millisecondsOf;

namespace {

// A data folder whose "cards" hold `count` files of `size` bytes each, in folders of 500.
struct DataFolder {
    QTemporaryDir folder;
    HarnessStore store{folder.path() + "/pavlune_harness"};

    DataFolder(int count, qint64 size) {
        QByteArray bytes(size, 'x');
        for (int i = 0; i < count; ++i) {
            bytes.replace(0, 8, QByteArray::number(10000000 + i));
            test::writeFile(store.root() + QString("/cards/%1/f%2.bin").arg(i / 500).arg(i), bytes);
        }
    }
};

// The same files read and written once more in blocks, the copies synced once: the disk's own
// speed for a snapshot's bytes, without the digest.
void plainCopy(const QString& from, const QString& to) {
    std::vector<char> block(1024 * 1024);
    for (const QString& name : QDir(from).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString source = from + "/" + name;
        if (QFileInfo(source).isDir()) {
            QDir().mkpath(to + "/" + name);
            plainCopy(source, to + "/" + name);
            continue;
        }
        const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY);
        const int out = ::open(QFile::encodeName(to + "/" + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t got = 0;
        while ((got = ::read(in, block.data(), block.size())) > 0)
            if (::write(out, block.data(), size_t(got)) != got)
                break;
        ::close(out);
        ::close(in);
    }
}

// A create at either cap: 8,000 files of 4 KiB, or 300 files of 1 MiB (300 MiB). Goals: at most
// 10 s, memory growth at most 8 MiB, the event loop never late by more than 50 ms. The anchor is a
// plain copy of the same files with one sync at the end.
void BM_SnapshotCreateAtACap(benchmark::State& state) {
    const bool bytesCap = state.range(0) != 0;
    DataFolder data(bytesCap ? 300 : 8000, bytesCap ? 1024 * 1024 : 4096);
    SnapshotService service(data.store);
    std::vector<double> figure;
    std::vector<double> anchor;
    double latest = 0;
    double growthMiB = 0;
    double idleLatest = 0;
    {
        // The machine's own lateness with nothing to do, beside the create's.
        LoopProbe idle;
        test::spin(std::chrono::seconds(2));
        idleLatest = idle.latestMs;
    }
    for (auto _ : state) {
        LoopProbe probe;
        Json reply;
        figure.push_back(millisecondsOf([&] { reply = test::run(service.handle({{"action", "create"}}), 120s); }));
        latest = std::max(latest, probe.latestMs);
        growthMiB = std::max(growthMiB, (probe.peakRss - probe.baseRss) / 1048576.0);
        if (reply["ok"] != true || reply["snapshot"]["file_count"] != (bytesCap ? 300 : 8000))
            state.SkipWithError("the snapshot did not take every file");
        QDir(data.store.root() + "/snapshots").removeRecursively();
        const QString copy = data.folder.path() + "/copy";
        QDir().mkpath(copy);
        anchor.push_back(millisecondsOf([&] {
            plainCopy(data.store.root() + "/cards", copy);
            ::sync();
        }));
        QDir(copy).removeRecursively();
    }
    bench::reportBeside(state, figure, anchor, "plain_copy");
    state.counters["loop_late_ms"] = latest;
    state.counters["idle_loop_late_ms"] = idleLatest;
    state.counters["rss_growth_MiB"] = growthMiB;
}
BENCHMARK(BM_SnapshotCreateAtACap)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A restore of a snapshot at either cap: 8,000 files of 4 KiB, or 300 files of 1 MiB. It takes its
// automatic backup of the present files (a create at the same cap), checks every copy against its
// digest and puts it in place. Goal: at most twice the time it took before restores became
// all-or-nothing. The anchor is a plain copy of the snapshot's files with one sync at the end.
void BM_SnapshotRestoreAtACap(benchmark::State& state) {
    const bool bytesCap = state.range(0) != 0;
    const int count = bytesCap ? 300 : 8000;
    DataFolder data(count, bytesCap ? 1024 * 1024 : 4096);
    SnapshotService service(data.store);
    const Json created = test::run(service.handle({{"action", "create"}}), 120s);
    const QString id = qs(created["snapshot"]["id"].get<std::string>());
    std::vector<double> figure;
    std::vector<double> anchor;
    double latest = 0;
    double growthMiB = 0;
    for (auto _ : state) {
        LoopProbe probe;
        Json reply;
        figure.push_back(millisecondsOf(
            [&] { reply = test::run(service.handle({{"action", "restore"}, {"id", id.toStdString()}}), 300s); }));
        latest = std::max(latest, probe.latestMs);
        growthMiB = std::max(growthMiB, (probe.peakRss - probe.baseRss) / 1048576.0);
        if (reply["ok"] != true || reply["restored"] != count)
            state.SkipWithError("the restore did not put every file back");
        if (reply["backup_snapshot"].is_string())
            QDir(data.store.root() + "/snapshots/" + qs(reply["backup_snapshot"].get<std::string>())).removeRecursively();
        const QString copy = data.folder.path() + "/copy";
        QDir().mkpath(copy);
        anchor.push_back(millisecondsOf([&] {
            plainCopy(data.store.root() + "/snapshots/" + id + "/files/cards", copy);
            ::sync();
        }));
        QDir(copy).removeRecursively();
    }
    bench::reportBeside(state, figure, anchor, "plain_copy");
    state.counters["loop_late_ms"] = latest;
    state.counters["rss_growth_MiB"] = growthMiB;
}
BENCHMARK(BM_SnapshotRestoreAtACap)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// "list" over 50 snapshots of 8,000 entries each, their manifests known from an earlier list.
// Goal: at most 100 ms. The anchor is the first list, which reads and parses every manifest (on the
// pool: the loop's lateness meanwhile is shown); beside them a list straight after the warm one,
// which waits for the copies that one started.
void BM_SnapshotListFiftyOf8000(benchmark::State& state) {
    QTemporaryDir folder;
    HarnessStore store(folder.path() + "/pavlune_harness");
    for (int s = 0; s < 50; ++s) {
        Json files = Json::array();
        for (int i = 0; i < 8000; ++i)
            files.push_back({{"path", "cards/" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".bin"},
                             {"size", 4096},
                             {"sha256", std::string(64, 'a' + char(i % 6))}});
        const std::string id = "snap-20260301-0915" + std::to_string(10 + s) + "-000";
        const Json manifest = {{"id", id}, {"label", "手动快照"}, {"created_at", "2026-03-01T09:15:" + std::to_string(10 + s)},
                               {"include_workspace", false}, {"file_count", 8000}, {"total_bytes", 8000 * 4096},
                               {"files", files}, {"truncated", true}, {"cloud", false}};
        test::writeFile(store.root() + "/snapshots/" + qs(id) + "/manifest.json",
                        QByteArray::fromStdString(manifest.dump(2)));
    }
    std::vector<double> figure;
    std::vector<double> anchor;
    std::vector<double> next;
    double latest = 0;
    for (auto _ : state) {
        SnapshotService service(store);
        Json cold;
        {
            LoopProbe probe;
            anchor.push_back(millisecondsOf([&] { cold = test::run(service.handle({{"action", "list"}}), 120s); }));
            latest = std::max(latest, probe.latestMs);
        }
        Json warm;
        figure.push_back(millisecondsOf([&] { warm = test::run(service.handle({{"action", "list"}})); }));
        Json again;
        next.push_back(millisecondsOf([&] { again = test::run(service.handle({{"action", "list"}}), 120s); }));
        if (warm["snapshots"].size() != 50 || warm != cold || again != cold)
            state.SkipWithError("the lists differ");
    }
    bench::reportBeside(state, figure, anchor, "first_list");
    state.counters["next_list_ms"] = bench::median(next);
    state.counters["first_list_loop_late_ms"] = latest;
}
BENCHMARK(BM_SnapshotListFiftyOf8000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A team space's "audit" with 100,000 entries in the log, 1,000 of them its own. Goal: at most
// 20 ms. The anchor is a plain pass over the parsed entries that picks the space's own.
void BM_TeamSpaceAuditOf100000(benchmark::State& state) {
    QTemporaryDir folder;
    HarnessStore store(folder.path() + "/pavlune_harness");
    Json entries = Json::array();
    for (int i = 0; i < 100000; ++i)
        entries.push_back({{"id", i + 1}, {"space_id", "team-" + std::to_string(i % 100)}, {"actor", "ann"},
                           {"action", "write"}, {"target", "notes/" + std::to_string(i) + ".md"}, {"ok", true},
                           {"detail", "12 字符"}, {"ts", "2026-03-01T09:15:02.123"}});
    store.writeJsonNow("team_audit.json", entries);
    TeamSpaceService teams(store);
    (void)test::run(teams.handle({{"action", "audit"}, {"id", "team-7"}}));
    std::vector<double> figure;
    std::vector<double> anchor;
    for (auto _ : state) {
        Json reply;
        figure.push_back(millisecondsOf([&] { reply = test::run(teams.handle({{"action", "audit"}, {"id", "team-7"}})); }));
        if (reply["audit"].size() != size_t(TeamSpaceService::kAuditLimit))
            state.SkipWithError("the audit is short");
        anchor.push_back(millisecondsOf([&] {
            Json own = Json::array();
            for (const Json& entry : entries)
                if (entry["space_id"] == "team-7")
                    own.push_back(entry);
            benchmark::DoNotOptimize(own);
        }));
    }
    bench::reportBeside(state, figure, anchor, "plain_pass");
}
BENCHMARK(BM_TeamSpaceAuditOf100000)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
