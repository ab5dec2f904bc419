#include "harness/super_agent/queue_entries.h"

#include <iterator>

#include "harness/core/json_room.h"

namespace pavlune {

namespace {

// The place of "eligible" in every entry: the last of its fields.
constexpr size_t kEligible = 5;

}  // namespace

QueueEntries::Kept QueueEntries::make(const SuperTicket& ticket, qint64 position) {
    Kept kept{&ticket, ticket.revision, ticket.notBeforeMs(), objectWithRoom(kEligible + 1)};
    // Fields placed in order without a search for an existing key.
    auto& fields = kept.entry.get_ref<Json::object_t&>();
    fields.emplace_back("id", u8(ticket.id));
    fields.emplace_back("goal", u8(ticket.goal));
    fields.emplace_back("priority", ticket.priority);
    fields.emplace_back("position", position);
    fields.emplace_back("not_before", ticket.notBefore ? Json(u8(*ticket.notBefore)) : Json(nullptr));
    fields.emplace_back("eligible", true);
    return kept;
}

Json QueueEntries::of(const std::vector<SuperTicket*>& order, qint64 nowMs) {
    _kept.resize(order.size());
    Json entries = Json::array();
    auto& list = entries.get_ref<Json::array_t&>();
    list.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const SuperTicket& ticket = *order[i];
        Kept& kept = _kept[i];
        if (kept.ticket != &ticket || kept.revision != ticket.revision)
            kept = make(ticket, qint64(i) + 1);
        // A not_before that does not parse never holds a ticket back.
        const std::optional<qint64>& at = kept.notBeforeMs;
        std::next(kept.entry.get_ref<Json::object_t&>().begin(), kEligible)->second = !(at && *at > nowMs);
        list.push_back(kept.entry);
    }
    return entries;
}

}  // namespace pavlune
