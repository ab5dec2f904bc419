#include "harness/model3d/mesh_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace pavlune::mesh_text {

namespace {

using Bytes = std::string_view;

// The UTF-8 forms of the non-ASCII white space characters: U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isWideSpace(unsigned char b0, unsigned char b1, unsigned char b2) {
    switch (b0) {
        case 0xC2:
            return b1 == 0x85 || b1 == 0xA0;
        case 0xE1:
            return b1 == 0x9A && b2 == 0x80;
        case 0xE2:
            if (b1 == 0x81)
                return b2 == 0x9F;
            return b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF);
        case 0xE3:
            return b1 == 0x80 && b2 == 0x80;
        case 0xEF:
            return b1 == 0xBB && b2 == 0xBF;
        default:
            return false;
    }
}

bool isAsciiSpace(unsigned char b) {
    return b == ' ' || (b >= '\t' && b <= '\r');
}

// The length of the white space character at the start of `s`, 0 when there is none.
std::size_t spaceAt(Bytes s) {
    if (s.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return isAsciiSpace(b0) ? 1 : 0;
    const std::size_t length = b0 == 0xC2 ? 2 : 3;
    if (s.size() < length)
        return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = length == 3 ? static_cast<unsigned char>(s[2]) : 0;
    return isWideSpace(b0, b1, b2) ? length : 0;
}

// The length of the white space character at the end of `s`, 0 when there is none. A white space
// sequence starts with a lead byte, which no decoder takes as part of an earlier character, so the
// match from the end agrees with decoding from the start.
std::size_t spaceBefore(Bytes s) {
    if (s.empty())
        return 0;
    const auto last = static_cast<unsigned char>(s.back());
    if (last < 0x80)
        return isAsciiSpace(last) ? 1 : 0;
    if (s.size() >= 2 && spaceAt(s.substr(s.size() - 2)) == 2)
        return 2;
    if (s.size() >= 3 && spaceAt(s.substr(s.size() - 3)) == 3)
        return 3;
    return 0;
}

Bytes skipSpace(Bytes s) {
    while (const std::size_t n = spaceAt(s))
        s.remove_prefix(n);
    return s;
}

// Where the first white space character of `s` starts (s.size() when there is none).
std::size_t tokenEnd(Bytes s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80 ? isAsciiSpace(b) : spaceAt(s.substr(i)) != 0)
            return i;
        ++i;
    }
    return i;
}

// A sign of its own is for from_chars to reject; one "+" before a digit, a point or a letter is
// taken off here because from_chars reads only "-".
Bytes withoutPlus(Bytes token) {
    if (token.size() >= 2 && token[0] == '+' && token[1] != '+' && token[1] != '-')
        token.remove_prefix(1);
    return token;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// For a token that from_chars found too large or too small: whether its magnitude is at least 1,
// from the position of its first significant digit and its exponent.
bool overflows(Bytes token) {
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '-' || token[i] == '+'))
        ++i;
    qint64 magnitude = 0;  // the decimal exponent of the first significant digit, plus one
    bool seenSignificant = false, afterPoint = false;
    for (; i < token.size() && (isDigit(token[i]) || token[i] == '.'); ++i) {
        if (token[i] == '.') {
            afterPoint = true;
        } else if (!seenSignificant && token[i] == '0') {
            magnitude -= afterPoint ? 1 : 0;
        } else if (!seenSignificant) {
            seenSignificant = true;
            magnitude += afterPoint ? 0 : 1;
        } else if (!afterPoint) {
            ++magnitude;
        }
    }
    qint64 exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negative = i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '-' || token[i] == '+'))
            ++i;
        for (; i < token.size(); ++i)
            exponent = std::min<qint64>(exponent * 10 + (token[i] - '0'), 1'000'000'000);
        exponent = negative ? -exponent : exponent;
    }
    return magnitude + exponent > 0;
}

}  // namespace

bool Lines::next(std::string_view& line) {
    if (_done)
        return false;
    std::size_t end = 0;
    while (end < _rest.size() && _rest[end] != '\n' && _rest[end] != '\r')
        ++end;
    line = trimmed(_rest.substr(0, end));
    if (end == _rest.size()) {
        _done = true;
    } else {
        const std::size_t breakLength =
            _rest[end] == '\r' && end + 1 < _rest.size() && _rest[end + 1] == '\n' ? 2 : 1;
        _rest.remove_prefix(end + breakLength);
    }
    return true;
}

bool Tokens::next(std::string_view& token) {
    _rest = skipSpace(_rest);
    if (_rest.empty())
        return false;
    const std::size_t end = tokenEnd(_rest);
    token = _rest.substr(0, end);
    _rest.remove_prefix(end);
    return true;
}

std::string_view trimmed(std::string_view text) {
    text = skipSpace(text);
    while (const std::size_t n = spaceBefore(text))
        text.remove_suffix(n);
    return text;
}

double readCoordinate(std::string_view token) {
    const Bytes number = withoutPlus(token);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (end != number.data() + number.size())
        return 0;
    if (error == std::errc::result_out_of_range) {
        const double magnitude = overflows(number) ? std::numeric_limits<double>::infinity() : 0.0;
        return number.starts_with('-') ? -magnitude : magnitude;
    }
    return error == std::errc() ? value : 0;
}

std::optional<qint64> readInteger(std::string_view token) {
    const Bytes number = withoutPlus(token);
    qint64 value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

}  // namespace pavlune::mesh_text
