/*
 * Checks how the channels page decides what to show for each channel. channelStatus() turns an
 * adapter entry, the local record and the loading flag into a word and a colour; the controller
 * feeds it from the backend's im_event replies and from a record kept in the secret store. A test
 * calls loadNow() first and then drives a refresh, a binding, a QR login or a status read. The
 * gateway form has its own order: open it for editing, then save, which configures and connects.
 */
#include "ui/channels/channels_page_controller.h"

#include <QSignalSpy>

#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/channels/qr_login_controller.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;

namespace {

Json adapter(const char* id, bool connected, const char* state, bool configured) {
    return {{"id", id}, {"connected", connected}, {"state", state}, {"configured", configured}};
}

// An id without a row gives an empty text, so a comparison fails plainly instead of reading a row
// that is not there.
QString statusOf(const ChannelsPageController& page, const QString& id) {
    for (const QVariant& row : page.channels()) {
        if (row.toMap()["id"] == id)
            return row.toMap()["status"].toString();
    }
    return {};
}

TEST(ChannelStatusTest, FirstMatchWins) {
    // The rows pin the precedence. Loading beats the local record, and the record counts only when
    // there is no adapter entry: an entry with just an id reads as not connected even though
    // authorized is true. A true connected flag beats the state "disconnected", and "reconnecting"
    // beats configured. The text "true" is not accepted as a connected flag.
    const struct {
        std::optional<Json> adapter;
        bool authorized;
        bool loading;
        ChannelStatus expected;
    } cases[] = {
        {std::nullopt, true, true, {"检测中…", "textDim"}},
        {std::nullopt, true, false, {"已授权(本地记录)", "cyan"}},
        {std::nullopt, false, false, {"未连接", "textSub"}},
        {adapter("qq", true, "disconnected", false), false, false, {"已连接", "green"}},
        {adapter("qq", false, "reconnecting", true), true, false, {"连接中", "orange"}},
        {adapter("qq", false, "connecting", false), false, false, {"连接中", "orange"}},
        {adapter("qq", false, "configured", true), false, false, {"已配置未连接", "orange"}},
        {Json{{"id", "qq"}}, true, false, {"未连接", "textSub"}},
        {Json{{"id", "qq"}, {"connected", "true"}}, false, false, {"未连接", "textSub"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(channelStatus(c.adapter, c.authorized, c.loading), c.expected) << c.expected.word.toStdString();
}

TEST(ChannelsPageTest, TheLocalRecordIsReadLeniently) {
    // Only a map whose "connected" is a list is used. Its entries become texts and repeats are
    // dropped, so "wechat", 5, "wechat" reads as "wechat", "5". All the other shapes give an empty
    // list, not an error.
    const struct {
        const char* name;
        std::optional<QString> record;
        QStringList expected;
    } cases[] = {
        {"missing", std::nullopt, {}},
        {"texts", R"({"connected":["wechat",5,"wechat"],"updated_at":"x"})", {"wechat", "5"}},
        {"list", R"(["wechat"])", {}},
        {"notJson", "{connected", {}},
        {"notAList", R"({"connected":"wechat"})", {}},
    };
    for (const auto& c : cases) {
        auto secrets = std::make_shared<MemorySecretStore>();
        if (c.record)
            run(secrets->write(ChannelsPageController::kRecordKey, *c.record));
        // The backend reports no connector, so the rows fall back to the record.
        ScriptedRequests backend{[](const QString&, const Json&) { return Json{{"ok", true}, {"adapters", Json::array()}}; }};
        ChannelsPageController page(secrets, backend.request());
        // The rows exist and read as being checked before any request is made; loading ends only
        // with loadNow().
        EXPECT_TRUE(page.loading());
        EXPECT_EQ(statusOf(page, "wechat"), "检测中…");
        run(page.loadNow());
        EXPECT_FALSE(page.loading());
        EXPECT_EQ(page.authorized(), c.expected) << c.name;
        EXPECT_EQ(statusOf(page, "wechat"), c.expected.contains("wechat") ? "已授权(本地记录)" : "未连接") << c.name;
    }
}

TEST(ChannelsPageTest, StatusesFollowTheBackendAndAFailedRefreshKeepsThem) {
    // The text entry and the one with a null id must be passed over without disturbing the others.
    // Of the two wechat entries the first alone would read "已配置未连接"; the second gives "连接中".
    Json answer = {{"ok", true},
                   {"adapters", Json::array({adapter("qq", true, "connected", true), Json("x"), Json{{"id", nullptr}},
                                             adapter("wechat", false, "configured", true),
                                             adapter("wechat", false, "connecting", true)})}};
    bool raise = false;
    ScriptedRequests backend{[&](const QString& topic, const Json& payload) {
        EXPECT_EQ(topic, "im_event");
        EXPECT_EQ(actionOf(payload), "status");
        if (raise)
            throw std::runtime_error("im_event 请求超时（timeout 45 s）");
        return answer;
    }};
    // No secret store is given, and the page must still load and refresh from the backend.
    ChannelsPageController page(nullptr, backend.request());
    run(page.loadNow());
    EXPECT_EQ(statusOf(page, "qq"), "已连接");
    EXPECT_EQ(statusOf(page, "wechat"), "连接中");  // the later entry of an id wins
    EXPECT_EQ(statusOf(page, "feishu"), "未连接");
    EXPECT_EQ(page.notice(), "");

    // A request that throws sets the notice and leaves the last known statuses in place, unlike
    // the misshapen reply below, which clears them.
    raise = true;
    run(page.refreshNow());
    EXPECT_EQ(page.notice(), "后端未就绪：im_event 请求超时（timeout 45 s）");
    EXPECT_EQ(statusOf(page, "qq"), "已连接");

    // A reply of the wrong shape counts as no adapters at all.
    raise = false;
    answer = Json::array();
    run(page.refreshNow());
    EXPECT_EQ(statusOf(page, "qq"), "未连接");
}

TEST(ChannelsPageTest, ABindingIsRecordedOnceAndTheStatusesReadAgain) {
    auto secrets = std::make_shared<MemorySecretStore>();
    ScriptedRequests backend{[](const QString&, const Json&) { return Json{{"ok", true}, {"adapters", Json::array()}}; }};
    ChannelsPageController page(secrets, backend.request());
    run(page.loadNow());
    // The repeated wechat must not be stored twice, and the stored order is that of the first
    // binding.
    run(page.markAuthorized("wechat"));
    run(page.markAuthorized("qq"));
    run(page.markAuthorized("wechat"));
    const Json record = parseJson(run(secrets->read(ChannelsPageController::kRecordKey))->toUtf8());
    EXPECT_EQ(record["connected"], Json::array({"wechat", "qq"}));
    EXPECT_FALSE(record["updated_at"].get<std::string>().empty());
    // One request from the load and one from each of the three bindings, including the repeated
    // one.
    EXPECT_EQ(backend.calls.size(), 4);
    EXPECT_EQ(statusOf(page, "qq"), "已授权(本地记录)");
}

TEST(ChannelsPageTest, AConfirmedLoginRecordsItsChannel) {
    auto secrets = std::make_shared<MemorySecretStore>();
    // The login reports itself confirmed in its first reply, so asking for a code is enough to
    // complete it and no scan has to be scripted.
    ScriptedRequests backend{[](const QString&, const Json& payload) {
        if (actionOf(payload) == "login_qr")
            return Json{{"ok", true}, {"active", true}, {"already_logged_in", true}, {"status", "confirmed"}};
        return Json{{"ok", true}, {"adapters", Json::array({adapter("feishu", true, "connected", true)})}};
    }};
    ChannelsPageController page(secrets, backend.request());
    run(page.loadNow());
    // A channel the page has no QR login for gives null, which callers have to check.
    EXPECT_EQ(page.qrLogin("line", &page), nullptr);
    QrLoginController* login = page.qrLogin("feishu", &page);
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(login->sandbox());
    EXPECT_TRUE(page.qrLogin("qq", &page)->sandbox());
    run(login->requestQrNow(QString()));
    // The test awaits only the QR request itself, so the recording that follows from it is polled
    // for.
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return page.authorized() == QStringList{"feishu"}; }));
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return statusOf(page, "feishu") == "已连接"; }));
}

