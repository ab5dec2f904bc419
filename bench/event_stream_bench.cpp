#include <benchmark/benchmark.h>

#include "harness/chat/event_stream.h"

using pavlune::EventStream;

namespace {

// One event line of state.range(0) bytes arriving in 16 KiB pieces, as a server sends a large
// event: the time per byte must stay flat as the line grows.
void BM_OneLongEventInPieces(benchmark::State& state) {
    const qsizetype size = state.range(0);
    const QByteArray head = R"(data: {"choices":[{"delta":{"content":")";
    const QByteArray line = head + QByteArray(size - head.size() - 8, 'x') + "\"}}]}\n";
    const qsizetype piece = 16 * 1024;
    for (auto _ : state) {
        EventStream events([](const QString&) {});
        for (qsizetype at = 0; at < line.size(); at += piece)
            events.feed(line.mid(at, piece));
        benchmark::DoNotOptimize(events.answer());
    }
    state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_OneLongEventInPieces)->RangeMultiplier(4)->Range(64 * 1024, 4 * 1024 * 1024);

// Many small events in one large piece.
void BM_ManyEventsInOnePiece(benchmark::State& state) {
    QByteArray body;
    for (int i = 0; i < state.range(0); ++i)
        body += R"(data: {"choices":[{"delta":{"content":"token"}}]})"
                "\n\n";
    for (auto _ : state) {
        EventStream events([](const QString&) {});
        events.feed(body);
        benchmark::DoNotOptimize(events.answer());
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ManyEventsInOnePiece)->RangeMultiplier(8)->Range(512, 32768);

}  // namespace
