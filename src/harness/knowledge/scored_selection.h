#pragma once

#include <algorithm>
#include <array>
#include <bit>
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
        if (_placed.size() < _room) {
            _placed.resize(_room);
            _bands.resize(_room);
        }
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
        cut();
        // The contenders stand by band: few stand out of order, and an insertion sort moves only those.
        Scored* const best = _chunks.data();
        for (size_t i = 1; i < _contenders; ++i) {
            const Scored moved = best[i];
            size_t at = i;
            for (; at > 0 && ranksBefore(moved, best[at - 1]); --at)
                best[at] = best[at - 1];
            best[at] = moved;
        }
        // The best go right before the others.
        std::move_backward(best, best + _contenders, best + _room);
        return {std::span<Scored>(_chunks.data() + (_room - _contenders), _end - (_room - _contenders)),
                _contenders};
    }

    size_t bytes() const {
        return (_chunks.capacity() + _placed.capacity()) * sizeof(Scored) + _bands.capacity();
    }

private:
    // Room for this many times `wanted` contenders: cuts are rare, and each costs about as much as the
    // contenders it drops.
    static constexpr size_t kRoomPerWanted = 4;
    // Every score is above 0, so every chunk ranks before the first bar.
    static constexpr Scored kFirstBar{~size_t(0), -1.0};
    static constexpr auto kBefore = [](const Scored& a, const Scored& b) { return ranksBefore(a, b); };
    // A cut sorts the contenders into bands of score by the bits of their scores, which rank as the
    // positive doubles do: as many of the top bits as tell this many bands apart between the best and
    // the worst contender.
    static constexpr size_t kBands = 32;

    static quint64 bandKey(double score) { return std::bit_cast<quint64>(score); }

    // Keeps the best `wanted` contenders (all when fewer), ordered by band, and moves the others behind
    // the room. The bands tell which contenders are kept but in the band that holds the `wanted`-th
    // best, whose few are compared: a comparison selection of a few dozen chunks that come in no order
    // mispredicted a branch at nearly every other comparison, while counting and placing by band takes
    // no branch that depends on the scores.
    void cut() {
        const size_t count = _contenders;
        if (count < 2)
            return;
        const Scored* const contenders = _chunks.data();
        quint64 top = 0;
        quint64 bottom = ~quint64(0);
        for (size_t i = 0; i < count; ++i) {
            const quint64 key = bandKey(contenders[i].score);
            top = std::max(top, key);
            bottom = std::min(bottom, key);
        }
        const int width = int(std::bit_width(top - bottom));
        const int shift = std::max(0, width - int(std::bit_width(kBands - 1)));
        std::array<quint32, kBands> starts{};
        quint8* const bands = _bands.data();
        for (size_t i = 0; i < count; ++i) {
            bands[i] = quint8((top - bandKey(contenders[i].score)) >> shift);
            ++starts[bands[i]];
        }
        // Each band's count becomes where it starts; the bands before `last` are kept whole.
        size_t last = 0;
        quint32 start = 0;
        for (size_t band = 0; band < kBands; ++band) {
            const quint32 inBand = starts[band];
            starts[band] = start;
            start += inBand;
            last += start < _wanted;
        }
        Scored* const placed = _placed.data();
        for (size_t i = 0; i < count; ++i)
            placed[starts[bands[i]]++] = contenders[i];
        size_t kept = count;
        if (count > _wanted) {
            // Of the band that holds the `wanted`-th best, the best that fill the kept ones.
            kept = _wanted;
            Scored* const band = placed + (last == 0 ? 0 : starts[last - 1]);
            std::nth_element(band, placed + (kept - 1), placed + starts[last], kBefore);
            _bar = placed[kept - 1];
            _end = size_t(std::copy(placed + kept, placed + count, _chunks.data() + _end) - _chunks.data());
        }
        std::copy(placed, placed + kept, _chunks.data());
        _contenders = kept;
    }

    std::vector<Scored> _chunks;
    // Room for the contenders as a cut places them, and their bands.
    std::vector<Scored> _placed;
    std::vector<quint8> _bands;
    size_t _wanted = 1;
    size_t _room = 0;
    // The contenders are [0, _contenders); the others [_room, _end).
    size_t _contenders = 0;
    size_t _end = 0;
    Scored _bar = kFirstBar;
};

}  // namespace pavlune::knowledge_ranking
