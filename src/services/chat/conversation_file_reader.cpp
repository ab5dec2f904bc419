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
    int _key = -1;  // the current key of the innermost object, as an index of its known keys
    std::optional<Capture> _capture;
    Json _captured;
    int _captureDepth = 0;

    codec::ConversationFields _conversation;
    QList<Message> _messages;
    codec::MessageFields _message;
    LocalOffsets _offsets;

    ConversationFile _file;
    QSet<QString> _starredSeen;
    // The first decoding failure of the current "conversations" list, raised only when that list
    // is the one the document keeps (a later "conversations" key replaces it).
    std::optional<std::string> _failure;
};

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
    if (static_cast<int>(_places.size()) + _captureDepth >= kJsonDepthLimit)
        throw JsonTooDeep();
    if (!_capture) {
        _valueBegins();
        if (const auto place = _placeFor(array)) {
            _places.push_back(*place);
            _key = -1;
            if (*place == Place::conversation) {
                _conversation = {};
                _messages.clear();
            } else if (*place == Place::message) {
                _message = {};
            }
            return true;
        }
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
        _file.starred.clear();
        _starredSeen.clear();
    } else if (_places.back() == Place::conversation && _key == kMessagesKey) {
        _messages.clear();
    }
}

std::optional<ConversationSax::Place> ConversationSax::_placeFor(bool array) const {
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
        try {
            _messages << codec::decodeMessage(_message, &_offsets);
        } catch (const std::runtime_error& error) {
            if (!_failure)
                _failure = error.what();
        }
    } else if (place == Place::conversation) {
        Conversation record = codec::decodeConversation(_conversation, std::move(_messages), &_offsets);
        _messages = {};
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

}  // namespace

ConversationFile readConversationFile(std::string_view text) {
    ConversationSax sax;
    Json::sax_parse(text.begin(), text.end(), &sax);
    return sax.take();
}

}  // namespace pavlune
