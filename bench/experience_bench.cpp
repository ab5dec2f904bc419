#include <qcoro/qcorotask.h>
#include <QTemporaryDir>
#include <optional>
#include <string>

#include "bench_figures.h"
#include "harness/experience/experience_library.h"
#include "harness/experience/experience_terms.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::bench::millisecondsOf;

namespace {

constexpr int kCount = 10000;

const char* const kWords[] = {"部署", "nginx", "备份", "数据库", "日志", "复盘", "周报", "deploy", "backup", "csv",
                              "清理", "缓存", "监控", "告警", "脚本", "python", "接口", "测试", "发布", "回滚"};

std::string phrase(int seed, int words) {
    std::string text;
    for (int i = 0; i < words; ++i) {
        text += kWords[(seed * 7 + i * 13 + i * i) % 20];
        text += i % 3 ? "" : " ";
    }
    return text;
}

Json run(int i) {
    Json outputs = Json::array();
    for (int s = 0; s < 3; ++s)
        outputs.push_back({{"step", "步骤" + std::to_string(s)}, {"type", "prompt"}, {"output", phrase(i + s, 12)},
                           {"ok", true}});
    return {{"id", "run-" + std::to_string(1765700000000000LL + i)}, {"workflow_id", "wf-1"},
            {"workflow_name", phrase(i, 2)}, {"status", "done"}, {"error", ""}, {"input", phrase(i + 1, 3)},
            {"outputs", outputs}, {"variables", Json::object()}};
}

Json pattern(int i, const std::string& source) {
    return {{"id", "exp-" + std::to_string(1765600000000000LL + i)}, {"name", phrase(i, 3)}, {"task", phrase(i + 3, 6)},
            {"approach", phrase(i + 5, 24)}, {"steps", {phrase(i, 2), phrase(i + 1, 2)}}, {"tags", {"workflow"}},
            {"source", source}, {"source_ref", source == "workflow" ? run(i)["id"] : Json("")}, {"uses", 0},
            {"successes", 0}, {"success_rate", 0.0}, {"outcomes", Json::array()}};
}

struct Library {
    QTemporaryDir folder;
    HarnessStore store{folder.path() + "/pavlune_harness"};

    void write(const std::string& source) {
        Json patterns = Json::array();
        for (int i = 0; i < kCount; ++i)
            patterns.push_back(pattern(i, source));
        store.writeJsonNow(ExperienceLibrary::kFileName, {{"version", 1}, {"patterns", patterns}});
        Json runs = Json::array();
        for (int i = 0; i < kCount; ++i)
            runs.push_back(run(i));
        store.writeJsonNow("workflow_runs.json", runs);
    }
};

// 10,000 runs checked against a library of 10,000 patterns. "new": none was imported before, so all
// become patterns and the 20,000 are written; "again": all were, so nothing is written. The run log
// is in the store's memory already, as it is once the workflow engine has appended to it. The figure
// is the event loop's share (until the document is handed to the pool), "written" the time until the
// file holds it. The anchor is the floor of the new case: writing the same document once with the store.
void BM_ImportRunsAgainst10000Patterns(benchmark::State& state) {
    const bool fresh = state.range(0) != 0;
    std::vector<double> imports;
    std::vector<double> written;
    std::vector<double> anchors;
    for (auto _ : state) {
        state.PauseTiming();
        Library library;
        library.write(fresh ? "manual" : "workflow");
        ExperienceLibrary experience(library.store);
        experience.list();
        (void)library.store.view("workflow_runs");
        state.ResumeTiming();
        Json reply;
        std::optional<QCoro::Task<Json>> import;
        written.push_back(millisecondsOf([&] {
            imports.push_back(millisecondsOf([&] { import.emplace(experience.importFromRuns()); }));
            reply = QCoro::waitFor(std::move(*import));
        }));
        if (reply["imported"] != (fresh ? kCount : 0))
            std::abort();
        const Json document = library.store.readJsonNow(ExperienceLibrary::kFileName);
        anchors.push_back(millisecondsOf([&] { library.store.writeJsonNow("anchor.json", document); }));
    }
    bench::reportBeside(state, imports, anchors, "write_document");
    state.counters["written_ms"] = bench::median(written);
}
BENCHMARK(BM_ImportRunsAgainst10000Patterns)->ArgName("new")->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);

// A search over 10,000 patterns once their term maps are kept, beside the floor of any search: one
// look at each pattern's kept term map for each query term.
void BM_SearchOver10000Patterns(benchmark::State& state) {
    Library library;
    library.write("manual");
    ExperienceLibrary experience(library.store);
    experience.search("预热");
    std::vector<TermMap> maps;
    for (const Json& p : experience.list())
        maps.push_back(experienceTerms(experiencePatternText(p)));
    const QStringList queries = {"部署 nginx 回滚", "数据库备份脚本", "deploy backup", "周报复盘", "监控告警 python"};
    std::vector<double> searches;
    std::vector<double> anchors;
    int q = 0;
    for (auto _ : state) {
        const QString query = queries[q++ % queries.size()];
        Json hits;
        searches.push_back(millisecondsOf([&] { hits = experience.search(query); }));
        if (hits.empty())
            std::abort();
        int found = 0;
        anchors.push_back(millisecondsOf([&] {
            const TermMap terms = experienceTerms(query);
            for (const TermMap& map : maps) {
                for (const QString& term : terms.order)
                    found += map.counts.value(term);
            }
        }));
        benchmark::DoNotOptimize(found);
    }
    bench::reportBeside(state, searches, anchors, "scan_term_maps");
}
BENCHMARK(BM_SearchOver10000Patterns)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
