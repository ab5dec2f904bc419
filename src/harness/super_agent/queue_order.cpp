/*
 * Filters the queued tickets out of a list, sorts them and keeps both the order and the values it
 * was sorted by. A later call compares those values with the tickets and sorts again when one
 * differs.
 */
#include "harness/super_agent/queue_order.h"

#include <algorithm>

namespace pavlune {

const std::vector<SuperTicket*>& QueueOrder::of(const List& list, quint64 generation) {
    if (current(list, generation))
        return _order;
    _entries.clear();
    for (const auto& ticket : list) {
        if (ticket->status == TicketStatus::queued)
            _entries.push_back({ticket.get(), ticket->revision, ticket->priority, ticket->createdAt});
    }
    // Higher priority goes first, then the smaller createdAt text; being stable, the sort leaves
    // equal tickets in list order.
    std::stable_sort(_entries.begin(), _entries.end(), [](const Entry& a, const Entry& b) {
        if (a.priority != b.priority)
            return a.priority > b.priority;
        return a.createdAt < b.createdAt;
    });
    _order.clear();
    _order.reserve(_entries.size());
    for (const Entry& entry : _entries)
        _order.push_back(entry.ticket);
    _generation = generation;
    _sorted = true;
    return _order;
}

// The generation is compared before an entry's pointer is followed, since a ticket that left the
// list may be freed.
bool QueueOrder::current(const List& list, quint64 generation) const {
    if (!_sorted || generation != _generation)
        return false;
    // The same tickets as when sorted: as many queued now, and each sorted one still queued where it was.
    const auto queued = std::count_if(list.begin(), list.end(),
                                      [](const auto& ticket) { return ticket->status == TicketStatus::queued; });
    // Catches a ticket that became queued, which has no entry to check below.
    if (size_t(queued) != _entries.size())
        return false;
    return std::all_of(_entries.begin(), _entries.end(), [](const Entry& entry) {
        const SuperTicket& ticket = *entry.ticket;
        return ticket.revision == entry.revision ||
               (ticket.status == TicketStatus::queued && ticket.priority == entry.priority &&
                ticket.createdAt == entry.createdAt);
    });
}

}  // namespace pavlune
