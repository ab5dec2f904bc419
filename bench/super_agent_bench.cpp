// The coordinator with a long history: ticket changes, loading, the queue tick and the views, each
// beside an anchor measured in the same run.
#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

#include "bench_figures.h"
#include "harness/core/action_table.h"
#include "harness/core/pool_release.h"
#include "harness/store/harness_store.h"
#include "harness/super_agent/super_agent.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::bench::millisecondsOf;

namespace {

constexpr int kTickets = 10000;

// No worker starts in these runs (no free place, or every ticket deferred): the chat is never asked.
QCoro::Task<Json> silentChat(Json) {
    return replyNow(Json::object());
}

Json ticketRecord(int i, const char* status, const Json& notBefore = nullptr) {
    const std::string id = "ticket-" + std::to_string(i + 1);
    return {{"id", id},
            {"goal", "整理第 " + std::to_string(i) + " 份周报并回复相关邮件"},
            {"source", i % 3 ? "manual" : "im"},
            {"thread", "direct-" + id},
            {"parent", nullptr},
            {"priority", i % 10},
            {"not_before", notBefore},
            {"status", status},
            {"mandate", {{"scope", "source=manual;kind=direct（不可自我扩张）"}, {"max_steps", 3}, {"deadline_seconds", 180}, {"allowed_tools", {"chat"}}}},
            {"created_at", "2026-01-01T00:00:00." + std::to_string(100000 + i)},
            {"updated_at", "2026-01-01T00:00:00.000"},
            {"history", {"[快捷建任务·manual] 整理周报", "[step 1·builtin-agent-loop] 已列出要点", "[step 2·builtin-agent-loop] 已起草"}},
            {"subscriptions", Json::array()},
            {"watchdog_notes", Json::array()},
            {"reviews", Json::array()},
            {"context_summary", ""},
            {"spill_refs", Json::array()},
            {"result", "已起草"},
            {"engine", "builtin-agent-loop"},
            {"steps", 2},
            {"worker_session", "worker-" + id},
            {"work_dir", "sandbox/super_agent/" + id},
            {"replanned", false},
            {"persona", Json::object()},
            {"role", ""},
            {"risk_notes", Json::array()},
            {"clarifications", Json::array()}};
}

// A data folder holding `tickets` and a configuration with `workers` places.
struct Folder {
    QTemporaryDir dir;
    std::unique_ptr<HarnessStore> store;

    Folder(const Json& tickets, qint64 workers) {
        store = std::make_unique<HarnessStore>(dir.path() + "/pavlune_harness");
        store->writeJsonNow("super_tickets.json", tickets);
        store->writeJsonNow("super_config.json", {{"max_workers", workers}});
    }

