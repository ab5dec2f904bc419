#pragma once

#include <QtGlobal>
#include <array>
#include <string_view>
#include <vector>

#include "harness/core/utf8_text.h"

namespace pavlune::knowledge_text {

// Stored texts are UTF-8, while lengths and positions are UTF-16 units of the lower-cased text.
// These helpers read UTF-8 unit by unit and tell where lower-casing keeps the positions, so that an
// excerpt is cut from the stored bytes without decoding them.

// The decoder drops a byte-order mark that starts a text: there bytes and positions part.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The lower case of every UTF-16 unit that lower-cases to one unit on its own, as a text's
// lower-casing maps it; 0 marks the others (surrogates and units whose lower case is longer).
class UnitLowering {
public:
    UnitLowering();
    // The lower case of `c`, 0 when it takes the whole text's lower-casing.
    char16_t operator()(char16_t c) const { return _lower[c]; }
    // Whether every unit of the block of 4,096 whose three-byte sequences `lead` starts lower-cases
    // to itself, as ideographs, kana and Hangul do.
    bool caseless(unsigned char lead) const { return _caseless[lead]; }
    // Whether `c` (beyond ASCII) keeps its position through lower-casing and lower-cases to nothing
    // a term holds unless to itself: to one unit that is `c` or neither ASCII nor an ideograph.
    bool plain(char16_t c) const;
    // Whether every unit of the block of `lead` is plain: all blocks but the one of the Kelvin sign.
    bool plainBlock(unsigned char lead) const { return _plainBlock[lead]; }

private:
    std::vector<char16_t> _lower;
    std::array<bool, 256> _caseless{};
    std::array<bool, 256> _plainBlock{};
};

const UnitLowering& unitLowering();

// The UTF-16 unit of the character at byte `at` of well-formed UTF-8 and its length in bytes;
// length 0 for a malformed sequence and for a character beyond the Basic Multilingual Plane (two
// units), where positions are left to the text's decoding.
inline Utf8Char decodedUnitAt(std::string_view utf8, size_t at) {
    const Utf8Char found = utf8CharAt(utf8, at);
    return found.code > 0xFFFF ? Utf8Char{} : found;
}

// Whether a well-formed three-byte sequence starts at `at` whose lead needs no narrower range for
// its second byte (all leads but E0 and ED): one unit, read without decoding.
inline bool plainThreeBytes(std::string_view utf8, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[at + i]); };
    return byte(0) >= 0xE1 && byte(0) != 0xED && byte(0) <= 0xEF && utf8.size() - at >= 3 &&
           (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80;
}

inline Utf8Char unitAt(std::string_view utf8, size_t at) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    // Most stored text is ASCII: a unit per byte, read without decoding.
    return lead < 0x80 ? Utf8Char{lead, 1} : decodedUnitAt(utf8, at);
}

// How far a walk over whole characters got: the byte where it stopped and the units it passed;
// `plain` false when it stopped at a character that only the text's decoding places.
struct UnitWalk {
    size_t at = 0;
    qsizetype units = 0;
    bool plain = true;
};

// Walks the characters of `utf8` from byte `from` (where one starts) while the walk is before byte
// `to` and has passed fewer than `most` units. Each character must be one unit (well-formed, in the
// Basic Multilingual Plane), ASCII or plain, so that ASCII case is the only case a search for terms
// has to ignore.
UnitWalk walkPlainUnits(std::string_view utf8, size_t from, size_t to, qsizetype most);

// The byte where the character `count` characters before byte `at` starts, or 0 when fewer come
// before it, in well-formed UTF-8: in text a walk found plain, `count` units back.
size_t unitsBack(std::string_view utf8, size_t at, qsizetype count);

// How many characters start from byte `from` to before byte `to` of well-formed UTF-8.
qsizetype unitsIn(std::string_view utf8, size_t from, size_t to);

// The byte where the character `count` characters after the one at byte `at` starts, or the end
// when fewer follow: in text a walk found plain, `count` units on.
size_t unitsAhead(std::string_view utf8, size_t at, qsizetype count);

}  // namespace pavlune::knowledge_text
