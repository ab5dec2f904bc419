#pragma once

#include <QString>
#include <optional>

namespace pavlune {

// A locale as the application root sets it: a language code and an optional country code
// ("zh_TW" is {"zh", "TW"}, "en" is {"en", ""}).
struct PvaLocale {
    QString language;
    QString country;

    // "zh_TW", "zh_CN", "en", "en_US"; anything after the second part is ignored.
    static PvaLocale parse(const QString& name);
    // The lookup's code: the language immediately followed by the country ("zhTW", "en").
    QString code() const { return language + country; }
};

// The short interface texts of every screen in Simplified Chinese, Traditional Chinese and English:
// one constant table of dotted keys.
class PvaStrings {
public:
    static int size();
    static bool contains(const QString& key);

    // Under the application root: the table's text for the locale ("zhTW" the Traditional text, "en"
    // the English one, any other code the Simplified one); a key not in the table gives `zh`, else
    // the key itself.
    static QString lookup(const PvaLocale& locale, const QString& key, const std::optional<QString>& zh = {});
    // Above the application root, where no locale is set: `zh` first, then the Simplified text, then
    // the key.
    static QString lookupAboveRoot(const QString& key, const std::optional<QString>& zh = {});

    // Whether the table serves a locale: its language is Chinese or English, whatever the country.
    static bool isSupported(const PvaLocale& locale);
    // The interface font for a locale: Traditional glyph shapes for Chinese (Taiwan).
    static QString fontFamily(const PvaLocale& locale);
};

}  // namespace pavlune
