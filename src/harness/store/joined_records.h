#pragma once

#include <memory>
#include <string>
#include <vector>

namespace pavlune {

// Records already encoded, joined into a JSON array after `text`.
inline void appendJoinedRecords(std::string& text,
                                const std::vector<std::shared_ptr<const std::string>>& records) {
    text += '[';
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            text += ',';
        text += *records[i];
    }
    text += ']';
}

}  // namespace pavlune
