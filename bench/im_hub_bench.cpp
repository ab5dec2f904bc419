#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include "bench_figures.h"
#include "harness/im_service/im_gateway.h"
#include "harness/im_service/im_service.h"
#include "harness/shell/shell_runner.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"
#include "support/zar_gateway_server.h"

using namespace pavlune;

namespace {

// Inbound prompt frames from `senders` senders, one prompt each.
std::vector<QString> promptFrames(int count, int senders) {
    std::vector<QString> frames;
    for (int i = 0; i < count; ++i) {
        const ZarEnvelope envelope{ZarEnvelope::newId(), QString(), QStringLiteral("u%1").arg(i % senders),
                                   ZarMethod::sessionPrompt,
                                   Json{{"session_id", "s"},
                                        {"prompt_id", std::to_string(i)},
                                        {"content", {{{"type", "text"}, {"text", "hello there"}}}}}};
        frames.push_back(qs(envelope.toJson().dump()));
    }
    return frames;
}

QCoro::Task<QString> echoTurn(InboundMessage message) {
    co_return message.text;
}

QCoro::Task<PromptAnswer> throughScheduler(InboundScheduler* scheduler, InboundPrompt prompt) {
    InboundMessage message{QStringLiteral("wechat"), prompt.userId, prompt.prompt.text()};
    const std::optional<QString> reply = co_await scheduler->submit(std::move(message));
    co_return PromptAnswer{reply.value_or(QString()), !reply};
}

QCoro::Task<MiniShell::Evaluation> noEvaluation(QString) {
    co_return MiniShell::Evaluation{};
}

QCoro::Task<Json> echoChat(Json payload) {
    co_return Json{{"reply", payload["text"]}};
}

QCoro::Task<Json> noParams() {
    co_return Json::object();
}

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// The hub's own cost per inbound message, without a model: the frame decoded, filtered, merged,
// queued in the scheduler, answered by a turn that returns at once, and its two answer frames
// made (into the outbox of a link that is down). The anchor is decoding the same frames alone.
void BM_HubCostPerMessage(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::vector<QString> frames = promptFrames(count, 50);
    std::vector<double> figure;
    std::vector<double> anchor;
    for (auto _ : state) {
        anchor.push_back(bench::millisecondsOf([&] {
            for (const QString& frame : frames)
                benchmark::DoNotOptimize(ZarEnvelope::decodeText(frame));
        }) / count);
        ImGatewayTimings timings;
        timings.quiet = std::chrono::milliseconds(0);
        timings.outboxLimit = 2 * count;
        int answered = 0;
        InboundScheduler scheduler(
            [&answered](InboundMessage message) {
                ++answered;
                return echoTurn(std::move(message));
            },
            {4, count, count});
        ImGateway gateway(
            ImGatewayConfig{},
            [&scheduler](InboundPrompt prompt) { return throughScheduler(&scheduler, std::move(prompt)); },
            timings);
        figure.push_back(bench::millisecondsOf([&] {
            for (const QString& frame : frames)
                gateway.receiveFrame(frame);
            while (answered < count || gateway.status()["outbox"] < 2 * count)
                QCoreApplication::processEvents();
        }) / count);
    }
    bench::reportBeside(state, figure, anchor, "decode_only");
}
BENCHMARK(BM_HubCostPerMessage)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A burst of 1,000 prompts from 50 senders through the test gateway and a real WebSocket: how
// late a 5 ms probe timer ran at worst, the most turns at once (cap 4), and the memory it took.
void BM_GatewayBurst(benchmark::State& state) {
    test::ZarGatewayServer server;
    if (const QString failed = server.start(); !failed.isEmpty()) {
        state.SkipWithError(failed.toStdString().c_str());
        return;
    }
    int round = 0;
    for (auto _ : state) {
        // Prompt ids of their own per round: the gateway counts each prompt's answer once.
        const std::string session = "burst" + std::to_string(++round);
        HarnessStore store(test::freshFolder("bench-im") + "/pavlune_harness");
        ShellRunner shell(store, noEvaluation);
        ImServiceSettings settings;
        settings.gateway.quiet = std::chrono::milliseconds(20);
        settings.limits = {4, 50, 2000};
        ImService im(store, shell, echoChat, noParams, settings);
        TopicTable topics;
        im.registerTopics(topics);
        const Json connect = {{"action", "connect"}, {"url", u8(server.wsUrl())}};
        test::run((*topics.find("im_event"))(connect));
        const qint64 before = residentBytes();
        Json prompts = Json::array();
        for (int i = 0; i < 1000; ++i)
            prompts.push_back({{"session_id", session}, {"prompt_id", std::to_string(i)}, {"text", "hi"},
                               {"user_id", "u" + std::to_string(i % 50)}});
        const int base = server.state()["answered"].get<int>();
        double lateMs = 0;
        QElapsedTimer clock;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            lateMs = std::max(lateMs, double(clock.nsecsElapsed()) / 1e6 - 5);
            clock.restart();
        });
        clock.start();
        probe.start(5);
        const double wall = bench::millisecondsOf([&] {
            server.control(QStringLiteral("/control/prompts"), {{"prompts", prompts}});
            test::spinUntil([&] { return server.state()["answered"].get<int>() - base >= 1000; }, std::chrono::seconds(60));
        });
        probe.stop();
        state.counters["wall_ms"] = wall;
        state.counters["loop_late_max_ms"] = lateMs;
        state.counters["peak_running"] = im.scheduler().counters().peakRunning;
        state.counters["rss_growth_mib"] = double(residentBytes() - before) / (1024 * 1024);
    }
}
BENCHMARK(BM_GatewayBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

// The event loop's worst lateness against a 5 ms probe while `work` runs.
template <typename Work>
double worstLatenessMs(Work work) {
    double lateMs = 0;
    QElapsedTimer clock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        lateMs = std::max(lateMs, double(clock.nsecsElapsed()) / 1e6 - 5);
        clock.restart();
    });
    clock.start();
    probe.start(5);
    work();
    probe.stop();
    return lateMs;
}

