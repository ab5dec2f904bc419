/*
 * Loads a library at construction, so an existing object has a loaded one.
 */
#include "harness/core/loaded_library.h"

namespace pavlune {

LoadedLibrary::LoadedLibrary(const QString& fileName, int version, QString what)
    : _library(fileName, version), _what(std::move(what)) {
    if (!_library.load())
        throw StateError(QStringLiteral("无法加载 ") + _what + QStringLiteral("：") + _library.errorString());
}

void LoadedLibrary::failMissing(const char* name) const {
    // Reports _library.fileName() rather than errorString(), because here the load succeeded and
    // one function is absent.
    throw StateError(QStringLiteral("无法加载 ") + _what + QStringLiteral("：") + _library.fileName() +
                     QStringLiteral(" 缺少 ") + QString::fromLatin1(name));
}

}  // namespace pavlune
