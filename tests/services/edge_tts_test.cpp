/*
 * Checks the read-aloud client against fake servers on loopback: an HTTP server for the voice list
 * and a WebSocket server for synthesis. The network tests point the client at such a server, or at
 * an address where none answers, wait for its task with run, and compare the result with what the
 * server recorded. Two failure helpers turn an EdgeTtsException into its message, so error cases
 * compare as plain strings. FakeSynthesis plays the service's side of a turn and starts answering
 * once the ssml frame arrives.
 */
#include "services/edge_tts.h"

#include <QRegularExpression>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

#include "support/loopback_http_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::HttpAnswer;
using pavlune::test::HttpRequest;
using pavlune::test::LoopbackHttpServer;
using pavlune::test::run;

namespace {

// The limits are short so that tests which wait for a timeout end within about two seconds. An
// empty hostAndPort is allowed and gives settings without a service address.
ReadAloudSettings settingsFor(const QString& hostAndPort) {
    ReadAloudSettings settings;
    settings.host = hostAndPort;
    settings.origin = "chrome-extension://testextension";
    settings.listAnswer = 2s;
    settings.openLimit = 2s;
    settings.turnLimit = 1500ms;
    return settings;
}

ReadAloudSettings settingsFor(const LoopbackHttpServer& server) {
    return settingsFor(QUrl(server.url()).authority());
}

// Only EdgeTtsException becomes text; another exception type would escape and fail the test. "no
// failure" equals none of the expected messages, so a fetch that wrongly succeeds shows up as a
// mismatch.
QString fetchFailure(const ReadAloudSettings& settings) {
    try {
        run(EdgeTts::fetchVoices(settings));
    } catch (const EdgeTtsException& error) {
        return QString::fromStdString(error.what());
    }
    return "no failure";
}

// Of the seven items four survive, in the order sent: the ja-JP voice, the item without a
// ShortName and the bare 7 are dropped without failing the whole list.
TEST(EdgeTtsVoicesTest, ChineseAndEnglishVoicesWithTheirNames) {
    LoopbackHttpServer server([](const HttpRequest&) {
        return HttpAnswer(200, {{"Content-Type", "application/json"}}, R"json([
            {"ShortName":"zh-CN-XiaoxiaoNeural","Locale":"zh-CN","Gender":"Female","FriendlyName":"x"},
            {"ShortName":"ja-JP-NanamiNeural","Locale":"ja-JP","Gender":"Female"},
            {"Locale":"en-US","Gender":"Male"},
            {"ShortName":"en-US-AvaMultilingualNeural","Locale":"en-US","Gender":"Female",
             "FriendlyName":"Microsoft Ava Multilingual Online (Natural) - English (United States)"},
            {"ShortName":"en-US-GuyNeural","Locale":"en-US","Gender":"Male","FriendlyName":"Guy"},
            {"ShortName":"zh-CN-NewNeural","Locale":"zh-CN"},
            7])json");
    });
    const ReadAloudSettings settings = settingsFor(server);
    const QList<EdgeTtsVoice> voices = run(EdgeTts::fetchVoices(settings));
    ASSERT_EQ(voices.size(), 4);
    EXPECT_EQ(voices[0].displayName, "晓晓");
    EXPECT_EQ(voices[1].displayName, "Ava  Multilingual");
    EXPECT_EQ(voices[2].displayName, "en-US-GuyNeural");
    EXPECT_FALSE(voices[2].isFemale());
    EXPECT_EQ(voices[3].gender, "Female");
    EXPECT_TRUE(voices[3].isFemale());

    ASSERT_EQ(server.requests().size(), 1);
    const HttpRequest& request = server.requests()[0];
    EXPECT_EQ(request.path,
              "/consumer/speech/synthesize/readaloud/voices/"
              "list?trustedclienttoken=C0B7E2F19D3A0C8B57E1D2F09A3C6B18");
    EXPECT_EQ(request.header("user-agent"), settings.userAgent.toUtf8());
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(request.header("accept-language"), "en-US,en;q=0.9");

    // The same settings a second time are answered from the kept list, so the server's count stays
    // at 1.
    run(EdgeTts::fetchVoices(settings));
    EXPECT_EQ(server.requests().size(), 1) << "the kept list was asked for again";
}

