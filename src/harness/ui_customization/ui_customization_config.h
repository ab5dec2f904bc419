#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <stdexcept>

#include "harness/core/json.h"

namespace pavlune {

enum class UiScope { global, project };
enum class UiDensity { compact, comfortable, spacious };
enum class UiSurfacePreset { mist, midnight, automatic };
enum class UiAccentPreset { blue, cyan, purple, gold, green };

// One value of an enumeration with its stored name (letter case matters) and its display label.
template <typename E>
struct UiEnumEntry {
    E value;
    const char* name;
    const char* label;
};

// Every value of an enumeration in its declared order.
template <typename E>
const auto& uiEnumEntries();

template <>
inline const auto& uiEnumEntries<UiScope>() {
    static constexpr std::array<UiEnumEntry<UiScope>, 2> entries{{
        {UiScope::global, "global", "全局"},
        {UiScope::project, "project", "项目"},
    }};
    return entries;
}

template <>
inline const auto& uiEnumEntries<UiDensity>() {
    static constexpr std::array<UiEnumEntry<UiDensity>, 3> entries{{
        {UiDensity::compact, "compact", "紧凑"},
        {UiDensity::comfortable, "comfortable", "舒适"},
        {UiDensity::spacious, "spacious", "宽松"},
    }};
    return entries;
}

template <>
inline const auto& uiEnumEntries<UiSurfacePreset>() {
    static constexpr std::array<UiEnumEntry<UiSurfacePreset>, 3> entries{{
        {UiSurfacePreset::mist, "mist", "云雾白"},
        {UiSurfacePreset::midnight, "midnight", "极夜黑"},
        {UiSurfacePreset::automatic, "auto", "自动"},
    }};
    return entries;
}

template <>
inline const auto& uiEnumEntries<UiAccentPreset>() {
    static constexpr std::array<UiEnumEntry<UiAccentPreset>, 5> entries{{
        {UiAccentPreset::blue, "blue", "蓝"},
        {UiAccentPreset::cyan, "cyan", "青"},
        {UiAccentPreset::purple, "purple", "紫"},
        {UiAccentPreset::gold, "gold", "金"},
        {UiAccentPreset::green, "green", "绿"},
    }};
    return entries;
}

template <typename E>
QString uiName(E value) {
    for (const auto& entry : uiEnumEntries<E>()) {
        if (entry.value == value)
            return QString::fromUtf8(entry.name);
    }
    return {};
}

template <typename E>
QString uiLabel(E value) {
    for (const auto& entry : uiEnumEntries<E>()) {
        if (entry.value == value)
            return QString::fromUtf8(entry.label);
    }
    return {};
}

// The value of exactly this name, or none.
template <typename E>
std::optional<E> uiTryParse(const QString& name) {
    for (const auto& entry : uiEnumEntries<E>()) {
        if (name == QLatin1String(entry.name))
            return entry.value;
    }
    return std::nullopt;
}

// A customization document or configuration that breaks a reading rule; the message is shown to
// the user as it is.
class UiFormatError : public std::runtime_error {
public:
    explicit UiFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The navigation entries a configuration may show, in the sidebar's order.
const QStringList& knownNavKeys();

// The user's look-and-layout settings. A value: every change makes a new one through `copyWith`.
class UiCustomizationConfig {
public:
    // The fields `copyWith` replaces; the absent ones stay.
    struct Changes {
        std::optional<UiAccentPreset> accentPreset{};
        std::optional<UiSurfacePreset> surfacePreset{};
        std::optional<double> fontScale{};
        std::optional<UiDensity> density{};
        std::optional<double> radius{};
        std::optional<bool> sidebarGrouping{};
        std::optional<QStringList> visibleNavKeys{};
        std::optional<bool> composerFloating{};
        std::optional<UiScope> scope{};
    };

    static UiCustomizationConfig defaults() { return {}; }

    // Strict reading of a configuration object: absent or null keys take the defaults, unknown keys
    // are ignored, the first broken rule throws UiFormatError with its message.
    static UiCustomizationConfig fromJson(const Json& map);
    Json toJson() const;

    // Font scale and radius are clamped; navigation keys are taken as given; the theme pack
    // version always stays.
    UiCustomizationConfig copyWith(const Changes& changes) const;

    static double clampFontScale(double value);
    static double clampRadius(double value);

    UiAccentPreset accentPreset() const { return _accentPreset; }
    UiSurfacePreset surfacePreset() const { return _surfacePreset; }
    double fontScale() const { return _fontScale; }
    UiDensity density() const { return _density; }
    double radius() const { return _radius; }
    bool sidebarGrouping() const { return _sidebarGrouping; }
    const QStringList& visibleNavKeys() const { return _visibleNavKeys; }
    bool composerFloating() const { return _composerFloating; }
    UiScope scope() const { return _scope; }
    int themePackVersion() const { return _themePackVersion; }

    bool operator==(const UiCustomizationConfig&) const = default;

private:
    UiCustomizationConfig() = default;

    UiAccentPreset _accentPreset = UiAccentPreset::blue;
    UiSurfacePreset _surfacePreset = UiSurfacePreset::automatic;
    double _fontScale = 1.0;
    UiDensity _density = UiDensity::comfortable;
    double _radius = 16.0;
    bool _sidebarGrouping = false;
    QStringList _visibleNavKeys = knownNavKeys();
    bool _composerFloating = false;
    UiScope _scope = UiScope::global;
    int _themePackVersion = 1;
};

struct UiCustomizationImport;

// The customization document: the saved configuration of each scope and the draft of the active
// one.
struct UiCustomizationDocument {
    UiScope activeScope = UiScope::global;
    UiCustomizationConfig global = UiCustomizationConfig::defaults();
    std::optional<UiCustomizationConfig> project;
    UiCustomizationConfig draft = UiCustomizationConfig::defaults();

    // Reads a document, or the older form that was one configuration at the top level. Each
    // configuration's own "scope" is checked, then replaced by the scope of its place. Throws
    // UiFormatError.
    static UiCustomizationDocument parse(const Json& map);

    // Reads pasted text as `importJson` does: the document, or the refusal shown to the user.
    static UiCustomizationImport readImport(std::string_view text);

    // {version, active_scope, global, project when there is one}, the draft in its scope's place.
    Json toJson() const;
};

struct UiCustomizationImport {
    std::optional<UiCustomizationDocument> document;
    QString error;
};

}  // namespace pavlune
