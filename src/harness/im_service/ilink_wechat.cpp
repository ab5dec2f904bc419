/*
 * Talks to the iLink bot service over HTTP and keeps the login it gained: a token in the key
 * store, and the bot id and update cursor in a JSON file. A login runs from `fetchQr` through
 * repeated `pollQrStatus` calls; a confirmed one is stored by `_save`, which `getUpdates` also
 * uses for each new cursor. `fetchQr` and `getUpdates` load the stored state themselves, while
 * `sendText` and `pollQrStatus` work with whatever is in memory. The coroutines hold a lifeline
 * watch, since the client may be destroyed while they wait.
 */
#include "harness/im_service/ilink_wechat.h"

#include <QRandomGenerator>
#include <QUrl>

#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/owner_gone.h"
#include "harness/core/secret_store.h"
#include "harness/core/signal_wait.h"
#include "harness/core/time_util.h"
#include "harness/im_service/im_secrets.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

const char* kFile = "weixin_ilink.json";
const char* kTokenRef = "bot_token_ref";

// The name of the token's entry in the key store. `loadCred` only checks that the file holds some
// reference and then reads under this name, so changing it would leave tokens already stored
// unfound.
QString tokenReference() {
    return QStringLiteral("pavlune.weixin_ilink.bot_token.v1");
}

Json baseInfo() {
    return {{"channel_version", "2.4.10-pavlune"}, {"bot_agent", "Pavlune"}};
}

// A new number per request: two draws below 100,000 as first × 100,000 + second.
QString uinHeader() {
    QRandomGenerator* random = QRandomGenerator::global();
    // The draws 42 and 7 give 4200007. The largest result, 9999999999, does not fit in 32 bits,
    // hence the widening before the multiplication.
    return QString::number(quint64(random->bounded(100000)) * 100000 + random->bounded(100000));
}

}  // namespace

IlinkWeChat::IlinkWeChat(HarnessStore& store, std::shared_ptr<SecretStore> secrets, IlinkSettings settings)
    : _store(store),
      _file(store, QString::fromLatin1(kFile), PooledDurableFile::Shape::document),
      _secrets(std::move(secrets)),
      _settings(std::move(settings)) {}

IlinkWeChat::~IlinkWeChat() {
    // The lifeline ends before the pending requests are aborted, so a coroutine woken by the abort
    // finds its owner gone and leaves the members alone.
    _lifeline.end();
    abortPending(_network);
}

// A failed read is logged and still counts as loaded: the client then runs without what it could
// not read, and later calls do not try again.
QCoro::Task<> IlinkWeChat::loadCred() {
    if (_loaded)
        co_return;
    if (_loading) {
        // Another call is already reading. The local pointer keeps the signal's object alive
        // during the wait, because the loading call resets `_loading` before it emits.
        const std::shared_ptr<detail::Settled> loading = _loading;
        co_await signalWithin(loading.get(), &detail::Settled::done);
        co_return;
    }
    const auto loading = std::make_shared<detail::Settled>();
    _loading = loading;
    const Lifeline::Watch watch = _lifeline.watch();
    try {
        const Json file = co_await _store.readJson(QString::fromLatin1(kFile));
        ensureAlive(watch);
        // An older file holds the token itself; it moves to the key store at the next save.
        _botToken = textAt(file, "bot_token");
        _botId = textAt(file, "ilink_bot_id");
        _cursor = textAt(file, "get_updates_buf");
        if (!textAt(file, kTokenRef).isEmpty()) {
            // The local copy keeps this key store alive through the wait even if `setSecretStore`
            // replaces the member meanwhile. A token missing from the store becomes empty, which
            // means not logged in.
            const std::shared_ptr<SecretStore> secrets = _secrets;
            _botToken = (co_await secrets->read(tokenReference())).value_or(QString());
            ensureAlive(watch);
        }
    } catch (...) {
        if (!watch.alive())
            throw;
        qCWarning(lcBackend) << "weixin_ilink.json could not be read:" << currentErrorText();
    }
    if (watch.alive()) {
        // Both members are settled before the signal below, so a waiter that resumes sees a
        // finished load.
        _loaded = true;
        _loading.reset();
    }
    emit loading->done();
}

// Exactly one slash joins the two parts: a base ending in "//" and the path "/x" give the base
// without its slashes, then "/x".
QString IlinkWeChat::url(const QString& path) const {
    QString tail = path;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    QString base = _settings.baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + tail;
}

