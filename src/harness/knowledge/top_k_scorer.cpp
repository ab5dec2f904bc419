#include "harness/knowledge/top_k_scorer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "harness/knowledge/key_sort.h"

namespace pavlune::knowledge_postings {

using knowledge_ranking::Scored;

namespace {

// Error of the sums in parts of the score, far above what any number of terms accumulates.
constexpr double kRelativeSlack = 1e-9;

// The first of the chunk numbers [first, last) that is `local` or later. Where a probe lands in a
// term's entries follows no pattern, so each halving picks its half without a branch to mispredict.
const quint16* firstAtLeast(const quint16* first, const quint16* last, quint32 local) {
    size_t count = size_t(last - first);
    if (count == 0)
        return first;
    while (count > 1) {
        const size_t half = count / 2;
        first += first[half] < local ? half : 0;
        count -= half;
    }
    return first + (*first < local ? 1 : 0);
}

// The first entry of [begin, end) of a term's entries in one span at or after chunk `local` (numbered
// within the span, which holds `count` chunks). Entries are in chunk order and spread over the span's
// chunks about evenly: the search starts where `local` would stand if those from `begin` on were
// spread exactly evenly over the chunks from `begin`'s on, and widens from there. A chunk looked up
// just after the last one found lands within a few entries of that place, where a place worked out
// from the span's first entry is off by about the square root of the entries between. The place is
// worked out in doubles: a division of 64-bit integers waits several times as long.
quint32 seekEntry(const quint16* chunks, quint32 begin, quint32 end, quint32 local, quint32 count) {
    if (begin >= end)
        return end;
    const quint32 lowest = chunks[begin];
    if (lowest >= local)
        return begin;
    const quint32 even = begin + quint32(double(end - begin) * (local - lowest) / (count - lowest));
    const quint32 guess = std::min(even, end - 1);
    if (chunks[guess] < local) {
        quint32 low = guess + 1;
        quint32 step = 1;
        while (low + step < end && chunks[low + step - 1] < local) {
            low += step;
            step *= 2;
        }
        return quint32(firstAtLeast(chunks + low, chunks + std::min(end, low + step), local) - chunks);
    }
    quint32 high = guess;
    quint32 step = 1;
    while (high - begin > step && chunks[high - step] >= local) {
        high -= step;
        step *= 2;
    }
    const quint32 low = high - std::min(step, high - begin);
    return quint32(firstAtLeast(chunks + low, chunks + high, local) - chunks);
}

// The slots of the best scores met, at most `wanted` of them, in a heap with the weakest on top.
class BestSlots {
public:
    BestSlots(const double* scores, size_t wanted) : _scores(scores), _wanted(wanted) {
        _slots.reserve(wanted);
    }

    // Most slots are passed over at the first comparison.
    void consider(quint32 slot) {
        if (_scores[slot] > _least)
            admit(slot);
    }

    // Considers slots [0, n). Nearly every group of eight holds none of the best, which the largest of
    // the eight tells without a branch per slot (taken two at a time by the vector unit).
    void considerAll(quint32 n) {
        quint32 slot = 0;
        for (; slot + 8 <= n; slot += 8) {
            const double* const eight = _scores + slot;
            // Paired so that the vector unit takes each two maxima at once.
            const double half[2] = {std::max(std::max(eight[0], eight[4]), std::max(eight[2], eight[6])),
                                    std::max(std::max(eight[1], eight[5]), std::max(eight[3], eight[7]))};
            if (std::max(half[0], half[1]) > _least) {
                for (quint32 s = slot; s < slot + 8; ++s)
                    consider(s);
            }
        }
        for (; slot < n; ++slot)
            consider(slot);
    }

    // Best first.
    const std::vector<quint32>& sorted() {
        std::sort_heap(_slots.begin(), _slots.end(), Better{_scores});
        return _slots;
    }

private:
    struct Better {
        const double* scores;
        bool operator()(quint32 a, quint32 b) const { return scores[a] > scores[b]; }
    };

    void admit(quint32 slot) {
        if (_slots.size() == _wanted) {
            std::pop_heap(_slots.begin(), _slots.end(), Better{_scores});
            _slots.pop_back();
        }
        _slots.push_back(slot);
        std::push_heap(_slots.begin(), _slots.end(), Better{_scores});
        if (_slots.size() == _wanted)
            _least = _scores[_slots.front()];
    }

