#pragma once

#include <QString>
#include <variant>

#include "harness/core/json.h"
#include "harness/shell/shell_script_builder.h"

namespace pavlune::workflow {

// Values are written in their text form (`textOf`: null as "", numbers and flags as JSON).

// A prompt or knowledge step's text: for each variable in the map's order, every "{{name}}" of the
// text so far replaced by the value. Literal, so a value holding a later variable's marker is
// replaced again; markers of unknown names stay.
QString renderLiteral(const QString& text, const Json& variables);

// A shell step's command: one pass over the original text, each marker of a known variable made a
// reference to a positional parameter that carries the value, quoted for where the marker stands,
// so no value is ever read as shell code or scanned for markers again. `shown` is the command with
// the values written in, for the run record.
struct ShellStep {
    ShellCommand command;
    QString shown;
};

// The refusal text instead when a value cannot travel as data: its marker stands inside an
// arithmetic expansion, whose text the shell evaluates, or it holds a NUL, which no argument can.
std::variant<ShellStep, QString> renderShell(const QString& text, const Json& variables);

}  // namespace pavlune::workflow
