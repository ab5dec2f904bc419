#pragma once

#include <string>

namespace pavlune {

// Records already encoded (any range of pointers to their texts), joined into a JSON array after
// `text`.
template <typename Records>
void appendJoinedRecords(std::string& text, const Records& records) {
    text += '[';
    bool first = true;
    for (const auto& record : records) {
        if (!first)
            text += ',';
        first = false;
        text += *record;
    }
    text += ']';
}

}  // namespace pavlune