QNetworkRequest IlinkWeChat::_request(const QString& path) const {
    QNetworkRequest request{QUrl(url(path))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("AuthorizationType", "ilink_bot_token");
    request.setRawHeader("X-WECHAT-UIN", uinHeader().toLatin1());
    // Before a login there is no token, and the QR requests go out without this header.
    if (!_botToken.isEmpty())
        request.setRawHeader("Authorization", (QStringLiteral("Bearer ") + _botToken).toUtf8());
    return request;
}

// Adds the common "base_info" to the caller's body and returns the answer's object. A body that is
// JSON but not an object comes back as null, so callers that need an answer check `is_object`. The
// request is built before the wait and carries the token of that moment.
QCoro::Task<Json> IlinkWeChat::_postJson(QString path, Json body) {
    const Lifeline::Watch watch = _lifeline.watch();
    body["base_info"] = baseInfo();
    const QNetworkRequest request = _request(path);
    const CappedReply reply = co_await cappedPost(&_network, request, QByteArray::fromStdString(body.dump()),
                                                  _settings.requestLimit, _settings.maxBodyBytes);
    ensureAlive(watch);
    // A negative status means that no HTTP answer came. The error text may quote the request, so
    // the token is removed from it before it travels on in an exception.
    if (reply.status < 0)
        throw std::runtime_error(scrubbed(reply.error, _botToken).toStdString());
    if (reply.status < 200 || reply.status > 299)
        throw StateError(QStringLiteral("HTTP ") + QString::number(reply.status));
    const Json answer = parseJson(reply.body);
    co_return answer.is_object() ? answer : Json(nullptr);
}

// Writes the whole file anew from the members, so they must hold the wanted state before the call.
// Without a token the file gets no reference.
QCoro::Task<> IlinkWeChat::_save() {
    const Lifeline::Watch watch = _lifeline.watch();
    Json file = Json::object();
    if (!_botToken.isEmpty()) {
        const std::shared_ptr<SecretStore> secrets = _secrets;
        const bool stored = co_await secrets->write(tokenReference(), _botToken);
        ensureAlive(watch);
        // The token goes to the key store first. When that is refused, the throw comes before the
        // file is touched, so the file never refers to a token that was not stored.
        if (!stored)
            throw StateError(QStringLiteral("iLink bot_token 无法写入系统密钥库，凭据未保存"));
        file[kTokenRef] = u8(tokenReference());
    }
    file["ilink_bot_id"] = u8(_botId);
    file["get_updates_buf"] = u8(_cursor);
    file["saved_at"] = u8(localIsoNow());
    co_await _file.writeDocument(std::move(file));
}

QCoro::Task<IlinkQrTicket> IlinkWeChat::fetchQr() {
    const Lifeline::Watch watch = _lifeline.watch();
    co_await loadCred();
    ensureAlive(watch);
    Json tokens = Json::array();
    if (!_botToken.isEmpty())
        tokens.push_back(u8(_botToken));
    const Json body = {{"local_token_list", tokens}};
    const Json answer = co_await _postJson(QStringLiteral("ilink/bot/get_bot_qrcode?bot_type=3"), body);
    IlinkQrTicket ticket;
    ticket.qrId = textAt(answer, "qrcode");
    ticket.qrContent = textAt(answer, "qrcode_img_content");
    // Both the id to poll with and the content to show are needed; a ticket with only one of them
    // is refused here.
    if (ticket.qrId.isEmpty() || ticket.qrContent.isEmpty())
        throw StateError(QStringLiteral("iLink 未返回二维码（平台侧限制或网络异常），不伪造"));
    co_return ticket;
}

QCoro::Task<IlinkPollResult> IlinkWeChat::pollQrStatus(QString qrId) {
    const Lifeline::Watch watch = _lifeline.watch();
    Json answer;
    try {
        // The id is percent-encoded so that characters such as "&" or "+" in it stay part of this
        // one parameter.
        const QNetworkRequest request = _request(QStringLiteral("ilink/bot/get_qrcode_status?qrcode=") +
                                                 QString::fromLatin1(QUrl::toPercentEncoding(qrId)));
        const CappedReply reply =
            co_await cappedGet(&_network, request, _settings.requestLimit, _settings.maxBodyBytes);
        ensureAlive(watch);
        if (reply.status < 0)
            throw std::runtime_error(reply.error.toStdString());
        // A body that cannot be parsed throws into the handler below, so it is reported like a
        // transport failure.
        answer = parseJson(reply.body);
    } catch (const OwnerGone&) {
        // This handler must come before the general one, which reads `_botToken` and so needs a
        // living client.
        throw;
    } catch (...) {
        // A failed request says nothing about the login itself, so the state stays "wait" with the
        // reason beside it, and the caller can poll again.
        co_return IlinkPollResult{QStringLiteral("wait"), scrubbed(currentFailureText(), _botToken)};
    }
    const QString status = textAt(answer, "status", QStringLiteral("wait"));
    const QString token = textAt(answer, "bot_token");
    // Both words count as a finished login, and callers see only "confirmed". Other states are
    // passed on as they came; a missing one reads as "wait".
    const bool confirmed = status == QLatin1String("confirmed") || status == QLatin1String("success");
    if (!confirmed)
        co_return IlinkPollResult{status, QString()};
    // A confirmation without a token gives nothing to log in with: the login is not done.
    if (token.isEmpty())
        co_return IlinkPollResult{QStringLiteral("wait"), QStringLiteral("iLink 已确认但未返回 bot_token")};
    const QString oldToken = _botToken;
    const QString oldId = _botId;
    // `_save` writes what the members hold, so the new login is put in place first. If saving
    // fails, the old token and id return and the login is reported as still waiting.
    _botToken = token;
    _botId = textAt(answer, "ilink_bot_id");
    try {
        co_await _save();
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        _botToken = oldToken;
        _botId = oldId;
        co_return IlinkPollResult{QStringLiteral("wait"), currentFailureText()};
    }
    co_return IlinkPollResult{QStringLiteral("confirmed"), QString()};
}

QCoro::Task<QList<IlinkInboundMessage>> IlinkWeChat::getUpdates() {
    const Lifeline::Watch watch = _lifeline.watch();
    co_await loadCred();
    ensureAlive(watch);
    // Without a login there is nothing to ask for: an empty list is returned and no request is
    // made.
    if (_botToken.isEmpty())
        co_return QList<IlinkInboundMessage>();
    const Json body = {{"get_updates_buf", u8(_cursor)}};
    const Json answer = co_await _postJson(QStringLiteral("ilink/bot/getupdates"), body);
    ensureAlive(watch);
    if (!answer.is_object())
        throw StateError(QStringLiteral("iLink 拉取无响应"));
    const Json ret = valueAt(answer, "ret");
    // A missing "ret" counts as success, as does 0; any other value is a refusal and is thrown
    // with the service's own message.
    if (!ret.is_null() && ret != 0) {
        throw StateError(QStringLiteral("iLink 拉取失败 ret=") + textOf(ret) + QStringLiteral(": ") +
                         textAt(answer, "errmsg"));
    }
    // An answer without a cursor falls back to the current one, and an empty cursor is ignored. In
    // both cases the stored position stays, and the file is not rewritten.
    const QString cursor = textAt(answer, "get_updates_buf", _cursor);
    if (!cursor.isEmpty() && cursor != _cursor) {
        _cursor = cursor;
        co_await _save();
        ensureAlive(watch);
    }
    co_return ilinkMessagesOf(answer);
}

QCoro::Task<> IlinkWeChat::sendText(QString toUserId, QString text, QString contextToken) {
    const Lifeline::Watch watch = _lifeline.watch();
    if (_botToken.isEmpty())
        throw StateError(QStringLiteral("iLink 尚未完成扫码登录（不伪造发送）"));
    // Each call draws a new "client_id", written in hexadecimal: a draw of 255 ends in "ff". Item
    // type 1 is the same text item that `ilinkInboundOf` reads.
    Json message = {{"from_user_id", ""},
                    {"to_user_id", u8(toUserId)},
                    {"client_id", u8(QStringLiteral("pavlune-") +
                                     QString::number(QRandomGenerator::global()->generate(), 16))},
                    {"message_type", 2},
                    {"message_state", 2},
                    {"item_list", Json::array({{{"type", 1}, {"text_item", {{"text", u8(text)}}}}})}};
    // The context token is left out when the caller has none, rather than sent as an empty string.
    if (!contextToken.isEmpty())
        message["context_token"] = u8(contextToken);
    const Json body = {{"msg", message}};
    const Json answer = co_await _postJson(QStringLiteral("ilink/bot/sendmessage"), body);
    ensureAlive(watch);
    if (!answer.is_object())
        throw StateError(QStringLiteral("iLink 发送无响应"));
    const Json ret = valueAt(answer, "ret");
    if (!ret.is_null() && ret != 0) {
        throw StateError(QStringLiteral("iLink 发送失败 ret=") + textOf(ret) + QStringLiteral(": ") +
                         textAt(answer, "errmsg"));
    }
}

}  // namespace pavlune
