/*
 * Reads conversations out of JSON text in two ways. A handler for parser events builds records
 * while the text is parsed, and serves the whole file, one element of its list, or just an
 * element's header. A scanner only follows quotes and brackets to find where each conversation
 * object lies, and collects the starred ids; such a span can then go to the header or element
 * read. Where the scanner does give a result, it has to follow the same rules as the handler.
 */
#include "services/chat/conversation_file_reader.h"

#include <QSet>
#include <optional>
#include <stdexcept>
#include <vector>

#include "services/chat/conversation_codec.h"

namespace pavlune {

namespace codec = conversation_codec;

namespace {

// The events of the JSON reader (nlohmann's SAX interface), turned into records. Every container
// that is open has a place; containers whose content no rule reads are walked over. A value that a
// rule needs whole is built as a Json value ("captured") and then taken like a plain value.
class ConversationSax {
public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;

    // Starts with no open place, so the root of the text becomes the document. The other
    // constructor starts as if the file's outer object and list were already open, so the
    // element's object opens as a conversation and has the same depth as in the whole file.
    ConversationSax() = default;
    // Reads one element of the "conversations" list. `offsets` serves a batch of elements.
    ConversationSax(bool lastMessageOnly, bool headerOnly, LocalOffsets* offsets)
        : _places{Place::document, Place::conversations},
          _offsets(offsets),
          _lastMessageOnly(lastMessageOnly),
          _headerOnly(headerOnly) {}

    bool null() { return _capture ? _capture->null() : _value(Json()); }
    bool boolean(bool value) { return _capture ? _capture->boolean(value) : _value(Json(value)); }
    bool number_integer(number_integer_t value) {
        return _capture ? _capture->number_integer(value) : _value(Json(value));
    }
    bool number_unsigned(number_unsigned_t value) {
        return _capture ? _capture->number_unsigned(value) : _value(Json(value));
    }
    bool number_float(number_float_t value, const string_t& text) {
        return _capture ? _capture->number_float(value, text) : _value(Json(value));
    }
    bool string(string_t& value) {
        return _capture ? _capture->string(value) : _value(Json(std::move(value)));
    }
    bool binary(binary_t&) { return true; }  // JSON text has none
    bool start_object(std::size_t size) { return _start(false, size); }
    bool start_array(std::size_t size) { return _start(true, size); }
    bool end_object() { return _end(false); }
    bool end_array() { return _end(true); }
    bool key(string_t& key);

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

    // What was read; throws the first decoding failure of the conversations kept.
    ConversationFile take();
    // The conversation whose keys have been read so far, without its messages.
    Conversation headerSoFar() { return codec::decodeConversation(_conversation, {}, _offsets); }

private:
    enum class Place { document, conversations, conversation, messages, message, starred, skipped };
    using Capture = nlohmann::detail::json_sax_dom_parser<Json>;

    // A value outside any capture.
    bool _value(Json value);
    bool _start(bool array, std::size_t size);
    bool _end(bool array);
    void _valueBegins();
    // The place of a container that opens in the innermost place; none when it is captured.
    std::optional<Place> _placeFor(bool array) const;
    void _take(Json value);
    void _closed(Place place);

    std::vector<Place> _places;
    // May be stale after an inner container closes. That does no harm, because the next event in
    // the object is its end or a new key, which sets this again.
    int _key = -1;  // the current key of the innermost object, as an index of its known keys
    std::optional<Capture> _capture;
    Json _captured;
    int _captureDepth = 0;

    codec::ConversationFields _conversation;
    QList<Message> _messages;
    codec::MessageFields _message;
    std::optional<codec::MessageFields> _lastMessage;  // when only the last message is kept
    LocalOffsets _ownOffsets;
    // Points into this object unless the caller passes offsets, so a copied handler would still
    // use the first one's.
    LocalOffsets* _offsets = &_ownOffsets;
    bool _lastMessageOnly = false;
    bool _headerOnly = false;  // stops at the conversation's messages

