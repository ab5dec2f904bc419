#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace pavlune {

// The JSON-like map of the whole program. Ordered: records keep the order in which their keys were
// written, and several replies and files promise a key order.
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects a value may have. Copying, printing and comparing a
// value recurse once per level, so a value from outside that nested without bound would end the
// process on a stack overflow; no file, peer or screen of this program needs anywhere near this.
constexpr int kJsonDepthLimit = 256;

// A value nested deeper than kJsonDepthLimit.
class JsonTooDeep : public std::runtime_error {
public:
    JsonTooDeep();
};

// Reads JSON text from outside. Throws Json::parse_error for malformed text and JsonTooDeep for
// nesting deeper than kJsonDepthLimit; the parser stops at the first level too deep.
Json parseJson(std::string_view text);

// As parseJson, but never throws: malformed or too deep text gives a discarded value
// (`is_discarded()`), for readers that treat both as "no usable value".
Json parseJsonOrDiscarded(std::string_view text);

inline Json parseJson(const QByteArray& text) {
    return parseJson(std::string_view(text.constData(), size_t(text.size())));
}
inline Json parseJsonOrDiscarded(const QByteArray& text) {
    return parseJsonOrDiscarded(std::string_view(text.constData(), size_t(text.size())));
}

// Whether `value` nests deeper than `limit` levels (a scalar has depth 0, [] and [1] depth 1).
// Walks the value without recursion, so it is safe on any value.
bool nestsDeeperThan(const Json& value, int limit = kJsonDepthLimit);

inline std::string u8(const QString& text) {
    return text.toStdString();
}
inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The text form of a value as a lenient reader sees it: text stays as it is, null reads as "",
// everything else is its compact JSON text (so 3 reads "3" and true reads "true").
QString textOf(const Json& value);

// The entry `key` of an object as text; `fallback` when the value is not an object, the key is
// absent or its value is null.
QString textAt(const Json& object, const char* key, const QString& fallback = {});

// The entry `key` of an object, or `fallback` when the value is not an object or has no such key.
// Throws JsonTooDeep instead of copying an entry nested deeper than kJsonDepthLimit.
Json valueAt(const Json& object, const char* key, const Json& fallback = nullptr);

// Whether the entry `key` of an object is the boolean true (the text "true" or 1 do not count).
bool isTrueAt(const Json& object, const char* key);

// A list of texts as a JSON array of strings.
Json toJsonArray(const QStringList& texts);

// Compact JSON text: text that is not valid UTF-8 is replaced, not refused. A value nested deeper
// than kJsonDepthLimit throws JsonTooDeep instead of being printed.
std::string dumpLenient(const Json& value);

}  // namespace pavlune

Q_DECLARE_METATYPE(pavlune::Json)