    const double* _scores;
    size_t _wanted;
    std::vector<quint32> _slots;
    // Scores no higher than this are not among the best (every score is at least 0).
    double _least = -1;
};

// Finds the chunks that may be among a long query's first hits while reading only part of its
// entries, in the manner of MaxScore, and gives them the very scores that reading every entry gives.
//
// Why a pruned chunk is never among the hits:
// - Each term has a bound on its part of any candidate chunk's score, from its weight, its largest
//   count in a chunk and its shortest chunk: a part grows with the count and shrinks with the length
//   (for lengths of at least 1; a library with others is searched the full way). Terms are added in
//   order of bound per entry, so a chunk's score is at most its partial sum plus the bounds of the
//   terms still to come, and at least its partial sum (every part is positive).
// - The bar's chunks are some of the best partial sums, of distinct keys (document and ordinal). The
//   whole score of the topK best of them is their partial sum plus the parts of the terms still to
//   come, looked up when they are taken (before the bounds still to come are low enough for that to
//   pay, their partial sum, which is no higher). The bar is the least of those scores, less room for
//   floating-point error and a last decimal: each of those topK chunks rounds to at least the bar
//   plus half the last decimal.
// - A chunk whose bound, with the same room, stays below the bar by more than the last decimal thus
//   rounds strictly lower than each of those topK chunks. Hits are taken by rounded score, so it comes
//   after all of them; by then topK distinct keys have each made a hit (at that chunk or at an earlier
//   one of the same key), and the walk stops before it. A chunk that may round to the score of one of
//   them is kept, so equal scores keep their stored order.
// - The chunks kept hold every part in their partial sums by the end, added in another order than the
//   full way's. Hits are ranked and shown by rounded score, and every order of adding the same parts
//   lies within the room for error, so a sum whose whole room rounds alike stands for the full way's;
//   any other is summed again term by term in query order.
class TopKScorer {
public:
    TopKScorer(const KnowledgeState& state, std::span<const quint64> hitKeys,
               const std::vector<Candidate>& candidates, const std::vector<quint32>& termIds,
               const std::vector<double>& weights, double* scores, size_t n, TermParts& parts)
        : _state(state),
          _hitKeys(hitKeys),
          _candidates(candidates),
          _termIds(termIds),
          _weights(weights),
          _scores(scores),
          _n(n),
          _parts(parts) {}

    // The chunks that may be among the first `topK` hits with their exact scores; nothing when a
    // length rules out the bounds or the best chunks hold fewer than topK keys, the scores then left
    // as they were.
    std::optional<std::vector<Scored>> run(int topK) {
        if (!plan())
            return std::nullopt;
        // The bounds of the terms added so far: no partial sum is larger.
        double added = 0;
        for (size_t j = 0; j < _terms.size(); ++j) {
            // Nothing drops out while the bounds still to come exceed every partial sum.
            if (_witnesses.empty() && _rest[j] < added)
                chooseWitnesses(topK);
            if (!_lookingUp && _rest[j] < kLookUpBelow * leastPartial(topK)) {
                _lookingUp = true;
                raiseBar(topK);
            }
            if (canDrop(_rest[j]))
                pruneIfPays(j, topK);
            if (probing(_terms[j].entries))
                probe(_terms[j]);
            else
                scan(_terms[j]);
            added += _terms[j].bound;
            ++_added;
        }
        chooseWitnesses(topK);
        if (!canDrop(0))
            return giveUp();
        prune(0, topK);
        return kept();
    }

private:
    struct Term {
        qsizetype query;
        double weight;
        double bound;
        size_t entries;
        double boundPerEntry;
    };

