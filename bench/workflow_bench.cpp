#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>
#include <string>

#include "bench_figures.h"
#include "plain_replace.h"
#include "harness/store/harness_store.h"
#include "harness/workflow/workflow_engine.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::bench::millisecondsOf;
using pavlune::bench::plainReplace;

namespace {

Json runRecord(int i) {
    return {{"id", "run-" + std::to_string(1765700000000000LL + i)},
            {"workflow_id", "wf-" + std::to_string(i % 20)},
            {"workflow_name", "每日工作复盘"},
            {"status", i % 7 ? "done" : "failed"},
            {"error", ""},
            {"input", "第 " + std::to_string(i) + " 条输入"},
            {"outputs",
             {{{"step", "复盘"}, {"type", "prompt"}, {"input", "基于下面的工作区文件清单，输出今日完成、阻塞与明日计划"},
               {"engine", "builtin-agent-loop"}, {"output", "今日完成：整理文档；阻塞：无；明日计划：回复邮件"},
               {"ms", 812}, {"ok", true}}}},
            {"variables", {{"input", "第 " + std::to_string(i) + " 条输入"}}},
            {"started_at", "2026-03-07T09:05:00.000"},
            {"finished_at", "2026-03-07T09:05:00.812"}};
}

// An engine whose chat answers at once, over a data folder holding `runs` run records.
struct Bench {
    explicit Bench(int runs) : store(folder.path() + "/pavlune_harness") {
        Json records = Json::array();
        for (int i = 0; i < runs; ++i)
            records.push_back(runRecord(i));
        QCoro::waitFor(store.writeRecords("workflow_runs", records));
        engine = std::make_unique<WorkflowEngine>(
            store, [](Json) -> QCoro::Task<Json> { co_return Json{{"ok", true}, {"reply", "好"}}; },
            [](Json) -> QCoro::Task<Json> { co_return Json{{"ok", true}}; });
    }

    Json act(const char* action, Json payload = Json::object()) {
        return QCoro::waitFor(engine->handle(action, std::move(payload)));
    }

    QTemporaryDir folder;
    HarnessStore store;
    std::unique_ptr<WorkflowEngine> engine;
};

// "runs" over a log of 100,000 records (goal: 20 ms): the newest 80 through the store's read-only
// view, copied alone. The log is read once before the first sample, as a running program has. The
// anchor copies 80 records out of an array already in memory.
void BM_RunsOf100000Records(benchmark::State& state) {
    Bench bench(100000);
    bench.act("runs");
    const Json inMemory = bench.store.readRecordsNow("workflow_runs");
    std::vector<double> samples;
    std::vector<double> anchors;
    for (auto _ : state) {
        const double ms = millisecondsOf([&] { benchmark::DoNotOptimize(bench.act("runs")); });
        state.SetIterationTime(ms / 1000);
        samples.push_back(ms);
        anchors.push_back(millisecondsOf([&] {
            Json copy = Json::array();
            for (size_t at = inMemory.size(); at > inMemory.size() - 80; --at)
                copy.push_back(inMemory[at - 1]);
            benchmark::DoNotOptimize(copy);
        }));
    }
    bench::reportBeside(state, samples, anchors, "copy_80");
    state.counters["goal_ms"] = 20;
}
BENCHMARK(BM_RunsOf100000Records)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// A pause between two runs, as a run that waits for a model step leaves: the store's head start on
// the next write of the log (its text so far, written ahead) is made by then.
constexpr auto kRunSpacing = std::chrono::seconds(2);

// One whole run of a one-step workflow appended to a log of 100,000 records, beside a plain durable
// rewrite of that log's file (the anchor) and beside the same run on a log of 1,000 records
// ("log_of_1000_ms"). With "spaced", runs come apart as real ones do, and an append writes only its
// own record: the two logs cost alike, far below the rewrite. Back to back, each run waits for the
// head start that the run before it set off, which writes the whole text once.
void BM_RunAppendedToTheLog(benchmark::State& state) {
    const bool spaced = state.range(0) != 0;
    Bench large(100000);
    Bench small(1000);
    const auto prepare = [](Bench& bench) {
        const Json saved =
            bench.act("save", {{"workflow", {{"name", "快"}, {"steps", {{{"input", "{{input}}"}}}}}}});
        const Json run = {{"id", saved["workflow"]["id"]}, {"input", "x"}};
        bench.act("run", run);
        return run;
    };
    const Json largeRun = prepare(large);
    const Json smallRun = prepare(small);
    const QByteArray log = test::fileBytes(large.store.file("workflow_runs.json"));
    std::vector<double> samples;
    std::vector<double> anchors;
    std::vector<double> smallLog;
    for (auto _ : state) {
        if (spaced)
            QCoro::waitFor(QCoro::sleepFor(kRunSpacing));
        const double ms = millisecondsOf([&] { large.act("run", largeRun); });
        state.SetIterationTime(ms / 1000);
        samples.push_back(ms);
        if (spaced)
            QCoro::waitFor(QCoro::sleepFor(kRunSpacing));
        smallLog.push_back(millisecondsOf([&] { small.act("run", smallRun); }));
        anchors.push_back(millisecondsOf([&] { plainReplace(large.folder.path(), log, true); }));
    }
    bench::reportBeside(state, samples, anchors, "rewrite_whole_log");
    state.counters["log_of_1000_ms"] = bench::median(smallLog);
}
BENCHMARK(BM_RunAppendedToTheLog)
    ->ArgName("spaced")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// "due" over 1,000 scheduled workflows (goal: 5 ms), about half of them due; the anchor reads each
// one's schedule text without judging it.
void BM_DueOf1000Workflows(benchmark::State& state) {
    Bench bench(0);
    Json workflows = Json::array();
    for (int i = 0; i < 1000; ++i) {
        const std::string schedule = i % 2 ? "0:00" : "23:59";
        workflows.push_back({{"id", "wf-" + std::to_string(i)},
                             {"name", "工作流 " + std::to_string(i)},
                             {"enabled", true},
                             {"steps", {{{"type", "prompt"}, {"input", "{{input}}"}}}},
                             {"triggers", {{"manual", true}, {"schedule", schedule}}},
                             {"last_run_at", i % 4 == 1 ? "2000-01-01T00:00:00.000" : ""}});
    }
    bench.store.writeJsonNow("workflows.json", {{"version", 1}, {"workflows", workflows}});
    bench.act("due");
    std::vector<double> samples;
    std::vector<double> anchors;
    for (auto _ : state) {
        const double ms = millisecondsOf([&] { benchmark::DoNotOptimize(bench.act("due")); });
        state.SetIterationTime(ms / 1000);
        samples.push_back(ms);
        anchors.push_back(millisecondsOf([&] {
            qsizetype length = 0;
            for (const Json& workflow : workflows)
                length += textAt(workflow["triggers"], "schedule").size();
            benchmark::DoNotOptimize(length);
        }));
    }
    bench::reportBeside(state, samples, anchors, "read_schedules");
    state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_DueOf1000Workflows)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
