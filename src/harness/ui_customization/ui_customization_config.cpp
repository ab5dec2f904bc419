/*
 * Reads, adjusts and writes the interface settings and the document that holds them per scope.
 * Text goes through readImport() to parse(), which hands each configuration to fromJson() and then
 * stamps it with the scope of its place. Wrong types and unknown enumeration names throw
 * UiFormatError, whereas out-of-range font scales and radii are quietly clamped. The document also
 * carries a draft for the active scope, and toJson() writes that draft in place of the scope's
 * saved configuration.
 */
#include "harness/ui_customization/ui_customization_config.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pavlune {

namespace {

// The entry `key` when present and not null.
const Json* given(const Json& map, const char* key) {
    // The answer points into the map, so it must not be used after the map is changed or
    // destroyed.
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// Leaves the field untouched when the key is absent or null, which is how the defaults set by the
// caller survive. Names must match exactly: "blue" is accepted, "Blue" throws.
template <typename E>
void readEnum(const Json& map, const char* key, E& field) {
    const Json* value = given(map, key);
    if (value == nullptr)
        return;
    const QString name = QString::fromUtf8(key);
    if (!value->is_string())
        throw UiFormatError(name + " 必须是字符串");
    const QString text = qs(value->get<std::string>());
    const std::optional<E> parsed = uiTryParse<E>(text);
    if (!parsed)
        throw UiFormatError("未知 " + name + "：" + text);
    field = *parsed;
}

// A wrong type throws, but a number out of range does not: a fontScale of 3 passes through the
// clamp function and is stored as 1.4.
void readNumber(const Json& map, const char* key, double& field, double (*clamp)(double)) {
    const Json* value = given(map, key);
    if (value == nullptr)
        return;
    if (!value->is_number())
        throw UiFormatError(QString::fromUtf8(key) + " 必须是数字");
    field = clamp(value->get<double>());
}

void readFlag(const Json& map, const char* key, bool& field) {
    const Json* value = given(map, key);
    if (value == nullptr)
        return;
    // No conversion takes place, so 0, 1 and "true" are refused.
    if (!value->is_boolean())
        throw UiFormatError(QString::fromUtf8(key) + " 必须是布尔值");
    field = value->get<bool>();
}

// Known keys in the order given, each once; other texts are dropped without notice.
QStringList readNavKeys(const Json& value) {
    if (!value.is_array())
        throw UiFormatError("visibleNavKeys 必须是字符串数组");
    QStringList kept;
    for (const Json& element : value) {
        if (!element.is_string())
            throw UiFormatError("visibleNavKeys 只能包含字符串");
        const QString key = qs(element.get<std::string>());
        if (knownNavKeys().contains(key) && !kept.contains(key))
            kept << key;
    }
    // Tested after the filtering, so a list holding nothing but unknown keys is refused just like
    // an empty one.
    if (kept.isEmpty())
        throw UiFormatError("可见导航项不能为空，且必须包含已知导航 key");
    return kept;
}

// Fractions are cut off rather than refused: 2.7 is read as 2, while 0.5 fails because the
// comparison with 1 comes before the truncation.
int readThemePackVersion(const Json& value) {
    const QString refusal = "themePackVersion 必须是 >=1 的整数";
    if (!value.is_number())
        throw UiFormatError(refusal);
    const double number = value.get<double>();
    // Written as a negated comparison so that NaN, for which every ordering test is false, is
    // refused too.
    if (!(number >= 1))
        throw UiFormatError(refusal);
    // The cap has to come before the cast, because converting a double beyond the range of int is
    // undefined. With a 32-bit int, 1e12 becomes 2147483647.
    return int(std::min(std::trunc(number), double(std::numeric_limits<int>::max())));
}

}  // namespace

// Serves both as the filter for keys that are read and as the default list of visible entries, so
// a key added here also shows up in default configurations.
const QStringList& knownNavKeys() {
    static const QStringList keys = {
        "sidebar.training", "sidebar.persona",  "sidebar.sandbox",   "sidebar.store",   "sidebar.workspace",
        "sidebar.knowledge", "sidebar.workflow", "sidebar.snapshot", "sidebar.appMarket", "sidebar.model3d",
        "sidebar.channels",  "sidebar.models",   "sidebar.groupChat", "sidebar.team",     "sidebar.graph",
    };
    return keys;
}

// NaN is handled first because std::clamp would hand it back unchanged. It becomes 1.0, the
// field's default; 0.5 becomes 0.85 and 2 becomes 1.4.
double UiCustomizationConfig::clampFontScale(double value) {
    return std::isnan(value) ? 1.0 : std::clamp(value, 0.85, 1.4);
}

// Follows the same pattern with 16 as the replacement for NaN: 2 becomes 4 and 30 becomes 24.
double UiCustomizationConfig::clampRadius(double value) {
    return std::isnan(value) ? 16.0 : std::clamp(value, 4.0, 24.0);
}

UiCustomizationConfig UiCustomizationConfig::fromJson(const Json& map) {
    UiCustomizationConfig config;
    // Anything but an object yields plain defaults without an error, so callers that want a
    // refusal must test the type beforehand.
    if (!map.is_object())
        return config;
    // The order of these reads decides which message the user gets when several keys are wrong.
    readEnum(map, "accentPreset", config._accentPreset);
    readEnum(map, "surfacePreset", config._surfacePreset);
    readNumber(map, "fontScale", config._fontScale, &clampFontScale);
    readEnum(map, "density", config._density);
    readNumber(map, "radius", config._radius, &clampRadius);
    readFlag(map, "sidebarGrouping", config._sidebarGrouping);
    readFlag(map, "composerFloating", config._composerFloating);
    if (const Json* keys = given(map, "visibleNavKeys"))
        config._visibleNavKeys = readNavKeys(*keys);
    readEnum(map, "scope", config._scope);
    if (const Json* version = given(map, "themePackVersion"))
        config._themePackVersion = readThemePackVersion(*version);
    return config;
}

// Writes every field, defaults included. An empty visibleNavKeys would be written too, yet
// fromJson() refuses it, so the list must hold a known key for the output to be readable again.
Json UiCustomizationConfig::toJson() const {
    return Json{
        {"accentPreset", u8(uiName(_accentPreset))},
        {"surfacePreset", u8(uiName(_surfacePreset))},
        {"fontScale", _fontScale},
        {"density", u8(uiName(_density))},
        {"radius", _radius},
        {"sidebarGrouping", _sidebarGrouping},
        {"visibleNavKeys", toJsonArray(_visibleNavKeys)},
        {"composerFloating", _composerFloating},
        {"scope", u8(uiName(_scope))},
        {"themePackVersion", _themePackVersion},
    };
}

UiCustomizationConfig UiCustomizationConfig::copyWith(const Changes& changes) const {
    UiCustomizationConfig copy = *this;
    copy._accentPreset = changes.accentPreset.value_or(_accentPreset);
    copy._surfacePreset = changes.surfacePreset.value_or(_surfacePreset);
    // The clamp covers the kept value as well as a new one, so the range holds for each copy.
    copy._fontScale = clampFontScale(changes.fontScale.value_or(_fontScale));
    copy._density = changes.density.value_or(_density);
    copy._radius = clampRadius(changes.radius.value_or(_radius));
    copy._sidebarGrouping = changes.sidebarGrouping.value_or(_sidebarGrouping);
    copy._visibleNavKeys = changes.visibleNavKeys.value_or(_visibleNavKeys);
    copy._composerFloating = changes.composerFloating.value_or(_composerFloating);
    copy._scope = changes.scope.value_or(_scope);
    return copy;
}

UiCustomizationDocument UiCustomizationDocument::parse(const Json& map) {
    UiCustomizationDocument document;
    // An entry stored under "project" that claims the scope "global" comes out as project, but an
    // unknown scope name still throws in fromJson().
    const auto placed = [](const Json& value, UiScope scope) {
        return UiCustomizationConfig::fromJson(value).copyWith({.scope = scope});
    };
    const auto global = map.find("global");
    if (global == map.end() || !global->is_object()) {
        // The older form: one configuration at the top level.
        document.global = placed(map, UiScope::global);
        // The active scope stays global here, even if the top-level configuration names "project"
        // as its scope.
        document.draft = document.global;
        return document;
    }
    document.global = placed(*global, UiScope::global);
    const auto project = map.find("project");
    if (project != map.end() && project->is_object())
        document.project = placed(*project, UiScope::project);
    // Unlike the configuration fields, an unknown scope name here is no error and falls back to
    // global.
    document.activeScope =
        uiTryParse<UiScope>(textAt(map, "active_scope", QStringLiteral("global"))).value_or(UiScope::global);
    // An active project scope without a saved configuration starts its draft from the global one;
    // the project entry itself stays empty.
    if (document.activeScope == UiScope::project)
        document.draft = document.project.value_or(document.global.copyWith({.scope = UiScope::project}));
    else
        document.draft = document.global;
    return document;
}

UiCustomizationImport UiCustomizationDocument::readImport(std::string_view text) {
    Json value;
    try {
        value = parseJson(text);
    } catch (const std::exception& error) {
        return {std::nullopt, "JSON 解析失败：" + QString::fromUtf8(error.what())};
    }
    // Needed because parse() would read an array or a number as the older form and answer all
    // defaults, making a meaningless import look successful.
    if (!value.is_object())
        return {std::nullopt, "导入内容必须是 JSON 对象"};
    try {
        return {parse(value), {}};
    } catch (const UiFormatError& error) {
        return {std::nullopt, "导入被拒绝：" + error.message()};
    }
}

// The draft stands in for the active scope's configuration, so unsaved edits are part of the
// output. With project active, "global" is the saved configuration and "project" is the draft.
Json UiCustomizationDocument::toJson() const {
    Json document = {
        {"version", 1},
        {"active_scope", u8(uiName(activeScope))},
        {"global", (activeScope == UiScope::global ? draft : global).toJson()},
    };
    if (activeScope == UiScope::project)
        document["project"] = draft.toJson();
    else if (project)
        document["project"] = project->toJson();
    return document;
}

}  // namespace pavlune
