/*
 * Turns messages and conversations into JSON objects and back. Encoding walks a record and its
 * nested lists and writes null where an optional is empty. Decoding starts from arrays with one
 * slot per key, filled by the file reader, so objects are looked up by key only for nested records
 * such as attachments. No state is kept between calls; the offsets pointer is only handed on to
 * the time conversions.
 */
#include "services/chat/conversation_codec.h"

#include <stdexcept>

#include "harness/core/json_args.h"

namespace pavlune::conversation_codec {

namespace {

Json optionalText(const std::optional<QString>& text) {
    return text ? Json(u8(*text)) : Json(nullptr);
}

Json optionalInt(const std::optional<qint64>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// An absent list becomes null and an empty one becomes [], so the difference survives the file:
// objectList reads null back as absent and [] as an empty list.
template <typename T, typename F>
Json optionalList(const std::optional<QList<T>>& list, F encode) {
    if (!list)
        return nullptr;
    Json out = Json::array();
    for (const T& item : *list)
        out.push_back(encode(item));
    return out;
}

// The text form when the value is present (not absent, not null).
std::optional<QString> presentText(const Json& value) {
    if (value.is_null())
        return std::nullopt;
    return textForm(value);
}

std::optional<QString> presentText(const Json& map, const char* key) {
    return presentText(valueAt(map, key));
}

QString textAtForm(const Json& map, const char* key) {
    return textForm(valueAt(map, key));
}

// One record per object element when the value is a list, else absent.
template <typename T, typename F>
std::optional<QList<T>> objectList(const Json& value, F decode) {
    // Elements that are not objects are dropped without an error: [1, {}] gives one record, and
    // [1] gives an empty list rather than an absent one.
    if (!value.is_array())
        return std::nullopt;
    QList<T> out;
    for (const Json& element : value) {
        if (element.is_object())
            out << decode(element);
    }
    return out;
}

// Null means absent, and decodeUsage decides what follows: 0 for the input and output counts,
// still absent for the cache counts. A text such as "12" is not converted; it throws with the key
// in the message.
std::optional<qint64> countAt(const Json& map, const char* key) {
    const Json value = valueAt(map, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_number())
        throw std::runtime_error(std::string("usage count \"") + key + "\" is not a number");
    return truncatedOf(value);
}

Json encodeHits(const QList<SearchHit>& hits) {
    Json out = Json::array();
    for (const SearchHit& hit : hits)
        out.push_back({{"title", u8(hit.title)}, {"url", u8(hit.url)}});
    return out;
}

QList<SearchHit> decodeHits(const Json& value) {
    QList<SearchHit> hits;
    if (!value.is_array())
        return hits;
    for (const Json& element : value) {
        if (element.is_object())
            hits << SearchHit{textAt(element, "title"), textAt(element, "url")};
    }
    return hits;
}

Json encodeStatus(const ProcessStatus& status) {
    return {{"phase", u8(status.phase)},
            {"query", optionalText(status.query)},
            {"points", optionalText(status.points)},
            {"results", encodeHits(status.results)}};
}

Json encodeAttachment(const Attachment& a) {
    return {{"id", u8(a.id)},
            {"name", u8(a.name)},
            {"mimeType", u8(a.mimeType)},
            {"url", optionalText(a.url)},
            {"sizeBytes", optionalInt(a.sizeBytes)}};
}

Json encodeToolCall(const ToolCall& call) {
    return {{"id", u8(call.id)},
            {"name", u8(call.name)},
            {"arguments", u8(call.arguments)},
            {"result", optionalText(call.result)},
            {"isComplete", call.isComplete}};
}

Json encodeCitation(const Citation& c) {
    return {{"title", u8(c.title)}, {"url", optionalText(c.url)}, {"snippet", optionalText(c.snippet)}};
}

Json encodeUsage(const UsageInfo& u) {
    return {{"inputTokens", u.inputTokens},
            {"outputTokens", u.outputTokens},
            {"cacheReadTokens", optionalInt(u.cacheReadTokens)},
            {"cacheCreationTokens", optionalInt(u.cacheCreationTokens)}};
}

Attachment decodeAttachment(const Json& map) {
    // A size counts only when it was written as an integer: 2048 is kept, while 2048.0 and "2048"
    // leave the size absent.
    const Json size = valueAt(map, "sizeBytes");
    return {textAtForm(map, "id"), textAtForm(map, "name"), textAtForm(map, "mimeType"),
            presentText(map, "url"),
            size.is_number_integer() ? std::optional<qint64>(size.get<qint64>()) : std::nullopt};
}

ToolCall decodeToolCall(const Json& map) {
    return {textAtForm(map, "id"), textAtForm(map, "name"), textAtForm(map, "arguments"),
            presentText(map, "result"), isTrueAt(map, "isComplete")};
}

Citation decodeCitation(const Json& map) {
    return {textAtForm(map, "title"), presentText(map, "url"), presentText(map, "snippet")};
}

// The values follow the order in which ProcessStatus takes them, results before points, not the
// key order of encodeStatus. A null phase becomes an empty text, not the word "null".
ProcessStatus decodeStatus(const Json& map) {
    return {presentText(map, "phase").value_or(QString()), presentText(map, "query"),
            decodeHits(valueAt(map, "results")), presentText(map, "points")};
}

UsageInfo decodeUsage(const Json& usage) {
    return {countAt(usage, "inputTokens").value_or(0), countAt(usage, "outputTokens").value_or(0),
            countAt(usage, "cacheReadTokens"), countAt(usage, "cacheCreationTokens")};
}

// Runs at compile time only, so a misspelt key reaches the throw while compiling and stops the
// build. For "role" it gives 1.
consteval size_t messageSlot(std::string_view key) {
    const int at = keyIndex(kMessageKeys, key);
    if (at < 0)
        throw "not a message key";
    return static_cast<size_t>(at);
}

consteval size_t conversationSlot(std::string_view key) {
    const int at = keyIndex(kConversationKeys, key);
    if (at < 0)
        throw "not a conversation key";
    return static_cast<size_t>(at);
}

}  // namespace

QString textForm(const Json& value) {
    if (value.is_null())
        return QStringLiteral("null");
    // A string is taken as it is, without added quotes; any other value except null goes through
    // dumpLenient, so an id written as a number still becomes a text.
    if (value.is_string())
        return qs(value.get_ref<const std::string&>());
    return qs(dumpLenient(value));
}

Json encodeMessage(const Message& m, LocalOffsets* offsets) {
    // Assign the keys in the order of kMessageKeys: the object keeps insertion order, and that
    // becomes the order in the file.
    Json out = Json::object();
    out["id"] = u8(m.id);
    out["role"] = u8(roleName(m.role));
    out["content"] = u8(m.content);
    out["timestamp"] = u8(m.timestamp.toIso(offsets));
    out["status"] = u8(statusName(m.status));
    out["thinkingContent"] = optionalText(m.thinkingContent);
    out["processStatuses"] = optionalList(m.processStatuses, encodeStatus);
    out["attachments"] = optionalList(m.attachments, encodeAttachment);
    out["toolCalls"] = optionalList(m.toolCalls, encodeToolCall);
    out["citations"] = optionalList(m.citations, encodeCitation);
    out["usage"] = m.usage ? encodeUsage(*m.usage) : Json(nullptr);
    return out;
}

Json encodeConversation(const Conversation& c, const QList<Message>& messages, LocalOffsets* offsets) {
    Json list = Json::array();
    for (const Message& m : messages)
        list.push_back(encodeMessage(m, offsets));
    Json out = Json::object();
    out["id"] = u8(c.id);
    out["title"] = optionalText(c.title);
    out["createdAt"] = u8(c.createdAt.toIso(offsets));
    out["updatedAt"] = u8(c.updatedAt.toIso(offsets));
    out["model"] = optionalText(c.model);
    out["metadata"] = c.metadata && c.metadata->is_object() ? *c.metadata : Json(nullptr);
    // Keep this key last. The reader's header pass stops at it, so a key written after it would
    // not reach the header.
    out["messages"] = std::move(list);
    return out;
}

// The rule for null differs by member: a null id becomes the text "null", null content an empty
// text, and null thinkingContent stays absent.
Message decodeMessage(const MessageFields& fields, LocalOffsets* offsets) {
    Message m;
    m.id = textForm(fields[messageSlot("id")]);
    m.role = roleFromName(textForm(fields[messageSlot("role")]));
    m.content = presentText(fields[messageSlot("content")]).value_or(QString());
    m.timestamp =
        LocalTime::parse(presentText(fields[messageSlot("timestamp")]).value_or(QString()), offsets);
    m.status = statusFromName(textForm(fields[messageSlot("status")]));
    m.thinkingContent = presentText(fields[messageSlot("thinkingContent")]);
    m.attachments = objectList<Attachment>(fields[messageSlot("attachments")], decodeAttachment);
    m.toolCalls = objectList<ToolCall>(fields[messageSlot("toolCalls")], decodeToolCall);
    m.citations = objectList<Citation>(fields[messageSlot("citations")], decodeCitation);
    m.processStatuses = objectList<ProcessStatus>(fields[messageSlot("processStatuses")], decodeStatus);
    const Json& usage = fields[messageSlot("usage")];
    if (usage.is_object())
        m.usage = decodeUsage(usage);
    return m;
}

// Decodes the usage only for its exception and drops the result. A new check in decodeMessage that
// throws needs its counterpart here, or reading the last message alone would accept a conversation
// that a full read refuses.
void checkMessage(const MessageFields& fields) {
    const Json& usage = fields[messageSlot("usage")];
    if (usage.is_object())
        decodeUsage(usage);
}

Conversation decodeConversation(const ConversationFields& fields, QList<Message> messages,
                                LocalOffsets* offsets) {
    Conversation c;
    // Conversations without an id all get the id "null", so the reader keeps just one record for
    // them.
    c.id = textForm(fields[conversationSlot("id")]);
    c.title = presentText(fields[conversationSlot("title")]);
    c.messages = std::move(messages);
    c.createdAt =
        LocalTime::parse(presentText(fields[conversationSlot("createdAt")]).value_or(QString()), offsets);
    c.updatedAt =
        LocalTime::parse(presentText(fields[conversationSlot("updatedAt")]).value_or(QString()), offsets);
    c.model = presentText(fields[conversationSlot("model")]);
    if (fields[conversationSlot("metadata")].is_object())
        c.metadata = fields[conversationSlot("metadata")];  // an ordered_json object's keys are texts already
    return c;
}

}  // namespace pavlune::conversation_codec
