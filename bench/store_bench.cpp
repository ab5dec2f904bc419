/*
 * Times one insert into a store collection that already holds 10,000 records and reports it beside
 * plain rewrites of the collection's file. The collection is filled in a single write before
 * timing starts. Each iteration then times one insert by hand, and the rewrite samples are taken
 * either between inserts or after the last one.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "bench_figures.h"
#include "plain_replace.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::bench::millisecondsOf;
using pavlune::bench::plainReplace;

namespace {

constexpr int kRecords = 10000;

Json turnRecord(int i) {
    return {{"session_id", "s" + std::to_string(i % 50)},
            {"role", i % 2 ? "assistant" : "user"},
            {"text", "第 " + std::to_string(i) + " 句：今天的计划是整理项目文档并回复邮件"},
            {"ts", 1765700000.123 + i}};
}

// One insert into a collection of 10,000 records, beside a plain write of the same file. With
// "spaced", other work (the anchors' writes) comes between two inserts, as in a chat; without it
// each insert comes right after the one before.
void BM_InsertInto10000Records(benchmark::State& state) {
    const bool spaced = state.range(0) != 0;
    QTemporaryDir folder;
    HarnessStore store(folder.path() + "/pavlune_harness");
    Json records = Json::array();
    for (int i = 0; i < kRecords; ++i) {
        Json record = {{"id", i + 1}};
        record.update(turnRecord(i));
        records.push_back(std::move(record));
    }
    QCoro::waitFor(store.writeRecords("turns", records));

    std::vector<double> inserts;
    std::vector<double> anchors;
    std::vector<double> durableAnchors;
    const auto anchor = [&] {
        const QByteArray bytes = test::fileBytes(store.file("turns.json"));
        anchors.push_back(millisecondsOf([&] { plainReplace(store.root(), bytes, false); }));
        durableAnchors.push_back(millisecondsOf([&] { plainReplace(store.root(), bytes, true); }));
    };
    // Records 0 to 9999 are stored already, so the first timed insert carries on with number
    // 10000.
    int next = kRecords;
    for (auto _ : state) {
        const Json record = turnRecord(next++);
        const double ms = millisecondsOf([&] { QCoro::waitFor(store.insert("turns", record)); });
        // Manual time is passed in seconds while the samples stay in milliseconds: 5 ms goes in as
        // 0.005.
        state.SetIterationTime(ms / 1000);
        inserts.push_back(ms);
        if (spaced)
            anchor();
    }
    // Without spacing no anchor has run yet, so all 60 are taken here, where they cannot disturb
    // the inserts; with spacing the counts already match and the loop does nothing.
    while (anchors.size() < inserts.size())
        anchor();
    bench::reportBeside(state, inserts, anchors, "write_fsync_rename");
    state.counters["with_folder_sync_ms"] = bench::median(durableAnchors);
}
BENCHMARK(BM_InsertInto10000Records)
    ->ArgName("spaced")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

}  // namespace
