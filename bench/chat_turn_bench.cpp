// A chat turn against a real llama-server beside a raw streaming client of the same server that
// sends the very request the turn sends: the difference is what the turn itself costs, called on the
// backend directly and through the screens' bridge client. Beside them, one durable replace of the
// turns file as it stands: what each closing record would cost if the store wrote the whole file at
// the moment the answer is known.
#include <qcoro/qcorotimer.h>
#include <QDirIterator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <memory>

#include "bench_figures.h"
#include "bridge/backend_client.h"
#include "harness/backend/embedded_backend.h"
#include "harness/store/durable_file.h"
#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/llama_server.h"
#include "support/loopback_http_server.h"

using namespace pavlune;
using pavlune::bench::cpuMillisecondsOf;
using pavlune::bench::millisecondsOf;

namespace {

// The stored history of a user who has chatted for a while: turns of fifty sessions and one work
// trace per answered turn.
void storeHistory(HarnessStore& store, int turns) {
    Json records = Json::array();
    Json traces = Json::array();
    for (int i = 0; i < turns; ++i) {
        const std::string text = "第 " + std::to_string(i) + " 句：帮我整理项目文档，然后回复客户的邮件";
        records.push_back({{"id", i + 1},
                           {"session_id", "s" + std::to_string(i % 50)},
                           {"role", i % 2 ? "assistant" : "user"},
                           {"text", text},
                           {"ts", 1765700000.123 + i}});
        if (i % 2) {
            traces.push_back({{"id", i / 2 + 1},
                              {"kind", "chat"},
                              {"text", text},
                              {"reply", text},
                              {"engine", "openai-compatible:tiny"},
                              {"ts", 1765700000.123 + i}});
        }
    }
    QCoro::waitFor(store.writeRecords("turns", records));
    QCoro::waitFor(store.writeRecords("work_traces", traces));
}

Json turnPayload(const QString& apiBase, int maxTokens = 16) {
    return {{"text", "讲一个关于项目文档的故事"},
            {"session_id", "bench"},
            {"api_base", u8(apiBase)},
            {"api_key", "sk-bench"},
            {"model", "tiny"},
            {"max_tokens", maxTokens},
            // The tiny test model's context holds this with the background blocks, not the default text.
            {"system", "简短回答。"}};
}

// The request body the turn sends, taken from a turn against a loopback server that answers what
// the real server answers, so the stored history (and with it the memory block) stays the same.
QByteArray requestOfATurn(EmbeddedBackend& backend, const QString& answer) {
    test::LoopbackHttpServer server;
    const Json delta = {{"choices", Json::array({{{"delta", {{"content", u8(answer)}}}}})}};
    test::HttpAnswer stream(200, {},
                            "data: " + QByteArray::fromStdString(delta.dump()) + "\n\ndata: [DONE]\n\n");
    stream.contentType = "text/event-stream";
    server.respond(stream);
    QCoro::waitFor(backend.dispatch("chat", turnPayload(server.url("/v1"))));
    return server.requests().isEmpty() ? QByteArray() : server.requests().first().body;
}

// A raw client: posts the body and reads the streamed answer to its end; answers the number of
// streamed events (the server sends one per token, and one closing event).
int rawTurn(QNetworkAccessManager& http, const QString& apiBase, const QByteArray& body) {
    QNetworkRequest request(QUrl(apiBase + "/chat/completions"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer sk-bench");
    QNetworkReply* reply = http.post(request, body);
    QEventLoop loop;
    int events = 0;
    QObject::connect(reply, &QNetworkReply::readyRead,
                     [reply, &events] { events += int(reply->readAll().count("data: ")); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    return events;
}

// Starts the server; a server that cannot start skips the benchmark with its reason.
bool started(test::LlamaServer& llama, benchmark::State& state) {
    const QString failure = llama.start();
    if (failure.isEmpty())
        return true;
    state.SkipWithError(("llama-server: " + failure.toStdString()).c_str());
    return false;
}

void BM_ChatTurnOverRawClient(benchmark::State& state) {
    test::LlamaServer llama;
    if (!started(llama, state))
        return;
    QTemporaryDir folder;
    HarnessStore store(folder.path() + "/pavlune_harness");
    storeHistory(store, int(state.range(0)));
    std::unique_ptr<EmbeddedBackend> backend = QCoro::waitFor(EmbeddedBackend::create(store));
    // The fixed seed makes the server's answer the same every time; once the newest turns all hold
    // it, every turn sends the same request, and the server's prompt cache serves both clients alike.
    const Json payload = turnPayload(llama.apiBase());
    QString answer;
    for (int i = 0; i < 10; ++i)
        answer = qs(QCoro::waitFor(backend->dispatch("chat", payload)).reply["reply"]);
    const QByteArray body = requestOfATurn(*backend, answer);
    QNetworkAccessManager http;
    rawTurn(http, llama.apiBase(), body);
    BackendClient client(test::sourceOf(backend.get()));
    QCoro::waitFor(client.connect());

    std::vector<double> turns;
    std::vector<double> raws;
    std::vector<double> bridged;
    std::vector<double> writes;
    for (auto _ : state) {
        raws.push_back(millisecondsOf([&] { rawTurn(http, llama.apiBase(), body); }));
        const double ms = millisecondsOf([&] { QCoro::waitFor(backend->dispatch("chat", payload)); });
        turns.push_back(ms);
        state.SetIterationTime(ms / 1000);
        bridged.push_back(millisecondsOf([&] { QCoro::waitFor(client.sendControl("chat", payload)); }));
        const std::string text = store.view("turns").copy().dump();
        writes.push_back(millisecondsOf([&] { DurableFile::replace(store.file("anchor.json"), text); }));
    }
    bench::reportBeside(state, turns, raws, "raw_client");
    state.counters["overhead_ms"] = bench::median(turns) - bench::median(raws);
    state.counters["bridge_overhead_ms"] = bench::median(bridged) - bench::median(raws);
    state.counters["durable_write_ms"] = bench::median(writes);
}
BENCHMARK(BM_ChatTurnOverRawClient)
    ->ArgName("stored_turns")
    ->Arg(0)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// Copies the files of the data folder `from` into `to`, as a program that opens it finds them.
void copyDataFolder(const QString& from, const QString& to) {
    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(source, target);
    }
}

// The first turn after the program opens a data folder with a long history, each time over a fresh
// copy of the same folder: the turn comes at once, or after the user has typed for a moment, while
// the history may be read in the background. Beside it, the raw client sends the very same request.
// With a long answer, the processor time of the first turn and of a second one on the same backend,
// each beside the raw client's, shows whether the work per streamed token depends on the history
// having been read ("cpu_overhead_ms" against "warm_cpu_overhead_ms").
void BM_FirstChatTurnOverRawClient(benchmark::State& state) {
    test::LlamaServer llama;
    if (!started(llama, state))
        return;
    QTemporaryDir folder;
    const QString original = folder.path() + "/original";
    {
        HarnessStore store(original);
        storeHistory(store, int(state.range(0)));
    }
    int copies = 0;
    const auto freshCopy = [&] {
        const QString root = folder.path() + "/copy" + QString::number(++copies);
        copyDataFolder(original, root);
        return root;
    };
    // The first turn's request over this history, the same in every copy.
    const Json payload = turnPayload(llama.apiBase(), int(state.range(2)));
    QByteArray body;
    {
        HarnessStore store(freshCopy());
        std::unique_ptr<EmbeddedBackend> backend = QCoro::waitFor(EmbeddedBackend::create(store));
        Json request = parseJson(requestOfATurn(*backend, QStringLiteral("好的。")).toStdString());
        request["max_tokens"] = state.range(2);
        body = QByteArray::fromStdString(request.dump());
    }
    QNetworkAccessManager http;
    rawTurn(http, llama.apiBase(), body);
    const auto typing = std::chrono::milliseconds(state.range(1));

    std::vector<double> turns;
    std::vector<double> raws;
    std::vector<double> turnCpu;
    std::vector<double> rawCpu;
    std::vector<double> warmCpu;
    int events = 0;
    for (auto _ : state) {
        rawCpu.push_back(cpuMillisecondsOf(
            [&] { raws.push_back(millisecondsOf([&] { events = rawTurn(http, llama.apiBase(), body); })); }));
        HarnessStore store(freshCopy());
        std::unique_ptr<EmbeddedBackend> backend = QCoro::waitFor(EmbeddedBackend::create(store));
        if (typing.count() > 0)
            QCoro::waitFor(QCoro::sleepFor(typing));
        turnCpu.push_back(cpuMillisecondsOf([&] {
            turns.push_back(millisecondsOf([&] { QCoro::waitFor(backend->dispatch("chat", payload)); }));
        }));
        state.SetIterationTime(turns.back() / 1000);
        warmCpu.push_back(cpuMillisecondsOf([&] { QCoro::waitFor(backend->dispatch("chat", payload)); }));
    }
    bench::reportBeside(state, turns, raws, "raw_client");
    state.counters["overhead_ms"] = bench::median(turns) - bench::median(raws);
    state.counters["cpu_overhead_ms"] = bench::median(turnCpu) - bench::median(rawCpu);
    state.counters["warm_cpu_overhead_ms"] = bench::median(warmCpu) - bench::median(rawCpu);
    state.counters["streamed_events"] = events;
}
BENCHMARK(BM_FirstChatTurnOverRawClient)
    ->ArgNames({"stored_turns", "typing_ms", "max_tokens"})
    ->Args({10000, 0, 16})
    ->Args({10000, 300, 16})
    ->Args({10000, 0, 1024})
    ->Args({10000, 300, 1024})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
