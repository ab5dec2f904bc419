/*
 * Opens the settings anew on each call, so a later call can pick up a changed value.
 */
#include "harness/core/preference.h"

#include <QSettings>

namespace pavlune {

std::optional<QString> preferenceText(const char* key) {
    const QString value = QSettings().value(QLatin1String(key)).toString().trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

}  // namespace pavlune
