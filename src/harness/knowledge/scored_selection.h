#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "harness/knowledge/knowledge_search.h"

namespace pavlune::knowledge_ranking {

// Picks out the best scored chunks while a search collects its scores, so that no pass after it
// orders them. The best `wanted` so far are kept in order at the front; a chunk joins them only when it
// ranks before the last of them (most are passed over at one comparison), which then moves to the
// others behind them. Kept between searches: its room is made once.
class ScoredSelection {
public:
    // Empties the selection and makes room for the best `wanted` among at most `expected` chunks.
    void reset(size_t wanted, size_t expected) {
        _wanted = std::max<size_t>(wanted, 1);
        if (_chunks.size() < _wanted + expected)
            _chunks.resize(_wanted + expected);
        _best = 0;
        _end = _wanted;
    }

    void add(Scored scored) {
        if (_best < _wanted) {
            insert(scored, _best++);
        } else if (ranksBefore(scored, _chunks[_wanted - 1])) {
            _chunks[_end++] = _chunks[_wanted - 1];
            insert(scored, _wanted - 1);
        } else {
            _chunks[_end++] = scored;
        }
    }

    // The chunks added, the best `wanted` of them first and best first; valid until the next reset.
    ScoredChunks chunks() {
        if (_best < _wanted)
            return {std::span<Scored>(_chunks.data(), _best), _best};
        return {std::span<Scored>(_chunks.data(), _end), _wanted};
    }

    size_t bytes() const { return _chunks.capacity() * sizeof(Scored); }

private:
    // Puts `scored` in its place among the first `last` + 1 entries, of which the first `last` are in
    // order.
    void insert(Scored scored, size_t last) {
        size_t at = last;
        for (; at > 0 && ranksBefore(scored, _chunks[at - 1]); --at)
            _chunks[at] = _chunks[at - 1];
        _chunks[at] = scored;
    }

    std::vector<Scored> _chunks;
    size_t _wanted = 1;
    // The best are [0, _best); the others [_wanted, _end) once `_wanted` are best.
    size_t _best = 0;
    size_t _end = 0;
};

}  // namespace pavlune::knowledge_ranking
