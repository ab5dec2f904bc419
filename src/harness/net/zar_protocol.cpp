/*
 * Translates between gateway messages and typed structures, and filters repeated message ids. An
 * incoming frame goes through decodeText, which parses it, then decode, which checks the method
 * and yields an envelope; the payload stays raw JSON until the fromMap that suits the method reads
 * it. Outgoing messages take the reverse path: a payload's toJson fills the envelope, whose own
 * toJson adds the wire name. Bad input is answered with an empty optional or default fields.
 */
#include "harness/net/zar_protocol.h"

#include <QRandomGenerator>
#include <array>

namespace pavlune {

namespace {

// Read in both directions, by wireName and by parseZarMethod. A method without a row here would be
// sent with an empty name and refused on arrival.
const std::array<std::pair<ZarMethod, const char*>, 5> kMethods = {{
    {ZarMethod::sessionPrompt, "session.prompt"},
    {ZarMethod::sessionCancel, "session.cancel"},
    {ZarMethod::sessionUpdate, "session.update"},
    {ZarMethod::sessionPromptResponse, "session.promptResponse"},
    {ZarMethod::ping, "ping"},
}};

// The text form of a present, non-null entry.
std::optional<QString> optionalTextAt(const Json& object, const char* key) {
    const Json value = valueAt(object, key);
    if (value.is_null())
        return std::nullopt;
    return textOf(value);
}

Json blocksToJson(const QList<ContentBlock>& blocks) {
    Json list = Json::array();
    for (const ContentBlock& block : blocks)
        list.push_back(block.toJson());
    return list;
}

}  // namespace

QString wireName(ZarMethod method) {
    for (const auto& [m, name] : kMethods) {
        if (m == method)
            return QString::fromLatin1(name);
    }
    return {};
}

// With a single update type the argument is not looked at; a second one would need a switch here,
// or it would go out under this name too.
QString wireName(UpdateType) {
    return QStringLiteral("message_chunk");
}

QString wireName(StopReason reason) {
    switch (reason) {
        case StopReason::endTurn:
            return QStringLiteral("end_turn");
        case StopReason::cancelled:
            return QStringLiteral("cancelled");
        case StopReason::refusal:
            return QStringLiteral("refusal");
        case StopReason::error:
            return QStringLiteral("error");
    }
    // Reached only by a value outside the enumeration, since each named reason returns above.
    return {};
}

std::optional<ZarMethod> parseZarMethod(const QString& name) {
    for (const auto& [method, wire] : kMethods) {
        if (name == QLatin1String(wire))
            return method;
    }
    return std::nullopt;
}

std::optional<ContentBlock> ContentBlock::fromJson(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    // Only these two fields are kept, so a block of another type loses its further data but keeps
    // its type.
    return ContentBlock{textAt(value, "type", QStringLiteral("text")), textAt(value, "text")};
}

Json ContentBlock::toJson() const {
    return {{"type", u8(type)}, {"text", u8(text)}};
}

PromptPayload PromptPayload::fromMap(const Json& payload) {
    PromptPayload prompt{
        textAt(payload, "session_id"), textAt(payload, "prompt_id"), textAt(payload, "agent_app"), {}};
    const Json content = valueAt(payload, "content");
    if (content.is_array()) {
        for (const Json& element : content) {
            // Elements that are not objects are skipped, and the remaining blocks keep their
            // order.
            if (auto block = ContentBlock::fromJson(element))
                prompt.content.append(*block);
        }
    } else {
        // A plain string "hi" becomes one block of type "text" holding "hi".
        prompt.content.append(ContentBlock{QStringLiteral("text"), textOf(content)});
    }
    return prompt;
}

QString PromptPayload::text() const {
    QString joined;
    for (const ContentBlock& block : content)
        joined += block.text;
    return joined;
}

CancelPayload CancelPayload::fromMap(const Json& payload) {
    return CancelPayload{textAt(payload, "session_id"), textAt(payload, "prompt_id")};
}

Json UpdatePayload::toJson() const {
    return {{"session_id", u8(sessionId)},
            {"prompt_id", u8(promptId)},
            {"update_type", u8(wireName(updateType))},
            {"content", content.toJson()}};
}

Json PromptResponsePayload::toJson() const {
    Json json = {{"session_id", u8(sessionId)},
                 {"prompt_id", u8(promptId)},
                 {"stop_reason", u8(wireName(stopReason))}};
    if (content)
        json["content"] = blocksToJson(*content);
    if (error)
        json["error"] = u8(*error);
    return json;
}

Json ZarEnvelope::toJson() const {
    Json json = {{"msg_id", u8(msgId)}};
    // Absent ids are left out rather than written as null; decode reads both forms as absent.
    if (guid)
        json["guid"] = u8(*guid);
    if (userId)
        json["user_id"] = u8(*userId);
    json["method"] = u8(wireName(method));
    json["payload"] = payload;
    return json;
}

std::optional<ZarEnvelope> ZarEnvelope::decode(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    const std::optional<QString> methodName = optionalTextAt(value, "method");
    const std::optional<ZarMethod> method = methodName ? parseZarMethod(*methodName) : std::nullopt;
    // A missing, null or unknown method ends here, so an envelope that was decoded holds a known
    // method.
    if (!method)
        return std::nullopt;
    const Json payload = valueAt(value, "payload");
    // A payload of another kind is replaced by {}, so the fromMap readers can count on an object.
    return ZarEnvelope{textAt(value, "msg_id"), optionalTextAt(value, "guid"),
                       optionalTextAt(value, "user_id"), *method,
                       payload.is_object() ? payload : Json::object()};
}

std::optional<ZarEnvelope> ZarEnvelope::decodeText(const QString& text) {
    return decodeText(text.toUtf8());
}

std::optional<ZarEnvelope> ZarEnvelope::decodeText(const QByteArray& utf8) {
    // The parser refuses malformed UTF-8, which makes the byte reading strict.
    const Json value = parseJsonOrDiscarded(utf8);
    if (value.is_discarded())
        return std::nullopt;
    return decode(value);
}

QString ZarEnvelope::newId() {
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::array<uchar, 16> bytes;
    // Takes each word's lowest byte first by shifting, independent of the machine's byte order:
    // byte 6 is bits 16 to 23 of word 1.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uchar(words[i / 4] >> (8 * (i % 4)));
    // The upper four bits are overwritten and the lower four stay random: 0xab becomes 0x4b.
    bytes[6] = uchar((bytes[6] & 0x0f) | 0x40);  // version 4
    // Two bits are fixed and six stay random: 0xff becomes 0xbf.
    bytes[8] = uchar((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant: 8, 9, a or b
    const QString hex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), 16).toHex());
    // The 32 digits are grouped as 8-4-4-4-12.
    return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
           hex.mid(20);
}

// The set answers the lookup and the deque keeps the order of arrival; both must hold the same
// ids, so they change together.
bool MsgIdCache::checkAndAdd(const QString& msgId) {
    if (msgId.isEmpty())
        return true;
    // A repeat does not move the id back to the young end; its age counts from the first sighting.
    if (_seen.contains(msgId))
        return false;
    _seen.insert(msgId);
    _order.push_back(msgId);
    // Checked after adding, so the 1001st id pushes out the first, which would then pass as new
    // again.
    if (_order.size() > size_t(kCapacity)) {
        _seen.remove(_order.front());
        _order.pop_front();
    }
    return true;
}

}  // namespace pavlune
