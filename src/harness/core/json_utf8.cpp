#include "harness/core/json_utf8.h"

#include "harness/core/utf8_text.h"

namespace pavlune {

std::string u8TextOf(const Json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        return decodesAsWritten(text) ? text : u8(qs(text));
    }
    // Whole numbers print as their digits; the printer's set-up costs more than printing them.
    if (value.is_number_unsigned())
        return std::to_string(value.get<quint64>());
    if (value.is_number_integer())
        return std::to_string(value.get<qint64>());
    // Anything but text and null is printed as well-formed UTF-8 already.
    return value.is_null() ? std::string() : dumpLenient(value);
}

std::string u8TextAt(const Json& object, const char* key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it == object.end() ? std::string() : u8TextOf(*it);
}

}  // namespace pavlune
