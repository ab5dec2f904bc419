#include <benchmark/benchmark.h>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "bench_figures.h"
#include "design/text_lines.h"
#include "frame_watch.h"
#include "support/qml_probe.h"
#include "support/test_support.h"
#include "ui/sandbox/sandbox_terminal_controller.h"
#include "ui/sandbox/terminal_text.h"

using namespace pavlune;

namespace {

// One terminal reply of 1 MiB in 20,000 lines, a little colour among them.
QString oneMebibyteReply() {
    QString text;
    text.reserve(1 << 20);
    for (int i = 0; i < 20000; ++i) {
        QString line = QStringLiteral("%1 \x1b[32mok\x1b[0m drwxr-xr-x 2 pva pva 4096 file-%1.txt ").arg(i, 6, 10, QChar('0'));
        line += QString(52 - line.size() % 52, u'.');
        text += line + u'\n';
    }
    return text;
}

// The reply as the terminal takes it on the event loop: made plain, cut to its limit and split
// into the view's lines under the terminal's bounds (goal: 30 ms). Anchor: splitting the same text
// at its line ends.
void BM_TerminalReplyOneMebibyte(benchmark::State& state) {
    const QString reply = oneMebibyteReply();
    std::vector<double> figure;
    std::vector<double> anchor;
    for (auto _ : state) {
        TextLines lines;
        lines.setMaxLines(SandboxTerminalController::kMaxLines);
        lines.setMaxBytes(SandboxTerminalController::kMaxBytes);
        figure.push_back(bench::millisecondsOf([&] {
            lines.append(TerminalText::capped(TerminalText::plain(reply)));
            benchmark::DoNotOptimize(lines.count());
        }));
        anchor.push_back(bench::millisecondsOf([&] { benchmark::DoNotOptimize(reply.split(u'\n').size()); }));
    }
    bench::reportBeside(state, figure, anchor, "split");
}
BENCHMARK(BM_TerminalReplyOneMebibyte)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same reply in a virtualised list of one delegate per line, then the jump to its end: the
// delegates made and the longest frame of the jump (goal: no frame over 16 ms).
void BM_TerminalJumpToEnd(benchmark::State& state) {
    const QString reply = oneMebibyteReply();
    for (auto _ : state) {
        TextLines lines;
        lines.setMaxLines(SandboxTerminalController::kMaxLines);
        test::QmlProbe probe;
        probe.engine().rootContext()->setContextProperty("terminalLines", &lines);
        probe.load(R"qml(
import QtQuick
ListView {
    width: 900
    height: 600
    clip: true
    model: terminalLines
    delegate: TextEdit {
        required property string line
        width: ListView.view.width
        readOnly: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAnywhere
        font.family: "monospace"
        font.pixelSize: 12
        text: line
    }
}
)qml");
        probe.window().show();
        if (!QTest::qWaitForWindowExposed(&probe.window())) {
            state.SkipWithError("the window was never exposed");
            return;
        }
        probe.laidOut();
        lines.append(TerminalText::capped(TerminalText::plain(reply)));
        bench::FrameWatch watch(probe.window());
        const double jump = bench::millisecondsOf([&] {
            QMetaObject::invokeMethod(probe.root(), "positionViewAtEnd");
            probe.laidOut();
        });
        test::spin(std::chrono::milliseconds(200));  // a window of frames after the jump
        auto* content = probe.root()->property("contentItem").value<QQuickItem*>();
        state.counters["jump_ms"] = jump;
        state.counters["longest_frame_ms"] = watch.longestFrame;
        state.counters["delegates"] = double(content->childItems().size());
        state.counters["lines"] = lines.count();
    }
}
BENCHMARK(BM_TerminalJumpToEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
