#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace pavlune {

// A small map that keeps its keys in the order in which they were first stored; storing under a key
// that is present replaces the value in its place. Lookups are linear: the kernel's tables hold tens
// of entries, and their order is part of every listing.
template <typename K, typename V>
class InsertionOrderedMap {
public:
    using Entry = std::pair<K, V>;

    V* find(const K& key) {
        const auto it = position(key);
        return it == _entries.end() ? nullptr : &it->second;
    }
    const V* find(const K& key) const {
        const auto it =
            std::find_if(_entries.begin(), _entries.end(), [&key](const Entry& e) { return e.first == key; });
        return it == _entries.end() ? nullptr : &it->second;
    }
    bool contains(const K& key) const { return find(key) != nullptr; }

    void insertOrAssign(const K& key, V value) {
        if (V* present = find(key)) {
            *present = std::move(value);
            return;
        }
        _entries.emplace_back(key, std::move(value));
    }

    // Answers whether the key was there.
    bool remove(const K& key) {
        const auto it = position(key);
        if (it == _entries.end())
            return false;
        _entries.erase(it);
        return true;
    }

    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(_entries.size());
        for (const Entry& e : _entries)
            out.push_back(e.first);
        return out;
    }

    const std::vector<Entry>& entries() const { return _entries; }
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }

private:
    typename std::vector<Entry>::iterator position(const K& key) {
        return std::find_if(_entries.begin(), _entries.end(),
                            [&key](const Entry& e) { return e.first == key; });
    }

    std::vector<Entry> _entries;
};

}  // namespace pavlune
