/*
 * Registers a Feishu app by QR code, keeps the resulting credentials and sends bot messages.
 * begin() yields a ticket, and poll() is then called with its device code; both go through
 * _post(), which addresses whatever _accountsUrl holds, and poll() may change that. The secret
 * goes to the secret store, the client id to a document file. Coroutines that use members after a
 * wait take a Lifeline watch first and check it when they resume, since their owner may have been
 * destroyed meanwhile.
 */
#include "harness/im_service/feishu_direct.h"

#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>
#include <zlib.h>

#include "harness/core/error_text.h"
#include "harness/core/owner_gone.h"
#include "harness/core/secret_store.h"
#include "harness/core/time_util.h"
#include "harness/store/harness_store.h"
#include "harness/store/pooled_durable_file.h"

namespace pavlune {

namespace {

const char* kFile = "feishu_direct.json";
const char* kSecretRef = "client_secret_ref";
const char* kRegistrationPath = "/oauth/v1/app/registration";
const char* kTokenPath = "/open-apis/auth/v3/tenant_access_token/internal";

QString secretReference() {
    return QStringLiteral("pavlune.feishu_direct.client_secret.v1");
}

// The request paths begin with "/", so a base that kept its own trailing slashes would give a
// doubled one.
QString trimmedBase(QString base) {
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QByteArray gzip(const QByteArray& data) {
    z_stream stream{};
    // 16 over the window bits asks zlib for the gzip wrapper.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2 failed");
    // Asked after deflateInit2, deflateBound counts the gzip wrapper in, so the buffer is large
    // enough for a single deflate call with Z_FINISH to end the stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    // Comes before the status check, so the throwing path releases zlib's state as well.
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("gzip: deflate failed");
    out.truncate(written);
    return out;
}

const Json& addonsPreset() {
    static const Json preset = Json::parse(R"({"scopes": {"tenant": ["im:message:send_as_bot", "im:message:readonly",
        "im:message.p2p_msg:readonly", "im:message.group_at_msg:readonly", "im:resource",
        "application:bot.basic_info:read"]}, "events": {"items": {"tenant": ["im.message.receive_v1"]}},
        "callbacks": {"items": ["card.action.trigger"]}})");
    return preset;
}

}  // namespace

