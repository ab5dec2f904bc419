#pragma once

#include <QHash>
#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/knowledge/knowledge_search.h"
#include "harness/knowledge/knowledge_text.h"
#include "harness/knowledge/term_tables.h"

namespace pavlune::knowledge_postings {

using knowledge_text::isCjk;

// A posting entry is 16 bits. The top one marks an entry that counts for document frequency. The
// rest hold, for a count of 1 to 4 in a chunk of one of the first 4,096 length classes (nearly every
// entry), the place of the term's shared part: length class × 4 + count − 1, so that scoring the
// entry reads nothing else. Any other count is stored above kPlainCount, one too large for that in
// the group's table of large counts.
constexpr quint16 kCountsForDf = 0x8000;
constexpr quint16 kCodeBits = 0x7FFF;
constexpr quint32 kSharedCounts = 4;
constexpr quint32 kSharedClasses = 0x1000;
constexpr quint16 kPlainCount = 0x4000;
constexpr quint16 kLargeCount = 0x7FFF;
// While chunks are read, before their length classes are known, an entry holds its count itself,
// up to this many; larger counts go to the reader's table.
constexpr quint16 kMaxReadCount = 0x7FFF;

// A chunk's number in its library is its span's first number plus its number within the span, which
// an entry holds in 16 bits.
constexpr quint32 kSpanBits = 16;
constexpr quint32 kSpanChunks = quint32(1) << kSpanBits;

inline quint32 spansOf(quint32 chunks) {
    return std::max<quint32>(1, (chunks + kSpanChunks - 1) >> kSpanBits);
}

inline quint16 entryCode(quint32 tf, quint32 lengthClass) {
    if (tf >= 1 && tf <= kSharedCounts && lengthClass < kSharedClasses)
        return quint16(lengthClass * kSharedCounts + tf - 1);
    return tf < quint32(kLargeCount - kPlainCount) ? quint16(kPlainCount + tf) : kLargeCount;
}

// An allocator that leaves new elements of a vector uninitialised. A library's postings are sized on
// one thread and every entry is then written by the part that read it: zeroing them first would keep
// the build's one thread busy touching every page the parts are about to fill side by side.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };

    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// One library's postings, counters and vocabulary.
struct Group {
    quint32 count = 0;
    qint64 totalLength = 0;
    // The lengths the chunks rank with (the stored length, 1 when that is 0 or missing), each
    // once, and each chunk's place among them. Chunks cut to one size have few distinct lengths
    // (under 1,200 from the chunker), so a term's score in a chunk of a given length and count is
    // worked out once per term instead of once per entry.
    std::vector<double> classLengths;
    std::vector<quint32> lengthClass;
    CodeTable codes;
    WordTable words;
    WordList vocabulary;
    std::vector<quint32> wordTerms;  // the term of each vocabulary word
    // Postings by term, each term's entries split where a span of kSpanChunks chunks ends: where
    // the entries of each term's spans begin (term × spans + span), then per entry the chunk's number
    // within its span, in stored order, and its code (see kCountsForDf). Four bytes an entry rather than
    // six: a whole message streams hundreds of thousands of entries.
    quint32 spans = 1;
    std::vector<quint32> starts;
    std::vector<quint16, UninitializedAllocator<quint16>> chunks;
    std::vector<quint16, UninitializedAllocator<quint16>> entryCodes;
    // Counts too large for an entry, by entry.
    QHash<quint32, quint32> largeCounts;
    // Per term: the entries that count for document frequency.
    std::vector<quint32> dfEntries;
    // Per term: its largest count in a chunk and the length class of its shortest chunk (with a count),
    // which bound its part of any chunk's score.
    std::vector<quint32> maxCounts;
    std::vector<quint32> shortestClasses;
    // Per term: whether some entry holds a count of its own (see kPlainCount) rather than the place of
    // a shared part. The entries of a term without any are scored without checking each code.
    std::vector<bool> plainCodes;
    WordsByPair wordsWithPair;
    // Each length's norm at the average length `normsAverage` (the last one searched with: it
    // changes only when the candidate libraries do).
    mutable std::vector<double> norms;
    mutable double normsAverage = std::numeric_limits<double>::quiet_NaN();
    // What an excerpt can know of each chunk's text before reading it.
    std::vector<knowledge_text::TextSketch> sketches;
    // The hash of each chunk's hit key (its document and ordinal).
    std::vector<quint64> hitKeys;
    // Document frequencies of Latin terms found so far: by vocabulary word (kNone until found), and
    // by text for terms that are no word of the vocabulary.
    mutable std::vector<quint32> wordFrequencies;
    mutable QHash<QString, quint32> containment;
    // The chunks counted for the term being counted: those marked with the current round. A byte
    // per chunk keeps the marks of a large library within the cache.
    mutable std::vector<quint8> seen;
    mutable quint8 seenRound = 0;

    // The entries of term `t` in every span, and in span `s`.
    quint32 begin(quint32 t) const { return starts[size_t(t) * spans]; }
    quint32 end(quint32 t) const { return starts[size_t(t + 1) * spans]; }
    size_t entries(quint32 t) const { return end(t) - begin(t); }
    quint32 spanBegin(quint32 t, quint32 s) const { return starts[size_t(t) * spans + s]; }
    quint32 spanEnd(quint32 t, quint32 s) const { return starts[size_t(t) * spans + s + 1]; }
    // How many chunks span `s` holds.
    quint32 spanChunks(quint32 s) const { return std::min(count - (s << kSpanBits), kSpanChunks); }

