/*
 * Tests how a recording becomes text: the service checks the file, takes the gateway's address
 * from the settings or from a search, posts the file as JSON and turns the answer into a text or
 * an error message. A loopback server plays the gateway and records requests, while a probe
 * answerer stands for the network a search asks. The address lives in QSettings, which outlasts a
 * single test, so the fixture writes it before each test and removes it afterwards.
 */
#include "services/audio_transcribe_service.h"

#include <QFile>
#include <QSettings>

#include "harness/core/json.h"
#include "support/loopback_http_server.h"
#include "support/probe_answerer.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;
using test::HttpAnswer;
using test::LoopbackHttpServer;
using test::ProbeAnswerer;

namespace {

class TranscribeTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings().setValue(AudioTranscribeService::kGatewaySetting, server.url("/"));
        // Searches for a gateway stay on this computer, where nothing gives a valid answer.
        service.setDiscovery(nobody.loopbackOnly(300ms));
    }
    void TearDown() override { QSettings().remove(AudioTranscribeService::kGatewaySetting); }

    // Resizing an empty file fills it with zero bytes, so the content is known: three of them are
    // "AAAA" in base64.
    QString recording(qint64 bytes, const QString& name = "voice.m4a") {
        const QString path = test::freshFolder("rec") + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(bytes));
        return path;
    }
    // The failure message of a transcription, "" when it succeeded.
    QString failureOf(const QString& path) {
        try {
            // The 90 seconds also have to cover the file at the size limit, 18874368 bytes, which
            // base64 turns into 25165824 characters.
            run(service.transcribeFile(path), 90s);
        } catch (const TranscriptionException& error) {
            return error.message();
        }
        return {};
    }

    LoopbackHttpServer server;
    // Its answer carries words where a port belongs, so a search that hears it still finds no
    // gateway.
    ProbeAnswerer nobody{"PAVLUNE_GW|no port"};
    AudioTranscribeService service;
};

}  // namespace

TEST_F(TranscribeTest, SendsTheFileAndAnswersTheTrimmedText) {
    server.respond(200, R"({"ok": true, "text": "  你好 世界 \n"})");
    const QString path = recording(3);
    EXPECT_EQ(run(service.transcribeFile(path)).text, "你好 世界");
    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/asr");
    EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
    const Json body = Json::parse(request.body.toStdString());
    EXPECT_EQ(qs(body.dump()), R"({"audio_b64":"AAAA","filename":"voice.m4a","language":"zh"})");
}

TEST_F(TranscribeTest, AddressNormalisation) {
    EXPECT_EQ(AudioTranscribeService::normalized(" 192.168.1.5:8080/ "), "http://192.168.1.5:8080");
    EXPECT_EQ(AudioTranscribeService::normalized("https://gw.example//"), "https://gw.example");
    const QString port = server.url().section(':', -1);
    // The setting is stored here without a scheme and with a closing slash, so the request arrives
    // only if the service normalises the address when it reads it.
    QSettings().setValue(AudioTranscribeService::kGatewaySetting, "127.0.0.1:" + port + "/");
    server.respond(200, R"({"ok": true, "text": "x"})");
    EXPECT_EQ(run(service.transcribeFile(recording(1))).text, "x");
    EXPECT_EQ(server.requests()[0].path, "/api/asr");
}

