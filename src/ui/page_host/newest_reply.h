#pragma once

#include <QtGlobal>
#include <memory>

namespace pavlune {

// Orders the loads of one page that can overlap (a search typed on while the last one still runs,
// a refresh pressed twice): each load takes a ticket when it starts, and only the newest ticket's
// reply may change the page. Tickets stay safe to ask after the page is gone.
class NewestReply {
public:
    class Ticket {
    public:
        // Whether no load started after this one (and none was dropped since).
        bool current() const { return *_newest == _number; }

    private:
        friend class NewestReply;
        Ticket(std::shared_ptr<const quint64> newest, quint64 number)
            : _newest(std::move(newest)), _number(number) {}
        std::shared_ptr<const quint64> _newest;
        quint64 _number;
    };

    // A new load starts: every earlier ticket is stale from now on.
    Ticket next() { return Ticket(_newest, ++*_newest); }
    // No load in flight may apply any more (the query was cleared, the page shows something else).
    void dropAll() { ++*_newest; }

private:
    std::shared_ptr<quint64> _newest = std::make_shared<quint64>(0);
};

}  // namespace pavlune
