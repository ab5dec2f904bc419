#include "harness/core/json.h"

namespace pavlune {

QString textOf(const Json& value) {
    if (value.is_string())
        return qs(value.get<std::string>());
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
    return it == object.end() ? fallback : *it;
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
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pavlune
