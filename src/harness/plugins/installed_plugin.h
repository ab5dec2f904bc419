#pragma once

#include <QString>

#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The descriptor file of one installed plug-in: plugins/<safe name>.json in the data folder, one
// JSON object. Every installer (local, catalogue, uploaded file, repository) writes it here; readers
// rely only on its "version".
class InstalledPlugin {
public:
    // `name` with every UTF-16 unit other than an ASCII letter, digit, ".", "_" or "-" replaced by
    // one "_", so that it can only ever name a file directly inside the plug-in folder.
    static QString safeName(const QString& name);

    // A name the installers accept: not empty (once trimmed), without "/" and without "..".
    static bool isValidName(const QString& trimmed);

    // "plugins/<safe name>.json", relative to the data folder.
    static QString fileName(const QString& name);

    // Writes `descriptor` as the file of the plug-in `name`, replacing an earlier one whole. Throws
    // StoreError when it cannot be written.
    static void write(const HarnessStore& store, const QString& name, const Json& descriptor);

    // The "version" of the descriptor plugins/`file` as text; "" when the file is unreadable, is not
    // a JSON object or has no version.
    static QString versionOf(const HarnessStore& store, const QString& file);
};

}  // namespace pavlune
