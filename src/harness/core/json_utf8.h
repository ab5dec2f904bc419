#pragma once

#include <string>

#include "harness/core/json.h"

namespace pavlune {

// u8(textOf(value)), without the trip through UTF-16 when the value is text that decodes as written.
std::string u8TextOf(const Json& value);

// u8(textAt(object, key)), without the trip through UTF-16 where u8TextOf needs none.
std::string u8TextAt(const Json& object, const char* key);

}  // namespace pavlune
