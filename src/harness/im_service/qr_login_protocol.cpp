/*
 * Translates the many field names gateways use into one ticket or result shape, and derives
 * request addresses from the user's gateway address. Both fromJson() functions first flatten an
 * envelope with unwrap(), then look fields up through lists of aliases whose order is their
 * priority. Status words go through one table, and a word it does not know becomes Error. The
 * toJson() functions write one fixed spelling per field. No state is kept between calls apart from
 * the constant tables.
 */
#include "harness/im_service/qr_login_protocol.h"

#include <QHash>
#include <QRegularExpression>
#include <array>
#include <cmath>
#include <limits>

namespace pavlune {

namespace {

// Indexed by the numeric value of QrLoginStatus, so the order here must follow the enum; name()
// uses at(), which throws for a value past the end.
constexpr std::array<const char*, 7> kWireNames = {"idle",    "waiting",     "scanned", "confirmed",
                                                   "expired", "need_verify", "error"};

// Keys are lower case and codes are kept as text, because parse() trims and lowers the value's
// text before the lookup: "408" gives Waiting, "405" gives Confirmed. The table is built on the
// first call and shared afterwards.
const QHash<QString, QrLoginStatus>& statusWords() {
    static const QHash<QString, QrLoginStatus> words = [] {
        QHash<QString, QrLoginStatus> table;
        const auto add = [&table](QrLoginStatus status, std::initializer_list<const char*> list) {
            for (const char* word : list)
                table.insert(QString::fromLatin1(word), status);
        };
        add(QrLoginStatus::Idle, {"idle", "none", "init"});
        add(QrLoginStatus::Waiting, {"waiting", "pending", "wait", "not_logged_in", "qr_ready", "408"});
        add(QrLoginStatus::Scanned, {"scanned", "scaned", "scanned_wait_confirm", "404"});
        add(QrLoginStatus::Confirmed, {"confirmed", "logged_in", "login_success", "success", "ok", "online", "405"});
        add(QrLoginStatus::Expired, {"expired", "timeout", "qr_expired", "403", "402"});
        add(QrLoginStatus::NeedVerify, {"need_verify", "verify", "needverify", "need_authentication"});
        add(QrLoginStatus::Error, {"error", "failed", "failure"});
        return table;
    }();
    return words;
}

bool isTrue(const Json& json, const char* key) {
    return json.is_object() && json.contains(key) && json[key].is_boolean() && json[key].get<bool>();
}

void put(Json& json, const char* key, const std::optional<QString>& value) {
    if (value)
        json[key] = u8(*value);
}

}  // namespace

QString QrLoginStatusWire::name(QrLoginStatus status) {
    return QString::fromLatin1(kWireNames.at(size_t(status)));
}

QrLoginStatus QrLoginStatusWire::parse(const Json& value) {
    const QString word = textOf(value).trimmed().toLower();
    return statusWords().value(word, QrLoginStatus::Error);
}

QrLoginException::QrLoginException(const QString& message, std::optional<int> httpStatus)
    : std::runtime_error(message.toStdString()), _httpStatus(httpStatus) {}

QrLoginAlreadyLoggedIn::QrLoginAlreadyLoggedIn() : std::runtime_error("网关已登录") {}

namespace qr_login {

// Null, blank and missing values are passed over, so a later alias can still supply the field:
// {"session_id": " ", "uuid": "a1"} yields "a1". A non-object gives nothing, which spares callers
// that check.
std::optional<QString> firstString(const Json& json, std::initializer_list<const char*> keys) {
    if (!json.is_object())
        return std::nullopt;
    for (const char* key : keys) {
        const auto it = json.find(key);
        if (it == json.end() || it->is_null())
            continue;
        const QString text = textOf(*it).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

// The first alias holding a usable number wins, even when it is zero or negative, so callers check
// the range. Null, booleans and text that is not a whole number fall through to the next alias: "
// 120 " gives 120, "2m" is skipped.
std::optional<qint64> firstInt(const Json& json, std::initializer_list<const char*> keys) {
    if (!json.is_object())
        return std::nullopt;
    for (const char* key : keys) {
        const auto it = json.find(key);
        if (it == json.end())
            continue;
        // An unsigned value above LLONG_MAX is held at that limit, as a plain cast would turn 2^64
        // - 1 into -1.
        if (it->is_number_integer())
            return it->is_number_unsigned() ? qint64(std::min<quint64>(it->get<quint64>(), quint64(LLONG_MAX)))
                                            : it->get<qint64>();
        if (it->is_number_float()) {
            // The bound 9e18 lies just under the qint64 limit of about 9.22e18, so the cast stays
            // defined; 299.9 becomes 299.
            const double value = it->get<double>();
            // Out of range or not a number: not an integer a gateway meant.
            if (std::isfinite(value) && std::abs(value) < 9e18)
                return qint64(std::trunc(value));
            continue;
        }
        if (it->is_string()) {
            bool ok = false;
            const qint64 value = qs(it->get<std::string>()).trimmed().toLongLong(&ok);
            if (ok)
                return value;
        }
    }
    return std::nullopt;
}

// Lifts the first non-empty object among the envelope keys to the top level, one level deep. Inner
// fields win and the other outer ones stay: {"ok": true, "status": "ok", "data": {"status":
// "scanned"}} ends with status "scanned" and ok still true.
Json unwrap(const Json& json) {
    if (!json.is_object())
        return json;
    for (const char* key : {"data", "result", "payload", "resp"}) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_object() || it->empty())
            continue;
        Json merged = json;
        for (auto inner = it->begin(); inner != it->end(); ++inner)
            merged[inner.key()] = inner.value();
        return merged;
    }
    return json;
}

std::optional<QByteArray> decodeImage(const Json& value) {
    QString text = textOf(value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // A data URL carries its payload after the first comma; the media type before it is not
    // base64.
    if (text.startsWith(QLatin1String("data:")) && text.contains(','))
        text = text.mid(text.indexOf(',') + 1);
    // Line breaks from wrapped base64 must go, since the strict decoding below refuses characters
    // outside the alphabet.
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || text.contains(QChar(0xFFFD)))
        return std::nullopt;
    // Latin-1 conversion turns characters beyond it into "?", which base64 refuses: no false image.
    return decoded.decoded;
}

// Compares the first four bytes of the PNG signature, which is 8 bytes long; the size test keeps
// the indexing in range. The quint8 cast matters where char is signed, as 137 would read as -119.
bool looksLikePng(const QByteArray& body) {
    return body.size() >= 8 && quint8(body[0]) == 137 && body[1] == 'P' && body[2] == 'N' && body[3] == 'G';
}

QUrl originOf(const QString& gatewayUrl) {
    const QUrl url(gatewayUrl.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw QrLoginException(QStringLiteral("网关地址无效：请先填写完整的 ws(s):// 地址"));
    const QString scheme = url.scheme().toLower();
    if (scheme != "ws" && scheme != "wss" && scheme != "http" && scheme != "https")
        throw QrLoginException(QStringLiteral("网关地址必须使用 ws:// / wss:// / http:// / https://"));
    // Built anew from scheme, host and port, so the socket's path, query and user name do not
    // carry over. wss maps to https and ws to http.
    QUrl origin;
    origin.setScheme(scheme == "wss" || scheme == "https" ? QStringLiteral("https") : QStringLiteral("http"));
    origin.setHost(url.host());
    // port() is -1 when none was given; leaving it unset keeps the default of the new scheme.
    if (url.port() != -1)
        origin.setPort(url.port());
    return origin;
}

// A path that is not blank wins. Three connectors have a path of their own, so "qq" gives
// "/api/login/qq/qr"; others share one general path.
QString loginPathFor(const QString& connector, const QString& override) {
    if (!override.trimmed().isEmpty())
        return override.trimmed();
    if (connector == "wechat" || connector == "qq" || connector == "feishu")
        return QStringLiteral("/api/login/%1/qr").arg(connector);
    return QStringLiteral("/pva/login/qr");
}

QString statusPathFor(const QString& connector, const QString& override) {
    if (!override.trimmed().isEmpty())
        return override.trimmed();
    if (connector == "wechat" || connector == "qq" || connector == "feishu")
        return QStringLiteral("/api/login/%1/status").arg(connector);
    return QStringLiteral("/pva/login/status");
}

QString cancelPathFor(const QString& override) {
    return override.trimmed().isEmpty() ? QStringLiteral("/pva/login/cancel") : override.trimmed();
}

}  // namespace qr_login

Json QrLoginTicket::toJson() const {
    Json json = {{"session_id", u8(sessionId)},
                 {"connector", u8(connector)},
                 {"qr_content", u8(qrContent)},
                 {"expires_in", expiresIn}};
    put(json, "qr_url", qrUrl);
    put(json, "verify_url", verifyUrl);
    // Only the picture's size is written, not its bytes.
    if (image)
        json["qr_image_bytes"] = image->size();
    return json;
}

std::optional<QrLoginTicket> QrLoginTicket::fromJson(const Json& raw, const QString& connector) {
    using namespace qr_login;
    const Json json = unwrap(raw);
    if (!json.is_object())
        return std::nullopt;
    QrLoginTicket ticket;
    ticket.sessionId = firstString(json, {"session_id", "sessionId", "session", "wId", "wid", "uuid", "login_id",
                                          "loginId", "state", "qr_id", "qrId"})
                           .value_or(QString());
    ticket.qrContent = firstString(json, {"qr_content", "qrContent", "qr_data", "qrData", "qrcode_content", "qr_text",
                                          "qrText", "auth_url", "authUrl", "qrconnect_url", "login_url", "loginUrl",
                                          "qr_code", "qrCode", "qrcode", "content", "url"})
                           .value_or(QString());
    ticket.qrUrl = firstString(json, {"qr_code_url", "qrCodeUrl", "qrcode_url", "qrcodeUrl", "qr_url", "qrUrl",
                                      "image_url", "imageUrl"});
    if (ticket.qrContent.isEmpty() && ticket.qrUrl)
        ticket.qrContent = *ticket.qrUrl;
    // The first non-null alias decides: if its value does not decode, the ticket stays without a
    // picture and later aliases are not tried.
    for (const char* key : {"qr_image_base64", "qrImageBase64", "qr_image", "qrImage", "qrcode_base64",
                            "image_base64", "image", "qrcodeImage"}) {
        const auto it = json.find(key);
        if (it != json.end() && !it->is_null()) {
            ticket.image = decodeImage(*it);
            break;
        }
    }
    if (!ticket.hasRenderableQr())
        return std::nullopt;
    // A missing, zero or negative lifetime becomes 300 seconds, and a week (604800) is cut to
    // 86400, which also fits the int.
    const std::optional<qint64> expires =
        firstInt(json, {"expires_in", "expiresIn", "expire", "expire_in", "ttl", "timeout", "valid_seconds"});
    // A day at most: the poll loop's deadline is built from it.
    ticket.expiresIn = expires && *expires > 0 ? int(std::min<qint64>(*expires, 86400)) : 300;
    const auto given = json.find("connector");
    ticket.connector = given != json.end() && !given->is_null() ? textOf(*given) : connector;
    ticket.verifyUrl = firstString(json, {"verify_url", "verifyUrl", "verification_url"});
    return ticket;
}

// The token read by fromJson() is not part of this map; code that needs it takes it from the
// field.
Json QrLoginResult::toJson() const {
    Json json = {{"status", u8(QrLoginStatusWire::name(status))}};
    put(json, "ws_url", wsUrl);
    put(json, "guid", guid);
    put(json, "nickname", nickname);
    put(json, "verify_url", verifyUrl);
    put(json, "code", code);
    put(json, "error", error);
    return json;
}

QrLoginResult QrLoginResult::withError(QrLoginStatus status, const QString& error) {
    QrLoginResult result;
    result.status = status;
    result.error = error;
    return result;
}

QrLoginResult QrLoginResult::fromJson(const Json& raw) {
    using namespace qr_login;
    const Json json = unwrap(raw);
    QrLoginResult result;
    // The start value for an answer that names no status; the steps below may still raise it to
    // Confirmed.
    result.status = QrLoginStatus::Error;
    if (json.is_object()) {
        for (const char* key : {"status", "state", "login_status", "loginStatus", "wx_errcode"}) {
            const auto it = json.find(key);
            if (it != json.end() && !it->is_null()) {
                result.status = QrLoginStatusWire::parse(*it);
                break;
            }
        }
    }
    const std::optional<QString> error = firstString(json, {"error", "message", "msg"});
    const std::optional<QString> hint = firstString(json, {"hint", "reason"});
    // Explicit true flags beat the status word. login_state is looked at only without them, and a
    // word not listed here leaves the status as it was.
    if (isTrue(json, "logged_in") || isTrue(json, "already_logged_in") || isTrue(json, "online")) {
        result.status = QrLoginStatus::Confirmed;
    } else if (json.is_object() && json.contains("login_state")) {
        const QString state = textOf(json["login_state"]).trimmed().toLower();
        if (state == "scanned" || state == "scaned")
            result.status = QrLoginStatus::Scanned;
        else if (state == "expired" || state == "timeout")
            result.status = QrLoginStatus::Expired;
        else if (state == "waiting_scan" || state == "idle")
            result.status = QrLoginStatus::Waiting;
    }
    result.code = firstString(json, {"code", "wx_code", "wxCode"});
    result.wsUrl = firstString(json, {"ws_url", "wsUrl", "wss_url", "websocket_url", "wechatWsUrl", "gateway_url",
                                      "gatewayUrl", "agent_ws"});
    // A socket address or code without error or hint text counts as a finished login, so an answer
    // with only "ws_url" goes from Error to Confirmed.
    if (result.status != QrLoginStatus::Confirmed && (result.wsUrl || result.code) && !error && !hint)
        result.status = QrLoginStatus::Confirmed;
    // Comes after the steps that set Confirmed, so an error text never undoes a confirmed login.
    if (error && result.status != QrLoginStatus::Confirmed)
        result.status = QrLoginStatus::Error;
    result.guid = firstString(json, {"guid", "device_guid", "deviceGuid", "device_id"});
    result.token =
        firstString(json, {"token", "channel_token", "openclaw_channel_token", "jwt_token", "jwtToken", "access_token"});
    result.nickname = firstString(json, {"nickname", "nickName", "nick_name", "user_name", "wcId", "bot_id"});
    result.verifyUrl = firstString(json, {"verify_url", "verifyUrl", "verification_url"});
    // Only an Error result carries a text, picked in the order error, hint, then a general
    // sentence.
    if (result.status == QrLoginStatus::Error)
        result.error = error ? *error : hint ? *hint : QStringLiteral("登录状态异常");
    return result;
}

}  // namespace pavlune
