#pragma once

#include <QDateTime>
#include <QString>
#include <string>
#include <variant>

#include "harness/core/json.h"

namespace pavlune {

// The rules of one stored workflow: how a definition given by the editor, an import or a package
// becomes the record "workflows.json" keeps, and when a scheduled one is due. Pure functions over
// JSON, shared by the engine and the fuzz target of imports.
namespace workflow {

constexpr int kMaxSteps = 20;

// The record a save stores for `given` (the payload's "workflow"), or the refusal text of the first
// check that fails. `stored` is the definition that has the same id, or null; `now` the save time.
// An empty id becomes a new "wf-" clock id.
std::variant<Json, QString> checkedDefinition(const Json& given, const Json& stored, const QString& now);

// The definition an import would save: the payload's "json", else its "workflow" (text or object),
// with an empty id (so it is always created anew), "（导入）" after its name, and no schedule (a
// pasted workflow never runs unattended before the user saves it with one). The refusal text when
// the value is no workflow object.
std::variant<Json, QString> importedDefinition(const Json& payload);

// Clears the daily schedule of a definition about to be saved from outside input.
void dropSchedule(Json& definition);

// The day key of a local date: year, month and day joined by "-" ("2026-03-07").
QString dayKey(const QDate& date);

// One reading of the local clock as a due check needs it.
struct DueClock {
    explicit DueClock(const QDateTime& now);
    std::string today;  // the day key
    QTime time;
};

// Whether the stored definition is due at that time: enabled, a valid "H:MM"/"HH:MM" schedule
// reached today, and not yet run today.
bool isDue(const Json& definition, const DueClock& now);

}  // namespace workflow
}  // namespace pavlune