TEST_F(TranscribeTest, TheFileIsCheckedBeforeAnyNetwork) {
    // Without a stored address the service has to search, so the probe count below tells whether a
    // check came before or after that step.
    QSettings().remove(AudioTranscribeService::kGatewaySetting);
    EXPECT_EQ(failureOf("/nonexistent/a.wav"), "录音文件不存在：/nonexistent/a.wav");
    EXPECT_EQ(failureOf(recording(0)), "录音文件为空，无法转写。");
    // The limit is 18 * 1024 * 1024 = 18874368 bytes. One byte more is refused, though the size in
    // the message still rounds to 18.0.
    EXPECT_EQ(failureOf(recording(18874369)), "录音文件超过 18MB 上限（当前 18.0MB），请截取较短片段后重试。");
    // None of those started a search for a gateway.
    EXPECT_EQ(nobody.probes(), 0);
    EXPECT_EQ(failureOf(recording(10)),
              "未找到可用的网关地址。请先在「更多通信」中启动/填写网关，或在构建时用 PAVLUNE_GATEWAY_URL 注入。");
    EXPECT_EQ(nobody.probes(), 1);
    EXPECT_TRUE(server.requests().isEmpty());
    QSettings().setValue(AudioTranscribeService::kGatewaySetting, server.url());
    server.respond(200, R"({"ok": true, "text": "long"})");
    EXPECT_EQ(failureOf(recording(18874368)), "");
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(TranscribeTest, GatewayFailureTable) {
    struct Case {
        int status;
        QByteArray body;
        QString message;
    };
    const QString page = "<html>" + QString(300, 'x') + "</html>";
    // For asr-failed a reason wins over the error code, and for a missing backend the hint wins
    // over the reason. A blank text and a missing one give the same message, and an error of null
    // reads as unknown. An answer that is not JSON is quoted by its first 200 characters, here
    // "<html>" and 194 times x.
    const QList<Case> cases{
        {500, R"({"ok": false, "error": "asr-failed", "reason": "model crashed"})", "网关转写失败：model crashed"},
        {500, R"({"ok": false, "error": "asr-failed"})", "网关转写失败：asr-failed"},
        {200, R"({"ok": true, "text": "   "})", "网关返回的转写结果为空，请重试或换一段录音。"},
        {200, R"({"ok": true})", "网关返回的转写结果为空，请重试或换一段录音。"},
        {503, R"({"error": "asr-unavailable", "hint": "set ASR_CMD", "reason": "r"})",
         "网关尚未配置语音转文字后端：\nset ASR_CMD"},
        {413, R"({"error": "audio-too-large"})", "录音文件过大，网关拒绝处理，请截取较短片段。"},
        {400, R"({"error": "payload-too-large-or-invalid"})", "录音文件过大，网关拒绝处理，请截取较短片段。"},
        {403, R"({"error": "unauthorized"})", "网关拒绝了本次请求（来源校验未通过），请检查网关安全配置。"},
        {200, R"({"ok": false, "error": "empty-transcript"})",
         "未从录音中识别出文字（可能是静音或噪声），请换一段清晰的录音。"},
        {400, R"({"error": "weird", "hint": "why"})", "转写失败（weird）：why"},
        {400, R"({"error": null})", "转写失败（unknown）"},
        {502, page.toUtf8(), "网关返回了无法解析的响应（HTTP 502）：" + page.left(200)},
    };
    // Where a backslash is no path separator, this whole string is one file name, and the gateway
    // must still get only "clip.wav".
    const QString path = recording(4, "C:\\Users\\me\\clip.wav");
    for (const Case& c : cases) {
        server.setHandler([&](const test::HttpRequest&) {
            HttpAnswer answer(c.status, {}, c.body);
            // The HTML page is labelled as JSON too, so the last case turns on the body and not on
            // the header.
            answer.contentType = "application/json";
            return answer;
        });
        EXPECT_EQ(failureOf(path), c.message) << c.body.toStdString();
    }
    EXPECT_EQ(Json::parse(server.requests().last().body.toStdString())["filename"], "clip.wav");
}

TEST_F(TranscribeTest, AGatewayThatIsNotThereCannotBeReached) {
    QSettings().setValue(AudioTranscribeService::kGatewaySetting, "http://127.0.0.1:9");
    EXPECT_TRUE(failureOf(recording(2)).startsWith("无法连接网关 http://127.0.0.1:9："));
}

TEST_F(TranscribeTest, ADiscoveredGatewayGetsTheRecordingOnlyOnceTheUserConfirmedIt) {
    QSettings().remove(AudioTranscribeService::kGatewaySetting);
    const QString port = server.url().section(':', -1);
    ProbeAnswerer gateway(("PAVLUNE_GW|家里的网关|" + port).toUtf8());
    service.setDiscovery(gateway.loopbackOnly());
    server.respond(200, R"({"ok": true, "text": "你好"})");
    const QString path = recording(3);
    const QString address = "http://127.0.0.1:" + port;

    // Asked twice without a yes (the user said no, or was not asked): nothing is sent or kept.
    std::optional<DiscoveredGateway> candidate;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            run(service.transcribeFile(path));
            ADD_FAILURE() << "transcribed before any confirmation";
        } catch (const GatewayConfirmationNeeded& question) {
            candidate = question.candidate();
            EXPECT_EQ(question.message(),
                      "在局域网中发现网关「家里的网关」（" + address + "），确认使用它之前不会发送录音。");
        }
        ASSERT_TRUE(candidate.has_value());
        EXPECT_EQ(candidate->name, "家里的网关");
        EXPECT_EQ(candidate->address, address);
        EXPECT_TRUE(server.requests().isEmpty());
        EXPECT_FALSE(QSettings().contains(AudioTranscribeService::kGatewaySetting));
    }
    // One probe for each attempt: an unconfirmed gateway is not remembered, so the second call
    // searches again.
    EXPECT_EQ(gateway.probes(), 2);

    // Confirming stores the address in the setting, where the same service object finds it at its
    // next call.
    AudioTranscribeService::confirmGateway(*candidate);
    EXPECT_EQ(QSettings().value(AudioTranscribeService::kGatewaySetting).toString(), address);
    EXPECT_EQ(run(service.transcribeFile(path)).text, "你好");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path, "/api/asr");
    // The confirmed address is the gateway now: no further search.
    EXPECT_EQ(gateway.probes(), 2);
}
