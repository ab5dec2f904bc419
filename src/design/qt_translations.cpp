#include "design/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>
#include <memory>
#include <vector>

#include "design/pva_strings.h"
#include "harness/core/log_categories.h"

namespace pavlune::QtTranslations {

namespace {

// "qt" brings the base catalog (standard buttons, the file dialog's texts) and its companions;
// Qt Quick's own texts are in a catalog of their own.
constexpr const char* kCatalogs[] = {"qt", "qtdeclarative"};

std::vector<std::unique_ptr<QTranslator>>& installed() {
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

// The catalogs' language for a locale, by the string table's rule: English only for "en", the
// Traditional texts for Chinese (Taiwan), the Simplified ones for every other locale.
QString catalogLanguage(const QString& locale) {
    const QString code = PvaLocale::parse(locale).code();
    if (code == QLatin1String("en"))
        return {};
    return code == QLatin1String("zhTW") ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
}

}  // namespace

bool use(const QString& locale) {
    for (const std::unique_ptr<QTranslator>& translator : installed())
        QCoreApplication::removeTranslator(translator.get());
    installed().clear();
    const QString language = catalogLanguage(locale);
    if (language.isEmpty())
        return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool complete = true;
    for (const char* catalog : kCatalogs) {
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(QLatin1String(catalog) + u'_' + language, folder)) {
            qCWarning(lcUi) << "Qt's translations not found:" << catalog << language << "in" << folder;
            complete = false;
            continue;
        }
        QCoreApplication::installTranslator(translator.get());
        installed().push_back(std::move(translator));
    }
    return complete;
}

}  // namespace pavlune::QtTranslations
