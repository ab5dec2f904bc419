#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

namespace pavlune {

// `bytes` decoded as UTF-8 without a leading byte-order mark; nothing when any byte sequence is
// malformed, so a caller refuses the text instead of showing replacement characters.
std::optional<QString> utf8TextOf(const QByteArray& bytes);

// One character of UTF-8 text: its code point and how many bytes it takes (0 where the bytes are
// malformed: cut off, overlong, a surrogate or beyond U+10FFFF).
struct Utf8Char {
    char32_t code = 0;
    size_t bytes = 0;
};

// The character that starts at byte `at` of `bytes` (before their end).
inline Utf8Char utf8CharAt(std::string_view bytes, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    // The bytes a lead byte takes, and the range its second byte must fall in for the code point
    // to be neither overlong, nor a surrogate, nor beyond U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    if (bytes.size() - at < length || byte(1) < low || byte(1) > high)
        return {};
    char32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    return {code, length};
}

// Whether QString::fromUtf8 reads `bytes` back as they are: well-formed UTF-8 that does not start
// with a byte-order mark (the decoder drops one there).
bool decodesAsWritten(std::string_view bytes);

}  // namespace pavlune
