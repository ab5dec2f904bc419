/*
 * Builds new rule records and reads stored ones, whose "name" or "title" may be absent and whose
 * "enabled" may be a number or a truth value.
 */
#include "harness/plugins/proactive_rule.h"

#include "harness/core/time_util.h"

namespace pavlune {

namespace {
// The first of `keys` that the rule holds (null counts as absent), as text; none otherwise.
std::optional<QString> firstText(const Json& rule, std::initializer_list<const char*> keys) {
    // Only an absent or null value moves on to the next key. An empty string counts as held, so
    // {"name": "", "title": "x"} is looked up by its empty name.
    for (const char* key : keys) {
        const Json value = valueAt(rule, key);
        if (!value.is_null())
            return textOf(value);
    }
    return std::nullopt;
}
}  // namespace

Json ProactiveRule::created(const QString& title) {
    return {{"title", u8(title)}, {"name", u8(title)}, {"enabled", 1}, {"ts", nowTs()}};
}

bool ProactiveRule::isEnabled(const Json& rule) {
    const Json enabled = valueAt(rule, "enabled");
    // JSON true and JSON 1 are different values, hence two tests; 0, 2, "1" and null all count as
    // switched off.
    return enabled == true || (enabled.is_number() && enabled == 1);
}

std::optional<QString> ProactiveRule::lookupName(const Json& rule) {
    return firstText(rule, {"name", "title"});
}

Json ProactiveRule::view(const Json& rule) {
    const QString fallback = QStringLiteral("规则");
    return {{"id", valueAt(rule, "id")},
            {"title", u8(firstText(rule, {"title", "name"}).value_or(fallback))},
            {"name", u8(firstText(rule, {"name", "title"}).value_or(fallback))},
            {"enabled", isEnabled(rule)},
            {"scheduled", true},
            {"ts", valueAt(rule, "ts")}};
}

}  // namespace pavlune
