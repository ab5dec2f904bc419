#pragma once

#include <QtGlobal>
#include <deque>

#include "harness/core/json.h"

namespace pavlune {

// A list that only grows, held as its count and its newest entries: every reader of the coordinator's
// decisions, clarifications, options and decision log asks for at most the newest 100, so a process
// that runs for months keeps those and not the whole history.
class NewestRecords {
public:
    static constexpr qsizetype kKept = 100;

    void push(Json record) {
        ++_count;
        _newest.push_back(std::move(record));
        if (qsizetype(_newest.size()) > kKept)
            _newest.pop_front();
    }
    // How many were ever pushed, not how many are held.
    qint64 size() const { return _count; }
    // At most `limit` (and at most kKept) entries, newest first.
    Json newestFirst(qsizetype limit) const {
        Json list = Json::array();
        for (auto it = _newest.crbegin(); it != _newest.crend() && qsizetype(list.size()) < limit; ++it)
            list.push_back(*it);
        return list;
    }

private:
    qint64 _count = 0;
    std::deque<Json> _newest;
};

}  // namespace pavlune
