#pragma once

#include <QHash>
#include <QSet>
#include <memory>
#include <vector>

#include "harness/store/shared_texts.h"
#include "harness/super_agent/super_records.h"

namespace pavlune {

// The stored texts of the ticket list, kept between rewrites of its file. The file is rewritten
// after every change of a ticket, worker steps included; with 10,000 tickets, gathering every
// ticket's text again was the whole cost of a change on the event loop. A rewrite now encodes only
// the tickets changed since the last one, each replacing its own text, and hands the file writer a
// list that shares everything else.
class TicketTexts {
public:
    using List = std::vector<std::unique_ptr<SuperTicket>>;

    // `ticket` is encoded again at the next `of` (every change of a ticket calls it).
    void changed(const SuperTicket& ticket) { _stale.insert(&ticket); }
    // The list was replaced (its tickets, their order or their content): every text is made again.
    void reset() { _whole = true; }
    // The texts of `list` in its order: the kept ones, the changed ones encoded again, and those of
    // tickets added at its end since the last call.
    const SharedTexts& of(const List& list);

private:
    void _encodeAll(const List& list);

    SharedTexts _texts;
    QHash<const SuperTicket*, size_t> _places;
    QSet<const SuperTicket*> _stale;
    bool _whole = true;
};

}  // namespace pavlune
