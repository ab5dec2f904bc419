#pragma once

#include <QString>

namespace pavlune {

// Qt's own texts (the buttons and labels of its file dialog, the standard buttons) in the chosen
// language: the catalogs of Qt's translations folder (Debian's qt6-translations-l10n), swapped as
// the locale changes. English needs none.
namespace QtTranslations {

// Installs the catalogs of `locale` (a string-table locale: "en" needs none, "zh_TW" the Traditional
// ones, any other the Simplified ones) in place of the ones installed before; false when a catalog
// the locale needs is missing.
bool use(const QString& locale);

}  // namespace QtTranslations

}  // namespace pavlune
