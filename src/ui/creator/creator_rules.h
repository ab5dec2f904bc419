#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "harness/core/json.h"

namespace pavlune::creatorRules {

// A catalog entry as the editor shows it: the stored manifest's fields in their fixed order,
// indented by two spaces.
QString editorText(const Json& entry);

// The first action's id of a catalog entry, "" when there is none.
QString firstActionId(const Json& entry);

// What activating a stored manifest would let the agent do outside the program: one line per
// shell command and per HTTP address of its actions, in their order.
QStringList reachOf(const Json& entry);

// The activation question's text over `reach`.
QString activationText(const QStringList& reach);

// The arguments of a test run: an empty object for blank text, else the text's JSON object; the
// failure notice otherwise.
struct RunArguments {
    Json args;
    QString failure;
};
RunArguments runArguments(const QString& text);

// A catalog row for the list: {id, title, line, active, activeTag, permissions}.
QVariantMap rowOf(const Json& entry);

}  // namespace pavlune::creatorRules