    // A score lower by more than this rounds lower.
    static constexpr double kLastDecimal = 1e-4;
    // No span looked at yet.
    static constexpr quint32 kNoSpan = 0xFFFFFFFF;
    // A probe of a term's entries for one chunk costs about this many entries read per halving.
    static constexpr size_t kProbeStepCost = 2;
    // A pruning pass reads every chunk in the running, and dropping chunks saves nothing until few
    // enough are left to probe a term instead of scanning it: a pass runs when it would leave at most
    // one in this many of the chunks in the running, or few enough to probe the term at hand. On whole
    // messages at 10,000 chunks, probing then starts within a few terms of where a pass after every
    // scanned term would start it, while the passes read about 12k chunks instead of 26k.
    static constexpr size_t kDropsPerPass = 16;
    // Once chunks drop out, the bar's chunks are chosen afresh after this many terms, at a pass or
    // between passes: the best partial sums change, and a bar left as the last pass set it kept
    // chunks in the running for up to four terms longer. Choosing them at every pass of the few
    // chunks left, one a term, looked up whole scores that seldom raised the bar.
    static constexpr size_t kTermsPerChoice = 4;
    // How many chunks in the running, at least, tell how many a pass would leave.
    static constexpr size_t kSampled = 128;
    // The parts still to come of the bar's chunks are looked up once the bounds still to come fall below
    // this many times the least of their partial sums. Sooner, even their whole scores would rarely
    // reach the bounds still to come, so the bar could drop nothing yet; and the chunks with the best
    // partial sums change while many terms remain, each new one costing a search per term left. On
    // whole messages at 10,000 and 100,000 chunks, waiting until 2 times cuts the searches from about
    // 1,150 to 650 per message while exactly as many entries are read.
    static constexpr double kLookUpBelow = 2;

    // The terms with their bounds, in the order they are added, and the sums of the bounds still to
    // come; false when some chunk's length is under 1, where a part need not shrink with the length.
    bool plan() {
        const size_t groups = _candidates.size();
        for (qsizetype i = 0; i < qsizetype(_weights.size()); ++i) {
            Term term{i, _weights[size_t(i)], 0, 0, 0};
            for (size_t c = 0; c < groups; ++c) {
                const quint32 t = _termIds[size_t(i) * groups + c];
                if (t == CodeTable::kNone)
                    continue;
                const Group& g = *_candidates[c].group;
                if (g.maxCounts[t] == 0)
                    continue;
                if (!(g.classLengths[g.shortestClasses[t]] >= 1))
                    return false;
                const double bound = knowledge_ranking::normedTermScore(
                    term.weight, g.maxCounts[t], _candidates[c].norms[g.shortestClasses[t]]);
                term.bound = std::max(term.bound, bound);
                term.entries += g.entries(t);
            }
            if (term.entries > 0) {
                term.boundPerEntry = term.bound / double(term.entries);
                _terms.push_back(term);
            }
        }
        // Largest bound per entry first, by the top 32 bits of its double: exponent and 20 bits of
        // mantissa tell apart any two that differ by more than a millionth, and the order decides only
        // how soon chunks drop out, never a score. Equal keys stay in query order.
        sortByKey(_terms, [](const Term& term) {
            // + 0.0 makes a negative zero (a weight of 0) positive, so that it orders as zero.
            return ~quint32(std::bit_cast<quint64>(term.boundPerEntry + 0.0) >> 32);
        });
        _rest.assign(_terms.size() + 1, 0.0);
        for (size_t j = _terms.size(); j-- > 0;)
            _rest[j] = _rest[j + 1] + _terms[j].bound;
        return true;
    }

    size_t liveCount() const { return _allLive ? _n : _live.size(); }

    // What probing a term of `entries` entries costs per chunk, in entries read.
    static size_t probeCost(size_t entries) { return kProbeStepCost * (size_t(std::bit_width(entries)) + 1); }

    bool probing(size_t entries) const { return !_allLive && _live.size() * probeCost(entries) < entries; }

    // Drops the chunks that cannot reach the bar before term `j` when that pays. The first time any
    // could drop, the bar's chunks are chosen afresh instead: those chosen when the bar was first set
    // are rarely among the best any more, and the bar they give would leave too many chunks in the
    // running for a pass to pay until many terms later.
    void pruneIfPays(size_t j, int topK) {
        if (!_rechosen) {
            _rechosen = true;
            chooseWitnesses(topK);
            if (!canDrop(_rest[j]))
                return;
        }
        if (passPays(_rest[j], _terms[j].entries))
            prune(_rest[j], topK);
        else if (!_allLive && _added >= _chosenAt + kTermsPerChoice)
            chooseWitnesses(topK);
    }

