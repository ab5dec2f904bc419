#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

#include "harness/super_agent/super_records.h"

namespace pavlune {

// The queued tickets in the order the queue takes them: priority, then created_at, then their place
// in the list. The task scheduler asks for the queue every 30 s and every worker's end drains it, so
// the order is kept and sorted again only when a ticket joined or left the queue or changed its
// priority or created_at: telling that costs one pass without a comparison of two tickets, which
// reads the fields only of tickets whose revision moved.
class QueueOrder {
public:
    using List = std::vector<std::unique_ptr<SuperTicket>>;

    // The order over `list`, whose `generation` changes whenever tickets join or leave it; valid
    // until the next call.
    const std::vector<SuperTicket*>& of(const List& list, quint64 generation);

private:
    struct Entry {
        SuperTicket* ticket = nullptr;
        quint64 revision = 0;
        qint64 priority = 0;
        QString createdAt;
    };

    bool current(const List& list, quint64 generation) const;

    std::vector<Entry> _entries;
    std::vector<SuperTicket*> _order;
    quint64 _generation = 0;
    bool _sorted = false;
};

}  // namespace pavlune
