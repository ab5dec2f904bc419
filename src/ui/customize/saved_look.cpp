/*
 * Turns a saved UI customization into the look that the shell applies. applySavedLook() loads the
 * document, savedOfActiveScope() picks the configuration, lookOf() translates it, and ShellLook's
 * shared instance receives the result.
 */
#include "ui/customize/saved_look.h"

namespace pavlune {

QColor accentColor(UiAccentPreset preset) {
    switch (preset) {
    case UiAccentPreset::blue:
        return QColor(0x4A90D9);
    case UiAccentPreset::cyan:
        return QColor(0x2FB3AE);
    case UiAccentPreset::purple:
        return QColor(0x9068E8);
    case UiAccentPreset::gold:
        return QColor(0xE8A83A);
    case UiAccentPreset::green:
        return QColor(0x2FAE74);
    }
    // Reached only by a value without a case above; the result is an invalid QColor.
    return {};
}

ShellLook::Look lookOf(const UiCustomizationConfig& config) {
    // Fields not set below keep Look's own defaults, which is how the automatic surface and the
    // blue accent are expressed.
    ShellLook::Look look;
    if (config.surfacePreset() == UiSurfacePreset::mist)
        look.surface = QStringLiteral("light");
    else if (config.surfacePreset() == UiSurfacePreset::midnight)
        look.surface = QStringLiteral("dark");
    if (config.accentPreset() != UiAccentPreset::blue)
        look.accent = accentColor(config.accentPreset());
    look.density = uiName(config.density());
    look.fontScale = config.fontScale();
    look.radius = config.radius();
    // Example: with known keys a, b, c and visible keys c, a, the hidden list is b.
    for (const QString& key : knownNavKeys()) {
        if (!config.visibleNavKeys().contains(key))
            look.hiddenNavKeys << key;
    }
    return look;
}

// The reference points into `store` and must not outlive it.
const UiCustomizationConfig& savedOfActiveScope(const UiCustomizationStore& store) {
    if (store.activeScope() == UiScope::project && store.project())
        return *store.project();
    return store.global();
}

void applySavedLook(HarnessStore& store) {
    const std::unique_ptr<UiCustomizationStore> saved = UiCustomizationStore::load(store);
    ShellLook::instance().apply(lookOf(savedOfActiveScope(*saved)));
}

}  // namespace pavlune
