// The anchor of the first Markdown switch: a plain Qt Quick window streams the long reply into a
// Text as plain text, scrolled to its end like the chat list, and then turns it into Qt's own
// Markdown, as the chat home does with a finished reply. It prints the longest frame and the longest
// hold of the event loop from the switch on (with the loop's own CPU time in that hold), for the
// benchmark that starts it beside a new process of the chat home.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "frame_watch.h"
#include "long_reply.h"

namespace {

// Lines appended per turn of the stream: enough to keep the anchor's stream short, which is not
// measured, while its glyphs reach the caches as the chat home's streamed text does.
constexpr int kLinesPerPiece = 40;
constexpr int kSettleMs = 1500;

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"qml(
import QtQuick
Flickable {
    property alias text: body.text
    property alias textFormat: body.textFormat
    contentHeight: body.height
    contentY: Math.max(0, contentHeight - height)
    clip: true
    Text {
        id: body
        x: 100
        width: 800
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: 14
    }
}
)qml",
                      QUrl());
    std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem*>(component.create()));
    if (!view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1180, 760);
    view->setParentItem(window.contentItem());
    view->setSize(window.size());
    window.show();
    pavlune::bench::FrameWatch watch(window);

    const QStringList lines = pavlune::bench::longReplyLines();
    QString reply;
    int next = 0;
    QTimer stream;
    stream.setInterval(2);
    QObject::connect(&stream, &QTimer::timeout, [&] {
        for (int i = 0; i < kLinesPerPiece && next < lines.size(); ++i)
            reply += lines[next++] + QLatin1Char('\n');
        view->setProperty("text", reply);
        if (next < lines.size())
            return;
        stream.stop();
        watch.reset();
        view->setProperty("textFormat", int(Qt::MarkdownText));
        QTimer::singleShot(kSettleMs, [&] {
            std::printf("markdown_longest_frame_ms %.2f\nmarkdown_longest_hold_ms %.2f\nmarkdown_hold_cpu_ms %.2f\n",
                        watch.longestFrame, watch.longestHold, watch.longestHoldCpu);
            QCoreApplication::quit();
        });
    });
    // The stream starts once the window has shown its first frame.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &stream, qOverload<>(&QTimer::start),
                     Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    return app.exec();
}
