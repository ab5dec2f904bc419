#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pavlune {

// A map keyed by UTF-8 text that is searched with a std::string_view, without making a string of
// the key: stored ids are read as they are.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

}  // namespace pavlune
