#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace pavlune {

// The JSON-like map of the whole program. Ordered: records keep the order in which their keys were
// written, and several replies and files promise a key order.
using Json = nlohmann::ordered_json;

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
Json valueAt(const Json& object, const char* key, const Json& fallback = nullptr);

// Whether the entry `key` of an object is the boolean true (the text "true" or 1 do not count).
bool isTrueAt(const Json& object, const char* key);

// A list of texts as a JSON array of strings.
Json toJsonArray(const QStringList& texts);

// Compact JSON text that never throws: text that is not valid UTF-8 is replaced, not refused.
std::string dumpLenient(const Json& value);

}  // namespace pavlune

Q_DECLARE_METATYPE(pavlune::Json)