    // Whether a pass with `rest` still to come, before a term of `entries` entries, would drop enough
    // chunks to pay for reading all of them (see kDropsPerPass).
    bool passPays(double rest, size_t entries) const {
        const size_t live = liveCount();
        const size_t staying = stayingAfterPass(dropUnder(rest));
        return staying * kDropsPerPass <= live || (staying < live && staying * probeCost(entries) < entries);
    }

    // About how many of the chunks in the running have a partial sum of at least `under`, counted
    // among every so many of them (all of them when they are few).
    size_t stayingAfterPass(double under) const {
        const size_t live = liveCount();
        const size_t stride = std::max<size_t>(1, live / kSampled);
        size_t staying = 0;
        if (_allLive) {
            for (size_t slot = 0; slot < _n; slot += stride)
                staying += !(_scores[slot] < under);
        } else {
            for (size_t at = 0; at < live; at += stride)
                staying += !(_scores[_live[at]] < under);
        }
        return staying * stride;
    }

    // Adds the term's part to every chunk that holds it.
    void scan(const Term& term) {
        for (size_t c = 0; c < _candidates.size(); ++c) {
            const quint32 t = _termIds[size_t(term.query) * _candidates.size() + c];
            if (t == CodeTable::kNone)
                continue;
            const ScoreSink sink{_scores, _candidates[c].base, nullptr};
            addTerm<true>(*_candidates[c].group, t, sink, {term.weight, _candidates[c].norms}, _parts);
        }
    }

    // Adds the term's part to the chunks still in the running, each looked up in the term's entries.
    // They are in slot order, so the chunks of each candidate's span are looked up from where the last
    // one was found.
    void probe(const Term& term) {
        const auto endOf = [&](size_t c) { return _candidates[c].base + _candidates[c].group->count; };
        size_t c = 0;
        quint32 t = CodeTable::kNone;
        quint32 span = 0;
        quint32 from = 0;
        quint32 end = 0;
        bool started = false;
        for (const quint32 slot : _live) {
            if (!started || slot >= endOf(c)) {
                while (slot >= endOf(c))
                    ++c;
                t = _termIds[size_t(term.query) * _candidates.size() + c];
                span = kNoSpan;
                started = true;
            }
            if (t == CodeTable::kNone)
                continue;
            const Candidate& owner = _candidates[c];
            const Group& g = *owner.group;
            const quint32 local = quint32(slot - owner.base);
            if (local >> kSpanBits != span) {
                span = local >> kSpanBits;
                from = g.spanBegin(t, span);
                end = g.spanEnd(t, span);
            }
            const quint32 within = local & (kSpanChunks - 1);
            from = seekEntry(g.chunks.data(), from, end, within, g.spanChunks(span));
            if (from < end && g.chunks[from] == within)
                _scores[slot] += partAt(owner, from, local, term.weight);
        }
    }


    // One entry's part, worked out as the full way works it out.
    static double partAt(const Candidate& owner, quint32 entry, quint32 local, double weight) {
        const Group& g = *owner.group;
        const DirectParts direct{weight, owner.norms};
        const quint32 code = g.entryCodes[entry] & kCodeBits;
        if (code < kPlainCount)
            return direct.shared(code);
        const quint32 tf = g.plainCount(entry, code);
        return tf == 0 ? 0.0 : direct(tf, g.lengthClass[local]);
    }

    const Candidate& ownerOf(size_t slot) const { return knowledge_postings::ownerOf(_candidates, slot); }

    // The chunk's score summed term by term in query order, as the full way sums it.
    double exactScore(size_t slot) const {
        const Candidate& owner = ownerOf(slot);
        const size_t c = size_t(&owner - _candidates.data());
        const quint32 local = quint32(slot - owner.base);
        double score = 0;
        for (size_t i = 0; i < _weights.size(); ++i) {
            const quint32 t = _termIds[i * _candidates.size() + c];
            if (t != CodeTable::kNone)
                score += lookedUpPart(owner, t, local, _weights[i]);
        }
        return score;
    }

