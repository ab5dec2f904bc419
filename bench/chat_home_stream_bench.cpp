// A long reply on the drawn chat home: 2,000 lines of Markdown streamed from a loopback
// OpenAI-compatible event stream through the real chat path (chat provider, bridge, backend,
// remote engine) into the message list, then turned into Markdown when it completes. Measured: the
// longest frame (from the scene's synchronisation to the swap) and the longest time the event loop
// was held, over the stream and from its last line on (the end of the stream and the switch to
// Markdown, with the loop's own CPU time and its wait for a CPU in that hold), beside the anchor:
// Qt's own Markdown Text showing the same reply in the same window. Meant to run under Xvfb (xcb);
// the offscreen platform draws the same scene.
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_figures.h"
#include "frame_watch.h"
#include "long_reply.h"
#include "app_main.h"
#include "bridge/backend_client.h"
#include "harness/backend/embedded_backend.h"
#include "harness/core/secret_store.h"
#include "harness/store/harness_store.h"
#include "ui/app/app_config.h"
#include "services/chat/pavlune_ai_provider.h"
#include "services/chat/persistent_storage_provider.h"
#include "ui/app/wired_home_page.h"
#include "services/model_registry.h"
#include "support/backend_fixture.h"
#include "support/loopback_http_server.h"

using namespace pavlune;

namespace {

constexpr int kLines = bench::kLongReplyLines;

test::HttpAnswer eventStream(const QStringList& lines) {
    test::HttpAnswer answer;
    answer.contentType = "text/event-stream";
    answer.chunked = true;
    answer.pieceDelay = std::chrono::milliseconds(2);
    for (const QString& line : lines) {
        const Json delta = {{"choices", Json::array({{{"delta", {{"content", u8(line + "\n")}}}}})}};
        answer.pieces << "data: " + QByteArray::fromStdString(delta.dump()) + "\n\n";
    }
    answer.pieces << "data: [DONE]\n\n";
    return answer;
}

void spinUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The lines of the reply the list holds so far.
qsizetype streamedLines(const HomeController& home) {
    return home.messages().isEmpty() ? 0 : home.messages().last().content.count(QLatin1Char('\n'));
}

// Qt's Markdown Text with the whole reply, scrolled to its end like the chat list, in place of the
// chat home: the longest frame and hold until it has settled.
std::pair<double, double> anchorFrames(QQmlEngine& engine, QQuickWindow& window, bench::FrameWatch& watch,
                                       const QString& reply) {
    QQmlComponent component(&engine);
    component.setData(R"qml(
import QtQuick
Flickable {
    property alias text: body.text
    contentHeight: body.height
    contentY: Math.max(0, contentHeight - height)
    clip: true
    Text {
        id: body
        x: 100
        width: 800
        wrapMode: Text.Wrap
        textFormat: Text.MarkdownText
        font.pixelSize: 14
    }
}
)qml",
                      QUrl());
    watch.reset();
    std::unique_ptr<QQuickItem> anchor(qobject_cast<QQuickItem*>(component.beginCreate(engine.rootContext())));
    if (!anchor)
        return {0, 0};
    anchor->setProperty("text", reply);
    anchor->setParentItem(window.contentItem());
    anchor->setSize(window.size());
    component.completeCreate();
    spinUntil([&] { return false; }, 1500);
    return {watch.longestFrame, watch.longestHold};
}

