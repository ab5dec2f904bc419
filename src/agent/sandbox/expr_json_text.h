#pragma once

#include <QString>

#include "harness/core/json.h"

namespace pavlune {

// How the sandbox writes the values of its expressions. Reals use the shortest digits that read
// back to the same value, in plain notation from 1e-6 up to 1e21 (always with a fraction: 3.0) and
// in exponent notation outside it (1e+21, 1.5e-7).

// JSON text indented by two spaces per level. Throws std::domain_error for a value that JSON cannot
// hold (an infinite or not-a-number real).
QString exprJsonText(const Json& value);

// The text form of a map key: texts as they are, other scalars as written (1, true, null, 2.5,
// Infinity), lists and maps as compact JSON.
QString exprKeyText(const Json& value);

// A finite real as written in both forms above.
std::string realText(double value);

}  // namespace pavlune
