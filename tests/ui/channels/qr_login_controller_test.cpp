/*
 * Drives the QR login sheet's controller with scripted answers and with its timers set too long to
 * fire, so each poll and countdown step happens where a test calls it. A login request leads to a
 * phase: waiting with a code or a guide, candidate when a gateway was found and the user must
 * agree, confirmed, or error. Polls then move a waiting login on, and the countdown marks its code
 * as expired. Requests can be held back, which lets the tests renew or close the sheet while an
 * answer is outstanding and check that the late answer changes nothing.
 */
#include "ui/channels/qr_login_controller.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>

#include "support/scripted_requests.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// The first value is the id: requests carry it as the connector and the confirmed signal reports
// it.
const ChannelInfo kWechat{"wechat", "微信", "chat"};
const ChannelInfo kQq{"qq", "QQ", "chat_bubble_outline"};
// The timers stay out of the way: the tests tick by hand.
constexpr std::chrono::hours kManual{1};

// Encodes a real 4 by 4 picture in memory; the save test recognises the written file by that size.
QString pngBase64() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// One answer serves the start of a login and another its polls, for the normal and the sandbox
// mode alike. Any other action, a cancel among them, simply succeeds. The handler reads the fields
// through this on each request, so tests can change them between steps, but the struct must not be
// moved.
struct ScriptedLogin {
    Json start = {{"ok", true}, {"active", true}, {"status", "waiting"}, {"qr_content", "https://login/1"}, {"expires_in", 120}};
    Json status = {{"ok", true}, {"active", true}, {"status", "waiting"}};
    bool raise = false;
    ScriptedRequests requests{[this](const QString&, const Json& payload) {
        if (raise)
            throw std::runtime_error("后端未连接");
        const std::string action = actionOf(payload);
        if (action == "login_qr" || action == "qq_sandbox_start")
            return start;
        if (action == "login_status" || action == "qq_sandbox_status")
            return status;
        return Json{{"ok", true}};
    }};
};

TEST(QrLoginTest, TheFirstAnswerDecidesThePhase) {
    // The validity is used only if it is a positive number, cut to whole seconds: 120.7 gives 120,
    // while a missing one, 0 or the text "60" give 300. An error that mentions 404 is told as a
    // channel without QR login; other error texts are shown as they came. A guide has a code but
    // no countdown, so its seconds stay 0.
    const struct {
        const char* name;
        Json answer;  // null: the request raises
        QString phase;
        QString hint;
        int seconds;
        bool confirmed = false;
    } cases[] = {
        {"code", Json{{"ok", true}, {"qr_content", "q"}, {"expires_in", 120.7}}, "waiting",
         "腾讯 iLink 刚发的真码，有效 120s；扫完在微信里发条消息就是真链路", 120},
        {"noValidity", Json{{"ok", true}, {"qr_content", "q"}}, "waiting", "腾讯 iLink 刚发的真码，有效 300s；扫完在微信里发条消息就是真链路", 300},
        {"zeroValidity", Json{{"ok", true}, {"qr_content", "q"}, {"expires_in", 0}}, "waiting",
         "腾讯 iLink 刚发的真码，有效 300s；扫完在微信里发条消息就是真链路", 300},
        {"textValidity", Json{{"ok", true}, {"qr_content", "q"}, {"expires_in", "60"}}, "waiting",
         "腾讯 iLink 刚发的真码，有效 300s；扫完在微信里发条消息就是真链路", 300},
        {"refused", Json{{"ok", false}, {"error", "gateway said 404"}}, "error", "该渠道暂不支持扫码授权（网关未提供对应登录端点）", 0},
        {"refusedCapital", Json{{"ok", false}, {"error", "Not Found"}}, "error", "Not Found", 0},
        {"refusedBare", Json{{"ok", false}}, "error", "网关未返回二维码", 0},
        {"notAMap", Json::array(), "error", "网关未返回二维码", 0},
        {"guide", Json{{"ok", true}, {"guide", true}, {"need_gateway", true}, {"qr_content", "https://guide"}}, "waiting",
         "未发现网关，扫码查看部署说明", 0},
        {"loggedIn", Json{{"ok", true}, {"already_logged_in", true}}, "confirmed", "授权成功，连接已建立", 0, true},
        {"confirmed", Json{{"ok", true}, {"status", "confirmed"}}, "confirmed", "授权成功，连接已建立", 0, true},
        {"noCode", Json{{"ok", true}, {"qr_image_base64", "%%not base64%%"}}, "error", "网关未返回二维码内容", 0},
        {"raised", Json(), "error", "无法连接网关：后端未连接", 0},
    };
    for (const auto& c : cases) {
        ScriptedLogin backend;
        backend.start = c.answer;
        backend.raise = c.answer.is_null();
        QrLoginController login(kWechat, QrLoginController::Mode::normal, backend.requests.request(), nullptr, kManual);
        // Watched before the request, because the first answer alone can already confirm the
        // login.
        QSignalSpy confirmed(&login, &QrLoginController::confirmed);
        run(login.requestQrNow(QString()));
        EXPECT_EQ(login.phase(), c.phase) << c.name;
        EXPECT_EQ(login.hint(), c.hint) << c.name;
        EXPECT_EQ(login.secondsLeft(), c.seconds) << c.name;
        EXPECT_EQ(confirmed.size(), c.confirmed ? 1 : 0) << c.name;
        // A new code is offered only after an error here; a code that runs out is the other case,
        // tested with the countdown.
        EXPECT_EQ(login.renewable(), c.phase == "error") << c.name;
        // An empty address leaves the url out of the payload altogether, which makes the backend
        // look for the gateway itself.
        EXPECT_EQ(backend.requests.calls.value(0), R"(im_event {"action":"login_qr","connector":"wechat"})") << c.name;
    }
}