    ConversationFile _file;
    QSet<QString> _starredSeen;
    // The first decoding failure of the current "conversations" list, raised only when that list
    // is the one the document keeps (a later "conversations" key replaces it).
    std::optional<std::string> _failure;
};

// These two numbers hold only in Place::document. In a conversation 0 and 1 stand for id and
// title, so test _key together with the place.
constexpr int kConversationsKey = 0;
constexpr int kStarredKey = 1;
const int kMessagesKey = codec::keyIndex(codec::kConversationKeys, "messages");

bool ConversationSax::key(string_t& key) {
    if (_capture)
        return _capture->key(key);
    switch (_places.back()) {
        case Place::document:
            _key = key == "conversations" ? kConversationsKey : key == "starred" ? kStarredKey : -1;
            break;
        case Place::conversation:
            _key = codec::keyIndex(codec::kConversationKeys, key);
            // Returning false stops sax_parse without an exception. The header then has only the
            // keys before the messages, so id and updatedAt must stand earlier in the text.
            if (_headerOnly && _key == kMessagesKey)
                return false;
            break;
        case Place::message:
            _key = codec::keyIndex(codec::kMessageKeys, key);
            break;
        default:
            break;
    }
    return true;
}

bool ConversationSax::_value(Json value) {
    _valueBegins();
    _take(std::move(value));
    return true;
}

bool ConversationSax::_start(bool array, std::size_t size) {
    // Places plus captured depth is the number of open containers, tested before one more opens:
    // with a limit of 5, the sixth nested container would throw.
    if (static_cast<int>(_places.size()) + _captureDepth >= kJsonDepthLimit)
        throw JsonTooDeep();
    if (!_capture) {
        // This and _placeFor look at the parent's place and key, so both must run before the push
        // and the reset of _key.
        _valueBegins();
        if (const auto place = _placeFor(array)) {
            _places.push_back(*place);
            _key = -1;
            if (*place == Place::conversation) {
                // Otherwise values of the previous conversation would show through for keys this
                // one lacks.
                _conversation = {};
                _messages.clear();
                _lastMessage.reset();
            } else if (*place == Place::message) {
                _message = {};
            }
            return true;
        }
        // Reached when a value is needed whole, such as attachments or metadata. _key keeps its
        // value here, because _end stores the finished value under it.
        _captured = Json();
        _capture.emplace(_captured, true);
    }
    ++_captureDepth;
    return array ? _capture->start_array(size) : _capture->start_object(size);
}

bool ConversationSax::_end(bool array) {
    if (!_capture) {
        const Place place = _places.back();
        _places.pop_back();
        _closed(place);
        return true;
    }
    const bool ok = array ? _capture->end_array() : _capture->end_object();
    // At 0 the outermost captured container has closed. For "metadata": {"a": [1]} the depth goes
    // 1, 2, 1, 0, and only then is the whole value stored. Later events go to the places again.
    if (--_captureDepth == 0) {
        _capture.reset();
        _take(std::move(_captured));
    }
    return ok;
}

// A value for a key replaces what an earlier one of the same key gave.
void ConversationSax::_valueBegins() {
    if (_places.empty())
        return;
    if (_places.back() == Place::document && _key == kConversationsKey) {
        _file.order.clear();
        _file.records.clear();
        _failure.reset();
    } else if (_places.back() == Place::document && _key == kStarredKey) {
        // The set must be cleared with the list, or ids from the replaced list would count as
        // duplicates and be missing from the new one.
        _file.starred.clear();
        _starredSeen.clear();
    } else if (_places.back() == Place::conversation && _key == kMessagesKey) {
        _messages.clear();
        _lastMessage.reset();
    }
}

std::optional<ConversationSax::Place> ConversationSax::_placeFor(bool array) const {
    // A root list is walked over and gives an empty file, not an error; a plain root value ends
    // the same way in _take.
    if (_places.empty())
        return array ? Place::skipped : Place::document;
    switch (_places.back()) {
        case Place::document:
            if (array && _key == kConversationsKey)
                return Place::conversations;
            if (array && _key == kStarredKey)
                return Place::starred;
            return Place::skipped;
        case Place::conversations:
            return array ? Place::skipped : Place::conversation;
        case Place::conversation:
            if (_key == kMessagesKey)
                return array ? Place::messages : Place::skipped;
            return _key < 0 ? std::optional(Place::skipped) : std::nullopt;
        case Place::messages:
            return array ? Place::skipped : Place::message;
        case Place::message:
            return _key < 0 ? std::optional(Place::skipped) : std::nullopt;
        case Place::starred:
            return std::nullopt;
        case Place::skipped:
            return Place::skipped;
    }
    return Place::skipped;
}

void ConversationSax::_take(Json value) {
    if (_places.empty())
        return;
    switch (_places.back()) {
        case Place::conversation:
            if (_key >= 0 && _key != kMessagesKey)
                _conversation[static_cast<size_t>(_key)] = std::move(value);
            break;
        case Place::message:
            if (_key >= 0)
                _message[static_cast<size_t>(_key)] = std::move(value);
            break;
        case Place::starred: {
            // The first of equal ids keeps its position: ["a", null, "a"] gives "a" and "null".
            const QString id = codec::textForm(value);
            if (!_starredSeen.contains(id)) {
                _starredSeen.insert(id);
                _file.starred << id;
            }
            break;
        }
        default:
            break;
    }
}

void ConversationSax::_closed(Place place) {
    if (place == Place::message) {
        // A failure is noted, not thrown, so that reading can go on to a list that replaces this
        // one. The bad message is left out.
        try {
            if (_lastMessageOnly) {
                // Earlier messages are checked too, so a bad usage count in one of them fails this
                // read as it fails a full one.
                codec::checkMessage(_message);
                _lastMessage = std::move(_message);
            } else {
                _messages << codec::decodeMessage(_message, _offsets);
            }
        } catch (const std::runtime_error& error) {
            if (!_failure)
                _failure = error.what();
        }
    } else if (place == Place::conversation) {
        // The decode waits until the conversation closes, because only then is it known which
        // message was the last.
        if (_lastMessage)
            _messages = {codec::decodeMessage(*_lastMessage, _offsets)};
        Conversation record = codec::decodeConversation(_conversation, std::move(_messages), _offsets);
        _messages = {};
        // With a repeated id the first position and the last content win: A, B, A gives the order
        // A, B and the second A's record.
        if (!_file.records.contains(record.id))
            _file.order << record.id;
        _file.records.insert(record.id, std::move(record));
    }
}

ConversationFile ConversationSax::take() {
    if (_failure)
        throw std::runtime_error(*_failure);
    return std::move(_file);
}

// Follows the structure of the file's text without decoding it (see scanConversationFile).
class LayoutScanner {
public:
    explicit LayoutScanner(std::string_view text) : _text(text) {}

