#pragma once

#include <QLibrary>
#include <QString>

#include "harness/core/error_text.h"

namespace pavlune {

// A system library that the program loads on first use instead of linking, so that start-up does
// not map and relocate it; its user takes the C functions it calls by name. Never unloaded: the
// functions stay valid for the life of the process.
class LoadedLibrary {
public:
    // Loads `fileName` (a path, or a name the dynamic loader looks up) at `version`; throws
    // StateError "无法加载 " + `what` + "：" and the loader's reason when it cannot.
    LoadedLibrary(const QString& fileName, int version, QString what);

    // The function `name` into `into`; throws StateError naming the library and the function when
    // the library lacks it.
    template <typename Function>
    void take(const char* name, Function& into) {
        into = reinterpret_cast<Function>(_library.resolve(name));
        if (!into)
            failMissing(name);
    }

private:
    [[noreturn]] void failMissing(const char* name) const;

    QLibrary _library;
    QString _what;
};

}  // namespace pavlune
