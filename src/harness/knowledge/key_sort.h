#pragma once

#include <QtGlobal>
#include <array>
#include <numeric>
#include <vector>

namespace pavlune {

// Orders `items` by `keyOf(item)`, an unsigned integer of up to 32 bits, keeping the order of items with
// equal keys: a counting sort on each byte of the keys, lowest first, passing over a byte that every key
// shares. A comparison sort of hundreds of items that come in no order (a whole message's terms)
// mispredicts a branch at nearly every other comparison; this takes none that depends on the keys. Each
// key is worked out once and sorted with its item's place, and the items are moved once.
template <typename Item, typename KeyOf>
void sortByKey(std::vector<Item>& items, KeyOf keyOf) {
    using Key = decltype(keyOf(items.front()));
    static_assert(sizeof(Key) <= 4);
    if (items.size() < 2)
        return;
    // The key above, the item's place below.
    std::vector<quint64> order(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        order[i] = (quint64(keyOf(items[i])) << 32) | i;
    std::vector<quint64> sorted(items.size());
    for (unsigned shift = 32; shift < 32 + sizeof(Key) * 8; shift += 8) {
        std::array<quint32, 257> starts{};
        for (const quint64 entry : order)
            ++starts[((entry >> shift) & 0xFF) + 1];
        if (starts[((order.front() >> shift) & 0xFF) + 1] == order.size())
            continue;
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        for (const quint64 entry : order)
            sorted[starts[(entry >> shift) & 0xFF]++] = entry;
        order.swap(sorted);
    }
    std::vector<Item> moved;
    moved.reserve(items.size());
    for (const quint64 entry : order)
        moved.push_back(std::move(items[quint32(entry)]));
    items.swap(moved);
}

}  // namespace pavlune