TEST(EdgeTtsVoicesTest, FailuresAreNotKept) {
    // A body that is no array and one that is not valid UTF-8 share a message, and a list whose
    // voices are all dropped counts as empty. A Locale of the wrong type fails the whole fetch,
    // while the missing ShortName in the test above only drops its item.
    const std::pair<HttpAnswer, QString> cases[] = {
        {HttpAnswer(500), "音色列表 HTTP 500"},
        {HttpAnswer(200, {}, "{}"), "音色列表格式异常"},
        {HttpAnswer(200, {}, "\xff\xfe[]"), "音色列表格式异常"},
        {HttpAnswer(200, {}, R"([{"ShortName":"ja-JP-NanamiNeural","Locale":"ja-JP"}])"), "音色列表为空"},
        {HttpAnswer(200, {}, R"([{"ShortName":"zh-CN-X","Locale":7}])"),
         "音色列表获取失败：字段 Locale 不是文本"},
    };
    for (const auto& [answer, message] : cases) {
        // The list kept at the end of the previous case belongs to that server's address and must
        // not serve this one, or fetchFailure would return "no failure".
        LoopbackHttpServer server;
        server.respond(answer);
        // Answers go out in the order queued, so the second fetch gets this one-voice list only if
        // it really asks the server again.
        server.respond(HttpAnswer(200, {}, R"([{"ShortName":"zh-CN-XiaoyiNeural","Locale":"zh-CN"}])"));
        EXPECT_EQ(fetchFailure(settingsFor(server)), message);
        EXPECT_EQ(run(EdgeTts::fetchVoices(settingsFor(server))).size(), 1) << "a failure was kept";
    }
    EXPECT_EQ(fetchFailure(settingsFor(QString())), "音色列表获取失败：未设置朗读服务地址");
    EXPECT_TRUE(fetchFailure(settingsFor("127.0.0.1:1")).startsWith("音色列表获取失败："));
}

TEST(EdgeTtsTest, PlainTransportOnlyForThisMachine) {
    EXPECT_TRUE(settingsFor("127.0.0.1:8080").isLoopback());
    EXPECT_TRUE(settingsFor("localhost").isLoopback());
    EXPECT_TRUE(settingsFor("[::1]:99").isLoopback());
    EXPECT_FALSE(settingsFor("speech.example.com").isLoopback());
    EXPECT_FALSE(settingsFor("10.0.0.1:80").isLoopback());
}

TEST(EdgeTtsTest, TheAccessValueHasItsShape) {
    const ReadAloudSettings settings;
    const QString value = EdgeTts::secMsGecToken(settings, QDateTime::currentDateTimeUtc());
    // 16 hex digits, a dash and 64 hex digits: 16 + 1 + 64 = 81.
    EXPECT_EQ(value.size(), 81);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{16}-[0-9A-F]{64}$").match(value).hasMatch())
        << value.toStdString();
    // One validity window gives one value.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1765700000 - 1765700000 % 300, Qt::UTC);
    // 1765700000 % 300 is 200, so start is 1765699800, the first second of a 300-second window.
    // Adding 299 stays inside it, adding 300 reaches the next.
    EXPECT_EQ(EdgeTts::secMsGecToken(settings, start), EdgeTts::secMsGecToken(settings, start.addSecs(299)));
    EXPECT_NE(EdgeTts::secMsGecToken(settings, start), EdgeTts::secMsGecToken(settings, start.addSecs(300)));
    try {
        EdgeTts::secMsGecToken(settings, QByteArray("123456"));
        ADD_FAILURE() << "a short input was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "token 输入过短");
    }
    EXPECT_EQ(EdgeTts::timestamp(QDateTime(QDate(2026, 12, 7), QTime(9, 5, 3), Qt::UTC)),
              "Mon Dec 07 2026 09:05:03 GMT+0000 (Coordinated Universal Time)");
}

// A read-aloud service on loopback: records the handshake and the frames, answers a script.
class FakeSynthesis : public QObject {
public:
    // TurnEnd sends audio and then turn.end; Silent sends the same audio but leaves the turn open;
    // TurnEndWithoutAudio closes the turn with no binary frame at all.
    enum class Ending { TurnEnd, Silent, TurnEndWithoutAudio };

