/*
 * Turns the JSON answers of the Feishu service into tickets, poll results, tokens and send
 * results, without network access or lasting state of its own. Registration uses the client-secret
 * check, then the ticket, then one judgement per poll; the bot side uses the token and the send
 * result. An unusable ticket or token answer is thrown as FeishuDirectException, while poll and
 * send failures come back inside the result, so the caller has to look at outcome or ok.
 */
#include "harness/im_service/feishu_answers.h"

#include <QUrl>
#include <QUrlQuery>
#include <cmath>
#include <limits>

namespace pavlune {

FeishuDirectException::FeishuDirectException(const QString& message, const QString& code)
    : std::runtime_error((code.isEmpty() ? message : code + QStringLiteral(": ") + message).toStdString()),
      _message(message),
      _code(code) {}

// what() holds the UTF-8 that toStdString wrote, and fromStdString reads UTF-8, so a Chinese
// message comes back unchanged.
QString FeishuDirectException::text() const {
    return QString::fromStdString(what());
}

QString feishuPollOutcomeText(FeishuPollOutcome outcome) {
    // Indexed by the enum's number, so the names must keep the order of FeishuPollOutcome:
    // slowDown is 1 and reads names[1]. A new outcome needs its name at the same position.
    static const char* const names[] = {"pending", "slowDown", "domainSwitched", "success",
                                        "accessDenied", "expired", "error"};
    return QStringLiteral("FeishuPollOutcome.") + QString::fromLatin1(names[int(outcome)]);
}

Json FeishuSendResult::toJson() const {
    Json json = {{"ok", ok}};
    if (!messageId.isEmpty())
        json["message_id"] = u8(messageId);
    if (!error.isEmpty())
        json["error"] = u8(error);
    return json;
}

int feishuWholeSeconds(const Json& value, int fallback) {
    double seconds = 0;
    if (value.is_number()) {
        seconds = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        seconds = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok)
            return fallback;
    } else {
        return fallback;
    }
    if (!std::isfinite(seconds))
        return fallback;
    // A wait beyond a day is no registration's; held there, it cannot overflow a timer.
    const double whole = std::trunc(seconds);
    // Tested after the truncation: 0.5 becomes 0 and gives the fallback, "7.9" gives 7, and 100000
    // is held at 86400.
    if (whole <= 0)
        return fallback;
    return int(std::min(whole, 86400.0));
}

bool feishuOffersClientSecret(const Json& answer) {
    const Json methods = valueAt(answer, "supported_auth_methods");
    if (!methods.is_array())
        return false;
    for (const Json& method : methods) {
        if (textOf(method) == QLatin1String("client_secret"))
            return true;
    }
    return false;
}

FeishuDirectTicket feishuTicketOf(const Json& answer, const QString& source, const QString& name,
                                  const QString& description, const QString& addons) {
    FeishuDirectTicket ticket;
    ticket.deviceCode = textAt(answer, "device_code");
    const QString address = textAt(answer, "verification_uri_complete");
    QUrl url(address, QUrl::StrictMode);
    // A text such as "verify/abc" parses as a valid relative address, so a missing scheme is
    // tested apart from isValid().
    if (ticket.deviceCode.isEmpty() || address.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        throw FeishuDirectException(
            QStringLiteral("飞书官方端点未返回真实 device_code / verification_uri_complete，本应用拒绝伪造二维码"),
            QStringLiteral("no_verification_uri"));
    }
    ticket.interval = feishuWholeSeconds(valueAt(answer, "interval"), 5);
    ticket.expiresIn = feishuWholeSeconds(valueAt(answer, "expires_in"), 600);
    QUrlQuery query(url);
    const std::pair<const char*, QString> parameters[] = {{"from", QStringLiteral("sdk")},
                                                          {"tp", QStringLiteral("sdk")},
                                                          {"source", source},
                                                          {"name", name},
                                                          {"desc", description},
                                                          {"addons", addons}};
    for (const auto& [key, value] : parameters) {
        // Removing the key first replaces a parameter the service already set instead of doubling
        // it. The value goes in percent-encoded, so an "&" or "=" in a name stays part of that
        // value.
        query.removeAllQueryItems(QString::fromLatin1(key));
        query.addQueryItem(QString::fromLatin1(key), QString::fromUtf8(QUrl::toPercentEncoding(value)));
    }
    url.setQuery(query);
    ticket.qrContent = url.toString(QUrl::FullyEncoded);
    return ticket;
}