// Hands the platform a batch of 1,000 messages at its control `route` and waits until its count of
// answers (`counted` at `countRoute`) grew by 1,000: the wall time, the event loop's worst
// lateness and the memory it took. The platform's count, not its whole state: a state that grows
// with every message would make the waiting loop and the platform, not the route, the cost
// measured.
void measureThousandAnswered(benchmark::State& state, test::ZarGatewayServer& server, const QString& route,
                             const Json& batch, const QString& countRoute, const char* counted) {
    const auto answered = [&] { return server.control(countRoute)[counted].get<int>(); };
    const int base = answered();
    const qint64 before = residentBytes();
    double wall = 0;
    const double late = worstLatenessMs([&] {
        wall = bench::millisecondsOf([&] {
            server.control(route, batch);
            test::spinUntil([&] { return answered() - base >= 1000; }, std::chrono::seconds(120));
        });
    });
    state.counters["wall_ms"] = wall;
    state.counters["loop_late_max_ms"] = late;
    state.counters["rss_growth_mib"] = double(residentBytes() - before) / (1024 * 1024);
    // The anchor: the same probe over an idle loop for as long, the machine's own share of the lateness.
    state.counters["idle_late_max_ms"] =
        worstLatenessMs([&] { test::spin(std::chrono::milliseconds(qint64(wall))); });
}

// A burst of 1,000 QQ bot messages from 100 senders over the test platform's event gateway, each
// answered as a reply through its message endpoint: the wall time, the event loop's worst
// lateness, the most turns at once (cap 4) and the memory it took.
void BM_QqBotBurst(benchmark::State& state) {
    test::ZarGatewayServer server;
    if (const QString failed = server.start(); !failed.isEmpty()) {
        state.SkipWithError(failed.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        HarnessStore store(test::freshFolder("bench-qq") + "/pavlune_harness");
        ShellRunner shell(store, noEvaluation);
        ImServiceSettings settings;
        settings.limits = {4, 50, 2000};
        settings.qq.tokenUrl = server.httpUrl() + "/app/getAppAccessToken";
        settings.qq.apiBase = server.httpUrl() + "/qq";
        ImService im(store, shell, echoChat, noParams, settings);
        TopicTable topics;
        im.registerTopics(topics);
        const Json save = {{"action", "qq_official_save"}, {"app_id", "app-1"}, {"client_secret", "secret-1"}};
        test::run((*topics.find("im_event"))(save));
        test::spinUntil([&] { return im.qqOfficial()->state() == QqGatewayState::ready; });
        Json events = Json::array();
        for (int i = 0; i < 1000; ++i) {
            events.push_back({{"t", "C2C_MESSAGE_CREATE"},
                              {"d", {{"id", "m" + std::to_string(i)}, {"openid", "u" + std::to_string(i % 100)},
                                     {"content", "hello there"}}}});
        }
        measureThousandAnswered(state, server, QStringLiteral("/control/qq/events"), {{"events", events}},
                                QStringLiteral("/control/qq/count"), "messages");
        state.counters["peak_running"] = im.scheduler().counters().peakRunning;
    }
}
BENCHMARK(BM_QqBotBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

// One iLink update batch of 1,000 messages from 100 senders, answered one after another through
// the send endpoint: the wall time, the event loop's worst lateness and the memory it took.
void BM_IlinkBatch(benchmark::State& state) {
    test::ZarGatewayServer server;
    if (const QString failed = server.start(); !failed.isEmpty()) {
        state.SkipWithError(failed.toStdString().c_str());
        return;
    }
    int round = 0;
    for (auto _ : state) {
        const QString folder = test::freshFolder("bench-ilink") + "/pavlune_harness";
        QDir().mkpath(folder);
        QFile credentials(folder + "/weixin_ilink.json");
        credentials.open(QIODevice::WriteOnly);
        // Each round starts after the updates of the rounds before it.
        credentials.write(QByteArray::fromStdString(
            Json{{"bot_token", "bot-token-1"}, {"get_updates_buf", std::to_string(round * 1000)}}.dump()));
        credentials.close();
        ++round;
        HarnessStore store(folder);
        ShellRunner shell(store, noEvaluation);
        ImServiceSettings settings;
        settings.limits = {4, 50, 2000};
        settings.ilink.baseUrl = server.httpUrl();
        ImService im(store, shell, echoChat, noParams, settings);
        test::run(im.load());
        Json updates = Json::array();
        for (int i = 0; i < 1000; ++i) {
            updates.push_back({{"from_user_id", "u" + std::to_string(i % 100)},
                               {"item_list", {{{"type", 1}, {"text_item", {{"text", "hello there"}}}}}}});
        }
        measureThousandAnswered(state, server, QStringLiteral("/control/ilink/updates"), {{"msgs", updates}},
                                QStringLiteral("/control/ilink/count"), "sends");
    }
}
BENCHMARK(BM_IlinkBatch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
