#pragma once

#include <QtGlobal>
#include <optional>
#include <vector>

#include "harness/core/json.h"
#include "harness/super_agent/super_records.h"

namespace pavlune {

// The entries of the "queue" reply, kept between ticks. The task scheduler asks every 30 s over a
// queue that may hold thousands of tickets that rarely change; encoding each ticket's texts again
// was most of the tick. An entry is made again only when its ticket changed (its revision tells,
// without a look at the ticket's fields) or another ticket took its place; each tick then only
// copies the kept entries and sets whether each may start now.
class QueueEntries {
public:
    // The entries of `order` (the queued tickets in the order the queue takes them) as they stand
    // at `nowMs`: id, goal, priority, position, not_before and eligible.
    Json of(const std::vector<SuperTicket*>& order, qint64 nowMs);

private:
    struct Kept {
        const SuperTicket* ticket = nullptr;
        quint64 revision = 0;
        // The moment the ticket's not_before names, when it parses.
        std::optional<qint64> notBeforeMs;
        // The entry with its position; "eligible" is set at each tick.
        Json entry;
    };

    static Kept make(const SuperTicket& ticket, qint64 position);

    std::vector<Kept> _kept;
};

}  // namespace pavlune
