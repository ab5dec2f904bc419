#pragma once

#include <QtGlobal>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>

namespace pavlune {

// Reading the text mesh formats in place over their UTF-8 bytes. White space is the ASCII white
// space and the Unicode space characters (no-break space, ideographic space, the byte-order mark
// and the like) in their UTF-8 form; a malformed byte is never white space, so the lines and
// tokens are those of the text decoded with replacement characters. The scanning runs once per
// byte of a file of up to 64 MiB, so it stays in this header where the readers can inline it.
namespace mesh_text {

namespace detail {

enum ByteClass : unsigned char { other, space, lineBreak, wideLead };

inline constexpr std::array<ByteClass, 256> kByteClass = [] {
    std::array<ByteClass, 256> classes{};
    for (const unsigned char b : {'\t', '\v', '\f', ' '})
        classes[b] = space;
    classes['\n'] = classes['\r'] = lineBreak;
    for (const unsigned char b : {0xC2, 0xE1, 0xE2, 0xE3, 0xEF})
        classes[b] = wideLead;
    return classes;
}();

inline ByteClass classOf(char c) {
    return kByteClass[static_cast<unsigned char>(c)];
}

// The length of the non-ASCII white space character at `p` (a byte of class wideLead), 0 when the
// bytes there are another character.
std::size_t wideSpaceAt(const char* p, const char* end);

// The length of the white space character that ends [begin, end), 0 when there is none.
std::size_t spaceBefore(const char* begin, const char* end);

inline bool isNarrowSpace(char c) {
    const ByteClass k = classOf(c);
    return k == space || k == lineBreak;
}

// Past the white space at `p`.
inline const char* skipSpace(const char* p, const char* end) {
    while (p != end) {
        if (isNarrowSpace(*p))
            ++p;
        else if (const std::size_t n = classOf(*p) == wideLead ? wideSpaceAt(p, end) : 0)
            p += n;
        else
            break;
    }
    return p;
}

// Up to the first white space at or after `p`.
inline const char* skipToken(const char* p, const char* end) {
    for (;;) {
        while (p != end && classOf(*p) == other)
            ++p;
        if (p == end || classOf(*p) != wideLead || wideSpaceAt(p, end) != 0)
            return p;
        ++p;
    }
}

// A sign of its own is for from_chars to reject; one "+" before anything else is taken off here
// because from_chars reads only "-".
inline std::string_view withoutPlus(std::string_view token) {
    if (token.size() >= 2 && token[0] == '+' && token[1] != '+' && token[1] != '-')
        token.remove_prefix(1);
    return token;
}

// For a token that from_chars found out of range: its magnitude as infinity or zero.
double outOfRange(std::string_view token);

}  // namespace detail

inline std::string_view trimmed(std::string_view text) {
    const char* end = text.data() + text.size();
    const char* begin = detail::skipSpace(text.data(), end);
    while (begin != end) {
        if (detail::isNarrowSpace(end[-1]))
            --end;
        else if (const std::size_t n =
                     static_cast<unsigned char>(end[-1]) >= 0x80 ? detail::spaceBefore(begin, end) : 0)
            end -= n;
        else
            break;
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

// The lines of a text, split at "\n", "\r\n" or "\r", each trimmed of white space.
class Lines {
public:
    explicit Lines(std::string_view text) : _p(text.data()), _end(text.data() + text.size()) {}

    // The next trimmed line; false after the last one.
    bool next(std::string_view& line) {
        if (_done)
            return false;
        const char* p = _p;
        while (p != _end && detail::classOf(*p) != detail::lineBreak)
            ++p;
        line = trimmed({_p, static_cast<std::size_t>(p - _p)});
        if (p == _end) {
            _done = true;
        } else {
            const bool crlf = *p == '\r' && p + 1 != _end && p[1] == '\n';
            _p = p + (crlf ? 2 : 1);
        }
        return true;
    }

private:
    const char* _p;
    const char* _end;
    bool _done = false;
};

// The tokens of a trimmed line, separated by runs of white space.
class Tokens {
public:
    explicit Tokens(std::string_view line) : _p(line.data()), _end(line.data() + line.size()) {}

    bool next(std::string_view& token) {
        const char* p = detail::skipSpace(_p, _end);
        if (p == _end) {
            _p = p;
            return false;
        }
        _p = detail::skipToken(p, _end);
        token = {p, static_cast<std::size_t>(_p - p)};
        return true;
    }

private:
    const char* _p;
    const char* _end;
};

// A decimal floating-point token (an optional sign, exponents, "inf" and "nan" included); 0 when
// the whole token does not read as one. A number too large for a double reads as infinity, one too
// small as zero.
inline double readCoordinate(std::string_view token) {
    const std::string_view number = detail::withoutPlus(token);
    const char* end = number.data() + number.size();
    double value = 0;
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (stop != end)
        return 0;
    if (error == std::errc::result_out_of_range)
        return detail::outOfRange(number);
    return error == std::errc() ? value : 0;
}

// A decimal integer token with an optional sign; nothing when the whole token does not read as one
// or the value does not fit 64 bits.
inline std::optional<qint64> readInteger(std::string_view token) {
    const std::string_view number = detail::withoutPlus(token);
    const char* end = number.data() + number.size();
    qint64 value = 0;
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

}  // namespace mesh_text

}  // namespace pavlune
