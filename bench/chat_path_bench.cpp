// The chat path with a large conversations file: 10,000 conversations of 10 messages each (about
// 30 MB). How long the start-up root takes until the chat home's list is loaded, beside only reading
// and parsing that file; and how long one message save holds the event loop (the rest of the save
// runs off the loop), beside encoding the one conversation it changes.
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "bench_figures.h"
#include "support/conversation_history.h"
#include "harness/backend/embedded_backend.h"
#include "harness/core/secret_store.h"
#include "harness/store/harness_store.h"
#include "pavlune_services.h"
#include "services/chat/conversation_codec.h"
#include "services/chat/persistent_storage_provider.h"
#include "support/backend_fixture.h"

using namespace pavlune;

namespace {

constexpr int kConversations = 10000;
constexpr int kMessages = 10;

// Sleeps between events as the program's loop does (processEvents with a time limit never waits, so
// it would take a core from the work that is measured).
template <typename Done>
void spinUntil(Done done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A conversations file, a data folder and a backend, made once.
struct LargeHistory {
    QTemporaryDir dir;
    QString file;
    std::unique_ptr<HarnessStore> store;
    std::unique_ptr<EmbeddedBackend> backend;

    LargeHistory() {
        file = dir.path() + "/pavlune_conversations.json";
        test::writeConversations(file, kConversations, kMessages);
        store = std::make_unique<HarnessStore>(dir.path() + "/pavlune_harness");
        QCoro::waitFor([this]() -> QCoro::Task<> { backend = co_await EmbeddedBackend::create(*store); }());
    }
};

LargeHistory& history() {
    static LargeHistory shared;
    return shared;
}

// Reading and parsing the whole conversations file: the anchor of the two benchmarks below.
double parseOnlyMs(const QString& file) {
    return bench::millisecondsOf([&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        benchmark::DoNotOptimize(Json::parse(bytes.constBegin(), bytes.constEnd()).size());
    });
}

void BM_RootToLoadedChatHome(benchmark::State& state) {
    LargeHistory& h = history();
    std::vector<double> rootMs;
    std::vector<double> parse;
    for (auto _ : state) {
        parse.push_back(parseOnlyMs(h.file));
        const auto start = std::chrono::steady_clock::now();
        PavluneServices::Options options;
        options.source = test::sourceOf(h.backend.get());
        options.secrets = std::make_shared<MemorySecretStore>();
        options.store = h.store.get();
        options.conversationsPath = h.file;
        PavluneServices root(std::move(options), nullptr);
        spinUntil([&] {
            return root.ready() && root.app()->home()->controller()->conversations().size() == kConversations;
        });
        rootMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    bench::reportBeside(state, rootMs, parse, "parse_only");
}
BENCHMARK(BM_RootToLoadedChatHome)->Unit(benchmark::kMillisecond)->Iterations(3);

// The conversation store over the large file: until its first page (the newest rows) is known and
// until every conversation is, beside only reading and parsing that file.
void BM_StoreFirstPageAndAll(benchmark::State& state) {
    LargeHistory& h = history();
    std::vector<double> page;
    std::vector<double> all;
    std::vector<double> parse;
    for (auto _ : state) {
        parse.push_back(parseOnlyMs(h.file));
        QElapsedTimer timer;
        timer.start();
        PersistentStorageProvider storage(h.file);
        benchmark::DoNotOptimize(
            QCoro::waitFor(storage.loadNewestConversations(StorageProvider::kFirstPage)).conversations.size());
        page.push_back(timer.nsecsElapsed() / 1e6);
        benchmark::DoNotOptimize(QCoro::waitFor(storage.loadConversations()).size());
        all.push_back(timer.nsecsElapsed() / 1e6);
    }
    bench::reportBeside(state, page, parse, "parse_only");
    state.counters["all_ms"] = bench::median(all);
    state.counters["all_ratio"] = bench::median(all) / bench::median(parse);
}
BENCHMARK(BM_StoreFirstPageAndAll)->Unit(benchmark::kMillisecond)->Iterations(5);

// The time on the event loop is the part of the call before it first waits (the conversation's
// messages are read from the file, and the file encoded and written, off the loop).
void BM_MessageSaveHoldsTheEventLoop(benchmark::State& state) {
    LargeHistory& h = history();
    PersistentStorageProvider storage(h.file + ".copy");
    QFile::remove(h.file + ".copy");
    QFile::copy(h.file, h.file + ".copy");
    QCoro::waitFor(storage.loadConversations());
    const Conversation changed = QCoro::waitFor(storage.loadConversations()).first();
    std::vector<double> held;
    std::vector<double> encodeOne;
    double wholeMs = 0;
    int n = 0;
    for (auto _ : state) {
        encodeOne.push_back(bench::millisecondsOf([&] {
            benchmark::DoNotOptimize(
                dumpLenient(conversation_codec::encodeConversation(changed, changed.messages)).size());
        }));
        const Message message{.id = "bench-" + QString::number(n),
                              .role = MessageRole::user,
                              .content = "新的一条消息",
                              .timestamp = LocalTime::now()};
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<> save = storage.saveMessage(changed.id, message);
        held.push_back(timer.nsecsElapsed() / 1e6);
        QCoro::waitFor(std::move(save));
        wholeMs += timer.nsecsElapsed() / 1e6;
        ++n;
    }
    bench::reportBeside(state, held, encodeOne, "encode_one");
    state.counters["whole_save_ms"] = wholeMs / n;
}
BENCHMARK(BM_MessageSaveHoldsTheEventLoop)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
