#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "harness/knowledge/knowledge_search.h"

namespace pavlune::knowledge_ranking {

// Picks out the best scored chunks while a search collects its scores, so that no pass after it
// orders them. A chunk is a contender when it ranks before the bar, the `wanted`-th best contender of
// the last cut (at first every chunk is); any other goes straight behind the room kept for the
// contenders. Each time that room fills, the contenders are cut back to the best `wanted`, which raises
// the bar. A short query scores a few dozen chunks, which never fill the room: they are cut once, at
// the end. Kept between searches: its room is made once.
class ScoredSelection {
public:
    // Empties the selection and makes room for the best `wanted` among at most `expected` chunks.
    void reset(size_t wanted, size_t expected) {
        _wanted = std::max<size_t>(wanted, 1);
        _room = kRoomPerWanted * _wanted;
        if (_chunks.size() < _room + expected)
            _chunks.resize(_room + expected);
        _contenders = 0;
        _end = _room;
        _bar = kFirstBar;
    }

    void add(Scored scored) {
        if (!ranksBefore(scored, _bar)) {
            _chunks[_end++] = scored;
            return;
        }
        _chunks[_contenders++] = scored;
        if (_contenders == _room)
            cut();
    }

    // The chunks added, the best `wanted` of them first and best first; valid until the next reset.
    ScoredChunks chunks() {
        if (_contenders > _wanted)
            cut();
        const auto contenders = _chunks.begin() + qsizetype(_contenders);
        std::sort(_chunks.begin(), contenders, kBefore);
        // The best go right before the others.
        std::move_backward(_chunks.begin(), contenders, _chunks.begin() + qsizetype(_room));
        return {std::span<Scored>(_chunks.data() + (_room - _contenders), _end - (_room - _contenders)),
                _contenders};
    }

    size_t bytes() const { return _chunks.capacity() * sizeof(Scored); }

private:
    // Room for this many times `wanted` contenders: cuts are rare, and each costs about as much as the
    // contenders it drops.
    static constexpr size_t kRoomPerWanted = 4;
    // Every score is above 0, so every chunk ranks before the first bar.
    static constexpr Scored kFirstBar{~size_t(0), -1.0};
    static constexpr auto kBefore = [](const Scored& a, const Scored& b) { return ranksBefore(a, b); };

    // Keeps the best `wanted` contenders and moves the others behind them.
    void cut() {
        const auto last = _chunks.begin() + qsizetype(_wanted - 1);
        const auto contenders = _chunks.begin() + qsizetype(_contenders);
        std::nth_element(_chunks.begin(), last, contenders, kBefore);
        _bar = *last;
        _end = size_t(std::copy(last + 1, contenders, _chunks.begin() + qsizetype(_end)) - _chunks.begin());
        _contenders = _wanted;
    }

    std::vector<Scored> _chunks;
    size_t _wanted = 1;
    size_t _room = 0;
    // The contenders are [0, _contenders); the others [_room, _end).
    size_t _contenders = 0;
    size_t _end = 0;
    Scored _bar = kFirstBar;
};

}  // namespace pavlune::knowledge_ranking
