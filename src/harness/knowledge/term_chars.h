#pragma once

namespace pavlune::knowledge_text {

// Whether `c` is one of the CJK ideographs that make terms (U+4E00..U+9FFF).
constexpr bool isCjk(char16_t c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}
// Whether `c` is part of a Latin word term: a-z, 0-9 or "_" (after lower-casing).
constexpr bool isWordChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
}

}  // namespace pavlune::knowledge_text
