#pragma once

#include <QFuture>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "harness/core/json.h"
#include "harness/super_agent/super_records.h"

namespace pavlune {

// The entries of the "queue" reply, kept between ticks. The task scheduler asks every 30 s over a
// queue that may hold thousands of tickets that rarely change; encoding each ticket's texts again
// was most of the tick. An entry is made again only when its ticket changed (its revision tells,
// without a look at the ticket's fields) or another ticket took its place.
//
// The reply itself is a copy of the kept entries, thousands of blocks that its reader frees, on the
// thread pool for the scheduler. Blocks the event loop allocated and another thread freed are taken
// back by the loop's allocator at its next allocation, so the copy for the next tick is made on the
// pool after each tick: the tick takes it, puts in the few entries made again, and sets whether each
// may start now. Only while that copy is made the kept entries are not changed.
class QueueEntries {
public:
    QueueEntries() = default;
    ~QueueEntries();
    QueueEntries(const QueueEntries&) = delete;
    QueueEntries& operator=(const QueueEntries&) = delete;

    // The entries of `order` (the queued tickets in the order the queue takes them) as they stand
    // at `nowMs`: id, goal, priority, position, not_before and eligible.
    Json of(const std::vector<SuperTicket*>& order, qint64 nowMs);

private:
    struct Kept {
        const SuperTicket* ticket = nullptr;
        quint64 revision = 0;
        // The moment the ticket's not_before names, when it parses.
        std::optional<qint64> notBeforeMs;
        // The entry with its position and an "eligible" the reply sets.
        Json entry;
    };

    static Kept make(const SuperTicket& ticket, qint64 position);
    // The places whose entries were made again, the kept entries brought up to `order`.
    std::vector<size_t> _update(const std::vector<SuperTicket*>& order);
    // The copy made on the pool with the places in `remade` copied again, or a copy made here when
    // there is none of the kept entries' number or most of them were made again.
    Json _copy(const std::vector<size_t>& remade);
    // Runs on the pool, and here when there is no copy to take.
    static Json _copied(const std::vector<Kept>* kept);

    std::vector<Kept> _kept;
    // The copy of the kept entries for the next tick, made on the pool.
    QFuture<Json> _spare;
};

}  // namespace pavlune