TEST(QrLoginTest, PollsFollowTheLoginAndConfirmOnce) {
    ScriptedLogin backend;
    QrLoginController login(kWechat, QrLoginController::Mode::normal, backend.requests.request(), nullptr, kManual);
    QSignalSpy confirmed(&login, &QrLoginController::confirmed);
    // The address is trimmed before it is sent.
    run(login.requestQrNow(" ws://127.0.0.1:50432 "));
    EXPECT_EQ(backend.requests.calls.value(0),
              R"(im_event {"action":"login_qr","connector":"wechat","url":"ws://127.0.0.1:50432"})");
    EXPECT_EQ(login.qrContent(), "https://login/1");

    // A poll may bring a newer code, which replaces the one on show even though the phase moves on
    // in the same answer.
    backend.status = {{"ok", true}, {"status", "scanned"}, {"qr_content", "https://login/2"}};
    run(login.pollNow());
    EXPECT_EQ(login.phase(), "scanned");
    EXPECT_EQ(login.qrContent(), "https://login/2");
    EXPECT_EQ(login.hint(), "已扫码，请在手机上确认授权");

    backend.raise = true;  // a failed poll changes nothing
    run(login.pollNow());
    EXPECT_EQ(login.phase(), "scanned");
    backend.raise = false;

    backend.status = {{"ok", true}, {"status", "confirmed"}};
    run(login.pollNow());
    EXPECT_EQ(login.phase(), "confirmed");
    EXPECT_EQ(confirmed.size(), 1);
    EXPECT_EQ(confirmed[0][0].toString(), "wechat");

    // A renewal confirmed again does not tell the page twice.
    run(login.requestQrNow(QString()));
    // The start answer says waiting, so it takes this poll to confirm the login a second time.
    run(login.pollNow());
    EXPECT_EQ(login.phase(), "confirmed");
    EXPECT_EQ(confirmed.size(), 1);
}

TEST(QrLoginTest, APollEndingTheLoginStopsIt) {
    // Only a status of expired sets the expired flag; a plain error leaves it off. The 404 text is
    // translated as it is for the first answer, but an error without a text has wording of its own
    // here. All three leave the login renewable.
    const struct {
        Json status;
        QString hint;
        bool expired;
    } cases[] = {
        {Json{{"status", "expired"}}, "真码已过期，点「要新码」重新获取", true},
        {Json{{"status", "error"}, {"error", "HTTP 404"}}, "该渠道暂不支持扫码授权（网关未提供对应登录端点）", false},
        {Json{{"status", "error"}}, "暂时拿不到二维码", false},
    };
    for (const auto& c : cases) {
        ScriptedLogin backend;
        backend.status = c.status;
        QrLoginController login(kWechat, QrLoginController::Mode::normal, backend.requests.request(), nullptr, kManual);
        run(login.requestQrNow(QString()));
        run(login.pollNow());
        EXPECT_EQ(login.phase(), "error");
        EXPECT_EQ(login.expired(), c.expired);
        EXPECT_EQ(login.hint(), c.hint);
        EXPECT_TRUE(login.renewable());
    }
}

TEST(QrLoginTest, ATickIsSkippedWhileAPollWaits) {
    ScriptedLogin backend;
    QrLoginController login(kWechat, QrLoginController::Mode::normal, backend.requests.request(), nullptr, kManual);
    run(login.requestQrNow(QString()));
    backend.requests.hold = true;
    // None of the three is awaited. The first is held by the script, and the other two must return
    // without a request of their own, so that a slow backend does not pile up polls.
    login.pollNow();
    login.pollNow();
    login.pollNow();
    EXPECT_EQ(backend.requests.waiting, 1);
    backend.requests.release();
    ASSERT_TRUE(spinUntil([&] { return backend.requests.waiting == 0; }));
    // Shows that the guard is lifted once the held poll has been answered; if it stayed set,
    // polling would stop for good.
    run(login.pollNow());
    EXPECT_EQ(backend.requests.calls.size(), 3);  // the start, the poll that waited, the next one
}

TEST(QrLoginTest, ACancelledLoginShowsNothingConfirmedLater) {
    // Two ways to make the outstanding poll stale: a renewal, which starts a new login, and a
    // close.
    for (const bool closeIt : {false, true}) {
        ScriptedLogin backend;
        QrLoginController login(kWechat, QrLoginController::Mode::normal, backend.requests.request(), nullptr, kManual);
        QSignalSpy confirmed(&login, &QrLoginController::confirmed);
        run(login.requestQrNow(QString()));
        backend.requests.hold = true;
        login.pollNow();
        if (closeIt) {
            login.dismiss();
        } else {
            // Renewed while the old code's poll still waits; the new code is still waiting.
            login.requestQr(QString());
        }
        // Set before the release, for the held poll is meant to come back confirmed. The start
        // answer still says waiting, so a confirmed phase could only come from the old poll.
        backend.status = {{"ok", true}, {"status", "confirmed"}};
        backend.requests.release();
        ASSERT_TRUE(spinUntil([&] { return backend.requests.waiting == 0; }));
        pavlune::test::spin();  // a window for a stale confirmation to show, which must not
        EXPECT_EQ(confirmed.size(), 0) << closeIt;
        EXPECT_NE(login.phase(), "confirmed") << closeIt;
    }
}

TEST(QrLoginTest, TheCountdownEndsInTheExpiryText) {
    ScriptedLogin backend;
    // Two seconds, so two ticks by hand reach the end: 2 to 1, still valid, then 1 to 0, expired.
    backend.start = {{"ok", true}, {"qr_content", "q"}, {"expires_in", 2}};
    QrLoginController login(kWechat, QrLoginController::Mode::normal, backend.requests.request(), nullptr, kManual);
    run(login.requestQrNow(QString()));
    login.countdownTick();
    EXPECT_EQ(login.secondsLeft(), 1);
    EXPECT_FALSE(login.expired());
    login.countdownTick();
    EXPECT_TRUE(login.expired());
    // Running out is a flag beside the phase, unlike a poll that reports expired, which ends in
    // error. The code also stays on show, while renewal becomes possible.
    EXPECT_EQ(login.phase(), "waiting");
    EXPECT_EQ(login.hint(), "真码 5 分钟已到期，点「要新码」重新取一张");
    EXPECT_TRUE(login.renewable());
    EXPECT_TRUE(login.hasQr());
}

TEST(QrLoginTest, TheGuideAsksForAGatewayAddress) {
    ScriptedLogin backend;
    backend.start = {{"ok", true}, {"guide", true}, {"guide_text", "部署网关"}, {"qr_content", "https://guide"}};
    QrLoginController login(kWechat, QrLoginController::Mode::normal, backend.requests.request(), nullptr, kManual);
    run(login.requestQrNow(QString()));
    EXPECT_TRUE(login.guideMode());
    // The backend's own guide text wins; without one the sheet uses its default hint, as the guide
    // case of the first test shows.
    EXPECT_EQ(login.hint(), "部署网关");
    // Spaces alone count as no address: the sheet leaves the guide for an error that asks for one,
    // and the single recorded call is still the first request.
    login.retryWithGateway("   ");
    EXPECT_FALSE(login.guideMode());
    EXPECT_EQ(login.phase(), "error");
    EXPECT_EQ(login.hint(), "请先填写网关地址（ws:// 或 http:// 开头，im.serve 默认端口 50432）");
    EXPECT_EQ(backend.requests.calls.size(), 1);
}

TEST(QrLoginTest, TheQqSandboxLoginCancelsFirstAndOnClose) {
    ScriptedLogin backend;
    backend.start = {{"ok", true}, {"active", true}, {"connector", "qq"}, {"status", "waiting"}, {"expires_in", 20}};
    QrLoginController login(kQq, QrLoginController::Mode::qqSandbox, backend.requests.request(), nullptr, kManual);
    run(login.requestQrNow(QString()));
    // A leftover sandbox login is cancelled before the new one starts, so the order of these two
    // calls is part of the check.
    EXPECT_EQ(backend.requests.calls, (QStringList{R"(im_event {"action":"qq_sandbox_cancel"})",
                                                   R"(im_event {"action":"qq_sandbox_start","connector":"qq"})"}));
    // In this mode a start answer without a code is still a waiting login, since the code arrives
    // later with a poll. The countdown begins at 300 and does not take the 20 from the answer.
    EXPECT_EQ(login.phase(), "waiting");
    EXPECT_EQ(login.secondsLeft(), 300);
    EXPECT_FALSE(login.hasQr());
    backend.status = {{"active", true}, {"status", "waiting"}, {"qr_content", "https://q.qq.com/x"}, {"expires_in", 300}};
    run(login.pollNow());
    EXPECT_EQ(backend.requests.calls.last(), R"(im_event {"action":"qq_sandbox_status","connector":"qq"})");
    EXPECT_EQ(login.qrContent(), "https://q.qq.com/x");
    EXPECT_EQ(login.hint(), "正在我们的沙箱里运行官方 dud-qqbot，请使用手机 QQ 扫描上方二维码完成绑定（真码有效 300s）");
    // Closing while the login is unfinished cancels it at the backend, so nothing is left running
    // there.
    login.dismiss();
    EXPECT_EQ(backend.requests.calls.last(), R"(im_event {"action":"qq_sandbox_cancel"})");

    // A bound bot keeps running when the sheet closes.
    ScriptedLogin bound;
    bound.start = {{"ok", true}, {"status", "confirmed"}};
    QrLoginController done(kQq, QrLoginController::Mode::qqSandbox, bound.requests.request(), nullptr, kManual);
    run(done.requestQrNow(QString()));
    EXPECT_EQ(done.hint(), "QQ 沙箱直连已绑定成功");
    done.dismiss();
    // Only the cancel and the start from the request; the close of a confirmed login adds no
    // cancel.
    EXPECT_EQ(bound.requests.calls.size(), 2);
}

// The backend's search of the local network found a gateway: what the sheet sends for each answer
// of the user's, and what it shows.
struct CandidateLogin {
    // An offer has an address but no code: the sheet has to ask the user before it can go on.
    Json offer = {{"ok", true}, {"candidate", true}, {"need_confirm", true}, {"connector", "wechat"},
                  {"candidate_url", "http://10.0.0.5:50432"}};
    Json confirm = {{"ok", true}, {"confirmed_url", "http://10.0.0.5:50432"}};
    Json issued = {{"ok", true}, {"active", true}, {"status", "waiting"}, {"qr_content", "https://gw/qr/1"}, {"expires_in", 200}};
    // Counts the login requests: the first is answered with the offer, each later one with a code.
    int offers = 0;
    ScriptedRequests requests{[this](const QString&, const Json& payload) {
        const std::string action = actionOf(payload);
        if (action == "login_qr")
            return offers++ == 0 ? offer : issued;
        if (action == "gateway_confirm")
            return confirm;
        return Json{{"ok", true}};
    }};
};

// The search and the request for a code after the user's yes are the same message without an
// address, so an accepted gateway has this text twice in its calls.
const QString kOffered = R"(im_event {"action":"login_qr","connector":"wechat"})";
const QString kConfirmed = R"(im_event {"action":"gateway_confirm","connector":"wechat","url":"http://10.0.0.5:50432"})";

TEST(QrLoginTest, AFoundGatewayIsUsedOnlyAfterTheUsersYes) {
    // A yes takes three calls: the search, the confirmation with the offered address, and the
    // login again, whose answer brings the code valid for 200 s. A no sends nothing after the
    // search. If the confirmation is refused, the backend's error is shown and no code is asked
    // for.
    const struct {
        const char* name;
        bool accept;
        Json confirm;
        QStringList calls;
        QString phase;
        QString hint;
    } cases[] = {
        {"yes", true, Json{{"ok", true}}, {kOffered, kConfirmed, kOffered}, "waiting",
         "腾讯 iLink 刚发的真码，有效 200s；扫完在微信里发条消息就是真链路"},
        {"no", false, Json{{"ok", true}}, {kOffered}, "error",
         "未使用局域网发现的网关（地址未保存，未向它发送任何内容）；可点「要新码」重新搜索"},
        {"yesButGone", true,
         Json{{"ok", false}, {"error", "没有待确认的网关地址：请重新发起登录以搜索局域网网关"}},
         {kOffered, kConfirmed}, "error", "没有待确认的网关地址：请重新发起登录以搜索局域网网关"},
    };
    for (const auto& c : cases) {
        CandidateLogin backend;
        backend.confirm = c.confirm;
        QrLoginController login(kWechat, QrLoginController::Mode::normal, backend.requests.request(), nullptr, kManual);
        run(login.requestQrNow(QString()));
        ASSERT_EQ(login.phase(), "candidate") << c.name;
        EXPECT_EQ(login.candidateText(), "http://10.0.0.5:50432") << c.name;
        EXPECT_FALSE(login.hasQr()) << c.name;
        // While the question is open there is nothing to renew; the user has to answer it first.
        EXPECT_FALSE(login.renewable()) << c.name;
        EXPECT_TRUE(login.hint().startsWith("在局域网发现一个网关")) << c.name;
        if (c.accept)
            run(login.acceptCandidateNow());
        else
            login.declineCandidate();
        EXPECT_EQ(backend.requests.calls, c.calls) << c.name;
        EXPECT_EQ(login.phase(), c.phase) << c.name;
        EXPECT_EQ(login.hint(), c.hint) << c.name;
        EXPECT_EQ(login.candidateText(), "") << c.name;
        EXPECT_EQ(login.qrContent(), c.phase == "waiting" ? "https://gw/qr/1" : "") << c.name;
        // Once answered the question is gone: a late tap on either button sends nothing.
        const qsizetype sent = backend.requests.calls.size();
        // Awaited, so a request wrongly sent by the late yes would already be in the calls when
        // they are counted.
        run(login.acceptCandidateNow());
        login.declineCandidate();
        EXPECT_EQ(backend.requests.calls.size(), sent) << c.name;
    }
}

TEST(QrLoginTest, AFoundGatewaysNameIsShownWithItsAddress) {
    CandidateLogin backend;
    backend.offer["candidate_name"] = " 书房<b>网关</b> ";
    QrLoginController login(kWechat, QrLoginController::Mode::normal, backend.requests.request(), nullptr, kManual);
    run(login.requestQrNow(QString()));
    // The name is trimmed and put on a line above the address; its tags stay as plain text.
    EXPECT_EQ(login.candidateText(), "书房<b>网关</b>\nhttp://10.0.0.5:50432");
    // A renewal searches again and forgets the earlier find.
    backend.offers = 1;
    // The offer has been used up, so this request is answered with a code and the question must
    // not linger beside it.
    run(login.requestQrNow(QString()));
    EXPECT_EQ(login.candidateText(), "");
    EXPECT_EQ(login.phase(), "waiting");
}

TEST(QrLoginTest, ASheetClosedWhileTheGatewayIsConfirmedAsksForNoCode) {
    CandidateLogin backend;
    QrLoginController login(kWechat, QrLoginController::Mode::normal, backend.requests.request(), nullptr, kManual);
    QSignalSpy changed(&login, &QrLoginController::changed);
    run(login.requestQrNow(QString()));
    backend.requests.hold = true;
    login.acceptCandidate();
    // The second tap finds the question already answered, as the phase leaves candidate before the
    // backend replies; only one confirmation is waiting.
    login.acceptCandidate();
    ASSERT_EQ(backend.requests.waiting, 1);
    EXPECT_EQ(login.phase(), "loading");
    login.dismiss();
    // Counted after the close, so signals sent by closing itself do not matter; from here on there
    // must be none.
    const qsizetype seen = changed.size();
    backend.requests.release();
    ASSERT_TRUE(spinUntil([&] { return backend.requests.waiting == 0; }));
    // The confirmation succeeds, and with the sheet open it would be followed by a second login
    // request. Its absence shows that the controller checks for a close after the wait. Closing in
    // normal mode sends no cancel either.
    EXPECT_EQ(backend.requests.calls, (QStringList{kOffered, kConfirmed}));
    EXPECT_EQ(changed.size(), seen);
}

TEST(QrLoginTest, TheShownCodeIsSavedAsAPicture) {
    ScriptedLogin backend;
    // With both a content and a picture in the answer, the picture is what gets shown and saved.
    backend.start = {{"ok", true}, {"qr_content", "https://login/1"}, {"qr_image_base64", u8(pngBase64())}};
    QrLoginController login(kWechat, QrLoginController::Mode::normal, backend.requests.request(), nullptr, kManual);
    run(login.requestQrNow(QString()));
    EXPECT_TRUE(login.qrImage().startsWith("data:image/png;base64,"));
    EXPECT_FALSE(login.qrImageBroken());
    login.saveImage();
    ASSERT_TRUE(login.note().startsWith("已保存：")) << login.note().toStdString();
    // The prefix is four characters long, so the rest of the note is the path.
    const QString path = login.note().mid(4);
    EXPECT_TRUE(path.contains("/pva_wechat_qr_"));
    EXPECT_EQ(QImage(path).size(), QSize(4, 4));
    // Saving writes a real file, which the test has to clear away itself.
    QFile::remove(path);

    // Bytes that are no picture show the broken glyph and cannot be saved.
    backend.start = {{"ok", true}, {"qr_image_base64", "aGVsbG8="}};
    run(login.requestQrNow(QString()));
    // This text is valid base64, so it is taken as a picture and only then found to be broken. In
    // the first test the text that is no base64 counts as no code at all and ends in error.
    EXPECT_TRUE(login.qrImageBroken());
    login.saveImage();
    EXPECT_EQ(login.note(), "保存失败：二维码渲染失败");
    EXPECT_TRUE(login.noteError());
}

}  // namespace
