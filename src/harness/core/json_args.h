#pragma once

// Readers of request arguments that take a value only in its own JSON kind.

#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// `value` when it is a JSON number, truncated toward zero and clamped to the 64-bit range (NaN
// reads as 0); std::nullopt for anything else, a text such as "5" included.
std::optional<qint64> truncatedOf(const Json& value);

// truncatedOf the entry `key` of an object.
std::optional<qint64> truncatedAt(const Json& object, const char* key);

// A copy of the entry `key` when it is a JSON object, else an empty object.
Json objectAt(const Json& object, const char* key);

// A copy of the entry `key` when it is a JSON array, else an empty array.
Json arrayAt(const Json& object, const char* key);

// The elements of the entry `key` as texts (`textOf` each) when it is a JSON array, else none.
QStringList textsAt(const Json& object, const char* key);

}  // namespace pavlune
