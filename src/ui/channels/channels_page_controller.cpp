/*
 * Builds the channel rows from two sources: the adapters the messaging service reports and the ids
 * of bound channels kept in the key store. Loading reads the stored record first and then
 * refreshes the adapters; a confirmed login and a gateway save that reached the connect step end
 * in a refresh too. The coroutines may resume after the page is gone, so they check the page or
 * the reply before touching members again. Gateway editing works in pairs: opening the form
 * remembers the settings shown, and saving sends only the differences from them.
 */
#include "ui/channels/channels_page_controller.h"

#include "harness/core/time_util.h"
#include "ui/channels/channel_list.h"

namespace pavlune {

namespace {

const QString kTopic = QStringLiteral("im_event");
const QString kNotReady = QStringLiteral("后端未就绪：");

}  // namespace

// The first matching case wins: loading, no entry, connected, connecting, configured. An entry
// with "connected" false, "state" "reconnecting" and "configured" true therefore reads "连接中" in
// orange.
ChannelStatus channelStatus(const std::optional<Json>& adapter, bool authorized, bool loading) {
    if (loading)
        return {QStringLiteral("检测中…"), QStringLiteral("textDim")};
    // Without a live entry the local record is the only evidence, and the word says so. Once there
    // is an entry, `authorized` no longer matters.
    if (!adapter) {
        return authorized ? ChannelStatus{QStringLiteral("已授权(本地记录)"), QStringLiteral("cyan")}
                          : ChannelStatus{QStringLiteral("未连接"), QStringLiteral("textSub")};
    }
    if (isTrueAt(*adapter, "connected"))
        return {QStringLiteral("已连接"), QStringLiteral("green")};
    const QString state = textAt(*adapter, "state");
    if (state == QLatin1String("connecting") || state == QLatin1String("reconnecting"))
        return {QStringLiteral("连接中"), QStringLiteral("orange")};
    if (isTrueAt(*adapter, "configured"))
        return {QStringLiteral("已配置未连接"), QStringLiteral("orange")};
    return {QStringLiteral("未连接"), QStringLiteral("textSub")};
}

ChannelsPageController::ChannelsPageController(std::shared_ptr<SecretStore> secrets, PageRequest request,
                                               QObject* parent)
    : PageController(std::move(request), parent), _secrets(std::move(secrets)) {}

QVariantList ChannelsPageController::channels() const {
    QVariantList rows;
    // Rows follow the channel table, not the reply: an adapter with an unknown id adds no row, and
    // a channel without an adapter still gets one.
    for (const ChannelInfo& channel : channelList()) {
        const auto it = _adapters.find(channel.id);
        const std::optional<Json> adapter = it == _adapters.end() ? std::nullopt : std::optional<Json>(it->second);
        const ChannelStatus status = channelStatus(adapter, _authorized.contains(channel.id), _loading);
        rows << QVariantMap{{"id", channel.id},
                            {"name", channel.name},
                            {"glyph", channel.glyph},
                            {"status", status.word},
                            {"tone", status.tone}};
    }
    return rows;
}

void ChannelsPageController::load() {
    // The task starts running at once and goes on by itself after the returned handle is dropped.
    loadNow();
}

void ChannelsPageController::refresh() {
    refreshNow();
}

QCoro::Task<> ChannelsPageController::loadNow() {
    _loading = true;
    _notice.clear();
    emit changed();
    // Taken before the first suspension, so that each later step can tell whether the page still
    // exists.
    const Lifeline::Watch page = watch();
    co_await _readRecord();
    if (!page.alive())
        co_return;
    co_await refreshNow();
    if (!page.alive())
        co_return;
    // Cleared only after both steps, so the rows keep saying "检测中…" even when the refresh has
    // already emitted `changed`.
    _loading = false;
    emit changed();
}

QCoro::Task<> ChannelsPageController::_readRecord() {
    if (!_secrets)
        co_return;
    const Lifeline::Watch page = watch();
    // The local copy keeps the store alive during the read, even if the page is destroyed
    // meanwhile.
    const std::shared_ptr<SecretStore> secrets = _secrets;
    const std::optional<QString> text = co_await secrets->read(kRecordKey);
    if (!page.alive() || !text || text->isEmpty())
        co_return;
    // A broken record is ignored: it only ever held which channels were bound here.
    const Json record = parseJsonOrDiscarded(text->toUtf8());
    if (!record.is_object())
        co_return;
    const Json connected = valueAt(record, "connected");
    if (!connected.is_array())
        co_return;
    // Cleared only once the record has proved usable; every earlier exit leaves the list as it
    // was. Repeated ids are dropped, so ["qq", "qq"] gives one entry.
    _authorized.clear();
    for (const Json& id : connected) {
        if (!_authorized.contains(textOf(id)))
            _authorized << textOf(id);
    }
}

QCoro::Task<> ChannelsPageController::refreshNow() {
    const Json statusRequest = Json{{"action", "status"}};
    const auto reply = co_await sendNewest(_refreshes.next(), kTopic, statusRequest);
    if (!reply)
        co_return;
    if (reply->raised()) {
        // The last known statuses stay.
        _notice = kNotReady + *reply->failure;
        emit changed();
        co_return;
    }
    // Unlike a raised failure, this case goes on: the notice is set and the adapters are still
    // replaced by what the reply holds, or emptied when it has no list.
    if (reply->isMap() && !reply->ok() && reply->payload.contains("error"))
        _notice = kNotReady + reply->errorOr(QString());
    // Built aside and swapped in whole, so a connector missing from the reply loses its old
    // status. If an id occurs twice, the later entry wins.
    std::map<QString, Json> adapters;
    if (const auto list = reply->listAt("adapters")) {
        for (const Json& entry : *list) {
            if (entry.is_object() && entry.contains("id") && !entry["id"].is_null())
                adapters[textOf(entry["id"])] = entry;
        }
    }
    _adapters = std::move(adapters);
    emit changed();
}

QCoro::Task<> ChannelsPageController::markAuthorized(QString id) {
    if (!_authorized.contains(id))
        _authorized << id;
    // The row can change before the write and the refresh have finished.
    emit changed();
    if (_secrets) {
        // The whole list is written each time, since the write carries the complete record and not
        // just the new id.
        const Json record = {{"connected", toJsonArray(_authorized)}, {"updated_at", u8(localIsoNow())}};
        const Lifeline::Watch page = watch();
        const std::shared_ptr<SecretStore> secrets = _secrets;
        // A failed write is ignored: the channel stays recorded while the page is open.
        co_await secrets->write(kRecordKey, qs(record.dump()));
        if (!page.alive())
            co_return;
    }
    co_await refreshNow();
}

QrLoginController* ChannelsPageController::qrLogin(const QString& id, QObject* owner) {
    const ChannelInfo* channel = findChannel(id);
    if (!channel)
        return nullptr;
    const QrLoginController::Mode mode =
        channel->id == QLatin1String("qq") ? QrLoginController::Mode::qqSandbox : QrLoginController::Mode::normal;
    auto* login = new QrLoginController(*channel, mode, request(), owner);
    const Lifeline::Watch page = watch();
    // With the page as context object, Qt drops the connection when either the login or the page
    // is destroyed.
    connect(login, &QrLoginController::confirmed, this, [this, page](const QString& channelId) {
        if (page.alive())
            markAuthorized(channelId);
    });
    return login;
}

ProactiveSendController* ChannelsPageController::proactiveSend(QObject* owner) {
    return new ProactiveSendController(request(), owner);
}

void ChannelsPageController::handOver(QObject* sheetController, QObject* sheet) {
    // Only a controller still parented to this page is moved; one that already has another parent
    // keeps it.
    if (sheetController && sheet && sheetController->parent() == this)
        sheetController->setParent(sheet);
}

void ChannelsPageController::editGateway(const QString& id) {
    editGatewayNow(id);
}

// The id is taken by value because it is used again after the suspension, when a referenced string
// could be gone.
QCoro::Task<> ChannelsPageController::editGatewayNow(QString id) {
    const ChannelInfo* channel = findChannel(id);
    if (!channel)
        co_return;
    const QString name = channel->name;
    const Json configRequest = Json{{"action", "get_config"}, {"connector", u8(id)}};
    const auto reply = co_await send(kTopic, configRequest);
    if (!reply)
        co_return;
    if (!reply->ok()) {
        emit toast(QStringLiteral("读取网关设置失败：") + reply->failureText(shapeText::kBadFormat), true);
        co_return;
    }
    const Json config = valueAt(reply->payload, "config", Json::object());
    // Stored before the form is announced, so a save from that form has its baseline.
    _gateways[id] = config;
    emit gatewayForm({{"id", id},
                      {"title", name + QStringLiteral("网关")},
                      {"url", textAt(config, "url")},
                      {"guid", textAt(config, "guid")},
                      {"user_id", textAt(config, "user_id")},
                      {"hasToken", !textAt(config, "token").isEmpty()}});
}

void ChannelsPageController::saveGateway(const QString& id, const QVariantMap& fields) {
    saveGatewayNow(id, fields);
}

QCoro::Task<> ChannelsPageController::saveGatewayNow(QString id, QVariantMap fields) {
    // Without remembered settings the baseline is an empty map, so any non-blank field counts as
    // changed.
    const Json shown = _gateways.count(id) ? _gateways[id] : Json::object();
    Json configure = {{"action", "configure"}, {"connector", u8(id)}};
    // Only what the user changed goes back: the shown address hides its credentials, and a blank
    // token field means the saved token stays.
    for (const char* key : {"url", "guid", "user_id"}) {
        if (!fields.contains(QLatin1String(key)))
            continue;
        // If "g1" was shown, " g1 " trims to the same text and is not sent, while a cleared field
        // is sent as an empty string.
        const QString value = fields.value(QLatin1String(key)).toString().trimmed();
        if (value != textAt(shown, key))
            configure[key] = u8(value);
    }
    const QString token = fields.value(QStringLiteral("token")).toString().trimmed();
    if (!token.isEmpty())
        configure["token"] = u8(token);
    const auto saved = co_await send(kTopic, configure);
    if (!saved)
        co_return;
    // A refused save stops here, so no connection is attempted with settings that were not
    // accepted.
    if (!saved->ok()) {
        emit toast(changeRefusalText(*saved, QStringLiteral("保存失败")), true);
        co_return;
    }
    const Json connectRequest = Json{{"action", "connect"}, {"connector", u8(id)}};
    const auto connected = co_await send(kTopic, connectRequest);
    if (!connected)
        co_return;
    // Both conditions are needed: a reply can be ok and still report that the gateway is not
    // connected.
    if (connected->ok() && isTrueAt(connected->payload, "connected"))
        emit toast(QStringLiteral("已连接"), false);
    else
        emit toast(QStringLiteral("连接失败：") + refusalText(*connected, QStringLiteral("未连上网关")), true);
    // Runs after a failed connection too, so the row shows the state the service reports now.
    co_await refreshNow();
}

}  // namespace pavlune
