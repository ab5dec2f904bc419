#pragma once

#include <QHash>
#include <QString>
#include <QStringView>
#include <algorithm>
#include <vector>

namespace pavlune::knowledge_postings {

inline quint32 pairCode(char16_t first, char16_t second) {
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

}  // namespace pavlune::knowledge_postings
