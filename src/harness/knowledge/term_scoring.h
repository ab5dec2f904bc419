#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "harness/knowledge/knowledge_group.h"
#include "harness/knowledge/knowledge_search.h"

namespace pavlune::knowledge_postings {

// One term's part of a chunk's score worked out from the count and the length class each time, for
// terms held by too few chunks to share parts.
struct DirectParts {
    // Whether every entry read names a shared part, so that no code need be checked.
    static constexpr bool kSharedOnly = false;

    double weight;
    const double* norms;

    // The part that an entry's code names.
    double shared(quint32 code) const { return (*this)(code % kSharedCounts + 1, code / kSharedCounts); }
    double operator()(quint32 tf, quint32 length) const {
        return knowledge_ranking::normedTermScore(weight, tf, norms[length]);
    }
};

// One term's part of a chunk's score by the chunk's count of it and length class, shared by the
// entries of a common term: they share a few hundred distinct parts, and the division that makes a
// part costs more than everything else an entry takes. The tables are read and written through
// plain pointers so that they stay in registers across the entries.
class TermParts {
public:
    // Every part worked out before the entries are read: no entry checks its part.
    struct Ready : DirectParts {
        const double* parts;

        double shared(quint32 code) const { return parts[code]; }
    };
    // The parts of a term none of whose entries holds a count of its own, by an entry's stored code.
    struct SharedOnly : Ready {
        static constexpr bool kSharedOnly = true;

        double ofEntry(quint32 stored) const { return parts[stored & kCodeBits]; }
    };
    // The same when every entry of the term carries the same document-frequency mark `Mark`: the mark
    // comes off in the part's address instead of an instruction per entry.
    template <quint16 Mark>
    struct SharedAlike : Ready {
        static constexpr bool kSharedOnly = true;

        double ofEntry(quint32 stored) const { return parts[size_t(stored) - Mark]; }
    };

    // Parts shared by every term of the bounded weight in one library, over the searches at one
    // average length: the terms too rare for parts of their own (a whole message holds hundreds, nearly
    // all of that weight) are then scored from the table like common ones, and common terms of that
    // weight need not work out the same parts again. Worked out when the library or the average
    // changes, as a term's own are.
    Ready bounded(DirectParts direct, size_t count) {
        if (_boundedNorms != direct.norms || _bounded.size() != count) {
            fill(_bounded, direct, count);
            _boundedNorms = direct.norms;
        }
        return {direct, _bounded.data()};
    }
    // Forgets the bounded weight's parts when the average length changes: a library's norms are then
    // worked out again in place. At the same average they come out the same, and the parts worked out
    // by the searches before stay good: refilling the table every search cost a short query more than
    // the divisions it saves.
    void startSearch(double avgLength) {
        if (avgLength == _boundedAverage)
            return;
        _boundedNorms = nullptr;
        _boundedAverage = avgLength;
    }
    // The parts of one term, for a term with at least as many entries as parts.
    Ready ready(DirectParts direct, size_t count) {
        fill(_parts, direct, count);
        return {direct, _parts.data()};
    }

private:
    // The parts of one length class for every count come from the same few numerators, each worked
    // out once, and are divided side by side: the divisions were a tenth of a whole message's work.
    static void fill(std::vector<double>& table, DirectParts direct, size_t count) {
        table.resize(count);
        double numerators[kSharedCounts];
        for (quint32 tf = 1; tf <= kSharedCounts; ++tf)
            numerators[tf - 1] = knowledge_ranking::termNumerator(direct.weight, tf);
        double* const parts = table.data();
        for (size_t code = 0; code < count; code += kSharedCounts) {
            const double norm = direct.norms[code / kSharedCounts];
            for (quint32 tf = 1; tf <= kSharedCounts; ++tf)
                parts[code + tf - 1] = numerators[tf - 1] / (double(tf) + norm);
        }
    }

