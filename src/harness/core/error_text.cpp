/*
 * Turns exceptions into a type name or display text; the functions without a parameter rethrow the
 * exception being handled to recover its type.
 */
#include "harness/core/error_text.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace pavlune {

QString errorTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free, not
    // delete.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
    // nlohmann's errors live in a versioned inline namespace; keep only the last segment.
    const int cut = name.lastIndexOf(QLatin1String("::"));
    // For "pavlune::StateError" cut is 7, and mid(9) leaves "StateError".
    return cut >= 0 ? name.mid(cut + 2) : name;
}

QString currentErrorTypeName() {
    try {
        // A bare rethrow needs an active exception; outside a catch block it calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        return errorTypeName(e);
    } catch (...) {
        return QStringLiteral("UnknownError");
    }
}

QString currentErrorText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

QString currentFailureText() {
    try {
        throw;
    } catch (const StateError& e) {
        return QStringLiteral("Bad state: ") + QString::fromUtf8(e.what());
    } catch (...) {
        // The same exception is still being handled here, so the nested call can rethrow it.
        return currentErrorText();
    }
}

}  // namespace pavlune
