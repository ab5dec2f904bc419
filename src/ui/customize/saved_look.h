#pragma once

#include "design/shell_look.h"
#include "harness/ui_customization/ui_customization_store.h"

namespace pavlune {

class HarnessStore;

// The accent colours of the presets, as RGB.
QColor accentColor(UiAccentPreset preset);

// The shell's look for a saved configuration: blue is the theme's own accent, the automatic
// surface follows the colour mode of the settings, and the known navigation keys that are not
// visible are hidden.
ShellLook::Look lookOf(const UiCustomizationConfig& config);

// The configuration the shell shows: the active scope's saved one (the global one while the
// project scope has none saved).
const UiCustomizationConfig& savedOfActiveScope(const UiCustomizationStore& store);

// Gives the shell the look saved in the data folder; a damaged document leaves the designed look.
void applySavedLook(HarnessStore& store);

}  // namespace pavlune
