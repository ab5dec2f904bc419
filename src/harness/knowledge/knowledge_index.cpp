#include "harness/knowledge/knowledge_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include "harness/core/json_utf8.h"
#include "harness/knowledge/knowledge_text.h"

namespace pavlune {

using knowledge_ranking::RecordLookup;
using knowledge_ranking::Scored;

namespace {

using knowledge_text::isCjk;
using knowledge_text::isWordChar;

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

quint16 entryCode(quint32 tf, quint32 lengthClass) {
    if (tf >= 1 && tf <= kSharedCounts && lengthClass < kSharedClasses)
        return quint16(lengthClass * kSharedCounts + tf - 1);
    return tf < quint32(kLargeCount - kPlainCount) ? quint16(kPlainCount + tf) : kLargeCount;
}

quint32 pairCode(char16_t first, char16_t second) {
    return (quint32(first) << 16) | second;
}

// Ideographs and their pairs by code: a single ideograph is its own code (below 0x10000), a pair
// the two packed (at least 0x4E000000).
class CodeTable {
public:
    quint32 find(quint32 code) const {
        if (_slots.empty())
            return kNone;
        for (size_t i = slotOf(code);; i = (i + 1) & _mask) {
            const quint64 slot = _slots[i];
            if (slot == 0)
                return kNone;
            if (quint32(slot >> 32) == code)
                return quint32(slot);
        }
    }
    // The term of `code`, `next` when it is new.
    quint32 insert(quint32 code, quint32 next) {
        if ((_used + 1) * 2 > _slots.size())
            grow();
        for (size_t i = slotOf(code);; i = (i + 1) & _mask) {
            const quint64 slot = _slots[i];
            if (slot == 0) {
                _slots[i] = (quint64(code) << 32) | next;
                ++_used;
                return next;
            }
            if (quint32(slot >> 32) == code)
                return quint32(slot);
        }
    }
    size_t bytes() const { return _slots.capacity() * sizeof(quint64); }

    static constexpr quint32 kNone = 0xFFFFFFFF;

private:
    size_t slotOf(quint32 code) const { return size_t((quint64(code) * 0x9E3779B97F4A7C15ULL) >> 20) & _mask; }
    void grow() {
        std::vector<quint64> old = std::move(_slots);
        _slots.assign(std::max<size_t>(64, old.size() * 2), 0);
        _mask = _slots.size() - 1;
        _used = 0;
        for (const quint64 slot : old) {
            if (slot != 0)
                insert(quint32(slot >> 32), quint32(slot));
        }
    }

    std::vector<quint64> _slots;
    size_t _mask = 0;
    size_t _used = 0;
};

// Latin words by text: term numbers in open addressing, the texts kept once in the vocabulary.
class WordTable {
public:
    quint32 find(QStringView word, const std::vector<QString>& vocabulary) const {
        if (_slots.empty())
            return CodeTable::kNone;
        for (size_t i = qHash(word) & _mask;; i = (i + 1) & _mask) {
            const quint32 slot = _slots[i];
            if (slot == 0)
                return CodeTable::kNone;
            if (vocabulary[slot - 1] == word)
                return slot - 1;
        }
    }
    // The vocabulary number of `word`, added to the vocabulary when new.
    quint32 insert(QStringView word, std::vector<QString>& vocabulary) {
        if ((_used + 1) * 2 > _slots.size())
            grow(vocabulary);
        for (size_t i = qHash(word) & _mask;; i = (i + 1) & _mask) {
            const quint32 slot = _slots[i];
            if (slot == 0) {
                vocabulary.push_back(word.toString());
                _slots[i] = quint32(vocabulary.size());
                ++_used;
                return quint32(vocabulary.size() - 1);
            }
            if (vocabulary[slot - 1] == word)
                return slot - 1;
        }
    }
    size_t bytes() const { return _slots.capacity() * sizeof(quint32); }

private:
    void grow(const std::vector<QString>& vocabulary) {
        std::vector<quint32> old = std::move(_slots);
        _slots.assign(std::max<size_t>(64, old.size() * 2), 0);
        _mask = _slots.size() - 1;
        for (const quint32 slot : old) {
            if (slot == 0)
                continue;
            size_t i = qHash(QStringView(vocabulary[slot - 1])) & _mask;
            while (_slots[i] != 0)
                i = (i + 1) & _mask;
            _slots[i] = slot;
        }
    }

    std::vector<quint32> _slots;
    size_t _mask = 0;
    size_t _used = 0;
};

}  // namespace

struct KnowledgeIndex::Group {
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
    std::vector<QString> vocabulary;
    std::vector<quint32> wordTerms;  // the term of each vocabulary word
    // Postings by term: chunk numbers in stored order and entry codes (see kCountsForDf).
    std::vector<quint32> offsets;
    std::vector<quint32> chunks;
    std::vector<quint16> entryCodes;
    // Counts too large for an entry, by entry.
    QHash<quint32, quint32> largeCounts;
    // Per term: the entries that count for document frequency.
    std::vector<quint32> dfEntries;
    // Per term: its largest count in a chunk and the length class of its shortest chunk (with a count),
    // which bound its part of any chunk's score.
    std::vector<quint32> maxCounts;
    std::vector<quint32> shortestClasses;
    // The vocabulary words holding each pair of letters.
    QHash<quint32, std::vector<quint32>> wordsWithPair;
    // Each length's norm at the average length `normsAverage` (the last one searched with: it
    // changes only when the candidate libraries do).
    mutable std::vector<double> norms;
    mutable double normsAverage = std::numeric_limits<double>::quiet_NaN();
    // Document frequencies of Latin terms found so far.
    mutable QHash<QString, quint32> containment;
    mutable std::vector<quint32> seen;
    mutable quint32 seenRound = 0;

