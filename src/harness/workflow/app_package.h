#pragma once

#include <QString>
#include <variant>

#include "harness/core/json.h"

namespace pavlune::app_package {

constexpr const char* kFormat = "pva-app/1";

// The package document an install was given (its JSON text or the object itself), or the refusal
// of the first check it fails: readable, an object, of this format, with a name.
std::variant<Json, QString> readPackage(const Json& value);

// The package's name as its install record keeps it: trimmed text.
QString nameOf(const Json& package);

// The install record's fields taken from the package, after "name" and before "workflow_ids", with
// their defaults: version, description, author, price, currency, tags, persona, models,
// permissions.
Json packageFields(const Json& package);

// Whether the package's permissions list the shell among its tools: only then may its workflows
// hold shell steps.
bool allowsShell(const Json& package);
bool hasShellSteps(const Json& workflow);

// The three built-in packages, in the order the app market lists them.
Json templates();

}  // namespace pavlune::app_package
