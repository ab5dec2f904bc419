#include "harness/core/json.h"

#include <utility>
#include <vector>

#include "harness/core/json_list_cap.h"

namespace pavlune {

namespace {

void throwIfTooDeep(const Json& value) {
    if (nestsDeeperThan(value))
        throw JsonTooDeep();
}

// Builds the value as the library's own reader does and stops at the first level too deep, before
// it builds a value that the recursive parts of the library could not handle (the parser itself
// keeps its levels on the heap). The library's callback reader would do the same, but it scans a
// container's elements each time one of them ends, which makes a long list of objects quadratic.
//
// With a list cap it also counts the elements of the list under one key of the top-level object,
// and stops at the first element past the cap, before the rest of the text is read.
class DepthLimitedReader {
public:
    DepthLimitedReader(Json& result, bool allowExceptions) : _builder(result, allowExceptions) {}

    void capList(const char* key, size_t limit) {
        _cappedKey = key;
        _cap = limit;
    }
    bool overCap() const { return _overCap; }

    bool null() { return _element() && _builder.null(); }
    bool boolean(bool value) { return _element() && _builder.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return _element() && _builder.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return _element() && _builder.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return _element() && _builder.number_float(value, text);
    }
    bool string(Json::string_t& value) { return _element() && _builder.string(value); }
    bool binary(Json::binary_t& value) { return _element() && _builder.binary(value); }
    bool key(Json::string_t& value) {
        if (_open == 1 && _cappedKey)
            _atCappedKey = value == _cappedKey;
        return _builder.key(value);
    }
    bool start_object(std::size_t length) {
        if (!_element())
            return false;
        _enter();
        return _builder.start_object(length);
    }
    bool end_object() {
        --_open;
        return _builder.end_object();
    }
    bool start_array(std::size_t length) {
        if (!_element())
            return false;
        if (_open == 1 && _atCappedKey)
            _inCapped = true;
        _enter();
        return _builder.start_array(length);
    }
    bool end_array() {
        if (_open == 2)
            _inCapped = false;
        --_open;
        return _builder.end_array();
    }
    // A template, as the builder throws the error by its own type (Json::parse_error and so on).
    template <typename Error>
    bool parse_error(std::size_t position, const std::string& token, const Error& error) {
        return _builder.parse_error(position, token, error);
    }
    bool errored() const { return _builder.is_errored(); }

private:
    void _enter() {
        if (_open >= kJsonDepthLimit)
            throw JsonTooDeep();
        ++_open;
    }
    // A value starts: false when it is an element of the capped list past the cap.
    bool _element() {
        if (_inCapped && _open == 2 && ++_count > _cap)
            _overCap = true;
        return !_overCap;
    }

    nlohmann::detail::json_sax_dom_parser<Json> _builder;
    int _open = 0;
    const char* _cappedKey = nullptr;
    size_t _cap = 0;
    size_t _count = 0;
    bool _atCappedKey = false;
    bool _inCapped = false;
    bool _overCap = false;
};

Json parseLimited(std::string_view text, bool allowExceptions) {
    Json result;
    DepthLimitedReader reader(result, allowExceptions);
    Json::sax_parse(text.begin(), text.end(), &reader);
    return reader.errored() ? Json(Json::value_t::discarded) : result;
}

}  // namespace

JsonTooDeep::JsonTooDeep()
    : std::runtime_error(u8(QStringLiteral("JSON 嵌套超过 %1 层，已拒绝").arg(kJsonDepthLimit))) {}

Json parseJson(std::string_view text) {
    return parseLimited(text, true);
}

Json parseJsonOrDiscarded(std::string_view text) {
    try {
        return parseLimited(text, false);
    } catch (const JsonTooDeep&) {
        return Json(Json::value_t::discarded);
    }
}

ListCappedJson parseJsonWithListCap(std::string_view text, const char* key, size_t limit) {
    ListCappedJson parsed;
    try {
        DepthLimitedReader reader(parsed.value, false);
        reader.capList(key, limit);
        Json::sax_parse(text.begin(), text.end(), &reader);
        parsed.overLimit = reader.overCap();
        if (reader.errored() || parsed.overLimit)
            parsed.value = Json(Json::value_t::discarded);
    } catch (const JsonTooDeep&) {
        parsed.value = Json(Json::value_t::discarded);
    }
    return parsed;
}

bool nestsDeeperThan(const Json& value, int limit) {
    // Scalars are most of what is checked: no list of pending values for them.
    if (!value.is_structured())
        return false;
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [at, depth] = pending.back();
        pending.pop_back();
        if (!at->is_structured())
            continue;
        if (depth + 1 > limit)
            return true;
        for (const Json& child : *at)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

QString textOf(const Json& value) {
    if (value.is_string())
        return qs(value.get_ref<const std::string&>());
    if (value.is_null())
        return {};
    return qs(dumpLenient(value));
}

QString textAt(const Json& object, const char* key, const QString& fallback) {
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    return textOf(*it);
}

Json valueAt(const Json& object, const char* key, const Json& fallback) {
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    throwIfTooDeep(*it);
    return *it;
}

bool isTrueAt(const Json& object, const char* key) {
    return valueAt(object, key) == Json(true);
}

Json toJsonArray(const QStringList& texts) {
    Json list = Json::array();
    for (const QString& t : texts)
        list.push_back(u8(t));
    return list;
}

std::string dumpLenient(const Json& value) {
    throwIfTooDeep(value);
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pavlune