    explicit FakeSynthesis(Ending ending) : _ending(ending) {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket* socket = _server.nextPendingConnection();
            request = socket->request();
            connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& frame) {
                frames << frame;
                // The speech.config frame is only recorded; the ssml frame completes the client's
                // side of the turn.
                if (frame.contains("Path:ssml"))
                    answer(socket);
            });
        });
    }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(_server.serverPort()); }

    // A binary message is a two-byte big-endian header length, the header, then the body.
    // "Path:audio\r\n" has 12 bytes and gets 00 0C in front.
    static QByteArray binaryFrame(const QByteArray& header, const QByteArray& body) {
        QByteArray frame(2, '\0');
        qToBigEndian<quint16>(quint16(header.size()), frame.data());
        return frame + header + body;
    }

    QNetworkRequest request;
    QStringList frames;

private:
    void answer(QWebSocket* socket) {
        socket->sendTextMessage("X-RequestId:1\r\nPath:turn.start\r\n\r\n{}");
        if (_ending != Ending::TurnEndWithoutAudio) {
            socket->sendBinaryMessage(
                binaryFrame("X-RequestId:1\r\nContent-Type:audio/mpeg\r\nPath:audio\r\n", "ID3-"));
            // This path merely begins with "audio": a client that matched by prefix would put the
            // JSON into the sound.
            socket->sendBinaryMessage(
                binaryFrame("X-RequestId:1\r\nPath:audio.metadata\r\n", "{\"Metadata\":[]}"));
            // Shorter than the two length bytes, so there is no header to read; the client must
            // pass over it and go on.
            socket->sendBinaryMessage("\x00");
            // The length says 0x40, 64 bytes, but only five follow, so it must be checked against
            // the frame's size before the header is cut out.
            socket->sendBinaryMessage(QByteArray("\x00\x40", 2) + "short");
            socket->sendBinaryMessage(binaryFrame("Path:audio\r\n", "frames"));
        }
        if (_ending != Ending::Silent)
            socket->sendTextMessage("X-RequestId:1\r\nPath:turn.end\r\n\r\n{}");
    }

    Ending _ending;
    QWebSocketServer _server{"fake read-aloud", QWebSocketServer::NonSecureMode};
};

QString synthesisFailure(const QString& text, const QString& voice, const ReadAloudSettings& settings) {
    try {
        run(EdgeTts::synthesizeMp3(text, voice, settings));
    } catch (const EdgeTtsException& error) {
        return QString::fromStdString(error.what());
    }
    return "no failure";
}

TEST(EdgeTtsSynthesisTest, FramesAsSentAndTheAudioCollected) {
    FakeSynthesis service(FakeSynthesis::Ending::TurnEnd);
    const ReadAloudSettings settings = settingsFor(service.host());
    const QByteArray audio =
        run(EdgeTts::synthesizeMp3("Tom & Jerry's <b>", "en-US-AvaMultilingualNeural", settings));
    EXPECT_EQ(audio, "ID3-frames");

    const QUrlQuery query(service.request.url());
    EXPECT_EQ(service.request.url().path(), "/consumer/speech/synthesize/readaloud/edge/v1");
    EXPECT_EQ(query.queryItemValue("TrustedClientToken"), "C0B7E2F19D3A0C8B57E1D2F09A3C6B18");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(query.queryItemValue("ConnectionId")).hasMatch());
    EXPECT_EQ(query.queryItemValue("Sec-MS-GEC").size(), 81);
    EXPECT_EQ(query.queryItemValue("Sec-MS-GEC-Version"), "2-143.0.3650.75");
    EXPECT_EQ(service.request.rawHeader("User-Agent"), settings.userAgent.toUtf8());
    EXPECT_EQ(service.request.rawHeader("Origin"), "chrome-extension://testextension");
    EXPECT_EQ(service.request.rawHeader("Pragma"), "no-cache");
    EXPECT_TRUE(QRegularExpression("^muid=[0-9A-F]{32};$")
                    .match(QString::fromLatin1(service.request.rawHeader("Cookie")))
                    .hasMatch());

    ASSERT_EQ(service.frames.size(), 2);
    const QRegularExpression stamp(
        "X-Timestamp:[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d{4} \\d\\d:\\d\\d:\\d\\d "
        "GMT\\+0000 \\(Coordinated Universal Time\\)");
    EXPECT_TRUE(service.frames[0].startsWith("X-Timestamp:"));
    EXPECT_TRUE(stamp.match(service.frames[0]).hasMatch());
    // Everything after the timestamp is compared exactly, closing line break included; the two
    // boundary switches travel as strings, not as JSON booleans.
    EXPECT_TRUE(service.frames[0].endsWith(
        "\r\nContent-Type:application/json; charset=utf-8\r\nPath:speech.config\r\n\r\n"
        R"({"context":{"synthesis":{"audio":{"metadataoptions":{"sentenceBoundaryEnabled":"true",)"
        R"("wordBoundaryEnabled":"false"},"outputFormat":"audio-24khz-48kbitrate-mono-mp3"}}}})"
        "\r\n"));
    EXPECT_TRUE(QRegularExpression("^X-RequestId:[0-9a-f]{32}\r\nContent-Type:application/ssml\\+xml\r\n")
                    .match(service.frames[1])
                    .hasMatch());
    EXPECT_TRUE(service.frames[1].contains("Z\r\nPath:ssml\r\n\r\n"));
    EXPECT_TRUE(service.frames[1].endsWith(
        "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
        "<voice name='en-US-AvaMultilingualNeural'><prosody pitch='+0Hz' rate='+0%' volume='+0%'>"
        "Tom &amp; Jerry&apos;s &lt;b&gt;</prosody></voice></speak>"));
}