    // The part of term `t` in the chunk, found among the term's entries (0 when it holds none).
    static double lookedUpPart(const Candidate& owner, quint32 t, quint32 local, double weight) {
        const Group& g = *owner.group;
        const quint32 span = local >> kSpanBits;
        const quint32 within = local & (kSpanChunks - 1);
        const quint32 begin = g.spanBegin(t, span);
        const quint32 end = g.spanEnd(t, span);
        const quint32 entry = seekEntry(g.chunks.data(), begin, end, within, g.spanChunks(span));
        return entry < end && g.chunks[entry] == within ? partAt(owner, entry, local, weight) : 0.0;
    }

    // The chunk's whole score, summed in the order the terms are added: its partial sum and the parts
    // of the terms still to come. Worked out once per chunk, when it is first one of the bar's chunks.
    double wholeScore(quint32 slot) {
        for (const auto& [done, score] : _wholeScores) {
            if (done == slot)
                return score;
        }
        const Candidate& owner = ownerOf(slot);
        const size_t c = size_t(&owner - _candidates.data());
        const quint32 local = quint32(slot - owner.base);
        double score = _scores[slot];
        for (size_t k = _added; k < _terms.size(); ++k) {
            const quint32 t = _termIds[size_t(_terms[k].query) * _candidates.size() + c];
            if (t != CodeTable::kNone)
                score += lookedUpPart(owner, t, local, _terms[k].weight);
        }
        _wholeScores.emplace_back(slot, score);
        return score;
    }

    size_t positionOf(size_t slot) const {
        const Candidate& owner = ownerOf(slot);
        return (*owner.positions)[slot - owner.base];
    }

    // Takes as the bar's chunks those of the best partial sums among the chunks in the running.
    void chooseWitnesses(int topK) {
        BestSlots best(_scores, witnessCount(topK));
        if (_allLive) {
            best.considerAll(quint32(_n));
        } else {
            for (const quint32 slot : _live)
                best.consider(slot);
        }
        takeWitnesses(best, topK);
    }

    // A few more than topK, for keys met twice.
    static size_t witnessCount(int topK) { return size_t(topK) * 2 + 2; }

    // The best of `best` as the bar's chunks, one per key, and the bar raised by them.
    void takeWitnesses(BestSlots& best, int topK) {
        const std::vector<quint32>& sorted = best.sorted();
        knowledge_ranking::SeenKeys seen(_state, _hitKeys, sorted.size());
        _witnesses.clear();
        _chosenAt = _added;
        for (const quint32 slot : sorted) {
            if (seen.isNew(positionOf(slot)))
                _witnesses.push_back(slot);
        }
        raiseBar(topK);
    }

    // Raises the bar to the least whole score of the topK best of the bar's chunks, less the room for
    // error and rounding. Looking up the parts still to come costs a search per term, so only the
    // topK chunks that the bar needs are looked up, the least partial sum first: a chunk whose partial
    // sum is no lower than the least whole score found has no lower whole score, and is not looked up.
    void raiseBar(int topK) {
        if (_witnesses.size() < size_t(topK))
            return;
        double least = std::numeric_limits<double>::infinity();
        for (size_t w = size_t(topK); w-- > 0;) {
            const quint32 slot = _witnesses[w];
            if (_scores[slot] < least)
                least = std::min(least, _lookingUp ? wholeScore(slot) : _scores[slot]);
        }
        _bar = std::max(_bar, least * (1 - kRelativeSlack) - kLastDecimal);
    }

    // The least partial sum of the topK best of the bar's chunks; 0 while there are fewer.
    double leastPartial(int topK) const {
        if (_witnesses.size() < size_t(topK))
            return 0;
        double least = std::numeric_limits<double>::infinity();
        for (size_t w = 0; w < size_t(topK); ++w)
            least = std::min(least, _scores[_witnesses[w]]);
        return least;
    }

    // The partial sum under which a chunk with `rest` still to come rounds lower than the bar's chunks:
    // worked out once for a pass over the chunks, not per chunk (its own rounding is far within the
    // room for error).
    double dropUnder(double rest) const { return (_bar - kLastDecimal) / (1 + kRelativeSlack) - rest; }

    // Whether any chunk may drop out with `rest` still to come: not while the bounds still to come
    // reach the bar by themselves.
    bool canDrop(double rest) const { return 0 < dropUnder(rest); }

