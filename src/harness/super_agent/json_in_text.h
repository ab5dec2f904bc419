#pragma once

#include <QString>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// Where a model's reply may hold a JSON object. Both scans are linear in the reply's length: a
// backtracking pattern over a long reply with many opening braces and no closing one is quadratic.

// What the first fenced block holds: the text after the first "```" (and a "json" right after it,
// in lower case), up to the next "```", trimmed. None without a closed fence.
std::optional<QString> fencedBlock(const QString& text);

// From the first "{" to the last "}" after it, both included. None when there is no such pair.
std::optional<QString> outerBraces(const QString& text);

// The text of a chat reply map: its "reply", else its "error" (a failed call), else "".
QString replyTextOf(const Json& reply);

}  // namespace pavlune