void BM_LongMarkdownReplyOnScreen(benchmark::State& state) {
    setUpScreens();  // the style, font and text drawing the program's screens have
    QTemporaryDir folder;
    test::LoopbackHttpServer server;
    const QStringList lines = bench::longReplyLines();
    server.setHandler([&](const test::HttpRequest&) { return eventStream(lines); });

    HarnessStore store(folder.path() + "/pavlune_harness");
    std::unique_ptr<EmbeddedBackend> backend = QCoro::waitFor(EmbeddedBackend::create(store));
    BackendClient client(test::sourceOf(backend.get()));
    QCoro::waitFor(client.connect());
    auto secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<ModelRegistry> registry = QCoro::waitFor(ModelRegistry::load(store, secrets));
    QCoro::waitFor(registry->addCloud(server.url("/v1"), "sk-bench", "tiny", "bench"));
    PavluneAiProvider ai(client);
    ai.setModelRegistry(registry.get());
    PersistentStorageProvider conversations(folder.path() + "/pavlune_conversations.json");
    const AppScaffoldConfig config = buildPavluneConfig(ai, conversations, secrets);
    WiredHomePage page(config);

    QQmlEngine engine;
    engine.rootContext()->setContextProperty("homePage", &page);
    QQmlComponent component(&engine);
    component.setData("import Pavlune.Chat\nRudoHomeScreen { page: homePage }\n", QUrl());
    std::unique_ptr<QQuickItem> screen(qobject_cast<QQuickItem*>(component.create()));
    if (!screen) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    QQuickWindow window;
    window.resize(1180, 760);
    screen->setParentItem(window.contentItem());
    screen->setSize(window.size());
    window.show();
    bench::FrameWatch watch(window);
    spinUntil([&] { return watch.frames > 2; }, 10000);

    HomeController& home = *page.controller();
    for (auto _ : state) {
        home.newChat();
        spinUntil([&] { return false; }, 200);
        watch.reset();
        home.send(QStringLiteral("写一篇很长的说明"));
        spinUntil([&] { return home.isStreaming(); }, 10000);
        // The last line is in: what follows is the reply's end, its switch to Markdown included.
        // (Waiting for the end of the stream before watching would hide the hold that ends it.)
        spinUntil([&] { return !home.isStreaming() || streamedLines(home) >= kLines - 1; }, 120000);
        const double streamFrame = watch.longestFrame;
        const double streamHold = watch.longestHold;
        watch.reset();
        spinUntil([&] { return !home.isStreaming(); }, 120000);
        spinUntil([&] { return false; }, 1500);
        const double markdownFrame = watch.longestFrame;
        const double markdownHold = watch.longestHold;
        // The loop's own CPU time in that hold and its wait for a CPU: the load's share.
        const double markdownHoldCpu = watch.longestHoldCpu;
        const double markdownHoldWait = watch.longestHoldWait;
        const QString reply = home.messages().isEmpty() ? QString() : home.messages().last().content;

        screen->setVisible(false);
        const auto [anchorFrame, anchorHold] = anchorFrames(engine, window, watch, reply);
        screen->setVisible(true);

        state.counters["stream_longest_frame_ms"] = streamFrame;
        state.counters["stream_longest_hold_ms"] = streamHold;
        state.counters["markdown_longest_frame_ms"] = markdownFrame;
        state.counters["markdown_longest_hold_ms"] = markdownHold;
        state.counters["markdown_hold_cpu_ms"] = markdownHoldCpu;
        state.counters["markdown_hold_wait_ms"] = markdownHoldWait;
        state.counters["qt_markdown_text_frame_ms"] = anchorFrame;
        state.counters["qt_markdown_text_hold_ms"] = anchorHold;
        if (anchorFrame > 0)
            state.counters["frame_ratio"] = markdownFrame / anchorFrame;
        if (anchorHold > 0)
            state.counters["hold_ratio"] = markdownHold / anchorHold;
        state.counters["reply_lines"] = reply.count('\n');
    }
}
// Each repetition streams the whole reply anew; the figures to read are the medians.
BENCHMARK(BM_LongMarkdownReplyOnScreen)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

// A process's switches to Markdown: its first, with every cache (fonts, glyphs, shaders, QML types)
// still empty, and the later ones.
struct ProcessSwitches {
    double firstFrame = -1;
    double firstHold = -1;
    double firstHoldCpu = -1;
    double firstHoldWait = -1;
    std::vector<double> laterHolds;
    QString problem;  // why the process gave no figures
};

// Google Benchmark writes a ratio of zeros as a bare NaN, which is not JSON: the coefficient of
// variation of a counter that was 0 in every repetition (the wait for a CPU, on an idle machine)
// would make the whole report unreadable. Such values are read as null.
QByteArray withoutBareNumbers(const QByteArray& report) {
    static const QRegularExpression bare(QStringLiteral(R"(:\s*-?(NaN|Infinity)\b)"));
    return QString::fromUtf8(report).replace(bare, QStringLiteral(": null")).toUtf8();
}