    std::vector<double> _parts;
    std::vector<double> _bounded;
    const double* _boundedNorms = nullptr;
    double _boundedAverage = std::numeric_limits<double>::quiet_NaN();
};

// One candidate library of a search: its postings, the stored positions of its chunks and where
// its chunks' scores start in the score array.
struct Candidate {
    const Group* group;
    const std::vector<quint32>* positions;
    size_t base;
    const double* norms = nullptr;
};

// The candidate whose chunks' scores hold slot `slot`. Most searches have one: it is found without a
// search.
inline const Candidate& ownerOf(const std::vector<Candidate>& candidates, size_t slot) {
    if (candidates.size() == 1)
        return candidates.front();
    return *(std::upper_bound(candidates.begin(), candidates.end(), slot,
                              [](size_t at, const Candidate& c) { return at < c.base; }) -
             1);
}

// The chunks met by a search of terms that few chunks hold, listed as their scores are added to in
// the score array, so that only their scores are read back rather than every candidate's. A chunk is
// listed when a part is added to a score of 0: a sum that comes back to exactly 0 lists its chunk
// again, which the reading back passes over (it zeroes each score it reads, and no score of 0 is a
// hit). A hashed table of the chunks met cost more per entry than the array's lines, which a short
// query at 100,000 chunks reads a few hundred of.
class MetChunks {
public:
    // Empties the list and makes room for `entries` entries, each listing at most one chunk.
    void reset(size_t entries) {
        if (_met.size() < entries)
            _met.resize(entries);
        _count = 0;
    }

    // Adds `part` to the score of chunk `slot`.
    void add(double* scores, quint32 slot, double part) {
        double& score = scores[slot];
        if (score == 0)
            _met[_count++] = slot;
        score += part;
    }

    // How many chunks were listed, at most.
    size_t size() const { return _count; }

    // Calls `take(slot, score)` for every chunk met (again with 0 for a chunk listed twice), zeroing
    // its score, and empties the list.
    template <typename Take>
    void drain(double* scores, Take take) {
        for (size_t u = 0; u < _count; ++u) {
            const quint32 slot = _met[u];
            take(slot, scores[slot]);
            scores[slot] = 0.0;
        }
        _count = 0;
    }

