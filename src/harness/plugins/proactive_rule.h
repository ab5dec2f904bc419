#pragma once

#include <QString>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// A record of the collection "proactive_rules": {"id", "title", "name", "enabled", "ts"}. The title
// carries the whole rule (time of day and description in the task scheduler's title form); the
// backend keeps it as plain text. Rules from the kernel's scheduler plug-in have no "name".
struct ProactiveRule {
    static constexpr const char* kCollection = "proactive_rules";

    // A new enabled rule named after its title, stamped now (without its id).
    static Json created(const QString& title);

    // "enabled" holds 1 until the rule is first switched, then a truth value: true and 1 count.
    static bool isEnabled(const Json& rule);

    // The name a rule is looked up by: its "name", else its "title", as text; none when both are
    // absent.
    static std::optional<QString> lookupName(const Json& rule);

    // The rule as the list shows it: {"id", "title", "name", "enabled", "scheduled", "ts"}.
    static Json view(const Json& rule);
};

}  // namespace pavlune
