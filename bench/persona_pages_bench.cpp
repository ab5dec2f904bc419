#include <benchmark/benchmark.h>
#include <QDateTime>

#include "bench_figures.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/test_support.h"
#include "ui/persona/diary.h"
#include "ui/persona/diary_controller.h"

using namespace pavlune;

namespace {

// A diary reply as the backend gives it: 50,000 turns over two years, user and assistant in turn.
Json diaryOfTwoYears() {
    constexpr int kTurns = 50000;
    constexpr int kDays = 730;
    const QDate first = QDate::currentDate().addDays(-kDays + 1);
    Json days = Json::array();
    int turn = 0;
    for (int d = kDays - 1; d >= 0; --d) {
        const QDate date = first.addDays(d);
        const double start = double(QDateTime(date, QTime(8, 0)).toSecsSinceEpoch());
        Json entries = Json::array();
        const int count = kTurns / kDays + (d < kTurns % kDays ? 1 : 0);
        for (int i = 0; i < count; ++i, ++turn) {
            entries.push_back({{"id", turn},
                               {"session_id", "default"},
                               {"role", i % 2 ? "assistant" : "user"},
                               {"text", "今天的对话内容，第 " + std::to_string(turn) + " 条，带一点 English text."},
                               {"ts", start + i * 60}});
        }
        days.push_back({{"day", date.toString("yyyy-MM-dd").toStdString()}, {"entries", std::move(entries)}});
    }
    return {{"days", std::move(days)}};
}

QCoro::Task<BridgeEnvelope> answerWith(Json reply) {
    co_return BridgeEnvelope::control(QStringLiteral("memory_event"), std::move(reply), QStringLiteral("bench"));
}

// The diary of 50,000 turns read and modelled: the parse and the grid's model as if both ran on the
// event loop (goal: 100 ms), and the whole load of the page, whose parse runs on the thread pool.
// Anchor: a bare walk over the same reply that only counts the texts.
void BM_DiaryFiftyThousandTurns(benchmark::State& state) {
    const Json reply = diaryOfTwoYears();
    PersonaStore store(std::make_shared<MemorySecretStore>());
    std::vector<double> figure;
    std::vector<double> anchor;
    std::vector<double> pageLoad;
    for (auto _ : state) {
        figure.push_back(bench::millisecondsOf([&] {
            const QList<DiaryDay> days = *parseDiary(reply);
            DiaryDayCards cards;
            cards.show(&days, filterDays(days, DiaryRange::all, {}, QDateTime::currentDateTime()), "小鹿");
            benchmark::DoNotOptimize(cards.rowCount());
        }));
        anchor.push_back(bench::millisecondsOf([&] {
            size_t bytes = 0;
            for (const Json& day : reply["days"])
                for (const Json& entry : day["entries"])
                    bytes += entry["text"].get_ref<const std::string&>().size();
            benchmark::DoNotOptimize(bytes);
        }));
        pageLoad.push_back(bench::millisecondsOf([&] {
            DiaryController page(store, [&reply](QString, Json) { return answerWith(reply); });
            test::spinUntil([&] { return !page.loading(); }, std::chrono::seconds(30));
            benchmark::DoNotOptimize(page.cards()->rowCount());
        }));
    }
    bench::reportBeside(state, figure, anchor, "bare_walk");
    state.counters["page_load_ms"] = bench::median(pageLoad);
}
BENCHMARK(BM_DiaryFiftyThousandTurns)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
