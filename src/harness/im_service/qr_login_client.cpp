/*
 * Turns a gateway's HTTP answers into login tickets, status results or exceptions. requestQr() and
 * pollStatus() take the same path: endpoint() builds the address, cappedGet() fetches it within
 * the time and size limits, a negative status becomes StateError, and _jsonOf() checks the HTTP
 * status before the protocol code reads the object. Both check the lifeline after their wait
 * because the client can be destroyed meanwhile. cancel() sends a POST and swallows failures.
 */
#include "harness/im_service/qr_login_client.h"

#include <QDateTime>
#include <QNetworkRequest>

#include "harness/core/error_text.h"
#include "harness/core/owner_gone.h"
#include "harness/im_service/im_secrets.h"
#include "harness/net/capped_get.h"
#include "harness/net/redirect_policy.h"

namespace pavlune {

namespace {

QNetworkRequest requestTo(const QUrl& url) {
    QNetworkRequest request(url);
    refuseRedirects(request);
    return request;
}

// The gateway's own words for a refusal: the first of "hint", "error", "reason".
std::optional<QString> gatewaySays(const Json& json) {
    if (!json.is_object())
        return std::nullopt;
    for (const char* key : {"hint", "error", "reason"}) {
        const auto it = json.find(key);
        if (it != json.end() && !it->is_null())
            return textOf(*it);
    }
    return std::nullopt;
}

// Only a real boolean false counts; a missing key, a null or the text "false" does not, so a
// gateway that sends no "ok" is not taken to refuse.
bool isFalse(const Json& json, const char* key) {
    return json.contains(key) && json[key].is_boolean() && !json[key].get<bool>();
}

bool isTrue(const Json& json, const char* key) {
    return json.contains(key) && json[key].is_boolean() && json[key].get<bool>();
}

}  // namespace

QrLoginClient::QrLoginClient(Settings settings) : _settings(settings) {}

QrLoginClient::~QrLoginClient() {
    // Ended before the abort, so a coroutine woken by it finds the client gone at ensureAlive().
    _lifeline.end();
    abortPending(_network);
}

QUrl QrLoginClient::endpoint(const QString& gatewayUrl, const QString& path, QUrlQuery query) {
    QUrl url = qr_login::originOf(gatewayUrl);
    url.setPath(path.startsWith('/') ? path : "/" + path);
    // The value changes with time, so an HTTP cache does not answer a poll with an old status.
    query.addQueryItem(QStringLiteral("_"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    url.setQuery(query);
    return url;
}

Json QrLoginClient::_jsonOf(const CappedReply& reply) {
    const Json json = parseJsonOrDiscarded(reply.body);
    // The status is judged first, so an error page that is not JSON still reports its code: 503
    // with {"hint": "busy"} gives the code and "busy", 503 with HTML the code alone.
    if (reply.status < 200 || reply.status > 299) {
        const QString detail = gatewaySays(json).value_or(QString());
        throw QrLoginException(detail.isEmpty() ? QStringLiteral("网关返回 HTTP %1").arg(reply.status)
                                                : QStringLiteral("网关 HTTP %1：%2").arg(reply.status).arg(detail),
                               reply.status);
    }
    if (!json.is_object())
        throw QrLoginException(QStringLiteral("网关返回的不是有效 JSON，无法解析登录响应"));
    return json;
}

QCoro::Task<QrLoginTicket> QrLoginClient::requestQr(QString connector, QString gatewayUrl, QString guid,
                                                    QString loginPath, QString token) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("connector"), connector);
    if (!guid.isEmpty())
        query.addQueryItem(QStringLiteral("guid"), guid);
    if (!token.isEmpty())
        query.addQueryItem(QStringLiteral("token"), token);
    const QUrl url = endpoint(gatewayUrl, qr_login::loginPathFor(connector, loginPath), query);
    const Lifeline::Watch watch = _lifeline.watch();
    const CappedReply reply =
        co_await cappedGet(&_network, requestTo(url), _settings.requestLimit, _settings.maxBodyBytes);
    ensureAlive(watch);
    // No HTTP answer came. The error text may quote the URL, whose query carries the token, so the
    // token is scrubbed out.
    if (reply.status < 0)
        throw StateError(scrubbed(reply.error, token));
    // Judged by the answer's type or its bytes, whatever its status: some gateways send the picture
    // with an error status.
    if (reply.contentType.toLower().contains("image/") || qr_login::looksLikePng(reply.body)) {
        if (reply.body.isEmpty())
            throw QrLoginException(QStringLiteral("网关返回了空的二维码图片"));
        // A bare picture brings no session id or lifetime, so the ticket's other fields keep their
        // defaults.
        QrLoginTicket ticket;
        ticket.connector = connector;
        ticket.image = reply.body;
        co_return ticket;
    }
    const Json json = _jsonOf(reply);
    // Checked before "ok", so an answer with logged_in true and ok false ends as already logged
    // in, not as a refusal.
    if (isTrue(json, "already_logged_in") || isTrue(json, "logged_in"))
        throw QrLoginAlreadyLoggedIn();
    if (isFalse(json, "ok"))
        throw QrLoginException(gatewaySays(json).value_or(QStringLiteral("网关拒绝生成二维码")));
    const std::optional<QrLoginTicket> ticket = QrLoginTicket::fromJson(json, connector);
    if (!ticket || !ticket->hasRenderableQr()) {
        throw QrLoginException(QStringLiteral(
            "网关未下发二维码内容。二维码必须由网关真实生成，本应用不伪造、也不会用本地占位码骗你扫。请确认网关已启动并接入微信/QQ 登录服务。"));
    }
    co_return *ticket;
}

QCoro::Task<QrLoginResult> QrLoginClient::pollStatus(QString connector, QString gatewayUrl, QString sessionId,
                                                     QString statusPath) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("connector"), connector);
    if (!sessionId.isEmpty())
        query.addQueryItem(QStringLiteral("session_id"), sessionId);
    const QUrl url = endpoint(gatewayUrl, qr_login::statusPathFor(connector, statusPath), query);
    const Lifeline::Watch watch = _lifeline.watch();
    const CappedReply reply =
        co_await cappedGet(&_network, requestTo(url), _settings.requestLimit, _settings.maxBodyBytes);
    ensureAlive(watch);
    if (reply.status < 0)
        throw StateError(reply.error);
    const Json json = _jsonOf(reply);
    // A refusal inside a 2xx answer is returned as a result with status Error, whereas an HTTP
    // error has already thrown in _jsonOf().
    if (isFalse(json, "ok"))
        co_return QrLoginResult::withError(QrLoginStatus::Error,
                                           gatewaySays(json).value_or(QStringLiteral("网关状态查询失败")));
    co_return QrLoginResult::fromJson(json);
}

QCoro::Task<> QrLoginClient::cancel(QString cancelPath, QString gatewayUrl, QString sessionId) {
    try {
        // Building the address belongs inside the try, since endpoint() throws for a bad gateway
        // address.
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("session_id"), sessionId);
        const QUrl url = endpoint(gatewayUrl, qr_login::cancelPathFor(cancelPath), query);
        co_await cappedPost(&_network, requestTo(url), QByteArray(), _settings.requestLimit, _settings.maxBodyBytes);
    } catch (...) {
        // A cancel is a courtesy to the gateway; the login ends here whatever it answers.
    }
}

}  // namespace pavlune