// How a process ended, for a report that says why it gave no figures.
QString endOf(const QProcess& process) {
    if (process.state() != QProcess::NotRunning)
        return QStringLiteral("still running at the time limit");
    if (process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("crashed");
    return QStringLiteral("exit code %1").arg(process.exitCode());
}

// The benchmark above alone in a process of its own, read from its report.
ProcessSwitches chatHomeProcess() {
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({"--benchmark_filter=^BM_LongMarkdownReplyOnScreen/", "--benchmark_format=json"});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    child.waitForFinished(600000);
    ProcessSwitches switches;
    QJsonParseError error;
    const QJsonDocument report = QJsonDocument::fromJson(withoutBareNumbers(child.readAllStandardOutput()), &error);
    if (report.isNull()) {
        switches.problem = QStringLiteral("the chat home's report is not JSON (%1 at %2; %3)")
                               .arg(error.errorString())
                               .arg(error.offset)
                               .arg(endOf(child));
        return switches;
    }
    const QJsonArray runs = report["benchmarks"].toArray();
    for (const QJsonValue& value : runs) {
        const QJsonObject run = value.toObject();
        if (run["run_type"].toString() != "iteration")
            continue;
        if (run["repetition_index"].toInt() > 0) {
            switches.laterHolds.push_back(run["markdown_longest_hold_ms"].toDouble());
            continue;
        }
        switches.firstFrame = run["markdown_longest_frame_ms"].toDouble();
        switches.firstHold = run["markdown_longest_hold_ms"].toDouble();
        switches.firstHoldCpu = run["markdown_hold_cpu_ms"].toDouble();
        switches.firstHoldWait = run["markdown_hold_wait_ms"].toDouble();
    }
    if (switches.firstHold < 0)
        switches.problem = QStringLiteral("the chat home's report has no first run (%1)").arg(endOf(child));
    return switches;
}

// The anchor program's figures ("name value" lines), by name; how it ended when it gave none.
std::pair<QHash<QByteArray, double>, QString> anchorProcess() {
    QProcess anchor;
    anchor.setProgram(QCoreApplication::applicationDirPath() + "/bench_markdown_window");
    anchor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    anchor.start();
    anchor.waitForFinished(120000);
    QHash<QByteArray, double> figures;
    for (const QByteArray& line : anchor.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2)
            figures.insert(fields[0], fields[1].toDouble());
    }
    return {figures, endOf(anchor)};
}

double loadAverage() {
    QFile file("/proc/loadavg");
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : 0;
}

// The first switch of the long reply to Markdown in a new process beside the anchor, a plain Qt
// Quick window doing the same in a new process of its own (bench_markdown_window: Qt's Markdown Text
// switched on under the streamed plain text), started in turn; the later switches of the same
// processes; the machine's load average over the run. Where the machine is loaded, the hold's own
// CPU time and its wait for a CPU tell what remains: the time the loop was blocked.
void BM_FirstMarkdownSwitchInNewProcess(benchmark::State& state) {
    std::vector<double> firstHolds;
    std::vector<double> firstFrames;
    std::vector<double> firstCpu;
    std::vector<double> firstBlocked;
    std::vector<double> laterHolds;
    std::vector<double> anchorHolds;
    std::vector<double> anchorFrames;
    std::vector<double> loads;
    for (auto _ : state) {
        loads.push_back(loadAverage());
        const ProcessSwitches switches = chatHomeProcess();
        const auto [anchor, anchorEnd] = anchorProcess();
        if (!switches.problem.isEmpty()) {
            state.SkipWithError(switches.problem.toStdString().c_str());
            return;
        }
        if (!anchor.contains("markdown_longest_hold_ms")) {
            state.SkipWithError(QStringLiteral("the anchor gave no figures (%1)").arg(anchorEnd).toStdString().c_str());
            return;
        }
        state.SetIterationTime(switches.firstHold / 1000);
        firstHolds.push_back(switches.firstHold);
        firstFrames.push_back(switches.firstFrame);
        firstCpu.push_back(switches.firstHoldCpu);
        firstBlocked.push_back(
            std::max(0.0, switches.firstHold - switches.firstHoldCpu - switches.firstHoldWait));
        laterHolds.insert(laterHolds.end(), switches.laterHolds.begin(), switches.laterHolds.end());
        anchorHolds.push_back(anchor.value("markdown_longest_hold_ms"));
        anchorFrames.push_back(anchor.value("markdown_longest_frame_ms"));
        loads.push_back(loadAverage());
        std::fprintf(stderr,
                     "first switch: hold %.1f ms (CPU %.1f, waiting for a CPU %.1f), frame %.1f ms; "
                     "md anchor: hold %.1f ms, frame %.1f ms; load %.1f\n",
                     switches.firstHold, switches.firstHoldCpu, switches.firstHoldWait, switches.firstFrame,
                     anchorHolds.back(), anchorFrames.back(), loads.back());
    }
    bench::reportBeside(state, firstHolds, anchorHolds, "md_anchor_hold");
    state.counters["first_switch_frame_ms"] = bench::median(firstFrames);
    state.counters["first_switch_hold_cpu_ms"] = bench::median(firstCpu);
    state.counters["first_switch_blocked_ms"] = bench::median(firstBlocked);
    state.counters["md_anchor_frame_ms"] = bench::median(anchorFrames);
    state.counters["later_switch_hold_ms"] = bench::median(laterHolds);
    state.counters["first_switch_hold_max_ms"] = *std::max_element(firstHolds.begin(), firstHolds.end());
    state.counters["load_average"] = bench::median(loads);
}
BENCHMARK(BM_FirstMarkdownSwitchInNewProcess)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
