#include "harness/super_agent/ticket_texts.h"

#include <string>

namespace pavlune {

namespace {

// Texts come from QString, so they are always valid UTF-8 and the encoding cannot fail.
SharedTexts::Text encoded(const SuperTicket& ticket) {
    return std::make_shared<const std::string>(dumpLenient(ticket.toJson()));
}

}  // namespace

const SharedTexts& TicketTexts::of(const List& list) {
    if (_whole || list.size() < _texts.size()) {
        _encodeAll(list);
        return _texts;
    }
    const size_t known = _texts.size();
    for (size_t i = known; i < list.size(); ++i) {
        _places.insert(list[i].get(), i);
        _texts.push_back(encoded(*list[i]));
    }
    for (const SuperTicket* ticket : _stale) {
        // A ticket that left the list has no text here; one just added was encoded above.
        const auto place = _places.constFind(ticket);
        if (place != _places.cend() && *place < known)
            _texts.set(*place, encoded(*ticket));
    }
    _stale.clear();
    return _texts;
}

void TicketTexts::_encodeAll(const List& list) {
    std::vector<SharedTexts::Text> texts;
    texts.reserve(list.size());
    _places.clear();
    _places.reserve(qsizetype(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        _places.insert(list[i].get(), i);
        texts.push_back(encoded(*list[i]));
    }
    _texts = SharedTexts(std::move(texts));
    _stale.clear();
    _whole = false;
}

}  // namespace pavlune
