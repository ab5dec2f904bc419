/*
 * Reads and checks app package documents without touching stored state. readPackage is the gate
 * that turns text or an object into a checked package, and the other functions each read some part
 * of it. Past the gate only the format and a non-blank name are certain, so the readers replace
 * missing or wrongly typed parts by defaults instead of failing.
 */
#include "harness/workflow/app_package.h"

#include <algorithm>

namespace pavlune::app_package {

namespace {

// `kind` is a type test such as Json::is_array, called through a member pointer: "tags": "a,b" is
// no array and yields the fallback.
Json kindOr(const Json& package, const char* key, bool (Json::*kind)() const noexcept, Json fallback) {
    const Json value = valueAt(package, key);
    return (value.*kind)() ? value : std::move(fallback);
}

}  // namespace

std::variant<Json, QString> readPackage(const Json& value) {
    Json package = value;
    if (value.is_string()) {
        package = parseJsonOrDiscarded(value.get<std::string>());
        if (package.is_discarded())
            return QStringLiteral("应用包 JSON 解析失败");
    }
    if (!package.is_object())
        return QStringLiteral("缺少应用包");
    if (textAt(package, "format") != QLatin1String(kFormat))
        return QStringLiteral("不支持的格式，需要 pva-app/1");
    if (nameOf(package).isEmpty())
        return QStringLiteral("应用包名称不能为空");
    return package;
}

QString nameOf(const Json& package) {
    return textAt(package, "name").trimmed();
}

Json packageFields(const Json& package) {
    return Json{
        {"version", u8(textAt(package, "version", QStringLiteral("1.0.0")))},
        {"description", u8(textAt(package, "description"))},
        {"author", u8(textAt(package, "author", QStringLiteral("unknown")))},
        {"price", kindOr(package, "price", &Json::is_number, 0)},
        {"currency", u8(textAt(package, "currency", QStringLiteral("CNY")))},
        {"tags", kindOr(package, "tags", &Json::is_array, Json::array())},
        {"persona", kindOr(package, "persona", &Json::is_object, Json::object())},
        {"models", kindOr(package, "models", &Json::is_array, Json::array())},
        {"permissions", kindOr(package, "permissions", &Json::is_object, Json::object())},
    };
}

bool allowsShell(const Json& package) {
    const Json tools = valueAt(valueAt(package, "permissions"), "tools");
    // Anything but an array means no, and the entry must be exactly "shell": "Shell" does not
    // match.
    return tools.is_array() && std::find(tools.begin(), tools.end(), Json("shell")) != tools.end();
}

bool hasShellSteps(const Json& workflow) {
    const Json steps = valueAt(workflow, "steps");
    if (!steps.is_array())
        return false;
    return std::any_of(steps.begin(), steps.end(),
                       [](const Json& step) { return textAt(step, "type") == QLatin1String("shell"); });
}

}  // namespace pavlune::app_package
