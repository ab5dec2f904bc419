// The QR logins of the messaging hub ("login_qr", "login_status", "login_cancel", "gateway_confirm"):
// WeChat through iLink, Feishu through the app registration, any connector through the user's
// gateway. At most one session per connector; a cancelled session's loop ends at its next wait and
// never applies what a request in flight brings back.

#include <QDateTime>
#include <QUrl>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/owner_gone.h"
#include "harness/im_service/im_secrets.h"
#include "harness/im_service/im_service.h"
#include "harness/im_service/qr_login_session.h"
#include "harness/net/gateway_discovery.h"

namespace pavlune {

namespace {

// Shown as guide_text for every connector but Feishu, once no address was given or stored and the
// search of the local network found no gateway.
const char* kWechatGuide =
    "微信/QQ 登录码需由本地网关（iLink/NapCat）向腾讯换取，当前未发现同一局域网内的网关。扫码查看网关部署说明（电脑运行 "
    "`python3 -m im.serve --port 50432`），或在「网络设置」/下方填写网关地址后重试。本应用绝不伪造登录二维码。";

// "connector" wins over "id", and a null value counts as absent: {"connector": null, "id": "qq"}
// gives "qq", and a payload with neither gives "wechat". An empty text is not null, so it is taken
// as it is; _loginQr then turns it down through its check against the known ids.
QString connectorIn(const Json& payload) {
    for (const char* key : {"connector", "id"}) {
        const Json value = valueAt(payload, key);
        if (!value.is_null())
            return textOf(value);
    }
    return QStringLiteral("wechat");
}

// Error replies get the adapter list under the same key as the successful ones, so a caller can
// refresh its view of the connectors after a failure too.
Json withAdapters(Json reply, Json adapters) {
    reply["adapters"] = std::move(adapters);
    return reply;
}

// The ticket's QR fields as the replies carry them.
void putQr(Json& reply, const QrLoginTicket& ticket) {
    // qr_content is set even when it is empty, while the URL and the image appear only if the
    // ticket has them; a reader must treat those two as optional.
    reply["qr_content"] = u8(ticket.qrContent);
    if (ticket.qrUrl)
        reply["qr_url"] = u8(*ticket.qrUrl);
    // JSON text cannot hold raw bytes, so the decoded picture is encoded as base64 again.
    if (ticket.image)
        reply["qr_image_base64"] = ticket.image->toBase64().toStdString();
}

}  // namespace

// The number comes from the LoopCount objects alive for the connector, and is 0 for one that never
// had a loop. It can exceed 1 for a while: a cancelled loop still waiting for its request is
// counted next to the loop of its successor.
int ImService::liveLoginLoops(const QString& connector) const {
    return _liveLoginLoops.value(connector);
}

// Empty when no discovered address awaits confirmation. _loginQr puts the address in and
// _confirmGateway takes it out.
QString ImService::gatewayCandidate(const QString& connector) const {
    return _candidates.value(connector);
}

// Reports what the poll loop last wrote into the session and sends no request itself. A loop that
// has ended leaves its session in _sessions, so a final state such as Expired or Confirmed can
// still be read until _endSession removes it.
Json ImService::_loginStatus(const Json& payload) const {
    const QString id = connectorIn(payload);
    const auto it = _sessions.find(id);
    if (it == _sessions.end()) {
        return BackendCore::_ok({{"active", false},
                                 {"status", "idle"},
                                 {"connected", adapterOf(id).connected},
                                 {"adapters", _adaptersJson()}});
    }
    // A reference is enough here: the method is no coroutine, so nothing can erase the session
    // between this line and the return.
    const ImLoginSession& session = *it->second;
    Json reply = {{"ok", true},
                  {"active", true},
                  {"session_id", u8(session.ticket.sessionId)},
                  {"connector", u8(id)},
                  {"expires_in", session.ticket.expiresIn}};
    putQr(reply, session.ticket);
    const Json result = session.result.toJson();
    // The result's entries are laid over the reply, so one with the same key as an entry set above
    // replaces it.
    for (auto field = result.begin(); field != result.end(); ++field)
        reply[field.key()] = field.value();
    // Kept apart from the result's own error: this is the text of a failed poll, which may be
    // there while the login is still going on.
    if (session.pollError)
        reply["poll_error"] = u8(*session.pollError);
    reply["auto_connected"] = session.autoConnected;
    reply["connected"] = adapterOf(id).connected;
    reply["adapters"] = _adaptersJson();
    return reply;
}

// Answers "idle" whether or not a session existed, so cancelling twice gives the same reply.
QCoro::Task<Json> ImService::_loginCancel(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _endSession(connectorIn(payload));
    ensureAlive(watch);
    co_return BackendCore::_ok({{"active", false}, {"status", "idle"}, {"adapters", _adaptersJson()}});
}

// Takes the connector's session out of the map, stops its loop and tells the other side where
// there is a way to do so. Without a session it does nothing, so callers may call it before every
// new login. It may suspend, which is why they check their watch again after it.
QCoro::Task<> ImService::_endSession(QString connector) {
    const auto it = _sessions.find(connector);
    if (it == _sessions.end())
        co_return;
    // This copy keeps the session alive through the rest of the method, after the map has let go
    // of it.
    const std::shared_ptr<ImLoginSession> session = it->second;
    // Erased before the wait below: a session that another call puts in for this connector
    // meanwhile stays untouched, and no iterator is used across a suspension.
    _sessions.erase(it);
    // Wakes the loop from its sleep. If the loop is waiting for a request instead, it finds the
    // cancellation when the answer arrives and drops that answer.
    session->cancel.cancel(QStringLiteral("user_cancel"));
    if (session->feishuFlow) {
        // The flow is closed here, and the Feishu loop skips its own dispose for a cancelled
        // session, so it is not closed twice.
        session->feishuFlow->dispose();
    } else if (session->kind.isEmpty() && !session->gatewayUrl.trimmed().isEmpty()) {
        // Reached for gateway logins only: an iLink session has its kind set and stores no gateway
        // address. The request goes to the address kept in the session, since the stored record
        // may name another gateway by now.
        co_await _loginClient.cancel(textAt(_configOf(connector), "cancel_path"), session->gatewayUrl,
                                     session->ticket.sessionId);
    }
}

// Second half of the discovery begun in _loginQr: saves the address the user agreed to. It starts
// no login; a later "login_qr" finds the address in the record.
QCoro::Task<Json> ImService::_confirmGateway(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString id = connectorIn(payload);
    const QString candidate = _candidates.value(id);
    const QString given = textAt(payload, "url").trimmed();
    if (candidate.isEmpty() || (!given.isEmpty() && given != candidate)) {
        co_return withAdapters(BackendCore::_err(QStringLiteral("没有待确认的网关地址：请重新发起登录以搜索局域网网关")),
                               _adaptersJson());
    }
    // Removed before the wait, so a second confirmation arriving while _configure runs finds
    // nothing pending.
    _candidates.remove(id);
    const Json configure = {{"connector", u8(id)}, {"url", u8(candidate)}};
    Json reply = co_await _configure(configure);
    ensureAlive(watch);
    reply["confirmed_url"] = u8(candidate);
    co_return reply;
}

// Tries the ways to a QR code in order: iLink or the Feishu registration when there is no address,
// then a search for a gateway, and with an address the gateway itself. Each wait is followed by
// ensureAlive, because the service may have gone in the meantime and the code after it uses
// members.
QCoro::Task<Json> ImService::_loginQr(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString id = connectorIn(payload);
    // The id names the stored record and the session: only the three connectors have them.
    if (!imAdapterIds().contains(id))
        co_return withAdapters(BackendCore::_err(unknownConnectorText(id)), _adaptersJson());
    // A given url replaces the stored one even when it is empty. With a gateway on record, "url":
    // "" thus sends WeChat through iLink, while a null or absent url uses the record.
    const bool urlGiven = payload.contains("url") && !payload["url"].is_null();
    QString url = (urlGiven ? textOf(payload["url"]) : textAt(_configOf(id), "url")).trimmed();
    if (id == QLatin1String("wechat") && url.isEmpty()) {
        // An empty optional means that iLink gave no code; the login then goes on to the gateway
        // search instead of failing. The Feishu branch below works the same way.
        std::optional<Json> direct = co_await _ilinkStart();
        ensureAlive(watch);
        if (direct)
            co_return *direct;
    }
    if (id == QLatin1String("feishu") && url.isEmpty()) {
        std::optional<Json> direct = co_await _feishuStart();
        ensureAlive(watch);
        if (direct)
            co_return *direct;
    }
    if (url.isEmpty()) {
        // Reached by a connector without a direct login, or by one whose direct login did not
        // start.
        const std::optional<DiscoveredGateway> found = co_await GatewayDiscovery::find(_settings.discovery);
        ensureAlive(watch);
        if (found && !found->address.isEmpty()) {
            // Anyone on the network can answer a broadcast: the address is offered to the user, and
            // nothing (the stored token least of all) goes there before the user confirms it.
            _candidates.insert(id, found->address);
            co_return BackendCore::_ok({{"candidate", true},
                                        {"need_confirm", true},
                                        {"connector", u8(id)},
                                        {"candidate_url", u8(found->address)},
                                        {"candidate_name", u8(found->name)},
                                        {"adapters", _adaptersJson()}});
        }
        const QString guide = id == QLatin1String("feishu")
                                  ? QStringLiteral("飞书直连暂时不可用（连不上官方 ") + QUrl(_settings.feishu.accountsUrl).host() +
                                        QStringLiteral("），网关侧登录也未发现。扫码查看网关部署说明（电脑运行 "
                                                       "`python3 -m im.serve --port 50432`），或在下方填写网关地址后重试")
                                  : QString::fromUtf8(kWechatGuide);
        // The QR content is the address of the deployment guide, not a login code. No session is
        // created, so a following "login_status" has nothing new to report.
        co_return BackendCore::_ok({{"guide", true},
                                    {"need_gateway", true},
                                    {"connector", u8(id)},
                                    {"qr_content", u8(_settings.gatewayGuideUrl)},
                                    {"guide_text", u8(guide)},
                                    {"adapters", _adaptersJson()}});
    }
    // The url cannot be empty here, as every path with an empty one has returned above. One read
    // from the record needs no saving.
    if (urlGiven) {
        const Json configure = {{"connector", u8(id)}, {"url", u8(url)}};
        co_await _configure(configure);
        ensureAlive(watch);
    }
    // Stops the earlier login before the new code is requested, so its loop cannot apply a
    // confirmation while this request is under way.
    co_await _endSession(id);
    ensureAlive(watch);
    // Read after _configure has run, and held as a copy, so the steps after the next waits all
    // work from the same record.
    const Json record = _configOf(id);
    const QString token = co_await _tokenOf(id);
    ensureAlive(watch);
    try {
        const QrLoginTicket ticket = co_await _loginClient.requestQr(id, url, textAt(record, "guid"),
                                                                     textAt(record, "login_path"), token);
        ensureAlive(watch);
        // A login started meanwhile for the same connector gives way to this one.
        co_await _endSession(id);
        ensureAlive(watch);
        auto session = std::make_shared<ImLoginSession>();
        session->ticket = ticket;
        session->connector = id;
        session->gatewayUrl = url;
        _sessions[id] = session;
        // Not awaited: a QCoro task starts at once and runs to its first wait, then continues on
        // its own while the reply below goes out. The session must be complete and in the map
        // before this call.
        _gatewayPollLoop(session, url, textAt(record, "status_path"));
        Json reply = {{"ok", true},
                      {"active", true},
                      {"session_id", u8(ticket.sessionId)},
                      {"connector", u8(id)},
                      {"status", "waiting"}};
        putQr(reply, ticket);
        reply["expires_in"] = ticket.expiresIn;
        reply["adapters"] = _adaptersJson();
        co_return reply;
    } catch (const OwnerGone&) {
        // Caught ahead of the general handler, which goes on to build a reply from members of a
        // service that no longer exists.
        throw;
    } catch (const QrLoginAlreadyLoggedIn&) {
        // Does not return: control leaves the try block and goes on with the status poll below.
        ensureAlive(watch);
    } catch (const QrLoginException& error) {
        ensureAlive(watch);
        // The message is shown to the user, so the token sent with the request is taken out of it
        // first.
        co_return withAdapters(BackendCore::_err(scrubbed(error.message(), token)), _adaptersJson());
    } catch (...) {
        ensureAlive(watch);
        co_return withAdapters(BackendCore::_err(QStringLiteral("无法从网关获取二维码：") + scrubbed(currentFailureText(), token) +
                                                 QStringLiteral("。请确认网关已部署并接入微信/QQ 登录服务。")),
                               _adaptersJson());
    }
    // The gateway is logged in already: its status is read and confirmed without a QR code.
    try {
        // The session id is empty because no code was issued for this login.
        const QrLoginResult result =
            co_await _loginClient.pollStatus(id, url, QString(), textAt(record, "status_path"));
        ensureAlive(watch);
        // Only carries the result into _confirmGatewayLogin. It is not put into _sessions and gets
        // no loop, so there is nothing to cancel later.
        auto session = std::make_shared<ImLoginSession>();
        session->ticket.connector = id;
        session->connector = id;
        session->result = result;
        co_await _confirmGatewayLogin(session);
        ensureAlive(watch);
        co_return BackendCore::_ok({{"active", true},
                                    {"already_logged_in", true},
                                    {"status", u8(QrLoginStatusWire::name(session->result.status))},
                                    {"connected", adapterOf(id).connected},
                                    {"auto_connected", session->autoConnected},
                                    {"adapters", _adaptersJson()}});
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        ensureAlive(watch);
        co_return withAdapters(
            BackendCore::_err(QStringLiteral("读取网关登录状态失败：") + scrubbed(currentFailureText(), token)),
            _adaptersJson());
    }
}

// Saves what the gateway returned and connects the adapter. Both the poll loop and the "already
// logged in" path use it; the outcome is left in session->autoConnected.
QCoro::Task<> ImService::_confirmGatewayLogin(std::shared_ptr<ImLoginSession> session) {
    const Lifeline::Watch watch = _lifeline.watch();
    const QrLoginResult& result = session->result;
    // Just the values that are present and not empty are passed on, so a gateway that returns a
    // token without a url does not send a blank url along with it.
    Json configure = {{"connector", u8(session->connector)}};
    if (result.wsUrl && !result.wsUrl->trimmed().isEmpty())
        configure["url"] = u8(result.wsUrl->trimmed());
    if (result.guid && !result.guid->isEmpty())
        configure["guid"] = u8(*result.guid);
    if (result.token && !result.token->isEmpty())
        configure["token"] = u8(*result.token);
    co_await _configure(configure);
    ensureAlive(watch);
    // The address may come from the result or from the earlier record. With neither there is
    // nothing to connect to, and autoConnected keeps its false.
    if (textAt(_configOf(session->connector), "url").trimmed().isEmpty())
        co_return;
    const Json connect = {{"connector", u8(session->connector)}};
    co_await _connect(connect);
    ensureAlive(watch);
    // Taken from the adapter's state after the attempt, not from the reply of _connect.
    session->autoConnected = adapterOf(session->connector).connected;
}

namespace {

// Counts a login loop of a connector while it runs, for as long as the service lives.
class LoopCount {
public:
    // Created at the top of a loop, ahead of its first wait, so the loop is counted by the time
    // the call that started it returns.
    LoopCount(QHash<QString, int>& counts, QString connector, Lifeline::Watch watch)
        : _counts(counts), _connector(std::move(connector)), _watch(std::move(watch)) {
        ++_counts[_connector];
    }
    // Runs on every way out of the loop, exceptions included. The hash belongs to the service, so
    // with the service gone the reference is dangling and must not be used.
    ~LoopCount() {
        if (_watch.alive())
            --_counts[_connector];
    }
    // A copy would count down a second time for a single count up.
    LoopCount(const LoopCount&) = delete;
    LoopCount& operator=(const LoopCount&) = delete;

private:
    QHash<QString, int>& _counts;
    QString _connector;
    Lifeline::Watch _watch;
};

}  // namespace

// Polls the gateway until the login is decided, the code expires, three polls in a row fail or the
// user cancels. The arguments are taken by value because the loop outlives the call that started
// it.
QCoro::Task<> ImService::_gatewayPollLoop(std::shared_ptr<ImLoginSession> session, QString url, QString statusPath) {
    const Lifeline::Watch watch = _lifeline.watch();
    const LoopCount count(_liveLoginLoops, session->connector, watch);
    // Widened before the multiplication: 300 seconds give 300000 ms, while a plain int would
    // overflow from 2147484 seconds on.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(session->ticket.expiresIn) * 1000;
    int failures = 0;
    while (!session->cancelled()) {
        // The wait comes before the first poll and returns true when cancelled, which ends the
        // loop without waiting out the interval.
        if (co_await session->cancel.token().sleepUnlessCancelled(_settings.loginPoll))
            co_return;
        // Must come before any use of a member after a wait. The loop returns instead of throwing,
        // since nobody awaits its task.
        if (!watch.alive())
            co_return;
        if (QDateTime::currentMSecsSinceEpoch() > deadline) {
            session->result =
                QrLoginResult::withError(QrLoginStatus::Expired, QStringLiteral("二维码已过期，请点「要新码」重新获取"));
            co_return;
        }
        try {
            const QrLoginResult result =
                co_await _loginClient.pollStatus(session->connector, url, session->ticket.sessionId, statusPath);
            // A poll that was in flight when the user cancelled changes nothing.
            if (!watch.alive() || session->cancelled())
                co_return;
            session->result = result;
            // Failures count only in a row: two failures, a good answer and another failure leave
            // the counter at 1, and polling goes on.
            failures = 0;
            if (result.status == QrLoginStatus::Confirmed) {
                co_await _confirmGatewayLogin(session);
                co_return;
            }
            // Waiting, Scanned and NeedVerify are passing states: they stay in the result for
            // "login_status" to show, and the loop polls again.
            if (result.status == QrLoginStatus::Expired || result.status == QrLoginStatus::Error)
                co_return;
        } catch (const OwnerGone&) {
            co_return;
        } catch (...) {
            if (!watch.alive() || session->cancelled())
                co_return;
            const QString failure = currentFailureText();
            session->pollError = failure;
            // The first two failures are just noted in pollError, which lets a short network break
            // pass; the third in a row ends the login with an error.
            if (++failures >= 3) {
                session->result =
                    QrLoginResult::withError(QrLoginStatus::Error, QStringLiteral("网关状态查询连续失败：") + failure);
                co_return;
            }
        }
    }
}

// Starts a WeChat login without a gateway. An empty optional tells _loginQr that no code could be
// had, so that it tries a gateway next.
QCoro::Task<std::optional<Json>> ImService::_ilinkStart() {
    const Lifeline::Watch watch = _lifeline.watch();
    IlinkWeChat& ilink = _ensureIlink();
    co_await ilink.loadCred();
    ensureAlive(watch);
    // With a stored credential no code is needed: receiving is started and the reply says
    // confirmed, without any session.
    if (ilink.hasToken()) {
        ensureIlinkReceive();
        co_return BackendCore::_ok(
            {{"active", true},
             {"direct", "ilink"},
             {"already_logged_in", true},
             {"connector", "wechat"},
             {"status", "confirmed"},
             {"connected", adapterOf(QStringLiteral("wechat")).connected},
             {"detail", u8(_ilinkDetail.isEmpty() ? QStringLiteral("iLink 直连 · 凭据已存本机") : _ilinkDetail)},
             {"adapters", _adaptersJson()}});
    }
    IlinkQrTicket qr;
    try {
        qr = co_await ilink.fetchQr();
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
    ensureAlive(watch);
    // The old login is ended only when the new code is in hand, so a failed fetch leaves a running
    // one as it was.
    co_await _endSession(QStringLiteral("wechat"));
    ensureAlive(watch);
    auto session = std::make_shared<ImLoginSession>();
    session->ticket.sessionId = qr.qrId;
    session->ticket.connector = QStringLiteral("wechat");
    session->ticket.qrContent = qr.qrContent;
    session->ticket.expiresIn = 300;
    session->connector = QStringLiteral("wechat");
    // A non-empty kind marks the session as no gateway login, which keeps _endSession from sending
    // a gateway cancel for it.
    session->kind = QStringLiteral("ilink");
    _sessions[session->connector] = session;
    _ilinkPollLoop(session);
    co_return BackendCore::_ok({{"active", true},
                                {"direct", "ilink"},
                                {"session_id", u8(qr.qrId)},
                                {"connector", "wechat"},
                                {"status", "waiting"},
                                {"qr_content", u8(qr.qrContent)},
                                {"expires_in", qr.expiresIn},
                                {"adapters", _adaptersJson()}});
}

// Like the gateway loop, but a poll reports its trouble in the answer's errorDetail, and there is
// no limit on failures in a row: such polls go on until the deadline set by ilinkLoginLimit.
QCoro::Task<> ImService::_ilinkPollLoop(std::shared_ptr<ImLoginSession> session) {
    const Lifeline::Watch watch = _lifeline.watch();
    const LoopCount count(_liveLoginLoops, session->connector, watch);
    const qint64 deadline =
        QDateTime::currentMSecsSinceEpoch() + std::chrono::milliseconds(_settings.ilinkLoginLimit).count();
    while (!session->cancelled()) {
        if (co_await session->cancel.token().sleepUnlessCancelled(_settings.loginPoll))
            co_return;
        if (!watch.alive())
            co_return;
        if (QDateTime::currentMSecsSinceEpoch() > deadline) {
            session->result = QrLoginResult::withError(QrLoginStatus::Expired,
                                                       QStringLiteral("腾讯 iLink 真码 5 分钟已到期，点「要新码」重新取一张"));
            co_return;
        }
        const IlinkPollResult answer = co_await _ilink->pollQrStatus(session->ticket.sessionId);
        if (!watch.alive() || session->cancelled())
            co_return;
        // Trimmed and lower-cased before comparing, so " Confirmed" matches "confirmed".
        const QString status = answer.status.trimmed().toLower();
        if (status == QLatin1String("confirmed")) {
            session->result.status = QrLoginStatus::Confirmed;
            // Kept in the service, not in the session: a later "login_qr" that finds the
            // credential shows this text as its detail.
            _ilinkDetail = QStringLiteral("iLink 直连 · 扫码确认，凭据已落盘");
            ensureIlinkReceive();
            co_return;
        }
        // Both spellings of the word are accepted.
        if (status == QLatin1String("scaned") || status == QLatin1String("scanned")) {
            session->result.status = QrLoginStatus::Scanned;
        } else if (status == QLatin1String("expired")) {
            session->result = QrLoginResult::withError(QrLoginStatus::Expired,
                                                       QStringLiteral("二维码已在微信侧过期，点「要新码」重新获取"));
            co_return;
        } else {
            // Any other word, the empty one included, reads as still waiting, unlike in
            // QrLoginStatusWire::parse, where an unknown word is an Error.
            session->result.status = QrLoginStatus::Waiting;
            if (!answer.errorDetail.isEmpty())
                session->pollError = answer.errorDetail;
        }
    }
}

// Starts a Feishu app registration. As with iLink, an empty optional sends _loginQr on to the
// gateway search.
QCoro::Task<std::optional<Json>> ImService::_feishuStart() {
    const Lifeline::Watch watch = _lifeline.watch();
    // Answers "confirmed" without a new code only if no session is listed. A listed one, finished
    // or not, leads to a fresh registration that replaces it.
    if (_feishuReady && _sessions.find(QStringLiteral("feishu")) == _sessions.end()) {
        co_return BackendCore::_ok({{"active", true},
                                    {"direct", "feishu"},
                                    {"already_logged_in", true},
                                    {"connector", "feishu"},
                                    {"status", "confirmed"},
                                    {"connected", adapterOf(QStringLiteral("feishu")).connected},
                                    {"detail", u8(_feishuDetail)},
                                    {"adapters", _adaptersJson()}});
    }
    auto flow = std::make_unique<FeishuDirectFlow>(_settings.feishu);
    FeishuDirectTicket ticket;
    try {
        ticket = co_await flow->begin();
    } catch (...) {
        flow->dispose();
        co_return std::nullopt;
    }
    ensureAlive(watch);
    co_await _endSession(QStringLiteral("feishu"));
    ensureAlive(watch);
    auto session = std::make_shared<ImLoginSession>();
    // Made up here from the clock to name the login in replies; the polls identify it by
    // deviceCode instead.
    session->ticket.sessionId = QStringLiteral("feishu-direct-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    session->ticket.connector = QStringLiteral("feishu");
    session->ticket.qrContent = ticket.qrContent;
    // A missing or non-positive lifetime becomes 300 seconds, as 0 would put the deadline at the
    // start; 600 stays 600. The interval below falls back to 5 in the same way.
    session->ticket.expiresIn = ticket.expiresIn > 0 ? ticket.expiresIn : 300;
    session->connector = QStringLiteral("feishu");
    // The session owns the flow from here on. This must precede the start of the loop, which polls
    // through session->feishuFlow.
    session->feishuFlow = std::move(flow);
    session->deviceCode = ticket.deviceCode;
    session->interval = ticket.interval > 0 ? ticket.interval : 5;
    _sessions[session->connector] = session;
    _feishuPollLoop(session);
    co_return BackendCore::_ok({{"active", true},
                                {"direct", "feishu"},
                                {"session_id", u8(session->ticket.sessionId)},
                                {"connector", "feishu"},
                                {"status", "waiting"},
                                {"qr_content", u8(ticket.qrContent)},
                                {"expires_in", session->ticket.expiresIn},
                                {"adapters", _adaptersJson()}});
}

// Polls the registration at the pace Feishu sets. Most exits use break rather than co_return, to
// reach the dispose at the end; co_return is for a service that is gone.
QCoro::Task<> ImService::_feishuPollLoop(std::shared_ptr<ImLoginSession> session) {
    const Lifeline::Watch watch = _lifeline.watch();
    const LoopCount count(_liveLoginLoops, session->connector, watch);
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(session->ticket.expiresIn) * 1000;
    const QString expired = QStringLiteral("飞书设备码已过期，请点「要新码」重新获取");
    int failures = 0;
    while (!session->cancelled()) {
        // The interval is read anew on each pass, so a slow-down takes effect from the next wait.
        if (co_await session->cancel.token().sleepUnlessCancelled(session->interval * _settings.feishuSecond))
            break;
        if (!watch.alive())
            co_return;
        if (QDateTime::currentMSecsSinceEpoch() > deadline) {
            session->result = QrLoginResult::withError(QrLoginStatus::Expired, expired);
            break;
        }
        FeishuPollResult outcome;
        try {
            outcome = co_await session->feishuFlow->poll(session->deviceCode);
        } catch (...) {
            if (!watch.alive() || session->cancelled())
                break;
            session->pollError = currentFailureText();
            if (++failures >= 3) {
                session->result = QrLoginResult::withError(
                    QrLoginStatus::Error, QStringLiteral("飞书授权状态查询连续失败：") + *session->pollError);
                break;
            }
            // Back to the wait, not straight to another request, so failed polls keep the same
            // pace.
            continue;
        }
        if (!watch.alive() || session->cancelled())
            break;
        failures = 0;
        // Neither is a decision by the user: the next pass polls again with the same device code.
        if (outcome.outcome == FeishuPollOutcome::pending || outcome.outcome == FeishuPollOutcome::domainSwitched)
            continue;
        if (outcome.outcome == FeishuPollOutcome::slowDown) {
            // The increase stays for the rest of the login: starting at 5, two such answers make
            // the interval 15.
            session->interval += 5;
            continue;
        }
        if (outcome.outcome == FeishuPollOutcome::success) {
            try {
                // A return of false still counts as a confirmed login: the credentials are stored
                // and just the check of them did not succeed, which the detail text tells the
                // user.
                const bool verified = co_await adoptFeishuCredentials(outcome.clientId, outcome.clientSecret);
                if (!watch.alive())
                    co_return;
                session->result.status = QrLoginStatus::Confirmed;
                _feishuDetail = verified ? QStringLiteral("飞书直连 · 应用已创建，凭据经官方端点验证可用")
                                         : QStringLiteral("飞书直连 · 应用已创建，凭据已存本机（验证请求暂未成功）");
            } catch (const OwnerGone&) {
                co_return;
            } catch (...) {
                // The registration itself is over at this point, so a failure to adopt the
                // credentials ends the login instead of being polled again.
                session->result = QrLoginResult::withError(QrLoginStatus::Error, currentFailureText());
            }
            break;
        }
        if (outcome.outcome == FeishuPollOutcome::accessDenied) {
            session->result = QrLoginResult::withError(QrLoginStatus::Error,
                                                       QStringLiteral("飞书侧已拒绝授权（access_denied），请重新发起"));
        } else if (outcome.outcome == FeishuPollOutcome::expired) {
            session->result = QrLoginResult::withError(QrLoginStatus::Expired, expired);
        } else {
            // The description is preferred as the more readable text; the bare error code stands
            // in when there is none.
            session->result = QrLoginResult::withError(
                QrLoginStatus::Error, QStringLiteral("飞书授权失败：") +
                                          (outcome.errorDescription.isEmpty() ? outcome.error : outcome.errorDescription));
        }
        break;
    }
    // Closed once, however the loop ended (a cancel disposed it already).
    if (watch.alive() && !session->cancelled())
        session->feishuFlow->dispose();
}

}  // namespace pavlune
