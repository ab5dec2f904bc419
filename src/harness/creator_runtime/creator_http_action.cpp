#include "harness/creator_runtime/creator_http_action.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "harness/core/signal_wait.h"
#include "harness/creator_runtime/creator_validation.h"
#include "harness/net/redirect_policy.h"

namespace pavlune {

namespace {

Json httpFailure(const QString& error) {
    return actionFailure(QStringLiteral("http"), error);
}

// What the body reader saw; shared with the reply's signal handler, which may outlive no one.
struct BodyState {
    QByteArray body;
    bool tooLarge = false;
};

Json responseHeaders(const QNetworkReply& reply) {
    Json headers = Json::object();
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
        const std::string key = name.toLower().toStdString();
        const std::string text = QString::fromUtf8(value).toStdString();
        if (headers.contains(key))
            headers[key] = headers[key].get<std::string>() + ", " + text;
        else
            headers[key] = text;
    }
    return headers;
}

// A network-level failure (refused, reset, timed out, proxy); an HTTP error status is an answer.
bool transportFailed(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Gathers the body of a non-redirect answer up to `cap` bytes; beyond it the reply is aborted.
std::shared_ptr<BodyState> collectBody(QNetworkReply* raw, qint64 cap) {
    auto state = std::make_shared<BodyState>();
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, state, cap] {
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray chunk = raw->readAll();
        if ((status >= 300 && status <= 399) || state->tooLarge)
            return;
        if (state->body.size() + chunk.size() > cap) {
            state->tooLarge = true;
            raw->abort();
            return;
        }
        state->body += chunk;
    });
    return state;
}

// One deadline for the whole request, so a server that trickles its answer ends with it too; the
// flag tells this abort from the others.
std::shared_ptr<bool> abortWhenLate(QTimer& deadline, QNetworkReply* raw, qint64 limitMs) {
    auto expired = std::make_shared<bool>(false);
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, raw, [raw, expired] {
        *expired = true;
        raw->abort();
    });
    deadline.start(std::chrono::milliseconds(limitMs));
    return expired;
}

}  // namespace

CreatorHttpAction::CreatorHttpAction(CreatorAction action, QStringList allowlist, qint64 maxResponseBytes)
    : _action(std::move(action)), _allowlist(std::move(allowlist)), _maxResponseBytes(maxResponseBytes) {}

QCoro::Task<Json> CreatorHttpAction::run() const {
    // Checked before any traffic: file, data, ftp and relative addresses never reach the network.
    const QUrl url(_action.url);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        co_return httpFailure(QStringLiteral("仅允许 http/https 绝对地址，且必须包含主机名"));
    if (!isHostAllowed(url.host(), _allowlist)) {
        Json reply = httpFailure(QStringLiteral("目标主机「%1」不在 HTTP allowlist 内，拒绝网络请求").arg(url.host()));
        reply["allowlist"] = toJsonArray(_allowlist);
        co_return reply;
    }
    // Qt sends the method and a header's text as given, so a line break in them would start a
    // header of its own.
    const QString methodRefused = methodFault(_action.method);
    if (!methodRefused.isEmpty())
        co_return httpFailure(QStringLiteral("HTTP 请求失败：") + methodRefused);
    for (const auto& [name, value] : _action.headers) {
        const QString fault = headerFault(name, value);
        if (!fault.isEmpty())
            co_return httpFailure(QStringLiteral("HTTP 请求失败：") + fault);
    }
    const qint64 limit = std::clamp(_action.timeoutMs, kMinLimitMs, kMaxLimitMs);

    QNetworkRequest request(url);
    refuseRedirects(request);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    QStringList dropped;
    for (const auto& [name, value] : _action.headers) {
        if (isCredentialHeader(name)) {
            dropped.append(name);
            continue;
        }
        const QString lower = name.toLower();
        if (lower == QLatin1String("host") || lower == QLatin1String("content-length"))
            continue;
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    }
    request.setRawHeader(QByteArrayLiteral("User-Agent"), kUserAgent);

    // A manager of its own: no cookie, cache or credential of another call is ever seen.
    QNetworkAccessManager manager;
    // HEAD goes through Qt's own head request: as a custom verb Qt would wait for a body that never comes.
    const QByteArray method = _action.method.toUpper().toUtf8();
    std::unique_ptr<QNetworkReply> reply(method == "HEAD" ? manager.head(request)
                                                          : manager.sendCustomRequest(request, method));
    QNetworkReply* raw = reply.get();
    QTimer deadline;
    const std::shared_ptr<bool> expired = abortWhenLate(deadline, raw, limit);
    const qint64 cap = _maxResponseBytes;
    const std::shared_ptr<BodyState> state = collectBody(raw, cap);
    if (!raw->isFinished())
        co_await signalWithin(raw, &QNetworkReply::finished);

    if (*expired)
        co_return httpFailure(QStringLiteral("请求超时（%1ms）").arg(limit));
    const QVariant statusValue = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const Json droppedJson = toJsonArray(dropped);
    if (state->tooLarge) {
        co_return Json{{"ok", false},
                       {"type", "http"},
                       {"status", statusValue.toInt()},
                       {"error", u8(QStringLiteral("响应超过 %1 字节上限，已中止读取").arg(cap))},
                       {"dropped_headers", droppedJson}};
    }
    if (!statusValue.isValid() || transportFailed(raw->error()))
        co_return httpFailure(QStringLiteral("HTTP 请求失败：") + raw->errorString());
    const int status = statusValue.toInt();
    const Json headers = responseHeaders(*raw);
    if (status >= 300 && status <= 399) {
        co_return Json{{"ok", true},
                       {"type", "http"},
                       {"status", status},
                       {"headers", headers},
                       {"location", headers.value("location", std::string())},
                       {"body", ""},
                       {"redirect_blocked", true},
                       {"dropped_headers", droppedJson}};
    }
    const QByteArray body = state->body + raw->readAll();
    co_return Json{{"ok", true},
                   {"type", "http"},
                   {"status", status},
                   {"headers", headers},
                   {"body", u8(QString::fromUtf8(body))},
                   {"bytes", body.size()},
                   {"dropped_headers", droppedJson}};
}

}  // namespace pavlune