// The preset is dumped, gzipped and written in the URL alphabet of base64 without "=" padding,
// because the text ends up as the addons query parameter of the QR address.
QString feishuEncodeAddons() {
    const QByteArray packed = gzip(QByteArray::fromStdString(addonsPreset().dump()));
    return QString::fromLatin1(packed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The coroutine shares ownership of the secret store, but `store` is a plain pointer and must live
// until the file has been read.
QCoro::Task<FeishuCredentials> FeishuCredentials::read(HarnessStore* store, std::shared_ptr<SecretStore> secrets) {
    const Json file = co_await store->readJson(QString::fromLatin1(kFile));
    FeishuCredentials credentials;
    credentials.clientId = textAt(file, "client_id");
    credentials.clientSecret = textAt(file, "client_secret");
    // The reference in the file just tells that the secret is in the secret store; the lookup
    // itself uses secretReference(). A secret that is not found there becomes an empty string.
    // Without a reference, the client_secret of the file stands.
    if (!textAt(file, kSecretRef).isEmpty())
        credentials.clientSecret = (co_await secrets->read(secretReference())).value_or(QString());
    co_return credentials;
}

QString FeishuCredentials::fileName() {
    return QString::fromLatin1(kFile);
}

QCoro::Task<> FeishuCredentials::save(PooledDurableFile* file, std::shared_ptr<SecretStore> secrets,
                                      FeishuCredentials credentials) {
    // The secret is written first: if that fails, the file is left as it was and never refers to a
    // secret that was not stored. The file itself gets the reference, not the secret.
    if (!co_await secrets->write(secretReference(), credentials.clientSecret))
        throw StateError(QStringLiteral("飞书 client_secret 无法写入系统密钥库，凭据未保存"));
    const Json content = {{"client_id", u8(credentials.clientId)},
                          {kSecretRef, u8(secretReference())},
                          {"saved_at", u8(localIsoNow())}};
    co_await file->writeDocument(content);
}

// Shared by verifyCredentials() and tenantToken(), which judge the answer themselves. Settings and
// credentials are taken by value because the coroutine outlives the caller's expression; `network`
// must live until the reply is in.
QCoro::Task<Json> feishuTenantTokenAnswer(QNetworkAccessManager* network, FeishuSettings settings, QString appId,
                                          QString appSecret) {
    QNetworkRequest request{QUrl(trimmedBase(settings.openApiUrl) + QString::fromLatin1(kTokenPath))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    const Json body = {{"app_id", u8(appId)}, {"app_secret", u8(appSecret)}};
    const CappedReply reply = co_await cappedPost(network, request, QByteArray::fromStdString(body.dump()),
                                                  settings.requestLimit, settings.maxBodyBytes);
    // A negative status marks a request that failed without a usable reply. An HTTP error status
    // passes, so its body can still tell the service's own code.
    if (reply.status < 0)
        throw std::runtime_error(reply.error.toStdString());
    co_return parseJson(reply.body);
}

// _accountsUrl is read from _settings because the parameter has been moved from by then; _settings
// must therefore be declared ahead of it.
FeishuDirectFlow::FeishuDirectFlow(FeishuSettings settings)
    : _settings(std::move(settings)),
      _network(std::make_unique<QNetworkAccessManager>()),
      _accountsUrl(_settings.accountsUrl) {}

FeishuDirectFlow::~FeishuDirectFlow() {
    // Ended before the pending requests are aborted, so a coroutine resumed by the abort finds its
    // owner gone at ensureAlive() and does not go on to use members.
    _lifeline.end();
    dispose();
}

// May be called more than once: the second call, or the destructor after an explicit call, finds
// no network and returns. Afterwards _post() throws StateError and verifyCredentials() answers
// false.
void FeishuDirectFlow::dispose() {
    if (!_network)
        return;
    abortPending(*_network);
    _network.reset();
}

QCoro::Task<Json> FeishuDirectFlow::_post(QUrlQuery form) {
    const Lifeline::Watch watch = _lifeline.watch();
    if (!_network)
        throw StateError(QStringLiteral("飞书注册流程已结束"));
    QNetworkRequest request{QUrl(trimmedBase(_accountsUrl) + QString::fromLatin1(kRegistrationPath))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    const CappedReply reply = co_await cappedPost(_network.get(), request, form.toString(QUrl::FullyEncoded).toUtf8(),
                                                  _settings.requestLimit, _settings.maxBodyBytes);
    // Precedes every look at the reply, so a request cut off by the flow's end is not reported as
    // a timeout or a network failure.
    ensureAlive(watch);
    if (reply.failure == CappedFailure::TimedOut) {
        throw FeishuDirectException(QStringLiteral("连接飞书开放平台超时，拿不到真实验证链接"),
                                    QStringLiteral("timeout"));
    }
    if (reply.status < 0)
        throw std::runtime_error(reply.error.toStdString());
    // The HTTP status is not tested here: an error status with a JSON object is handed on, which
    // lets poll() read codes such as authorization_pending from it.
    const Json answer = parseJsonOrDiscarded(reply.body);
    if (!answer.is_object()) {
        throw FeishuDirectException(QStringLiteral("飞书开放平台返回 HTTP ") + QString::number(reply.status) +
                                        QStringLiteral(" 且响应不是 JSON，无法解析设备授权流"),
                                    QStringLiteral("bad_response"));
    }
    co_return answer;
}

QCoro::Task<FeishuDirectTicket> FeishuDirectFlow::begin() {
    const Lifeline::Watch watch = _lifeline.watch();
    QUrlQuery init;
    init.addQueryItem(QStringLiteral("action"), QStringLiteral("init"));
    const Json offered = co_await _post(init);
    ensureAlive(watch);
    // The begin request names client_secret as its method, so the flow stops here unless the init
    // answer offered it.
    if (!feishuOffersClientSecret(offered)) {
        throw FeishuDirectException(QStringLiteral("飞书开放平台未提供 client_secret 授权方式，直连不可用"),
                                    QStringLiteral("unsupported_auth_method"));
    }
    QUrlQuery begin;
    begin.addQueryItem(QStringLiteral("action"), QStringLiteral("begin"));
    begin.addQueryItem(QStringLiteral("archetype"), QStringLiteral("PersonalAgent"));
    begin.addQueryItem(QStringLiteral("auth_method"), QStringLiteral("client_secret"));
    begin.addQueryItem(QStringLiteral("request_user_info"), QStringLiteral("open_id"));
    const Json answer = co_await _post(begin);
    ensureAlive(watch);
    co_return feishuTicketOf(answer, QStringLiteral("desktop/pavlune-app"), QStringLiteral("PVA 助手"),
                             QStringLiteral("由 Pavlune Agent 扫码创建，权限与事件已自动预置"), feishuEncodeAddons());
}

QCoro::Task<FeishuPollResult> FeishuDirectFlow::poll(QString deviceCode) {
    const Lifeline::Watch watch = _lifeline.watch();
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("action"), QStringLiteral("poll"));
    // Percent-encoded beforehand, so a "+", "&" or "=" in the code stays part of the value in the
    // form body.
    form.addQueryItem(QStringLiteral("device_code"), QString::fromUtf8(QUrl::toPercentEncoding(deviceCode)));
    const Json answer = co_await _post(form);
    ensureAlive(watch);
    FeishuPollResult result = feishuPollResultOf(answer, !onLark());
    // From here on _post() uses the Lark address, so the caller can simply poll again with the
    // same device code. The outcome is still returned as domainSwitched, without credentials.
    if (result.outcome == FeishuPollOutcome::domainSwitched)
        _accountsUrl = _settings.larkAccountsUrl;
    co_return result;
}

// False covers refused credentials, a failed request and a disposed flow alike, so it does not
// prove the credentials wrong. No member is touched after the wait, hence no Lifeline watch.
QCoro::Task<bool> FeishuDirectFlow::verifyCredentials(QString clientId, QString clientSecret) {
    try {
        if (!_network)
            co_return false;
        const Json answer = co_await feishuTenantTokenAnswer(_network.get(), _settings, clientId, clientSecret);
        co_return answer.is_object() && valueAt(answer, "code") == 0 && !textAt(answer, "tenant_access_token").isEmpty();
    } catch (...) {
        co_return false;
    }
}

FeishuBotApi::FeishuBotApi(FeishuSettings settings) : _settings(std::move(settings)) {}

FeishuBotApi::~FeishuBotApi() {
    // Same order as in ~FeishuDirectFlow: the lifeline ends first, then the waiting requests are
    // aborted.
    _lifeline.end();
    abortPending(_network);
}

QCoro::Task<QString> FeishuBotApi::tenantToken(QString appId, QString appSecret) {
    const Lifeline::Watch watch = _lifeline.watch();
    const Json answer = co_await feishuTenantTokenAnswer(&_network, _settings, appId, appSecret);
    ensureAlive(watch);
    co_return feishuTenantTokenOf(answer);
}

// Empty input and a refusal by the service come back as a result with ok false; a failed token or
// a failed request is thrown. A caller has to handle both. Each call fetches a fresh token.
QCoro::Task<FeishuSendResult> FeishuBotApi::sendText(QString appId, QString appSecret, QString receiveId,
                                                     QString receiveIdType, QString text) {
    const Lifeline::Watch watch = _lifeline.watch();
    // Trimming serves the test alone; the receiver and the text are sent as given.
    if (receiveId.trimmed().isEmpty())
        co_return FeishuSendResult{false, QString(), QStringLiteral("缺少接收方（open_id / chat_id）")};
    if (text.trimmed().isEmpty())
        co_return FeishuSendResult{false, QString(), QStringLiteral("消息内容为空")};
    const QString token = co_await tenantToken(appId, appSecret);
    ensureAlive(watch);
    QNetworkRequest request{QUrl(trimmedBase(_settings.openApiUrl) +
                                 QStringLiteral("/open-apis/im/v1/messages?receive_id_type=") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(receiveIdType)))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    request.setRawHeader("Authorization", (QStringLiteral("Bearer ") + token).toUtf8());
    const Json content = {{"text", u8(text)}};
    // content is a JSON text inside the JSON body, hence the inner dump(): for "hi" the field
    // holds the string {"text":"hi"}, not an object.
    const Json body = {{"receive_id", u8(receiveId)}, {"msg_type", "text"}, {"content", content.dump()}};
    const CappedReply reply = co_await cappedPost(&_network, request, QByteArray::fromStdString(body.dump()),
                                                  _settings.requestLimit, _settings.maxBodyBytes);
    ensureAlive(watch);
    if (reply.status < 0)
        throw std::runtime_error(reply.error.toStdString());
    co_return feishuSendResultOf(reply.status, parseJson(reply.body));
}

}  // namespace pavlune