    quint32 termOf(const QString& term) const {
        if (term.size() == 1)
            return codes.find(term[0].unicode());
        if (term.size() == 2 && isCjk(term[0].unicode()) && isCjk(term[1].unicode()))
            return codes.find(pairCode(term[0].unicode(), term[1].unicode()));
        const quint32 word = words.find(term, vocabulary);
        return word == CodeTable::kNone ? CodeTable::kNone : wordTerms[word];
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

    // The chunks whose lower-cased text contains `term`.
    quint32 documentFrequency(const QString& term) const {
        const bool latin = term.size() >= 2 && !isCjk(term[0].unicode());
        if (!latin) {
            const quint32 t = termOf(term);
            return t == CodeTable::kNone ? 0 : dfEntries[t];
        }
        const auto cached = containment.constFind(term);
        if (cached != containment.cend())
            return *cached;
        const quint32 frequency = latinFrequency(term);
        containment.insert(term, frequency);
        return frequency;
    }

    quint32 latinFrequency(const QString& term) const {
        // The words that may contain the term: those holding its rarest pair of letters.
        const std::vector<quint32>* fewest = nullptr;
        for (qsizetype i = 0; i + 1 < term.size(); ++i) {
            const auto found = wordsWithPair.constFind(pairCode(term[i].unicode(), term[i + 1].unicode()));
            if (found == wordsWithPair.cend())
                return 0;
            if (!fewest || found->size() < fewest->size())
                fewest = &*found;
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
        for (const quint32 word : *fewest) {
            const QStringView text(vocabulary[word]);
            if (std::u16string_view(text.utf16(), size_t(text.size())).find(needle) ==
                std::u16string_view::npos)
                continue;
            const quint32 t = wordTerms[word];
            for (quint32 e = offsets[t]; e < offsets[t + 1]; ++e) {
                if ((entryCodes[e] & kCountsForDf) && seen[chunks[e]] != seenRound) {
                    seen[chunks[e]] = seenRound;
                    ++frequency;
                }
            }
        }
        return frequency;
    }

    size_t bytes() const {
        size_t total = sizeof(Group) + classLengths.capacity() * sizeof(double) + lengthClass.capacity() * 4 +
                       codes.bytes() + words.bytes() + norms.capacity() * sizeof(double) +
                       offsets.capacity() * 4 + chunks.capacity() * 4 + entryCodes.capacity() * 2 +
                       dfEntries.capacity() * 4 + maxCounts.capacity() * 4 + shortestClasses.capacity() * 4 +
                       wordTerms.capacity() * 4 + largeCounts.size() * 16;
        for (const QString& word : vocabulary)
            total += sizeof(QString) + size_t(word.capacity()) * 2 + 16;
        for (const auto& words : wordsWithPair)
            total += 32 + words.capacity() * 4;
        return total;
    }
};

namespace {

// What a term is, so that terms numbered apart can be matched: an ideograph or a pair by its code,
// a Latin word by its place in the vocabulary of its part.
struct TermKey {
    quint32 value;
    bool word;
};

// One stretch of a library's chunks read on a thread of its own, sharing nothing while it reads:
// the terms it meets, numbered in order of first occurrence, and each chunk's terms with their
// counts. Every text is read once; its entries are kept for the merge.
class PartReader {
public:
    PartReader(const Json* const* chunks, size_t count, quint32 base)
        : _chunks(chunks), _count(count), _base(base) {}

    void read() {
        lengths.reserve(_count);
        ends.reserve(_count);
        for (quint32 local = 0; local < _count; ++local) {
            lengths.push_back(knowledge_ranking::lengthOf(*_chunks[local]));
            readChunk(local, *_chunks[local]);
            keepChunk();
        }
        // The tables only number terms while reading; the merge needs the keys alone.
        _codes = {};
        _words = {};
        std::vector<quint32>().swap(_lastChunk);
        std::vector<quint32>().swap(_slot);
    }

    // Moves the entries to their places in the library's postings, from `places` on, coded with
    // their chunks' length classes: each part has places of its own, so parts write side by side
    // without meeting.
    void write(quint32* chunkAt, quint16* codeAt, const quint32* lengthClass, const double* classLengths) {
        maxCounts.assign(keys.size(), 0);
        shortestClasses.assign(keys.size(), kNoClass);
        quint32 entry = 0;
        for (quint32 local = 0; local < _count; ++local) {
            const quint32 chunk = _base + local;
            for (; entry < ends[local]; ++entry) {
                const quint32 place = places[terms[entry]]++;
                const quint32 count = counts[entry] & kMaxReadCount;
                const quint32 tf = count == kMaxReadCount ? largeCounts.value(entry) : count;
                const quint16 code = entryCode(tf, lengthClass[chunk]);
                chunkAt[place] = chunk;
                codeAt[place] = code | (counts[entry] & kCountsForDf);
                if (code == kLargeCount)
                    largePlaces.emplace_back(place, tf);
                if (tf > 0)
                    bound(terms[entry], tf, lengthClass[chunk], classLengths);
            }
        }
    }

    // Per chunk: its stored length and where its entries end.
    std::vector<qint64> lengths;
    std::vector<quint32> ends;
    // Per entry: its term and its count, the top bit of a count marking an entry that counts for
    // document frequency; counts too large for an entry by entry.
    std::vector<quint32> terms;
    std::vector<quint16> counts;
    QHash<quint32, quint32> largeCounts;
    // Per term: what it is and how many chunks hold it.
    std::vector<TermKey> keys;
    std::vector<quint32> termEntries;
    std::vector<quint32> termDfEntries;
    // Per term: where its next entry goes in the library's postings (set by the merge).
    std::vector<quint32> places;
    // The counts too large for an entry, by place.
    std::vector<std::pair<quint32, quint32>> largePlaces;
    // Per term: its largest count and the class of its shortest chunk in this part (set by `write`).
    std::vector<quint32> maxCounts;
    std::vector<quint32> shortestClasses;
    std::vector<QString> vocabulary;

    static constexpr quint32 kNoClass = 0xFFFFFFFF;

private:
    void bound(quint32 term, quint32 tf, quint32 lengthClass, const double* classLengths) {
        maxCounts[term] = std::max(maxCounts[term], tf);
        quint32& shortest = shortestClasses[term];
        if (shortest == kNoClass || classLengths[lengthClass] < classLengths[shortest])
            shortest = lengthClass;
    }

    quint32 newTerm(TermKey key) {
        keys.push_back(key);
        termEntries.push_back(0);
        termDfEntries.push_back(0);
        _lastChunk.push_back(0xFFFFFFFF);
        _slot.push_back(0);
        return quint32(keys.size() - 1);
    }
    quint32 wordTerm(QStringView word) {
        const quint32 number = _words.insert(word, vocabulary);
        if (number == _wordTerms.size())
            _wordTerms.push_back(newTerm({number, true}));
        return _wordTerms[number];
    }
    quint32 codeTerm(quint32 code) {
        const quint32 next = quint32(keys.size());
        const quint32 term = _codes.insert(code, next);
        if (term == next)
            newTerm({code, false});
        return term;
    }
    // One occurrence of `term` in the current chunk: counted for tf and/or for df.
    void note(quint32 term, quint32 local, bool countsTf, bool countsDf) {
        if (_lastChunk[term] != local) {
            _lastChunk[term] = local;
            _slot[term] = quint32(_chunkTerms.size());
            _chunkTerms.push_back(term);
            _tf.push_back(0);
            _df.push_back(0);
        }
        const quint32 slot = _slot[term];
        _tf[slot] += countsTf ? 1 : 0;
        _df[slot] |= countsDf ? 1 : 0;
    }

    // The terms of one chunk with their counts. tf comes from the terms of the lower-cased text
    // lower-cased once more, df from the lower-cased text itself; for nearly every text the two
    // are the same.
    void readChunk(quint32 local, const Json& chunk) {
        _chunkTerms.clear();
        _tf.clear();
        _df.clear();
        const QString lowered = textAt(chunk, "text").toLower();
        const QString again = lowered.toLower();
        const bool same = again == lowered;
        scan(local, again, true, same);
        if (!same)
            scan(local, lowered, false, true);
    }

    void scan(quint32 local, const QString& text, bool countsTf, bool countsDf) {
        const qsizetype size = text.size();
        qsizetype runStart = -1;
        char16_t previousCjk = 0;
        qsizetype previousAt = -2;
        for (qsizetype i = 0; i <= size; ++i) {
            const char16_t c = i < size ? text[i].unicode() : u' ';
            if (isWordChar(c)) {
                if (runStart < 0)
                    runStart = i;
                continue;
            }
            if (runStart >= 0 && i - runStart >= 2)
                note(wordTerm(QStringView(text).mid(runStart, i - runStart)), local, countsTf, countsDf);
            runStart = -1;
            if (!isCjk(c))
                continue;
            note(codeTerm(c), local, countsTf, countsDf);
            if (previousCjk != 0) {
                // A pair counts for tf across gaps, for df only where the two stand side by side.
                const quint32 pair = codeTerm(pairCode(previousCjk, c));
                note(pair, local, countsTf, countsDf && previousAt == i - 1);
            }
            previousCjk = c;
            previousAt = i;
        }
    }

    void keepChunk() {
        for (size_t s = 0; s < _chunkTerms.size(); ++s) {
            const quint32 term = _chunkTerms[s];
            ++termEntries[term];
            quint16 stored = _tf[s] >= kMaxReadCount ? kMaxReadCount : quint16(_tf[s]);
            if (_tf[s] >= kMaxReadCount)
                largeCounts.insert(quint32(terms.size()), _tf[s]);
            if (_df[s]) {
                stored |= kCountsForDf;
                ++termDfEntries[term];
            }
            terms.push_back(term);
            counts.push_back(stored);
        }
        ends.push_back(quint32(terms.size()));
    }

    const Json* const* _chunks;
    size_t _count;
    quint32 _base;  // the library's number of the part's first chunk
    CodeTable _codes;
    WordTable _words;
    std::vector<quint32> _wordTerms;  // the term of each vocabulary word
    std::vector<quint32> _lastChunk;
    std::vector<quint32> _slot;
    // The current chunk's terms and their counts.
    std::vector<quint32> _chunkTerms;
    std::vector<quint32> _tf;
    std::vector<quint8> _df;
};

// Builds one library's postings from its chunks in stored order. The chunks are read in parts on
// Qt's thread pool (each part numbers its own terms), then the parts are merged in order: their
// terms numbered once more in one vocabulary, their entries moved to their places.
class GroupBuilder {
public:
    std::shared_ptr<KnowledgeIndex::Group> build(const std::vector<const Json*>& chunks) {
        _group = std::make_shared<KnowledgeIndex::Group>();
        std::vector<PartReader> parts = split(chunks);
        QtConcurrent::blockingMap(parts, &PartReader::read);
        _group->count = quint32(chunks.size());
        _group->lengthClass.reserve(chunks.size());
        std::vector<std::vector<quint32>> numbers;
        for (PartReader& part : parts) {
            classify(part);
            numbers.push_back(number(part));
        }
        place();
        for (size_t p = 0; p < parts.size(); ++p)
            givePlaces(parts[p], numbers[p]);
        KnowledgeIndex::Group& g = *_group;
        QtConcurrent::blockingMap(parts, [&g](PartReader& part) {
            part.write(g.chunks.data(), g.entryCodes.data(), g.lengthClass.data(), g.classLengths.data());
        });
        for (size_t p = 0; p < parts.size(); ++p) {
            for (const auto& [place, count] : parts[p].largePlaces)
                g.largeCounts.insert(place, count);
            mergeBounds(parts[p], numbers[p]);
        }
        parts.clear();
        indexVocabulary();
        return std::move(_group);
    }

private:
    // Parts of at least this many chunks: fewer would cost more to merge than they save.
    static constexpr size_t kMinPartChunks = 256;

    static std::vector<PartReader> split(const std::vector<const Json*>& chunks) {
        const size_t threads = size_t(std::max(1, QThreadPool::globalInstance()->maxThreadCount()));
        const size_t count = std::clamp<size_t>(chunks.size() / kMinPartChunks, 1, threads);
        std::vector<PartReader> parts;
        for (size_t p = 0; p < count; ++p) {
            const size_t begin = chunks.size() * p / count;
            const size_t end = chunks.size() * (p + 1) / count;
            parts.emplace_back(chunks.data() + begin, end - begin, quint32(begin));
        }
        return parts;
    }

    // The lengths the part's chunks rank with, by class.
    void classify(const PartReader& part) {
        KnowledgeIndex::Group& g = *_group;
        for (const qint64 length : part.lengths) {
            g.totalLength += length;
            const qint64 ranked = length != 0 ? length : 1;
            const auto [found, added] = _classes.try_emplace(ranked, quint32(g.classLengths.size()));
            if (added)
                g.classLengths.push_back(double(ranked));
            g.lengthClass.push_back(found->second);
        }
    }

    // The library's term of each term of the part, new terms numbered in order of first occurrence.
    std::vector<quint32> number(const PartReader& part) {
        KnowledgeIndex::Group& g = *_group;
        std::vector<quint32> numbers(part.keys.size());
        for (size_t t = 0; t < part.keys.size(); ++t) {
            const TermKey key = part.keys[t];
            const quint32 next = quint32(_entries.size());
            quint32 term = next;
            if (key.word) {
                const quint32 word = g.words.insert(part.vocabulary[key.value], g.vocabulary);
                if (word == g.wordTerms.size())
                    g.wordTerms.push_back(next);
                term = g.wordTerms[word];
            } else {
                term = g.codes.insert(key.value, next);
            }
            if (term == next) {
                _entries.push_back(0);
                _dfEntries.push_back(0);
            }
            _entries[term] += part.termEntries[t];
            _dfEntries[term] += part.termDfEntries[t];
            numbers[t] = term;
        }
        return numbers;
    }

    // Where each term's entries go, from how many chunks hold it.
    void place() {
        KnowledgeIndex::Group& g = *_group;
        const size_t termCount = _entries.size();
        g.offsets.assign(termCount + 1, 0);
        for (size_t t = 0; t < termCount; ++t)
            g.offsets[t + 1] = g.offsets[t] + _entries[t];
        g.chunks.resize(g.offsets[termCount]);
        g.entryCodes.resize(g.offsets[termCount]);
        g.dfEntries = std::move(_dfEntries);
        g.maxCounts.assign(termCount, 0);
        g.shortestClasses.assign(termCount, PartReader::kNoClass);
        _fill.assign(g.offsets.begin(), g.offsets.end() - 1);
        std::vector<quint32>().swap(_entries);
    }

    // Where the part's entries of each term go: after those of the parts before it, so that each
    // term's entries stay in stored order.
    void givePlaces(PartReader& part, const std::vector<quint32>& numbers) {
        part.places.resize(numbers.size());
        for (size_t t = 0; t < numbers.size(); ++t) {
            part.places[t] = _fill[numbers[t]];
            _fill[numbers[t]] += part.termEntries[t];
        }
    }

    // Each term's largest count and shortest chunk over the parts.
    void mergeBounds(const PartReader& part, const std::vector<quint32>& numbers) {
        KnowledgeIndex::Group& g = *_group;
        for (size_t t = 0; t < numbers.size(); ++t) {
            const quint32 term = numbers[t];
            g.maxCounts[term] = std::max(g.maxCounts[term], part.maxCounts[t]);
            const quint32 shortest = part.shortestClasses[t];
            quint32& kept = g.shortestClasses[term];
            if (shortest != PartReader::kNoClass &&
                (kept == PartReader::kNoClass || g.classLengths[shortest] < g.classLengths[kept]))
                kept = shortest;
        }
    }

    void indexVocabulary() {
        KnowledgeIndex::Group& g = *_group;
        std::vector<quint32> pairs;
        for (quint32 word = 0; word < g.vocabulary.size(); ++word) {
            const QString& text = g.vocabulary[word];
            pairs.clear();
            for (qsizetype i = 0; i + 1 < text.size(); ++i)
                pairs.push_back(pairCode(text[i].unicode(), text[i + 1].unicode()));
            std::sort(pairs.begin(), pairs.end());
            pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
            for (const quint32 pair : pairs)
                g.wordsWithPair[pair].push_back(word);
        }
        for (auto& words : g.wordsWithPair)
            words.shrink_to_fit();
    }

    std::shared_ptr<KnowledgeIndex::Group> _group;
    std::unordered_map<qint64, quint32> _classes;
    // Per term: how many chunks hold it (while numbering), then where its next entry goes.
    std::vector<quint32> _entries;
    std::vector<quint32> _dfEntries;
    std::vector<quint32> _fill;
};

}  // namespace

namespace {

// One term's part of a chunk's score worked out from the count and the length class each time, for
// terms held by too few chunks to share parts.
struct DirectParts {
    double weight;
    const double* norms;

    // The part that an entry's code names.
    double shared(quint32 code) const { return (*this)(code % kSharedCounts + 1, code / kSharedCounts); }
    double operator()(quint32 tf, quint32 length) const {
        return knowledge_ranking::normedTermScore(weight, tf, norms[length]);
    }
};

}  // namespace

// One term's part of a chunk's score by the chunk's count of it and length class, shared by the
// entries of a common term: they share a few hundred distinct parts, and the division that makes a
// part costs more than everything else an entry takes. The tables are read and written through
// plain pointers so that they stay in registers across the entries.
class KnowledgeIndex::TermParts {
public:
    // Each part worked out on first use.
    struct Lazy : DirectParts {
        double* parts;

        double shared(quint32 code) const {
            double& part = parts[code];
            if (std::isnan(part))
                part = DirectParts::shared(code);
            return part;
        }
    };
    // Every part worked out before the entries are read: no entry checks its part.
    struct Ready : DirectParts {
        const double* parts;

        double shared(quint32 code) const { return parts[code]; }
    };

    Lazy lazy(DirectParts direct, size_t count) {
        // A part never worked out is NaN; a part that is NaN itself is merely worked out again.
        _parts.assign(count, std::numeric_limits<double>::quiet_NaN());
        return {direct, _parts.data()};
    }
    Ready ready(DirectParts direct, size_t count) {
        _parts.resize(count);
        for (quint32 code = 0; code < count; ++code)
            _parts[code] = direct.shared(code);
        return {direct, _parts.data()};
    }

private:
    std::vector<double> _parts;
};

KnowledgeIndex::KnowledgeIndex() : _parts(std::make_unique<TermParts>()) {}

KnowledgeIndex::~KnowledgeIndex() = default;

std::shared_ptr<KnowledgeIndex> KnowledgeIndex::build(Input input) {
    std::shared_ptr<KnowledgeIndex> index(new KnowledgeIndex());
    index->_chunkCount = input.chunks.size();
    QHash<QString, std::vector<const Json*>> byLibrary;
    QStringList order;
    for (quint32 position = 0; position < input.chunks.size(); ++position) {
        const Json& chunk = *input.chunks[position];
        const QString library = textAt(chunk, "library_id");
        auto found = byLibrary.find(library);
        if (found == byLibrary.end()) {
            found = byLibrary.insert(library, {});
            order << library;
        }
        found->push_back(&chunk);
        index->_positions[library].push_back(position);
    }
    for (const QString& library : order) {
        const std::vector<const Json*>& chunks = byLibrary[library];
        std::shared_ptr<Group> reused;
        if (!input.all && !input.changed.contains(library) && input.previous)
            reused = input.previous->_groups.value(library);
        if (reused && reused->count == chunks.size())
            index->_groups.insert(library, reused);
        else
            index->_groups.insert(library, GroupBuilder().build(chunks));
    }
    index->_scores.assign(input.chunks.size(), 0.0);
    return index;
}

namespace {

// One candidate library of a search: its postings, the stored positions of its chunks and where
// its chunks' scores start in the score array.
struct Candidate {
    const KnowledgeIndex::Group* group;
    const std::vector<quint32>* positions;
    size_t base;
    const double* norms = nullptr;
};

// Where one library's entries add their parts: the library's stretch of the score array and, when
// few chunks are met, the list of those met.
struct ScoreSink {
    double* scores;
    size_t base;
    std::vector<quint32>* touched;
};

// Adds the part of term `t` to the score of every chunk of `g` that counts it; `parts` gives the
// part from an entry's code, or from the count and the chunk's length class. A whole message runs
// this for hundreds of thousands of entries: nearly every entry is scored from its code alone, the
// arrays are read through locals the compiler keeps in registers, and only the sparse form (`Dense`
// false) lists the chunks it meets.
template <bool Dense, typename Parts>
void addEntries(const KnowledgeIndex::Group& g, quint32 t, const ScoreSink& sink, Parts parts) {
    double* const base = sink.scores + sink.base;
    const quint32* const chunks = g.chunks.data();
    const quint16* const codes = g.entryCodes.data();
    const quint32 end = g.offsets[t + 1];
    for (quint32 e = g.offsets[t]; e < end; ++e) {
        const quint32 code = codes[e] & kCodeBits;
        const quint32 local = chunks[e];
        double part;
        if (code < kPlainCount) {
            part = parts.shared(code);
        } else {
            const quint32 tf = g.plainCount(e, code);
            if (tf == 0)
                continue;
            part = parts(tf, g.lengthClass[local]);
        }
        double& score = base[local];
        if constexpr (!Dense) {
            if (score == 0.0 && !std::signbit(score))
                sink.touched->push_back(quint32(sink.base + local));
        }
        score += part;
        // A sum that comes back to zero is told from an untouched one by its sign bit.
        if constexpr (!Dense) {
            if (score == 0.0)
                score = -0.0;
        }
    }
}

// A term whose entries outnumber its shared parts this many times has them all worked out first:
// a part costs a division, a check on every entry a little less than a tenth of one.
constexpr size_t kReadyPartsRatio = 8;

// Adds one term's parts in one library: each entry's part worked out for it when the term has fewer
// entries than shared parts, parts shared on first use when it has more, and all shared parts
// worked out first when the entries far outnumber them.
template <bool Dense>
void addTerm(const KnowledgeIndex::Group& g, quint32 t, const ScoreSink& sink, DirectParts direct,
             KnowledgeIndex::TermParts& parts) {
    const size_t entries = g.offsets[t + 1] - g.offsets[t];
    const size_t shared = kSharedCounts * std::min<size_t>(g.classLengths.size(), kSharedClasses);
    if (entries >= kReadyPartsRatio * shared)
        addEntries<Dense>(g, t, sink, parts.ready(direct, shared));
    else if (entries > shared)
        addEntries<Dense>(g, t, sink, parts.lazy(direct, shared));
    else
        addEntries<Dense>(g, t, sink, direct);
}

// The first entry of [begin, end) of a term's entries at or after chunk `local`. Entries are in chunk
// order and spread over the library's `count` chunks about evenly: the search starts where `local`
// would stand if they were spread exactly evenly (but not before `begin`) and widens from there.
quint32 seekEntry(const quint32* chunks, quint32 termBegin, quint32 begin, quint32 end, quint32 local,
                  quint32 count) {
    if (begin >= end)
        return end;
    const quint32 even = termBegin + quint32(quint64(end - termBegin) * local / std::max<quint32>(count, 1));
    const quint32 guess = std::clamp(even, begin, end - 1);
    if (chunks[guess] < local) {
        quint32 low = guess + 1;
        quint32 step = 1;
        while (low + step < end && chunks[low + step - 1] < local) {
            low += step;
            step *= 2;
        }
        return quint32(std::lower_bound(chunks + low, chunks + std::min(end, low + step), local) - chunks);
    }
    quint32 high = guess;
    quint32 step = 1;
    while (high - begin > step && chunks[high - step] >= local) {
        high -= step;
        step *= 2;
    }
    const quint32 low = high - std::min(step, high - begin);
    return quint32(std::lower_bound(chunks + low, chunks + high, local) - chunks);
}

// The slots of the best scores met, at most `wanted` of them, in a heap with the weakest on top.
class BestSlots {
public:
    BestSlots(const double* scores, size_t wanted) : _scores(scores), _wanted(wanted) {}

    // Most slots are passed over at the first comparison.
    void consider(quint32 slot) {
        if (_scores[slot] > _least)
            admit(slot);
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

// Past this many terms (a whole message rather than a few words) a search that scores nearly every
// candidate chunk looks for its hits by pruning instead.
constexpr qsizetype kMinPrunedTerms = 32;

// Finds the chunks that may be among a long query's first hits while reading only part of its
// entries, in the manner of MaxScore, and gives them the very scores that reading every entry gives.
//
// Why a pruned chunk is never among the hits:
// - Each term has a bound on its part of any candidate chunk's score, from its weight, its largest
//   count in a chunk and its shortest chunk: a part grows with the count and shrinks with the length
//   (for lengths of at least 1; a library with others is searched the full way). Terms are added in
//   order of bound per entry, so a chunk's score is at most its partial sum plus the bounds of the
//   terms still to come, and at least its partial sum (every part is positive).
// - The bar is the partial sum of the topK-th best chunk among the best of distinct keys (document
//   and ordinal), less room for floating-point error and a last decimal: each of those topK chunks
//   rounds to at least the bar plus half the last decimal.
// - A chunk whose bound, with the same room, stays below the bar by more than the last decimal thus
//   rounds strictly lower than each of those topK chunks. Hits are taken by rounded score, so it comes
//   after all of them; by then topK distinct keys have each made a hit (at that chunk or at an earlier
//   one of the same key), and the walk stops before it. A chunk that may round to the score of one of
//   them is kept, so equal scores keep their stored order.
// - The chunks kept are scored again term by term in query order, the same floating-point sum as the
//   full way's, before they are rounded and sorted.
class TopKScorer {
public:
    TopKScorer(const KnowledgeState& state, const std::vector<Candidate>& candidates,
               const std::vector<quint32>& termIds, const std::vector<double>& weights, double* scores,
               size_t n, KnowledgeIndex::TermParts& parts)
        : _state(state),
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
        // Pruning reads the partial sums of the chunks still in the running: it waits until at least
        // as many entries have been added since.
        size_t sincePruned = 0;
        for (size_t j = 0; j < _terms.size(); ++j) {
            // Nothing drops out while the bounds still to come exceed every partial sum.
            if (_witnesses.empty() && _rest[j] < added)
                chooseWitnesses(topK);
            raiseBar(topK);
            if (sincePruned >= liveCount() && canDrop(_rest[j])) {
                prune(_rest[j], topK);
                sincePruned = 0;
            }
            if (probing(_terms[j].entries)) {
                probe(_terms[j]);
                sincePruned = liveCount();
            } else {
                scan(_terms[j]);
                sincePruned += _terms[j].entries;
            }
            added += _terms[j].bound;
        }
        chooseWitnesses(topK);
        raiseBar(topK);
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

    // Error of the sums in parts of the score, far above what any number of terms accumulates.
    static constexpr double kRelativeSlack = 1e-9;
    // A score lower by more than this rounds lower.
    static constexpr double kLastDecimal = 1e-4;
    // A probe of a term's entries for one chunk costs about this many entries read per halving.
    static constexpr size_t kProbeStepCost = 2;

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
                const KnowledgeIndex::Group& g = *_candidates[c].group;
                if (g.maxCounts[t] == 0)
                    continue;
                if (!(g.classLengths[g.shortestClasses[t]] >= 1))
                    return false;
                const double bound = knowledge_ranking::normedTermScore(
                    term.weight, g.maxCounts[t], _candidates[c].norms[g.shortestClasses[t]]);
                term.bound = std::max(term.bound, bound);
                term.entries += g.offsets[t + 1] - g.offsets[t];
            }
            if (term.entries > 0) {
                term.boundPerEntry = term.bound / double(term.entries);
                _terms.push_back(term);
            }
        }
        std::sort(_terms.begin(), _terms.end(), [](const Term& a, const Term& b) {
            return a.boundPerEntry != b.boundPerEntry ? a.boundPerEntry > b.boundPerEntry : a.query < b.query;
        });
        _rest.assign(_terms.size() + 1, 0.0);
        for (size_t j = _terms.size(); j-- > 0;)
            _rest[j] = _rest[j + 1] + _terms[j].bound;
        return true;
    }

    size_t liveCount() const { return _allLive ? _n : _live.size(); }

    bool probing(size_t entries) const {
        return !_allLive && _live.size() * kProbeStepCost * (size_t(std::bit_width(entries)) + 1) < entries;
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
    // They are in slot order, so each candidate's are looked up from where the last one was found.
    void probe(const Term& term) {
        const auto endOf = [&](size_t c) { return _candidates[c].base + _candidates[c].group->count; };
        size_t c = 0;
        quint32 termBegin = 0;
        quint32 from = 0;
        quint32 end = 0;
        bool started = false;
        for (const quint32 slot : _live) {
            if (!started || slot >= endOf(c)) {
                while (slot >= endOf(c))
                    ++c;
                const quint32 t = _termIds[size_t(term.query) * _candidates.size() + c];
                const KnowledgeIndex::Group& g = *_candidates[c].group;
                termBegin = from = t == CodeTable::kNone ? 0 : g.offsets[t];
                end = t == CodeTable::kNone ? 0 : g.offsets[t + 1];
                started = true;
            }
            const Candidate& owner = _candidates[c];
            const quint32 local = quint32(slot - owner.base);
            const quint32* chunks = owner.group->chunks.data();
            from = seekEntry(chunks, termBegin, from, end, local, owner.group->count);
            if (from < end && chunks[from] == local)
                _scores[slot] += partAt(owner, from, local, term.weight);
        }
    }

    // One entry's part, worked out as the full way works it out.
    static double partAt(const Candidate& owner, quint32 entry, quint32 local, double weight) {
        const KnowledgeIndex::Group& g = *owner.group;
        const DirectParts direct{weight, owner.norms};
        const quint32 code = g.entryCodes[entry] & kCodeBits;
        if (code < kPlainCount)
            return direct.shared(code);
        const quint32 tf = g.plainCount(entry, code);
        return tf == 0 ? 0.0 : direct(tf, g.lengthClass[local]);
    }

    const Candidate& ownerOf(size_t slot) const {
        return *(std::upper_bound(_candidates.begin(), _candidates.end(), slot,
                                  [](size_t at, const Candidate& c) { return at < c.base; }) -
                 1);
    }

    // The chunk's score summed term by term in query order, as the full way sums it.
    double exactScore(size_t slot) const {
        const Candidate& owner = ownerOf(slot);
        const size_t c = size_t(&owner - _candidates.data());
        const quint32 local = quint32(slot - owner.base);
        const KnowledgeIndex::Group& g = *owner.group;
        double score = 0;
        for (size_t i = 0; i < _weights.size(); ++i) {
            const quint32 t = _termIds[i * _candidates.size() + c];
            if (t == CodeTable::kNone)
                continue;
            const quint32* chunks = g.chunks.data();
            const quint32 entry =
                seekEntry(chunks, g.offsets[t], g.offsets[t], g.offsets[t + 1], local, g.count);
            if (entry < g.offsets[t + 1] && chunks[entry] == local)
                score += partAt(owner, entry, local, _weights[i]);
        }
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
            for (quint32 slot = 0; slot < _n; ++slot)
                best.consider(slot);
        } else {
            for (const quint32 slot : _live)
                best.consider(slot);
        }
        takeWitnesses(best);
    }

    // A few more than topK, for keys met twice.
    static size_t witnessCount(int topK) { return size_t(topK) * 2 + 2; }

    // The best of `best` as the bar's chunks, one per key.
    void takeWitnesses(BestSlots& best) {
        std::vector<std::string> keys;
        _witnesses.clear();
        for (const quint32 slot : best.sorted()) {
            const Json& chunk = _state.chunks[positionOf(slot)].value();
            std::string key =
                knowledge_ranking::hitKey(u8TextOf(valueAt(chunk, "document_id")), valueAt(chunk, "ordinal"));
            if (std::find(keys.begin(), keys.end(), key) != keys.end())
                continue;
            keys.push_back(std::move(key));
            _witnesses.push_back(slot);
        }
    }

    // Raises the bar to the topK-th best partial sum of the bar's chunks, less the room for error and
    // rounding. Their partial sums grow as terms are added.
    void raiseBar(int topK) {
        if (_witnesses.size() < size_t(topK))
            return;
        std::vector<double>& partials = _witnessPartials;
        partials.clear();
        for (const quint32 slot : _witnesses)
            partials.push_back(_scores[slot]);
        std::nth_element(partials.begin(), partials.begin() + (topK - 1), partials.end(), std::greater<>());
        _bar = std::max(_bar, partials[size_t(topK - 1)] * (1 - kRelativeSlack) - kLastDecimal);
    }

    // Whether a chunk with this partial sum and `rest` still to come rounds lower than the bar's chunks.
    bool below(double partial, double rest) const {
        return (partial + rest) * (1 + kRelativeSlack) + kLastDecimal < _bar;
    }

    // Whether any chunk may drop out with `rest` still to come: not while the bounds still to come
    // reach the bar by themselves.
    bool canDrop(double rest) const { return below(0, rest); }

    // Drops the chunks that cannot reach the bar with `rest` still to come, and takes the bar's
    // chunks afresh from those left in the same pass.
    void prune(double rest, int topK) {
        BestSlots best(_scores, witnessCount(topK));
        const auto out = [&](quint32 slot) {
            if (below(_scores[slot], rest))
                return true;
            best.consider(slot);
            return false;
        };
        if (_allLive) {
            for (quint32 slot = 0; slot < _n; ++slot) {
                if (!out(slot))
                    _live.push_back(slot);
            }
            _allLive = false;
        } else {
            std::erase_if(_live, out);
        }
        takeWitnesses(best);
    }

    std::vector<Scored> kept() {
        std::vector<Scored> scored;
        for (const quint32 slot : _live) {
            const double score = exactScore(slot);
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
    const std::vector<Candidate>& _candidates;
    const std::vector<quint32>& _termIds;
    const std::vector<double>& _weights;
    double* _scores;
    size_t _n;
    KnowledgeIndex::TermParts& _parts;
    std::vector<Term> _terms;
    std::vector<double> _rest;
    // No chunk rounds lower than the bar's chunks until topK distinct keys have a partial sum.
    double _bar = -std::numeric_limits<double>::infinity();
    // The chunks the bar is taken from, of distinct keys, and scratch space for their partial sums.
    std::vector<quint32> _witnesses;
    std::vector<double> _witnessPartials;
    bool _allLive = true;
    std::vector<quint32> _live;
};

}  // namespace

Json KnowledgeIndex::search(const KnowledgeState& state, const KnowledgeQuery& query, const RecordLookup& library,
                            const RecordLookup& document) const {
    using namespace knowledge_ranking;
    if (query.query.isEmpty())
        return noResults(query);
    const QStringList terms = queryTerms(query.query);
    if (terms.isEmpty())
        return noResults(query);
    std::vector<Candidate> candidates;
    qint64 n = 0;
    qint64 total = 0;
    for (const QString& id : candidateLibraries(state.libraries, query)) {
        const auto group = _groups.constFind(id);
        if (group == _groups.cend())
            continue;
        candidates.push_back({group->get(), &_positions.constFind(id).value(), size_t(n)});
        n += (*group)->count;
        total += (*group)->totalLength;
    }
    if (n == 0)
        return noResults(query);
    const double avgLength = total > 0 ? double(total) / double(n) : 1.0;
    for (Candidate& candidate : candidates)
        candidate.norms = candidate.group->normsAt(avgLength);
    // The term of every query term in every candidate library, and how many entries they hold.
    std::vector<quint32> termIds(size_t(terms.size()) * candidates.size());
    size_t entries = 0;
    for (qsizetype i = 0; i < terms.size(); ++i) {
        for (size_t c = 0; c < candidates.size(); ++c) {
            const Group& g = *candidates[c].group;
            const quint32 t = g.termOf(terms[i]);
            termIds[size_t(i) * candidates.size() + c] = t;
            if (t != CodeTable::kNone)
                entries += g.offsets[t + 1] - g.offsets[t];
        }
    }
    std::vector<double> weights(size_t(terms.size()));
    for (qsizetype i = 0; i < terms.size(); ++i) {
        qint64 df = 0;
        for (const Candidate& candidate : candidates)
            df += candidate.group->documentFrequency(terms[i]);
        weights[size_t(i)] = idf(n, df);
    }
    // Few entries: the chunks they touch are listed as they are met; many: every candidate's score
    // is read back, which costs less than keeping that list.
    const bool dense = entries * 4 >= size_t(n);
    double* const scores = _scores.data();
    if (dense && terms.size() >= kMinPrunedTerms) {
        std::optional<std::vector<Scored>> kept =
            TopKScorer(state, candidates, termIds, weights, scores, size_t(n), *_parts).run(query.topK);
        if (kept)
            return reply(state, query, terms, std::move(*kept), n, library, document);
    }
    _touched.clear();
    for (qsizetype i = 0; i < terms.size(); ++i) {
        const double weight = weights[size_t(i)];
        for (size_t c = 0; c < candidates.size(); ++c) {
            const quint32 t = termIds[size_t(i) * candidates.size() + c];
            if (t == CodeTable::kNone)
                continue;
            const ScoreSink sink{scores, candidates[c].base, &_touched};
            if (dense)
                addTerm<true>(*candidates[c].group, t, sink, {weight, candidates[c].norms}, *_parts);
            else
                addTerm<false>(*candidates[c].group, t, sink, {weight, candidates[c].norms}, *_parts);
        }
    }
    // Room for every chunk that may have scored, made once.
    std::vector<Scored> scored;
    scored.reserve(dense ? std::min(entries, size_t(n)) : _touched.size());
    const auto take = [&](size_t slot, quint32 position) {
        const double score = scores[slot];
        scores[slot] = 0.0;
        if (score > 0)
            scored.push_back({position, score});
    };
    if (dense) {
        for (const Candidate& candidate : candidates) {
            for (quint32 local = 0; local < candidate.group->count; ++local)
                take(candidate.base + local, (*candidate.positions)[local]);
        }
    } else {
        for (const quint32 slot : _touched) {
            const auto owner = std::upper_bound(candidates.begin(), candidates.end(), slot,
                                                [](quint32 at, const Candidate& c) { return at < c.base; }) - 1;
            take(slot, (*owner->positions)[slot - owner->base]);
        }
    }
    return reply(state, query, terms, std::move(scored), n, library, document);
}

size_t KnowledgeIndex::memoryBytes() const {
    size_t total = sizeof(KnowledgeIndex) + _scores.capacity() * sizeof(double) + _touched.capacity() * 4;
    for (const auto& group : _groups)
        total += group->bytes();
    for (const auto& positions : _positions)
        total += positions.capacity() * 4 + 32;
    return total;
}

}  // namespace pavlune