FeishuPollResult feishuPollResultOf(const Json& answer, bool canSwitchToLark) {
    FeishuPollResult result;
    const QString clientId = textAt(answer, "client_id");
    const QString clientSecret = textAt(answer, "client_secret");
    const Json userInfo = valueAt(answer, "user_info");
    if (userInfo.is_object())
        result.userInfo = userInfo;
    // Credentials come first: an answer with both parts is a success whatever its brand or error
    // field says. One part alone does not count.
    if (!clientId.isEmpty() && !clientSecret.isEmpty()) {
        result.outcome = FeishuPollOutcome::success;
        result.clientId = clientId;
        result.clientSecret = clientSecret;
        return result;
    }
    // Stands ahead of the error codes, so a Lark tenant's answer switches the domain even when it
    // also says authorization_pending. With canSwitchToLark false the same answer is judged by its
    // error.
    if (canSwitchToLark && textAt(userInfo, "tenant_brand").toLower() == QLatin1String("lark")) {
        result.outcome = FeishuPollOutcome::domainSwitched;
        return result;
    }
    const QString error = textAt(answer, "error");
    const QString description = textAt(answer, "error_description");
    if (error == QLatin1String("authorization_pending")) {
        result.outcome = FeishuPollOutcome::pending;
        return result;
    }
    if (error == QLatin1String("slow_down")) {
        result.outcome = FeishuPollOutcome::slowDown;
        return result;
    }
    if (error == QLatin1String("access_denied"))
        result.outcome = FeishuPollOutcome::accessDenied;
    else if (error == QLatin1String("expired_token"))
        result.outcome = FeishuPollOutcome::expired;
    else
        result.outcome = FeishuPollOutcome::error;
    // Reached by the three failed outcomes; pending and slowDown have returned above with error
    // left empty. An answer without an error text ends here as outcome error with "unknown_error".
    result.error = error.isEmpty() ? QStringLiteral("unknown_error") : error;
    result.errorDescription = description;
    return result;
}

QString feishuTenantTokenOf(const Json& answer) {
    if (!answer.is_object())
        throw FeishuDirectException(QStringLiteral("取 tenant_access_token 失败：响应不是 JSON"), QStringLiteral("bad_response"));
    const Json code = valueAt(answer, "code");
    const QString token = textAt(answer, "tenant_access_token");
    // Both conditions are needed: code 0 with an empty token still throws, and a null or a text
    // "0" does not equal the number 0.
    if (code == 0 && !token.isEmpty())
        return token;
    const Json msg = valueAt(answer, "msg");
    throw FeishuDirectException(QStringLiteral("取 tenant_access_token 失败：") + textOf(msg.is_null() ? code : msg),
                                textOf(code));
}

FeishuSendResult feishuSendResultOf(int status, const Json& answer) {
    FeishuSendResult result;
    if (!answer.is_object()) {
        result.error = QStringLiteral("飞书返回 HTTP ") + QString::number(status) + QStringLiteral(" 且非 JSON");
        return result;
    }
    const Json code = valueAt(answer, "code");
    // The answer's own code decides, not the HTTP status, which is used just to describe an answer
    // that is no JSON object.
    if (code == 0) {
        result.ok = true;
        result.messageId = textAt(valueAt(answer, "data"), "message_id");
        return result;
    }
    result.error = QStringLiteral("飞书发送失败 code=") + textOf(code) + QStringLiteral("：") + textAt(answer, "msg");
    return result;
}

}  // namespace pavlune
