/*
 * Keeps the process's locale and answers text and font queries. A new locale reaches Qt's own
 * texts before `localeChanged` goes out, so whoever re-reads on the signal finds both in step.
 * `lookup` works from its argument alone, not from `_locale`.
 */
#include "design/pva_language.h"

#include <QCoreApplication>

#include "design/pva_strings.h"
#include "design/qt_translations.h"

namespace pavlune {

PvaLanguage& PvaLanguage::instance() {
    // The application becomes the parent, so the first call must come after it is constructed.
    static PvaLanguage* language = new PvaLanguage(QCoreApplication::instance());
    return *language;
}

void PvaLanguage::setLocale(const QString& locale) {
    if (locale == _locale)
        return;
    _locale = locale;
    // Above the root (no locale yet) nothing of Qt's own is shown.
    if (!locale.isEmpty())
        QtTranslations::use(locale);
    emit localeChanged();
}

QString PvaLanguage::fontFamily() const {
    return PvaStrings::fontFamily(PvaLocale::parse(_locale));
}

QString PvaLanguage::lookup(const QString& locale, const QString& key, const QVariant& zh) {
    std::optional<QString> fallback;
    if (zh.isValid() && !zh.isNull())
        fallback = zh.toString();
    if (locale.isEmpty())
        return PvaStrings::lookupAboveRoot(key, fallback);
    return PvaStrings::lookup(PvaLocale::parse(locale), key, fallback);
}

PvaLanguage* PvaLanguage::create(QQmlEngine*, QJSEngine*) {
    // Set before the object is handed over; otherwise an engine could delete the shared instance.
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

}  // namespace pavlune