    std::optional<ConversationFileLayout> scan();

private:
    static constexpr size_t kNone = std::string_view::npos;

    char _next();  // the next character after white space, 0 at the end
    // The end of the value that starts at `start`, kNone where it cannot be followed.
    size_t _valueEnd(size_t start) const;
    size_t _stringEnd(size_t start) const;
    // Checks a value that no rule reads, as the reader would.
    static bool _plain(std::string_view value);
    bool _conversations(ConversationFileLayout& layout);
    bool _starred(std::string_view value, ConversationFileLayout& layout);

    std::string_view _text;
    size_t _at = 0;
};

// Leaves _at on the character it returns, so a caller that accepts the character must step over it
// itself.
char LayoutScanner::_next() {
    while (_at < _text.size()) {
        const char c = _text[_at];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            return c;
        ++_at;
    }
    return 0;
}

// Expects start on the opening quote and returns the offset just after the closing one. A quote
// ends the string when an even number of backslashes precedes it: one escapes the quote, two are
// an escaped backslash before the real end.
size_t LayoutScanner::_stringEnd(size_t start) const {
    size_t at = start + 1;
    for (;;) {
        const size_t quote = _text.find('"', at);
        if (quote == kNone)
            return kNone;
        size_t slashes = 0;
        while (quote - slashes > start + 1 && _text[quote - slashes - 1] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            return quote + 1;
        at = quote + 1;
    }
}

size_t LayoutScanner::_valueEnd(size_t start) const {
    const char first = _text[start];
    if (first == '"')
        return _stringEnd(start);
    if (first != '{' && first != '[') {
        // Runs to the next delimiter without judging the text. When start is already on a
        // delimiter the result equals start, which callers treat as a missing value.
        size_t at = start;
        while (at < _text.size() && std::string_view(",]} \n\r\t").find(_text[at]) == kNone)
            ++at;
        return at;
    }
    // Deeper than the reader allows is left to the reader, which says so.
    const int limit = kJsonDepthLimit - 2;
    // The two levels taken off are the outer object and the conversations list, the same two the
    // handler starts with for an element.
    int depth = 0;
    for (size_t at = start; at < _text.size(); ++at) {
        const char c = _text[at];
        if (c == '"') {
            // Jumps over strings, so brackets inside them do not count. Stepping back one below
            // lets the loop's own increment land just after the closing quote.
            at = _stringEnd(at);
            if (at == kNone)
                return kNone;
            --at;
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return kNone;
        } else if (c == '}' || c == ']') {
            // The kind of bracket is not compared, so [} counts as closed. Syntax is left to a
            // real parse: _plain, _starred, or the element read for a span.
            if (--depth == 0)
                return at + 1;
        }
    }
    return kNone;
}

bool LayoutScanner::_plain(std::string_view value) {
    return Json::accept(value.begin(), value.end());
}

bool LayoutScanner::_conversations(ConversationFileLayout& layout) {
    ++_at;  // [
    if (_next() == ']') {
        ++_at;
        return true;
    }
    for (;;) {
        if (_next() == 0)
            return false;
        const size_t start = _at;
        const size_t end = _valueEnd(start);
        // An empty value is refused, which catches a trailing comma: in [{},] the value after the
        // comma starts and ends on the ].
        if (end == kNone || end == start)
            return false;
        const std::string_view value = _text.substr(start, end - start);
        // Objects are recorded by offset and length in the whole text, unparsed, so a fault inside
        // one shows when its span is read. Other elements are checked, then left out, as the
        // handler skips them.
        if (value.front() == '{')
            layout.spans.push_back({qsizetype(start), qsizetype(end - start)});
        else if (!_plain(value))
            return false;
        _at = end;
        const char separator = _next();
        ++_at;
        if (separator == ']')
            return true;
        if (separator != ',')
            return false;
    }
}

// Must give the same ids as the handler. A valid value that is not a list succeeds with no ids,
// since the handler skips it too.
bool LayoutScanner::_starred(std::string_view value, ConversationFileLayout& layout) {
    Json list;
    try {
        list = Json::parse(value);
    } catch (const Json::exception&) {
        return false;
    }
    if (!list.is_array())
        return true;
    QSet<QString> seen;
    for (const Json& element : list) {
        const QString id = codec::textForm(element);
        if (!seen.contains(id)) {
            seen.insert(id);
            layout.starred << id;
        }
    }
    return true;
}

// No layout does not prove the file bad: a root list ends the scan here, while
// readConversationFile gives an empty file for it.
std::optional<ConversationFileLayout> LayoutScanner::scan() {
    ConversationFileLayout layout;
    if (_next() != '{')
        return std::nullopt;
    ++_at;
    bool sawConversations = false;
    bool sawStarred = false;
    if (_next() == '}') {
        ++_at;
    } else {
        for (;;) {
            if (_next() != '"')
                return std::nullopt;
            const size_t keyEnd = _stringEnd(_at);
            if (keyEnd == kNone)
                return std::nullopt;
            std::string key;
            try {
                // Parsing the quoted key, rather than comparing it raw, lets a key spelt with
                // escape sequences still match.
                key = Json::parse(_text.substr(_at, keyEnd - _at)).get<std::string>();
            } catch (const Json::exception&) {
                return std::nullopt;
            }
            _at = keyEnd;
            if (_next() != ':')
                return std::nullopt;
            ++_at;
            const char first = _next();
            if (first == 0)
                return std::nullopt;
            const bool conversations = key == "conversations";
            const bool starred = key == "starred";
            if ((conversations && sawConversations) || (starred && sawStarred))
                return std::nullopt;  // a later value replaces: the reader's rules
            sawConversations = sawConversations || conversations;
            sawStarred = sawStarred || starred;
            if (conversations && first == '[') {
                if (!_conversations(layout))
                    return std::nullopt;
            } else {
                const size_t end = _valueEnd(_at);
                if (end == kNone || end == _at)
                    return std::nullopt;
                const std::string_view value = _text.substr(_at, end - _at);
                if (starred ? !_starred(value, layout) : !_plain(value))
                    return std::nullopt;
                _at = end;
            }
            const char separator = _next();
            ++_at;
            if (separator == '}')
                break;
            if (separator != ',')
                return std::nullopt;
        }
    }
    if (_next() != 0)
        return std::nullopt;
    return layout;
}

}  // namespace

ConversationFile readConversationFile(std::string_view text) {
    ConversationSax sax;
    // The returned flag is not needed: a syntax error throws from parse_error, and this handler
    // does not ask to stop.
    Json::sax_parse(text.begin(), text.end(), &sax);
    return sax.take();
}

std::optional<ConversationFileLayout> scanConversationFile(std::string_view text) {
    return LayoutScanner(text).scan();
}

ConversationHeader readConversationHeader(std::string_view element, LocalOffsets* offsets) {
    ConversationSax sax(false, true, offsets);
    try {
        Json::sax_parse(element.begin(), element.end(), &sax, nlohmann::detail::input_format_t::json, false);
    } catch (const std::exception&) {
        // What was read before the fault still places the conversation.
    }
    // After a fault before the id, the header carries the text "null" as its id, since unfilled
    // slots are decoded as null.
    const Conversation header = sax.headerSoFar();
    return {header.id, header.updatedAt};
}

Conversation readConversationElement(std::string_view element, bool lastMessageOnly, LocalOffsets* offsets) {
    ConversationSax sax(lastMessageOnly, false, offsets);
    Json::sax_parse(element.begin(), element.end(), &sax);
    ConversationFile file = sax.take();
    // A list or a plain value opens no conversation, so nothing was recorded and there is no
    // record to return.
    if (file.order.isEmpty())
        throw std::runtime_error("not a conversation");
    return file.records.take(file.order.first());
}

}  // namespace pavlune
