#include "harness/plugins/installed_plugin.h"

#include "harness/store/harness_store.h"

namespace pavlune {

namespace {
bool isSafeUnit(QChar unit) {
    const char16_t c = unit.unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'-';
}
}  // namespace

QString InstalledPlugin::safeName(const QString& name) {
    // Unit by unit, not code point by code point: a character outside the basic plane becomes "__".
    QString safe = name;
    for (QChar& unit : safe) {
        if (!isSafeUnit(unit))
            unit = u'_';
    }
    return safe;
}

bool InstalledPlugin::isValidName(const QString& trimmed) {
    return !trimmed.isEmpty() && !trimmed.contains('/') && !trimmed.contains(QLatin1String(".."));
}

QString InstalledPlugin::fileName(const QString& name) {
    return QStringLiteral("plugins/") + safeName(name) + QStringLiteral(".json");
}

void InstalledPlugin::write(const HarnessStore& store, const QString& name, const Json& descriptor) {
    // Through the store's replace-by-rename, so a crash while reinstalling cannot leave a cut file.
    store.writeJsonNow(fileName(name), descriptor);
}

QString InstalledPlugin::versionOf(const HarnessStore& store, const QString& file) {
    const Json descriptor = store.readJsonNow(QStringLiteral("plugins/") + file);
    return textAt(descriptor, "version");
}

}  // namespace pavlune
