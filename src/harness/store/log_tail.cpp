#include "harness/store/log_tail.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "harness/store/append_log.h"
#include "harness/store/durable_file.h"

namespace pavlune {

namespace {

// The first look takes the newest tens of kilobytes: enough for a hundred turns of chat.
constexpr qint64 kFirstWindow = 64 * 1024;

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isScalarChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
}

bool endsAnElement(char c) {
    return c == '}' || c == ']' || c == '"' || isScalarChar(c);
}

// Walks a window of a collection file's last bytes backwards, element by element of its top array.
// Going back from a point outside any string, a quote is told to open or close one by the
// backslashes before it, so every string and nesting is followed exactly from the end on.
class TailScanner {
public:
    enum class Outcome { found, needMore, unsure };

    // `text` is the window; `wholeFile` when it begins where the file does.
    TailScanner(std::string_view text, bool wholeFile) : _text(text), _wholeFile(wholeFile) {}

    Outcome scan(size_t count);
    // The records found, oldest first, as places within the window.
    std::vector<RecordPlace> places() const { return {_places.rbegin(), _places.rend()}; }

private:
    static constexpr size_t kOutside = std::string_view::npos;

    size_t backOverSpace(size_t at) const;
    // Where the element whose last byte is at `last` begins; kOutside when the window ends first.
    size_t elementStart(size_t last) const;
    size_t nestedStart(size_t last) const;
    size_t stringStart(size_t closing) const;
    size_t scalarStart(size_t last) const;
    // Whether the quote at `at` is escaped; nothing when the backslashes before it reach the window's start.
    std::optional<bool> escaped(size_t at) const;
    // The array's opening bracket at `at` begins the file: only white space before it.
    Outcome opensTheFile(size_t at) const;
    Outcome ranOut() const { return _wholeFile ? Outcome::unsure : Outcome::needMore; }

    std::string_view _text;
    bool _wholeFile;
    std::vector<RecordPlace> _places;
};

TailScanner::Outcome TailScanner::scan(size_t count) {
    _places.clear();
    size_t at = backOverSpace(_text.size());
    if (at == 0)
        return ranOut();
    if (_text[at - 1] != ']')
        return Outcome::unsure;
    at = backOverSpace(at - 1);
    bool afterComma = false;
    for (;;) {
        if (_places.size() == count)
            return Outcome::found;
        if (at == 0)
            return ranOut();
        if (_text[at - 1] == '[')
            return afterComma ? Outcome::unsure : opensTheFile(at - 1);
        if (!endsAnElement(_text[at - 1]))
            return Outcome::unsure;
        const size_t start = elementStart(at - 1);
        if (start == kOutside)
            return ranOut();
        const std::string_view element = _text.substr(start, at - start);
        if (element.front() == '{')
            _places.emplace_back(qint64(start), qint64(at));
        else if (parseJsonOrDiscarded(element).is_discarded())
            return Outcome::unsure;
        at = backOverSpace(start);
        if (at > 0 && _text[at - 1] == ',') {
            at = backOverSpace(at - 1);
            afterComma = true;
        } else if (at > 0 && _text[at - 1] != '[') {
            return Outcome::unsure;
        } else {
            afterComma = false;
        }
    }
}

size_t TailScanner::backOverSpace(size_t at) const {
    while (at > 0 && isSpace(_text[at - 1]))
        --at;
    return at;
}

size_t TailScanner::elementStart(size_t last) const {
    const char c = _text[last];
    if (c == '}' || c == ']')
        return nestedStart(last);
    if (c == '"')
        return stringStart(last);
    return scalarStart(last);
}

size_t TailScanner::nestedStart(size_t last) const {
    size_t depth = 0;
    for (size_t at = last + 1; at-- > 0;) {
        const char c = _text[at];
        if (c == '"') {
            at = stringStart(at);
            if (at == kOutside)
                return kOutside;
        } else if (c == '}' || c == ']') {
            ++depth;
        } else if ((c == '{' || c == '[') && --depth == 0) {
            return at;
        }
    }
    return kOutside;
}

size_t TailScanner::stringStart(size_t closing) const {
    for (size_t at = closing; at-- > 0;) {
        if (_text[at] != '"')
            continue;
        const std::optional<bool> isEscaped = escaped(at);
        if (!isEscaped)
            return kOutside;
        if (!*isEscaped)
            return at;
    }
    return kOutside;
}

size_t TailScanner::scalarStart(size_t last) const {
    size_t at = last;
    while (at > 0 && isScalarChar(_text[at - 1]))
        --at;
    return at == 0 && !_wholeFile ? kOutside : at;
}

std::optional<bool> TailScanner::escaped(size_t at) const {
    size_t backslashes = 0;
    while (backslashes < at && _text[at - 1 - backslashes] == '\\')
        ++backslashes;
    if (backslashes == at && !_wholeFile)
        return std::nullopt;
    return backslashes % 2 == 1;
}

TailScanner::Outcome TailScanner::opensTheFile(size_t at) const {
    if (!_wholeFile)
        return Outcome::needMore;
    return backOverSpace(at) == 0 ? Outcome::found : Outcome::unsure;
}

}  // namespace

std::optional<std::vector<Json>> newestAtEnd(int fd, qint64 size, size_t count, const QString& name) {
    qint64 window = std::min(size, kFirstWindow);
    for (;;) {
        std::string text(size_t(window), '\0');
        readAt(fd, text.data(), text.size(), size - window, name);
        TailScanner scanner(text, window == size);
        switch (scanner.scan(count)) {
            case TailScanner::Outcome::found:
                return recordsAt(text, scanner.places());
            case TailScanner::Outcome::unsure:
                return std::nullopt;
            case TailScanner::Outcome::needMore:
                window = std::min(size, window * 4);
                break;
        }
    }
}

}  // namespace pavlune
