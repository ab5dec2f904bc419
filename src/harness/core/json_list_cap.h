#pragma once

#include <cstddef>
#include <string_view>

#include "harness/core/json.h"

namespace pavlune {

// As parseJsonOrDiscarded, for text whose top-level object keeps a list under `key` that may hold
// at most `limit` elements: the reading stops at the first element past that, before the rest of
// the text is read, and answers a discarded value with `overLimit` set.
struct ListCappedJson {
    Json value;
    bool overLimit = false;
};
ListCappedJson parseJsonWithListCap(std::string_view text, const char* key, size_t limit);

}  // namespace pavlune