    std::unique_ptr<SuperAgent> coordinator() const {
        auto agent = std::make_unique<SuperAgent>(silentChat, nullptr, *store);
        QCoro::waitFor(agent->init());
        return agent;
    }
};

Json manyTickets(const char* status, const Json& notBefore = nullptr) {
    Json tickets = Json::array();
    for (int i = 0; i < kTickets; ++i)
        tickets.push_back(ticketRecord(i, status, notBefore));
    return tickets;
}

// One ticket change among 10,000: the event loop's share (until the write is handed to the pool)
// beside encoding one ticket's record, the least any change must do.
void BM_TicketChangeAmong10000(benchmark::State& state) {
    Folder folder(manyTickets("done"), 3);
    auto agent = folder.coordinator();
    std::vector<double> loop;
    std::vector<double> anchor;
    int i = 0;
    for (auto _ : state) {
        const Json args = {{"id", "ticket-" + std::to_string(1 + (i++ % kTickets))}, {"text", "跟进"}};
        std::optional<QCoro::Task<Json>> change;
        loop.push_back(millisecondsOf([&] { change.emplace(agent->handle("attach", args)); }));
        QCoro::waitFor(std::move(*change));
        const Json record = ticketRecord(i, "done");
        anchor.push_back(millisecondsOf([&] { benchmark::DoNotOptimize(record.dump()); }));
    }
    bench::reportBeside(state, loop, anchor, "encode_one_ticket");
}
BENCHMARK(BM_TicketChangeAmong10000)->Iterations(200)->Unit(benchmark::kMillisecond);

// The first request with 10,000 tickets and `events` log lines stored, beside reading the same
// files' bytes.
void BM_InitWithLongHistory(benchmark::State& state) {
    const int events = int(state.range(0));
    Folder folder(manyTickets("done"), 3);
    {
        std::string text = "[";
        for (int i = 0; i < events; ++i) {
            if (i > 0)
                text += ',';
            text += R"({"id":)" + std::to_string(i + 1) + R"(,"seq":)" + std::to_string(i + 1) +
                    R"(,"topic":"super.worker.step","ts":"2026-01-01T00:00:00.123456","ticket":"ticket-1","step":1,)"
                    R"("engine":"builtin-agent-loop","inline_history":3,"spill_refs":0})";
        }
        text += ']';
        test::writeFile(folder.store->file("super_events.json"), QByteArray::fromStdString(text));
    }
    std::vector<double> init;
    std::vector<double> anchor;
    for (auto _ : state) {
        // A store of its own each time: nothing is cached from the round before.
        HarnessStore store(folder.store->root());
        SuperAgent agent(silentChat, nullptr, store);
        init.push_back(millisecondsOf([&] { QCoro::waitFor(agent.init()); }));
        anchor.push_back(millisecondsOf([&] {
            benchmark::DoNotOptimize(test::fileBytes(store.file("super_events.json")).size() +
                                     test::fileBytes(store.file("super_tickets.json")).size());
        }));
    }
    bench::reportBeside(state, init, anchor, "read_files");
}
BENCHMARK(BM_InitWithLongHistory)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond);

// The task scheduler's tick with 10,000 queued tickets as the scheduler runs it: the drain, the
// "queue" reply and the reply handed to the pool to be freed. With "held", every ticket waits for a
// not_before an hour ahead, so the drain looks at each one; else every place is taken and the drain
// starts nothing. Ticks are 30 s apart, so each starts with the last reply freed and the next one's
// copy made. Blocks the loop allocated and the pool freed would be taken back by the loop at its next
// allocations: "describe" right after the pool is done ("describe_after_release") shows that share
// beside "describe" alone.
void BM_QueueTickWith10000Queued(benchmark::State& state) {
    const bool held = state.range(0) != 0;
    const QString later = QDateTime::currentDateTime().addSecs(3600).toString(Qt::ISODateWithMs);
    Folder folder(manyTickets("queued", held ? Json(u8(later)) : Json(nullptr)), held ? 3 : 0);
    auto agent = folder.coordinator();
    std::vector<double> ticks;
    std::vector<double> afterRelease;
    std::vector<double> anchor;
    const auto describe = [&] { benchmark::DoNotOptimize(QCoro::waitFor(agent->handle("describe", {}))); };
    for (auto _ : state) {
        ticks.push_back(millisecondsOf([&] { releaseOnPool(QCoro::waitFor(agent->handle("queue", {}))); }));
        QThreadPool::globalInstance()->waitForDone();
        afterRelease.push_back(millisecondsOf(describe));
        anchor.push_back(millisecondsOf(describe));
    }
    bench::reportBeside(state, ticks, anchor, "describe");
    state.counters["describe_after_release_ms"] = bench::median(afterRelease);
}
BENCHMARK(BM_QueueTickWith10000Queued)->ArgName("held")->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

