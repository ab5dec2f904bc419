#pragma once

#include <QtGlobal>
#include <optional>
#include <string_view>

namespace pavlune {

// Reading the text mesh formats in place over their UTF-8 bytes. White space is the ASCII white
// space and the Unicode space characters (no-break space, ideographic space, the byte-order mark
// and the like) in their UTF-8 form; a malformed byte is never white space, so the lines and
// tokens are those of the text decoded with replacement characters.
namespace mesh_text {

// The lines of a text, split at "\n", "\r\n" or "\r", each trimmed of white space.
class Lines {
public:
    explicit Lines(std::string_view text) : _rest(text) {}
    // The next trimmed line; false after the last one.
    bool next(std::string_view& line);
    bool atEnd() const { return _done; }

private:
    std::string_view _rest;
    bool _done = false;
};

// The tokens of a trimmed line, separated by runs of white space.
class Tokens {
public:
    explicit Tokens(std::string_view line) : _rest(line) {}
    bool next(std::string_view& token);

private:
    std::string_view _rest;
};

std::string_view trimmed(std::string_view text);

// A decimal floating-point token (an optional sign, exponents, "inf" and "nan" included); 0 when
// the whole token does not read as one. A number too large for a double reads as infinity, one too
// small as zero.
double readCoordinate(std::string_view token);

// A decimal integer token with an optional sign; nothing when the whole token does not read as one
// or the value does not fit 64 bits.
std::optional<qint64> readInteger(std::string_view token);

}  // namespace mesh_text

}  // namespace pavlune
