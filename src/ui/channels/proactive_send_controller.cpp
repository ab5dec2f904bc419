/*
 * Sends a message to a user or group of one channel. Targets are loaded once per request and kept
 * by channel; the chosen channel decides which of them are offered, and a typed receiver outranks
 * the selected target. Picking a channel or a target clears the typed receiver, so the newest
 * choice takes effect. Loading and sending report through the same status text and ok flag.
 */
#include "ui/channels/proactive_send_controller.h"

#include "ui/channels/channel_list.h"

namespace pavlune {

namespace {

const QString kTopic = QStringLiteral("im_event");
// Limits only the chips shown; the stored target lists keep their full length.
constexpr int kChipCount = 8;

}  // namespace

ProactiveSendController::ProactiveSendController(PageRequest request, QObject* parent)
    : PageController(std::move(request), parent) {}

void ProactiveSendController::setScope(const QString& scope) {
    if (scope != QLatin1String("users") && scope != QLatin1String("groups"))
        return;
    _scope = scope;
    emit changed();
}

void ProactiveSendController::setReceiver(const QString& receiver) {
    // An unchanged text returns early, so the status of the last send stays visible until the
    // receiver really changes.
    if (receiver == _receiver)
        return;
    _receiver = receiver;
    _status.clear();
    emit changed();
}

const Json& ProactiveSendController::_channelTargets() const {
    // A static empty list lets the function return a reference in both cases. A reference into
    // `_targets` holds only until the next load replaces the map.
    static const Json none = Json::array();
    const auto it = _targets.find(_channel);
    return it == _targets.end() ? none : it->second;
}

QString ProactiveSendController::_firstTargetId() const {
    const Json& targets = _channelTargets();
    return targets.empty() ? QString() : textAt(targets[0], "id");
}

QVariantList ProactiveSendController::targetChips() const {
    QVariantList chips;
    const Json& targets = _channelTargets();
    // No target is skipped, so a chip's position is also the index that `pickTarget` expects.
    for (size_t i = 0; i < targets.size() && i < size_t(kChipCount); ++i) {
        const QString id = textAt(targets[i], "id");
        const bool group = textAt(targets[i], "type") == QLatin1String("group");
        chips << QVariantMap{{"id", id}, {"label", group ? QStringLiteral("群 ") + id : id}};
    }
    return chips;
}

QString ProactiveSendController::receiverLabel() const {
    if (_channel == QLatin1String("feishu"))
        return QStringLiteral("open_id / chat_id（可留空用上方目标）");
    if (_channel == QLatin1String("qq"))
        return QStringLiteral("openid / group_openid（可留空用上方目标）");
    return QStringLiteral("to_user_id（可留空用上方目标）");
}

QString ProactiveSendController::usersLabel() const {
    return _channel == QLatin1String("feishu") ? QStringLiteral("open_id") : QStringLiteral("单聊");
}

QString ProactiveSendController::groupsLabel() const {
    return _channel == QLatin1String("feishu") ? QStringLiteral("chat_id") : QStringLiteral("群");
}

void ProactiveSendController::loadTargets() {
    loadTargetsNow();
}

QCoro::Task<> ProactiveSendController::loadTargetsNow() {
    const Json targetsRequest = Json{{"action", "send_targets"}};
    const auto reply = co_await send(kTopic, targetsRequest);
    if (!reply)
        co_return;
    // Ends the loading state before the outcome is examined, so a failure leaves it as well.
    _loading = false;
    if (reply->raised()) {
        _ok = false;
        _status = QStringLiteral("读取目标失败：") + *reply->failure;
        emit changed();
        co_return;
    }
    std::map<QString, Json> targets;
    // A reply without a usable "targets" map empties the table but sets no failure status.
    const Json byChannel = reply->isMap() ? valueAt(reply->payload, "targets") : Json();
    if (byChannel.is_object()) {
        for (const auto& [key, list] : byChannel.items()) {
            if (!list.is_array())
                continue;
            // Keeping only maps here lets the chip and pick functions read "id" from each element
            // without checking its type.
            Json kept = Json::array();
            for (const Json& target : list) {
                if (target.is_object())
                    kept.push_back(target);
            }
            targets[qs(key)] = std::move(kept);
        }
    }
    _targets = std::move(targets);
    // If the current channel has no targets, the earlier selection is left untouched.
    if (!_channelTargets().empty())
        _selectedTarget = _firstTargetId();
    emit changed();
}

void ProactiveSendController::pickChannel(const QString& id) {
    if (!findChannel(id))
        return;
    _channel = id;
    _status.clear();
    // Target ids belong to a channel, so the selection moves to the new channel's first target, or
    // to empty text if it has none.
    _selectedTarget = _firstTargetId();
    _receiver.clear();
    emit changed();
}

void ProactiveSendController::pickTarget(int index) {
    const Json& targets = _channelTargets();
    if (index < 0 || size_t(index) >= targets.size())
        return;
    _selectedTarget = textAt(targets[size_t(index)], "id");
    _receiver.clear();
    emit changed();
}

void ProactiveSendController::sendMessage(const QString& message) {
    // `sendNow` raises the flag before its first suspension, so a second click during a send is
    // dropped here.
    if (!_sending)
        sendNow(message);
}

QCoro::Task<> ProactiveSendController::sendNow(QString message) {
    const QString text = message.trimmed();
    // With target "u1" selected, a typed " u2 " sends to "u2", and a blank field sends to "u1".
    const QString to = _receiver.trimmed().isEmpty() ? _selectedTarget : _receiver.trimmed();
    // When both are missing, the empty message is reported first. Nothing has been sent and
    // `_sending` is still untouched.
    if (text.isEmpty() || to.isEmpty()) {
        _ok = false;
        _status = text.isEmpty() ? QStringLiteral("消息内容为空") : QStringLiteral("缺少接收方：选一个真实会话，或手填 id");
        emit changed();
        co_return;
    }
    _sending = true;
    _status = QStringLiteral("发送中…");
    emit changed();
    // Copied because the user may pick another channel while the request is under way; the status
    // must name the one used.
    const QString channel = _channel;
    QString scope = _scope;
    // Feishu gets its own scope words: "groups" becomes "chat_id" and "users" becomes "open_id".
    // Other channels send the scope unchanged.
    if (channel == QLatin1String("feishu"))
        scope = _scope == QLatin1String("groups") ? QStringLiteral("chat_id") : QStringLiteral("open_id");
    const Json sendRequest = Json{{"action", "send"}, {"connector", u8(channel)}, {"to", u8(to)}, {"text", u8(text)},
                                  {"scope", u8(scope)}};
    const auto reply = co_await send(kTopic, sendRequest);
    if (!reply)
        co_return;
    // Reset for success and failure alike, so the user can send again after an error.
    _sending = false;
    _ok = reply->ok();
    if (reply->raised()) {
        _status = QStringLiteral("发送失败：") + *reply->failure;
    } else if (_ok) {
        // The first result names the connector that delivered; without results the status falls
        // back to the channel chosen at the start.
        const auto results = reply->listAt("results");
        const QString via = results && !results->empty() ? textAt((*results)[0], "connector") : channel;
        _status = QStringLiteral("已发送到 ") + via + QStringLiteral("（真实回执）");
    } else {
        _status = QStringLiteral("发送失败：") + reply->errorOr(QStringLiteral("未知原因"));
    }
    emit changed();
}

}  // namespace pavlune