TEST(ChannelsPageTest, TheGatewayFormSendsBackOnlyWhatChanged) {
    // Values are trimmed and then compared with the loaded config, and only differences are sent.
    // In "changed" the url, user_id and token go out while the equal guid stays behind. The masked
    // url returned untouched is not sent, so the mask never replaces the real address, and a blank
    // token or an absent field counts as unchanged. A reply with ok true but connected false is
    // still reported as a failure.
    const struct {
        const char* name;
        QVariantMap fields;
        Json connectAnswer;
        QString sent;
        QString toast;
    } cases[] = {
        {"unchanged", {{"url", "ws://u:***@gw/ws"}, {"guid", "g"}, {"user_id", ""}, {"token", " "}},
         Json{{"ok", true}, {"connected", true}}, R"({"action":"configure","connector":"wechat"})", "已连接"},
        {"changed", {{"url", " ws://new/ws "}, {"guid", "g"}, {"user_id", "u"}, {"token", " t "}},
         Json{{"ok", true}, {"connected", false}, {"error", "连接超时"}},
         R"({"action":"configure","connector":"wechat","url":"ws://new/ws","user_id":"u","token":"t"})", "连接失败：连接超时"},
        {"refused", {{"url", "ws://u:***@gw/ws"}}, Json{{"ok", false}, {"error", "Bad state: 网关地址无效：ws://"}},
         R"({"action":"configure","connector":"wechat"})", "连接失败：Bad state: 网关地址无效：ws://"},
    };
    for (const auto& c : cases) {
        ScriptedRequests backend{[&](const QString&, const Json& payload) {
            const std::string action = actionOf(payload);
            if (action == "get_config")
                return Json{{"ok", true}, {"config", {{"id", "wechat"}, {"url", "ws://u:***@gw/ws"}, {"guid", "g"}, {"user_id", ""}, {"token", "******"}}}};
            if (action == "connect")
                return c.connectAnswer;
            return Json{{"ok", true}, {"adapters", Json::array()}};
        }};
        ChannelsPageController page(nullptr, backend.request());
        QSignalSpy forms(&page, &ChannelsPageController::gatewayForm);
        QSignalSpy toasts(&page, &ChannelsPageController::toast);
        // Has to come before the save, which sends no get_config of its own: the next recorded
        // call is already the configure.
        run(page.editGatewayNow("wechat"));
        ASSERT_EQ(forms.size(), 1) << c.name;
        const QVariantMap form = forms[0][0].toMap();
        EXPECT_EQ(form["title"].toString(), "微信网关");
        // The form learns only that a token exists; even its masked text is kept out.
        EXPECT_TRUE(form["hasToken"].toBool());
        EXPECT_FALSE(form.contains("token"));
        run(page.saveGatewayNow("wechat", c.fields));
        // Index 0 is get_config, 1 configure and 2 connect. The comparison is on text, so the
        // order of the keys matters as well. value() gives an empty text for an absent call, so
        // the check fails without an index error.
        EXPECT_EQ(backend.calls.value(1), "im_event " + c.sent) << c.name;
        EXPECT_EQ(backend.calls.value(2), R"(im_event {"action":"connect","connector":"wechat"})") << c.name;
        ASSERT_EQ(toasts.size(), 1) << c.name;
        EXPECT_EQ(toasts[0][0].toString(), c.toast) << c.name;
    }
}

}  // namespace
