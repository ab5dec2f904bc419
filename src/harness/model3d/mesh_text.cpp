#include "harness/model3d/mesh_text.h"

#include <algorithm>
#include <limits>

namespace pavlune::mesh_text {

namespace detail {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// The UTF-8 forms of the non-ASCII white space characters: U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
std::size_t wideSpaceAt(const char* p, const char* end) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    const std::size_t length = b0 == 0xC2 ? 2 : 3;
    if (end - p < static_cast<std::ptrdiff_t>(length))
        return 0;
    const auto b1 = static_cast<unsigned char>(p[1]);
    const auto b2 = length == 3 ? static_cast<unsigned char>(p[2]) : 0;
    bool wide = false;
    switch (b0) {
        case 0xC2:
            wide = b1 == 0x85 || b1 == 0xA0;
            break;
        case 0xE1:
            wide = b1 == 0x9A && b2 == 0x80;
            break;
        case 0xE2:
            wide = (b1 == 0x81 && b2 == 0x9F) ||
                   (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF));
            break;
        case 0xE3:
            wide = b1 == 0x80 && b2 == 0x80;
            break;
        case 0xEF:
            wide = b1 == 0xBB && b2 == 0xBF;
            break;
        default:
            break;
    }
    return wide ? length : 0;
}

// A white space sequence starts with a lead byte, which no decoder takes as part of an earlier
// character, so matching it from the end agrees with decoding from the start.
std::size_t spaceBefore(const char* begin, const char* end) {
    if (begin != end && isNarrowSpace(end[-1]))
        return 1;
    for (const std::ptrdiff_t length : {2, 3}) {
        if (end - begin >= length && classOf(end[-length]) == wideLead &&
            wideSpaceAt(end - length, end) == std::size_t(length))
            return static_cast<std::size_t>(length);
    }
    return 0;
}

// The magnitude follows from the position of the first significant digit and the exponent.
double outOfRange(std::string_view token) {
    std::size_t i = 0;
    const bool negative = !token.empty() && token[0] == '-';
    if (negative)
        ++i;
    qint64 magnitude = 0;  // the decimal exponent of the first significant digit, plus one
    bool significant = false, afterPoint = false;
    for (; i < token.size() && (isDigit(token[i]) || token[i] == '.'); ++i) {
        if (token[i] == '.')
            afterPoint = true;
        else if (!significant && token[i] == '0')
            magnitude -= afterPoint ? 1 : 0;
        else if (!significant)
            significant = true, magnitude += afterPoint ? 0 : 1;
        else if (!afterPoint)
            ++magnitude;
    }
    qint64 exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negativeExponent = i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '-' || token[i] == '+'))
            ++i;
        for (; i < token.size(); ++i)
            exponent = std::min<qint64>(exponent * 10 + (token[i] - '0'), 1'000'000'000);
        exponent = negativeExponent ? -exponent : exponent;
    }
    const double value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}

}  // namespace detail

}  // namespace pavlune::mesh_text