// "tickets" filtered over 10,000 tickets (a status that 10 of them have, and a query), beside
// "describe", which reads only counters.
void BM_TicketsFilteredAmong10000(benchmark::State& state) {
    Json tickets = manyTickets("done");
    for (int i = 0; i < 10; ++i)
        tickets[size_t(i * 997)]["status"] = "paused";
    Folder folder(tickets, 3);
    auto agent = folder.coordinator();
    std::vector<double> filtered;
    std::vector<double> describe;
    for (auto _ : state) {
        filtered.push_back(millisecondsOf([&] {
            benchmark::DoNotOptimize(QCoro::waitFor(agent->handle("tickets", {{"status", "paused"}})));
            benchmark::DoNotOptimize(QCoro::waitFor(agent->handle("tickets", {{"query", "ticket-9999"}})));
        }));
        describe.push_back(
            millisecondsOf([&] { benchmark::DoNotOptimize(QCoro::waitFor(agent->handle("describe", {}))); }));
    }
    bench::reportBeside(state, filtered, describe, "describe");
}
BENCHMARK(BM_TicketsFilteredAmong10000)->Iterations(20)->Unit(benchmark::kMillisecond);

// 1,000 events injected in one burst with observe mode on (every one is recorded and judged by the
// rules, none reaches a model), until every reply is in, beside appending the same 1,000 trigger
// records to a record set, the least an admission must write.
void BM_ObserveModeBurstOf1000Injects(benchmark::State& state) {
    constexpr int kEvents = 1000;
    std::vector<double> burst;
    std::vector<double> anchor;
    for (auto _ : state) {
        Folder folder(Json::array(), 3);
        auto agent = folder.coordinator();
        burst.push_back(millisecondsOf([&] {
            std::vector<QCoro::Task<Json>> replies;
            replies.reserve(kEvents);
            for (int i = 0; i < kEvents; ++i) {
                const Json args = {{"text", "第 " + std::to_string(i) + " 条：登录页报错，请修复"},
                                   {"source", i % 2 ? "im" : "manual"},
                                   {"thread", "thread-" + std::to_string(i % 50)}};
                replies.push_back(agent->handle("inject", args));
            }
            for (auto& reply : replies)
                benchmark::DoNotOptimize(QCoro::waitFor(std::move(reply)));
        }));
        if (agent->persistErrors().size() != 0 || QCoro::waitFor(agent->handle("describe", {}))["decisions"] != kEvents)
            state.SkipWithError("an inject was not recorded");
        anchor.push_back(millisecondsOf([&] {
            std::vector<QCoro::Task<qint64>> appends;
            appends.reserve(kEvents);
            for (int i = 0; i < kEvents; ++i)
                appends.push_back(folder.store->insert("anchor_triggers", {{"text", "第 " + std::to_string(i) + " 条"}}));
            for (auto& append : appends)
                benchmark::DoNotOptimize(QCoro::waitFor(std::move(append)));
        }));
    }
    bench::reportBeside(state, burst, anchor, "append_1000_records");
}
BENCHMARK(BM_ObserveModeBurstOf1000Injects)->Iterations(5)->Unit(benchmark::kMillisecond);

// Finding the JSON object in a 1 MiB model reply shaped against the search: only opening braces,
// opening fences without a closing one, or prose with the object at its very end. Beside one scan of
// the same text for a character it does not hold.
void BM_ObjectInA1MiBReply(benchmark::State& state) {
    constexpr int kSize = 1 << 20;
    QString reply;
    switch (state.range(0)) {
    case 0:
        reply = QString(kSize, '{');
        break;
    case 1:
        reply = QStringLiteral("```json") + QString(kSize, '{') + QStringLiteral("``") + QString(64, '}');
        break;
    default:
        reply = QString(kSize, QChar(u'字')) + QStringLiteral(R"({"drift": false})");
        break;
    }
    std::vector<double> parse;
    std::vector<double> anchor;
    for (auto _ : state) {
        parse.push_back(millisecondsOf([&] { benchmark::DoNotOptimize(SuperAgent::_parseJsonObject(reply)); }));
        anchor.push_back(millisecondsOf([&] { benchmark::DoNotOptimize(reply.indexOf(QChar(u'§'))); }));
    }
    bench::reportBeside(state, parse, anchor, "scan_once");
}
BENCHMARK(BM_ObjectInA1MiBReply)->ArgName("shape")->DenseRange(0, 2)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

