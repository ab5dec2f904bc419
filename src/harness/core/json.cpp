#include "harness/core/json.h"

#include <utility>
#include <vector>

namespace pavlune {

namespace {

void throwIfTooDeep(const Json& value) {
    if (nestsDeeperThan(value))
        throw JsonTooDeep();
}

Json parseLimited(std::string_view text, bool allowExceptions) {
    // The parser itself keeps its levels on the heap; the callback stops it before it builds a value
    // that the recursive parts of the library could not handle.
    const Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
        if (depth >= kJsonDepthLimit &&
            (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
            throw JsonTooDeep();
        }
        return true;
    };
    return Json::parse(text.begin(), text.end(), limit, allowExceptions);
}

}  // namespace

JsonTooDeep::JsonTooDeep()
    : std::runtime_error(u8(QStringLiteral("JSON 嵌套超过 %1 层，已拒绝").arg(kJsonDepthLimit))) {}

Json parseJson(std::string_view text) {
    return parseLimited(text, true);
}

Json parseJsonOrDiscarded(std::string_view text) {
    try {
        return parseLimited(text, false);
    } catch (const JsonTooDeep&) {
        return Json(Json::value_t::discarded);
    }
}

bool nestsDeeperThan(const Json& value, int limit) {
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [at, depth] = pending.back();
        pending.pop_back();
        if (!at->is_structured())
            continue;
        if (depth + 1 > limit)
            return true;
        for (const Json& child : *at)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

QString textOf(const Json& value) {
    if (value.is_string())
        return qs(value.get_ref<const std::string&>());
    if (value.is_null())
        return {};
    return qs(dumpLenient(value));
}

QString textAt(const Json& object, const char* key, const QString& fallback) {
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    return textOf(*it);
}

Json valueAt(const Json& object, const char* key, const Json& fallback) {
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    throwIfTooDeep(*it);
    return *it;
}

bool isTrueAt(const Json& object, const char* key) {
    return valueAt(object, key) == Json(true);
}

Json toJsonArray(const QStringList& texts) {
    Json list = Json::array();
    for (const QString& t : texts)
        list.push_back(u8(t));
    return list;
}

std::string dumpLenient(const Json& value) {
    throwIfTooDeep(value);
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pavlune
