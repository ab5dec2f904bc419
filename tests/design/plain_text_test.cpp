#include <gtest/gtest.h>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include "support/loopback_http_server.h"
#include "support/qml_probe.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

// The text of a block that opens just before `open` (the position after its "{"), without its
// nested blocks: what the element itself sets.
QString ownLevel(const QString& source, qsizetype open) {
    QString own;
    int depth = 1;
    for (qsizetype i = open; i < source.size() && depth > 0; ++i) {
        const QChar c = source.at(i);
        if (c == u'{')
            ++depth;
        else if (c == u'}')
            --depth;
        else if (depth == 1)
            own.append(c);
    }
    return own;
}

// Every text element of the program's QML states its format: Qt's default reads text that looks
// like markup as rich text, which would show a hub's or a peer's "<img src=...>" by fetching it.
TEST(PlainText, EveryTextElementStatesItsFormatAndNoneOpensLinks) {
    static const QRegularExpression kTextElement(QStringLiteral(R"((?<![\w.])(Text|Label|TextEdit|TextArea)\s*\{)"));
    QStringList unstated;
    QStringList linkOpeners;
    int files = 0;
    QDirIterator it(QStringLiteral(":/Pavlune"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        ++files;
        for (auto match = kTextElement.globalMatch(source); match.hasNext();) {
            const auto found = match.next();
            if (!ownLevel(source, found.capturedEnd()).contains(QLatin1String("textFormat")))
                unstated << path + ":" + QString::number(source.left(found.capturedStart()).count(u'\n') + 1);
        }
        if (source.contains(QLatin1String("onLinkActivated")) || source.contains(QLatin1String("openUrlExternally")))
            linkOpeners << path;
    }
    EXPECT_GT(files, 50);
    EXPECT_TRUE(unstated.isEmpty()) << unstated.join('\n').toStdString();
    EXPECT_TRUE(linkOpeners.isEmpty()) << linkOpeners.join('\n').toStdString();
}

// The design components given markup from outside show it as it is and fetch nothing. A rich text
// element made after them, given the same markup, does fetch: its request comes after any that the
// components would have started.
TEST(PlainText, DesignComponentsFetchNoImageFromMarkup) {
    test::LoopbackHttpServer server([](const test::HttpRequest&) { return test::HttpAnswer(404); });
    const QString img = QStringLiteral("<img src=\\\"%1/%2.png\\\">");
    auto markup = [&](const char* name) { return img.arg(server.url(), QLatin1String(name)); };
    const QString qml = QStringLiteral(R"qml(
import QtQuick
import Pavlune.Design

Item {
    width: 480
    height: 800
    Column {
        width: 480
        Loader {
            objectName: "control"
            active: false
            sourceComponent: Text { textFormat: Text.RichText; text: "%1" }
        }
        PvaText { objectName: "pvaText"; text: "%2" }
        PvaIconTile { iconName: "bolt"; title: "%3"; subtitle: "%4" }
        PvaGroupTitle { title: "%5" }
        PvaTag { text: "%6" }
        PvaButton { label: "%7" }
        PvaEmpty { text: "%8"; icon: "inbox" }
        PvaSegmented { options: ["%9"]; value: "x" }
        PvaPage { width: 300; height: 80; title: "%10" }
    }
}
)qml")
                            .arg(markup("control"), markup("text"), markup("tileTitle"), markup("tileSubtitle"),
                                 markup("group"), markup("tag"), markup("button"), markup("empty"), markup("segment"))
                            .arg(markup("page"));
    test::QmlProbe probe;
    ASSERT_TRUE(probe.load(qml.toUtf8())) << probe.warnings().join('\n').toStdString();
    probe.find("control")->setProperty("active", true);
    ASSERT_TRUE(test::spinUntil([&] { return !server.requests().isEmpty() &&
                                             server.requests().last().path == "/control.png"; }, 10s));
    QStringList paths;
    for (const auto& request : server.requests())
        paths << QString::fromUtf8(request.path);
    EXPECT_EQ(paths, QStringList{"/control.png"});
    EXPECT_TRUE(probe.find("pvaText")->property("text").toString().startsWith("<img src="));
}

}  // namespace
}  // namespace pavlune