    // Drops the chunks that cannot reach the bar with `rest` still to come, and takes the bar's
    // chunks afresh from those left after the first pass and then every few terms (see
    // kTermsPerChoice).
    void prune(double rest, int topK) {
        const double under = dropUnder(rest);
        const bool first = _allLive;
        if (first) {
            _live.resize(_n);
            _live.resize(keep(Slots{}, _n, under));
            _allLive = false;
        } else {
            _live.resize(keep(_live.data(), _live.size(), under));
        }
        if (first || _added >= _chosenAt + kTermsPerChoice)
            chooseWitnesses(topK);
    }

    // Every slot [0, n), standing in for the list of chunks in the running before the first pass.
    struct Slots {
        quint32 operator[](size_t at) const { return quint32(at); }
    };

    // Moves the chunks `from[0, count)` that stay with a partial sum of at least `under` to the front
    // of `_live`, in order, and says how many stay. Each is written whether it stays or not: which
    // chunks drop out follows no pattern that a branch could learn, and the first pass reads every
    // chunk. `_live` may be `from` itself, since no chunk is written past where it was read.
    template <typename From>
    size_t keep(const From& from, size_t count, double under) {
        quint32* const live = _live.data();
        size_t staying = 0;
#pragma GCC unroll 4
        for (size_t at = 0; at < count; ++at) {
            const quint32 slot = from[at];
            live[staying] = slot;
            staying += !(_scores[slot] < under);
        }
        return staying;
    }

    // The chunks still in the running with their scores. A chunk's partial sum holds every part by now,
    // added in another order than the query's; it is kept when it rounds as the query-order sum must.
    std::vector<Scored> kept() {
        std::vector<Scored> scored;
        for (const quint32 slot : _live) {
            const double score = roundsAsAnyOrder(_scores[slot]) ? _scores[slot] : exactScore(slot);
            if (score > 0)
                scored.push_back({positionOf(slot), score});
        }
        std::fill(_scores, _scores + _n, 0.0);
        return scored;
    }

    std::nullopt_t giveUp() {
        std::fill(_scores, _scores + _n, 0.0);
        return std::nullopt;
    }

    const KnowledgeState& _state;
    std::span<const quint64> _hitKeys;
    const std::vector<Candidate>& _candidates;
    const std::vector<quint32>& _termIds;
    const std::vector<double>& _weights;
    double* _scores;
    size_t _n;
    TermParts& _parts;
    std::vector<Term> _terms;
    std::vector<double> _rest;
    // No chunk rounds lower than the bar's chunks until topK distinct keys have a partial sum.
    double _bar = -std::numeric_limits<double>::infinity();
    // The terms added so far.
    size_t _added = 0;
    // The chunks the bar is taken from, of distinct keys, best partial sum first.
    std::vector<quint32> _witnesses;
    // Whether the bar comes from the whole scores of its chunks (the parts still to come looked up) or,
    // until then, from their partial sums, which no whole score is below.
    bool _lookingUp = false;
    // The whole scores worked out, by slot.
    std::vector<std::pair<quint32, double>> _wholeScores;
    // The terms added when the bar's chunks were last chosen.
    size_t _chosenAt = 0;
    // Whether the bar's chunks were chosen afresh once chunks could drop.
    bool _rechosen = false;
    bool _allLive = true;
    std::vector<quint32> _live;
};

}  // namespace

bool roundsAsAnyOrder(double sum) {
    // Rounding never turns a larger score into a lower number, so it is enough that both ends of the
    // room for error round alike.
    return knowledge_ranking::rounded(sum * (1 - kRelativeSlack)) ==
           knowledge_ranking::rounded(sum * (1 + kRelativeSlack));
}

std::optional<std::vector<Scored>> prunedTopK(const KnowledgeState& state, std::span<const quint64> hitKeys,
                                              const std::vector<Candidate>& candidates,
                                              const std::vector<quint32>& termIds,
                                              const std::vector<double>& weights, double* scores, size_t n,
                                              TermParts& parts, int topK) {
    return TopKScorer(state, hitKeys, candidates, termIds, weights, scores, n, parts).run(topK);
}

}  // namespace pavlune::knowledge_postings