    size_t bytes() const { return _met.capacity() * sizeof(quint32); }

private:
    std::vector<quint32> _met;  // the first `_count` are the chunks listed
    size_t _count = 0;
};

// Where one library's entries add their parts: the library's stretch of the score array, the chunks
// met listed when few are.
struct ScoreSink {
    double* scores;
    size_t base;
    MetChunks* met;
};

// Adds the parts of entries [begin, end) of one span, none of which holds a count of its own, to the
// scores from the span's first chunk's on. Nothing but the loads and the add is left of an entry:
// unrolled, the loop's own count and jump no longer cost a third of it. Out of line, the span's first
// score stays one pointer that each chunk's number indexes; inlined, the compiler summed the span's
// place and the chunk's number anew for every entry.
template <typename Parts>
[[gnu::noinline]] void addSharedSpan(double* scores, const quint16* chunks, const quint16* codes,
                                     quint32 begin, quint32 end, Parts parts) {
#pragma GCC unroll 4
    for (quint32 e = begin; e < end; ++e)
        scores[chunks[e]] += parts.ofEntry(codes[e]);
}

// Adds the parts of entries [begin, end) of one span as addSharedSpan does, for a term with parts
// worked out for every code some of whose entries (a handful in a whole message) hold a count of their
// own: `addPlain(entry, score)` adds such an entry's part. An entry is checked by one bit of its code
// and the rare entry's work stays out of the loop: inlined in the loop over spans, an entry took 15
// instructions and two branches, here 12 and one.
template <typename AddPlain>
[[gnu::noinline]] void addCodedSpan(double* scores, const quint16* chunks, const quint16* codes,
                                    quint32 begin, quint32 end, const double* parts, AddPlain addPlain) {
    static_assert(kPlainCount == (kCodeBits + 1) / 2, "a count of its own is the code's top bit");
    for (quint32 e = begin; e < end; ++e) {
        const quint32 code = codes[e];
        if (code & kPlainCount) [[unlikely]]
            addPlain(e, scores[chunks[e]]);
        else
            scores[chunks[e]] += parts[code & kCodeBits];
    }
}

// Adds the part of term `t` to the score of every chunk of `g` that counts it; `parts` gives the
// part from an entry's code, or from the count and the chunk's length class. A whole message runs
// this for hundreds of thousands of entries: nearly every entry is scored from its code alone, the
// arrays are read through locals the compiler keeps in registers; the sparse form (`Dense` false)
// also lists the chunks it meets.
template <bool Dense, typename Parts>
void addEntries(const Group& g, quint32 t, const ScoreSink& sink, Parts parts) {
    const quint16* const chunks = g.chunks.data();
    const quint16* const codes = g.entryCodes.data();
    for (quint32 s = 0; s < g.spans; ++s) {
        // The library's number of the span's first chunk.
        const quint32 first = s << kSpanBits;
        double* const base = sink.scores + sink.base + first;
        const quint32 end = g.spanEnd(t, s);
        if constexpr (Dense && Parts::kSharedOnly) {
            addSharedSpan(base, chunks, codes, g.spanBegin(t, s), end, parts);
            continue;
        }
        if constexpr (Dense && std::is_same_v<Parts, TermParts::Ready>) {
            const auto addPlain = [&](quint32 e, double& score) {
                const quint32 tf = g.plainCount(e, codes[e] & kCodeBits);
                if (tf != 0)
                    score += parts(tf, g.lengthClass[first + chunks[e]]);
            };
            addCodedSpan(base, chunks, codes, g.spanBegin(t, s), end, parts.parts, addPlain);
            continue;
        }
        for (quint32 e = g.spanBegin(t, s); e < end; ++e) {
            const quint32 code = codes[e] & kCodeBits;
            const quint32 local = chunks[e];
            double part;
            if constexpr (Parts::kSharedOnly) {
                part = parts.ofEntry(codes[e]);
            } else if (code < kPlainCount) {
                part = parts.shared(code);
            } else {
                const quint32 tf = g.plainCount(e, code);
                if (tf == 0)
                    continue;
                part = parts(tf, g.lengthClass[first + local]);
            }
            if constexpr (Dense)
                base[local] += part;
            else
                sink.met->add(sink.scores, quint32(sink.base + first + local), part);
        }
    }
}

// Adds the parts of a term none of whose entries holds a count of its own. Most of a whole message's
// terms have entries that all carry the document-frequency mark; pairs of ideographs also met across
// a gap have both kinds.
template <bool Dense>
void addSharedOnly(const Group& g, quint32 t, const ScoreSink& sink, TermParts::Ready ready) {
    const size_t marked = g.dfEntries[t];
    if (marked == g.entries(t))
        addEntries<Dense>(g, t, sink, TermParts::SharedAlike<kCountsForDf>{ready});
    else if (marked == 0)
        addEntries<Dense>(g, t, sink, TermParts::SharedAlike<0>{ready});
    else
        addEntries<Dense>(g, t, sink, TermParts::SharedOnly{ready});
}

// Adds one term's parts in one library. A term with at least as many entries as shared parts has
// them all worked out first: those divisions do not wait on one another, while a part worked out on
// first use stalls its entry behind a mispredicted check and the division. Whole messages at 10,000
// chunks ran 3.7 % fewer instructions and 23 % fewer mispredicted branches than when terms of up to
// eight times as many entries as parts worked them out on first use. A rarer term works out each
// entry's part, or takes the parts of the bounded weight shared with the other terms of that weight.
template <bool Dense>
void addTerm(const Group& g, quint32 t, const ScoreSink& sink, DirectParts direct, TermParts& parts) {
    const size_t shared = kSharedCounts * std::min<size_t>(g.classLengths.size(), kSharedClasses);
    const bool bounded = direct.weight == knowledge_ranking::kMaxIdf;
    if (!bounded && g.entries(t) < shared) {
        addEntries<Dense>(g, t, sink, direct);
        return;
    }
    const TermParts::Ready ready = bounded ? parts.bounded(direct, shared) : parts.ready(direct, shared);
    if (g.plainCodes[t])
        addEntries<Dense>(g, t, sink, ready);
    else
        addSharedOnly<Dense>(g, t, sink, ready);
}

}  // namespace pavlune::knowledge_postings