TEST(EdgeTtsSynthesisTest, EscapingAndNames) {
    // The ampersand is escaped even where it already starts an entity, so nothing in the text is
    // taken for markup.
    EXPECT_EQ(EdgeTts::escape("&amp; <'>"), "&amp;amp; &lt;&apos;&gt;");
    FakeSynthesis service(FakeSynthesis::Ending::TurnEnd);
    const ReadAloudSettings settings = settingsFor(service.host());
    // The voice name goes into a quoted SSML attribute, which this quote would close; such a name
    // is refused, not escaped.
    EXPECT_EQ(synthesisFailure("hi", "zh-CN-X'/><voice name='evil", settings),
              "音色名称无效：zh-CN-X'/><voice name='evil");
    EXPECT_EQ(synthesisFailure("  ", "zh-CN-XiaoxiaoNeural", settings), "合成文本为空");
    // Both refusals come before any frame is sent.
    EXPECT_TRUE(service.frames.isEmpty());
}

TEST(EdgeTtsSynthesisTest, TurnsWithoutAnEndOrWithoutAudioFail) {
    FakeSynthesis silent(FakeSynthesis::Ending::Silent);
    // The audio has already arrived, but without turn.end it is discarded and the turn fails. The
    // text says 25s even under the 1500 ms limit set here.
    EXPECT_EQ(synthesisFailure("hi", "zh-CN-XiaoxiaoNeural", settingsFor(silent.host())), "合成超时（25s）");
    FakeSynthesis empty(FakeSynthesis::Ending::TurnEndWithoutAudio);
    EXPECT_EQ(synthesisFailure("hi", "zh-CN-XiaoxiaoNeural", settingsFor(empty.host())), "未收到音频数据");
}

TEST(EdgeTtsSynthesisTest, ConnectionFailures) {
    LoopbackHttpServer refusing([](const HttpRequest&) { return HttpAnswer(403, {}, "no"); });
    EXPECT_TRUE(
        synthesisFailure("hi", "zh-CN-XiaoxiaoNeural", settingsFor(refusing)).startsWith("握手失败："))
        << synthesisFailure("hi", "zh-CN-XiaoxiaoNeural", settingsFor(refusing)).toStdString();
    EXPECT_TRUE(
        synthesisFailure("hi", "zh-CN-XiaoxiaoNeural", settingsFor("127.0.0.1:1")).startsWith("网络错误："));
    LoopbackHttpServer hanging([](const HttpRequest&) { return HttpAnswer::silence(); });
    // A server that never answers the handshake has a message of its own, distinct from the turn's
    // timeout.
    EXPECT_EQ(synthesisFailure("hi", "zh-CN-XiaoxiaoNeural", settingsFor(hanging)), "连接 Edge TTS 超时");
    EXPECT_EQ(synthesisFailure("hi", "zh-CN-XiaoxiaoNeural", settingsFor(QString())),
              "网络错误：未设置朗读服务地址");
}

}  // namespace
