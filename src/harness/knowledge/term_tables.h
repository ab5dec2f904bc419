#pragma once

#include <QHash>
#include <QString>
#include <QStringView>
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace pavlune::knowledge_postings {

inline quint32 pairCode(char16_t first, char16_t second) {
    return (quint32(first) << 16) | second;
}

// Ideographs and their pairs by code: a single ideograph is its own code (below 0x10000), a pair
// the two packed (at least 0x4E000000).
class CodeTable {
public:
    CodeTable() = default;
    // Room for `codes` codes made at once, where growing to it would move them several times.
    explicit CodeTable(size_t codes) {
        _slots.assign(std::bit_ceil(std::max<size_t>(64, codes * 2)), 0);
        _mask = _slots.size() - 1;
    }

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
    // Starts bringing the slot `code` is looked up from into the cache, for a lookup soon after.
    void prefetch(quint32 code) const {
        if (!_slots.empty())
            __builtin_prefetch(&_slots[slotOf(code)]);
    }
    size_t bytes() const { return _slots.capacity() * sizeof(quint64); }

    static constexpr quint32 kNone = 0xFFFFFFFF;

private:
    size_t slotOf(quint32 code) const {
        return size_t((quint64(code) * 0x9E3779B97F4A7C15ULL) >> 20) & _mask;
    }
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

// The words of a vocabulary, their texts side by side in one buffer: looking a word up, or reading
// every word that holds a pair of letters, touches a few cache lines rather than a block per word.
class WordList {
public:
    QStringView operator[](size_t word) const {
        return QStringView(_units.data() + _starts[word], qsizetype(_starts[word + 1] - _starts[word]));
    }
    size_t size() const { return _starts.size() - 1; }
    // Whether word `word` is `text`, compared in place: Qt's general comparison costs more than these
    // short words take.
    bool holds(size_t word, QStringView text) const {
        const quint32 begin = _starts[word];
        const size_t units = _starts[word + 1] - begin;
        return units == size_t(text.size()) &&
               std::memcmp(_units.data() + begin, text.utf16(), units * sizeof(char16_t)) == 0;
    }
    // Starts bringing where word `word` begins into the cache, for a comparison soon after.
    void prefetch(size_t word) const { __builtin_prefetch(&_starts[word]); }
    void push_back(QStringView word) {
        _units.insert(_units.end(), word.utf16(), word.utf16() + word.size());
        _starts.push_back(quint32(_units.size()));
    }
    void shrink_to_fit() {
        _units.shrink_to_fit();
        _starts.shrink_to_fit();
    }
    size_t bytes() const {
        return _units.capacity() * sizeof(char16_t) + _starts.capacity() * sizeof(quint32);
    }

private:
    std::vector<char16_t> _units;
    std::vector<quint32> _starts{0};
};

// The hash of a word for the tables of words. Words are short: Qt's general hash of a text runs a
// hundred instructions on one, a search looks up each of its words and a build every word of every
// chunk. The units are read eight bytes at a time, the last read overlapping the one before, and
// mixed by wide multiplications, whose high halves spread every byte over the low bits a table reads.
inline size_t wordHash(QStringView word) {
    constexpr quint64 kMix = 0x9E3779B97F4A7C15ULL;
    constexpr quint64 kSeed = 0xA0761D6478BD642FULL;
    const auto mix = [](quint64 a, quint64 b) {
        const unsigned __int128 product = (unsigned __int128)a * b;
        return quint64(product) ^ quint64(product >> 64);
    };
    const auto load = [](const char* at, size_t bytes) {
        quint64 value = 0;
        std::memcpy(&value, at, bytes);
        return value;
    };
    const char* const bytes = reinterpret_cast<const char*>(word.utf16());
    const size_t size = size_t(word.size()) * sizeof(char16_t);
    quint64 first;
    quint64 last;
    if (size >= 8) {
        first = load(bytes, 8);
        last = load(bytes + size - 8, 8);
    } else if (size >= 4) {
        first = load(bytes, 4);
        last = load(bytes + size - 4, 4);
    } else {
        first = size == 2 ? load(bytes, 2) : 0;
        last = 0;
    }
    quint64 hash = mix(first ^ kSeed, last ^ kMix ^ size);
    for (size_t at = 8; at + 8 < size; at += 8)
        hash = mix(hash ^ load(bytes + at, 8), kMix);
    return size_t(mix(hash, kSeed));
}

// Latin words by text: term numbers in open addressing, the texts kept once in the vocabulary.
class WordTable {
public:
    quint32 find(QStringView word, const WordList& vocabulary) const {
        if (_slots.empty())
            return CodeTable::kNone;
        for (size_t i = wordHash(word) & _mask;; i = (i + 1) & _mask) {
            const quint32 slot = _slots[i];
            if (slot == 0)
                return CodeTable::kNone;
            if (vocabulary.holds(slot - 1, word))
                return slot - 1;
        }
    }
    // The vocabulary number of `word`, whose wordHash is `hash`, added to the vocabulary when new.
    quint32 insert(QStringView word, size_t hash, WordList& vocabulary) {
        if ((_used + 1) * 2 > _slots.size())
            grow(vocabulary);
        for (size_t i = hash & _mask;; i = (i + 1) & _mask) {
            const quint32 slot = _slots[i];
            if (slot == 0) {
                vocabulary.push_back(word);
                _slots[i] = quint32(vocabulary.size());
                ++_used;
                return quint32(vocabulary.size() - 1);
            }
            if (vocabulary.holds(slot - 1, word))
                return slot - 1;
        }
    }
    quint32 insert(QStringView word, WordList& vocabulary) {
        return insert(word, wordHash(word), vocabulary);
    }

    // Readers of many words look each one's slot up a few words ahead of inserting it, and the place of
    // the word that slot holds a little later: a large vocabulary misses the cache at both.
    void prefetchSlot(size_t hash) const {
        if (!_slots.empty())
            __builtin_prefetch(&_slots[hash & _mask]);
    }
    void prefetchWord(size_t hash, const WordList& vocabulary) const {
        if (_slots.empty())
            return;
        const quint32 slot = _slots[hash & _mask];
        if (slot != 0)
            vocabulary.prefetch(slot - 1);
    }
    size_t bytes() const { return _slots.capacity() * sizeof(quint32); }

private:
    void grow(const WordList& vocabulary) {
        std::vector<quint32> old = std::move(_slots);
        _slots.assign(std::max<size_t>(64, old.size() * 2), 0);
        _mask = _slots.size() - 1;
        for (const quint32 slot : old) {
            if (slot == 0)
                continue;
            size_t i = wordHash(vocabulary[slot - 1]) & _mask;
            while (_slots[i] != 0)
                i = (i + 1) & _mask;
            _slots[i] = slot;
        }
    }

    std::vector<quint32> _slots;
    size_t _mask = 0;
    size_t _used = 0;
};

// The words of a vocabulary that hold each pair of letters, each pair's in word order, all in one
// array, and a mask of the pairs each word holds.
class WordsByPair {
public:
    explicit WordsByPair(const WordList& vocabulary = {}) {
        std::vector<quint32> pairs;
        std::vector<quint32> counts;
        std::vector<std::pair<quint32, quint32>> held;  // pair number, word
        _masks.resize(vocabulary.size());
        for (quint32 word = 0; word < vocabulary.size(); ++word) {
            pairsOf(vocabulary[word], pairs);
            for (const quint32 pair : pairs) {
                _masks[word] |= pairBit(pair);
                const quint32 next = quint32(counts.size());
                const quint32 number = _pairs.insert(pair, next);
                if (number == next)
                    counts.push_back(0);
                ++counts[number];
                held.emplace_back(number, word);
            }
        }
        _starts.assign(counts.size() + 1, 0);
        for (size_t p = 0; p < counts.size(); ++p)
            _starts[p + 1] = _starts[p] + counts[p];
        _words.resize(held.size());
        std::vector<quint32> fill(_starts.begin(), _starts.end() - 1);
        for (const auto& [pair, word] : held)
            _words[fill[pair]++] = word;
    }

    // The words holding `pair`, in word order; nothing when no word holds it.
    std::pair<const quint32*, const quint32*> find(quint32 pair) const {
        const quint32 number = _pairs.find(pair);
        if (number == CodeTable::kNone)
            return {nullptr, nullptr};
        return {_words.data() + _starts[number], _words.data() + _starts[number + 1]};
    }

    // The mask of the pairs of neighbouring letters of `text`.
    static quint64 maskOf(QStringView text) {
        quint64 mask = 0;
        for (qsizetype i = 0; i + 1 < text.size(); ++i)
            mask |= pairBit(pairCode(text[i].unicode(), text[i + 1].unicode()));
        return mask;
    }

    // Whether `word` may hold a text whose pairs' mask is `mask`: a word that holds the text holds each of
    // its pairs. Most words holding a term's rarest pair are ruled out here, before their letters are read.
    bool mayHold(quint32 word, quint64 mask) const { return (_masks[word] & mask) == mask; }

    size_t bytes() const {
        return _pairs.bytes() + (_starts.capacity() + _words.capacity()) * sizeof(quint32) +
               _masks.capacity() * sizeof(quint64);
    }

private:
    static quint64 pairBit(quint32 pair) {
        return quint64(1) << ((quint64(pair) * 0x9E3779B97F4A7C15ULL) >> 58);
    }

    // The distinct pairs of neighbouring letters of `word`.
    static void pairsOf(QStringView word, std::vector<quint32>& pairs) {
        pairs.clear();
        for (qsizetype i = 0; i + 1 < word.size(); ++i)
            pairs.push_back(pairCode(word[i].unicode(), word[i + 1].unicode()));
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    }

    CodeTable _pairs;  // the number of each pair held by some word
    std::vector<quint32> _starts{0};
    std::vector<quint32> _words;
    std::vector<quint64> _masks;  // by word: a bit for each pair it holds, pairs hashed to 64 bits
};

}  // namespace pavlune::knowledge_postings