    // A query term as this library knows it: its term here and, for a Latin term, its word in the
    // vocabulary (kNone for either when there is none).
    struct TermLookup {
        quint32 term = CodeTable::kNone;
        quint32 word = CodeTable::kNone;
    };

    TermLookup lookUp(const QString& term) const {
        if (term.size() == 1)
            return {codes.find(term[0].unicode())};
        if (term.size() == 2 && isCjk(term[0].unicode()) && isCjk(term[1].unicode()))
            return {codes.find(pairCode(term[0].unicode(), term[1].unicode()))};
        const quint32 word = words.find(term, vocabulary);
        return {word == CodeTable::kNone ? CodeTable::kNone : wordTerms[word], word};
    }

    const double* normsAt(double avgLength) const {
        if (!(normsAverage == avgLength) || norms.size() != classLengths.size()) {
            norms.resize(classLengths.size());
            for (size_t c = 0; c < classLengths.size(); ++c)
                norms[c] = knowledge_ranking::lengthNorm(classLengths[c], avgLength);
            normsAverage = avgLength;
        }
        return norms.data();
    }

    // The count of an entry whose code is not the place of a shared part.
    quint32 plainCount(quint32 entry, quint32 code) const {
        return code == kLargeCount ? largeCounts.value(entry) : code - kPlainCount;
    }

    // The chunks whose lower-cased text contains `term`, found here as `found` (lookUp(term)).
    quint32 documentFrequency(const QString& term, TermLookup found) const {
        const bool latin = term.size() >= 2 && !isCjk(term[0].unicode());
        if (!latin)
            return found.term == CodeTable::kNone ? 0 : dfEntries[found.term];
        const quint32 word = found.word;
        if (word != CodeTable::kNone) {
            if (wordFrequencies.size() != vocabulary.size())
                wordFrequencies.assign(vocabulary.size(), CodeTable::kNone);
            quint32& frequency = wordFrequencies[word];
            if (frequency == CodeTable::kNone)
                frequency = latinFrequency(term);
            return frequency;
        }
        const auto cached = containment.constFind(term);
        if (cached != containment.cend())
            return *cached;
        const quint32 frequency = latinFrequency(term);
        // A query's term may refer to the query's characters: the cache keeps a copy of its own.
        containment.insert(QStringView(term).toString(), frequency);
        return frequency;
    }

    quint32 latinFrequency(const QString& term) const {
        // The words that may contain the term: those holding its rarest pair of letters.
        std::pair<const quint32*, const quint32*> fewest{nullptr, nullptr};
        for (qsizetype i = 0; i + 1 < term.size(); ++i) {
            const auto found = wordsWithPair.find(pairCode(term[i].unicode(), term[i + 1].unicode()));
            if (found.first == found.second)
                return 0;
            if (!fewest.first || found.second - found.first < fewest.second - fewest.first)
                fewest = found;
        }
        if (seen.size() < count)
            seen.assign(count, 0);
        if (++seenRound == 0) {
            std::fill(seen.begin(), seen.end(), 0);
            seenRound = 1;
        }
        quint32 frequency = 0;
        // Plain unit searches: Qt's general one costs more to set up than these short words take.
        const std::u16string_view needle(QStringView(term).utf16(), size_t(term.size()));
        const quint64 mask = WordsByPair::maskOf(term);
        for (const quint32* word = fewest.first; word != fewest.second; ++word) {
            if (!wordsWithPair.mayHold(*word, mask))
                continue;
            const QStringView text = vocabulary[*word];
            if (std::u16string_view(text.utf16(), size_t(text.size())).find(needle) ==
                std::u16string_view::npos)
                continue;
            const quint32 t = wordTerms[*word];
            for (quint32 s = 0; s < spans; ++s)
                frequency += markUnseen(spanBegin(t, s), spanEnd(t, s), seen.data() + (s << kSpanBits));
        }
        return frequency;
    }

    // Marks the chunks of entries [e, end) of one span that count for document frequency and were not
    // marked yet (`marks` from the span's first chunk on); says how many.
    quint32 markUnseen(quint32 e, quint32 end, quint8* marks) const {
        quint32 marked = 0;
        for (; e < end; ++e) {
            if ((entryCodes[e] & kCountsForDf) && marks[chunks[e]] != seenRound) {
                marks[chunks[e]] = seenRound;
                ++marked;
            }
        }
        return marked;
    }

    size_t bytes() const {
        size_t total = sizeof(Group) + classLengths.capacity() * sizeof(double) + lengthClass.capacity() * 4 +
                       codes.bytes() + words.bytes() + norms.capacity() * sizeof(double) +
                       starts.capacity() * 4 + chunks.capacity() * 2 + entryCodes.capacity() * 2 +
                       dfEntries.capacity() * 4 + maxCounts.capacity() * 4 + shortestClasses.capacity() * 4 +
                       plainCodes.capacity() / 8 + wordTerms.capacity() * 4 + largeCounts.size() * 16 +
                       sketches.capacity() * sizeof(knowledge_text::TextSketch) + hitKeys.capacity() * 8 +
                       vocabulary.bytes() + wordsWithPair.bytes();
        return total;
    }
};

}  // namespace pavlune::knowledge_postings
