#include "harness/super_agent/queue_entries.h"

#include <QtConcurrent/QtConcurrentRun>
#include <iterator>

#include "harness/core/json_room.h"
#include "harness/core/pool_release.h"

namespace pavlune {

namespace {

// The place of "eligible" in every entry: the last of its fields.
constexpr size_t kEligible = 5;

}  // namespace

Json QueueEntries::_copied(const std::vector<Kept>* kept) {
    Json entries = Json::array();
    auto& list = entries.get_ref<Json::array_t&>();
    list.reserve(kept->size());
    for (const Kept& one : *kept)
        list.push_back(one.entry);
    return entries;
}

QueueEntries::~QueueEntries() {
    // The copy reads the kept entries.
    _spare.waitForFinished();
}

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
    // A copy the pool still makes reads the kept entries: a queue asked again at once waits for it.
    _spare.waitForFinished();
    const std::vector<size_t> remade = _update(order);
    Json entries = _copy(remade);
    auto& list = entries.get_ref<Json::array_t&>();
    for (size_t i = 0; i < list.size(); ++i) {
        // A not_before that does not parse never holds a ticket back.
        const std::optional<qint64>& at = _kept[i].notBeforeMs;
        std::next(list[i].get_ref<Json::object_t&>().begin(), kEligible)->second = !(at && *at > nowMs);
    }
    _spare = QtConcurrent::run(&QueueEntries::_copied, &_kept);
    return entries;
}

std::vector<size_t> QueueEntries::_update(const std::vector<SuperTicket*>& order) {
    std::vector<size_t> remade;
    _kept.resize(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const SuperTicket& ticket = *order[i];
        Kept& kept = _kept[i];
        if (kept.ticket != &ticket || kept.revision != ticket.revision) {
            kept = make(ticket, qint64(i) + 1);
            remade.push_back(i);
        }
    }
    return remade;
}

Json QueueEntries::_copy(const std::vector<size_t>& remade) {
    if (_spare.resultCount() > 0) {
        Json spare = _spare.takeResult();
        // Most entries made again (a ticket left the head of the queue): a new copy costs less than
        // putting them into this one.
        if (spare.size() == _kept.size() && remade.size() <= _kept.size() / 2) {
            for (const size_t i : remade)
                spare[i] = _kept[i].entry;
            return spare;
        }
        // Freed where it was made, not here.
        releaseOnPool(std::move(spare));
    }
    return _copied(&_kept);
}

}  // namespace pavlune
