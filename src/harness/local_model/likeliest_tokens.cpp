#include "harness/local_model/likeliest_tokens.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace pavlune {

namespace {

// Sixty-four logits a block, read as vectors of four, a width every target has, into four
// independent maxima so the reads do not wait on each other.
using Logits4 = float __attribute__((vector_size(16)));
using Lanes4 = int __attribute__((vector_size(16)));
constexpr int kLanes = 4;
constexpr int kBlock = 128;
constexpr float kNone = -std::numeric_limits<float>::infinity();

// Lane by lane, the greater of `highest` and `logits`; a logit that is not a number leaves its lane
// as it was.
Logits4 raise(Logits4 highest, Logits4 logits) {
    return logits > highest ? logits : highest;
}

Logits4 readAt(const float* logits) {
    Logits4 read;
    std::memcpy(&read, logits, sizeof read);
    return read;
}

// The highest of the block's logits that are numbers, kNone when there is none.
float highestOfBlock(const float* logits) {
    constexpr Logits4 none = {kNone, kNone, kNone, kNone};
    Logits4 first = none;
    Logits4 second = none;
    Logits4 third = none;
    Logits4 fourth = none;
    for (const float* at = logits; at < logits + kBlock; at += 4 * kLanes) {
        first = raise(first, readAt(at));
        second = raise(second, readAt(at + kLanes));
        third = raise(third, readAt(at + 2 * kLanes));
        fourth = raise(fourth, readAt(at + 3 * kLanes));
    }
    const Logits4 all = raise(raise(first, second), raise(third, fourth));
    return std::max(std::max(all[0], all[1]), std::max(all[2], all[3]));
}

// The bits of a logit that is a number as an unsigned number that orders as the logits do.
std::uint32_t orderKey(float logit) {
    const auto bits = std::bit_cast<std::uint32_t>(logit);
    return (bits & 0x80000000U) != 0 ? ~bits : bits | 0x80000000U;
}

float fromOrderKey(std::uint32_t key) {
    return std::bit_cast<float>((key & 0x80000000U) != 0 ? key & 0x7FFFFFFFU : ~key);
}

// Appends the block's tokens whose logits reach `bar`, in their order.
void offerBlock(const float* logits, int first, float bar, std::vector<TokenLogit>& out) {
    const Logits4 bars = {bar, bar, bar, bar};
    for (int id = first; id < first + kBlock; id += 4 * kLanes) {
        const Lanes4 reached = (readAt(logits + id) >= bars) | (readAt(logits + id + kLanes) >= bars) |
                               (readAt(logits + id + 2 * kLanes) >= bars) |
                               (readAt(logits + id + 3 * kLanes) >= bars);
        if ((reached[0] | reached[1] | reached[2] | reached[3]) == 0)
            continue;
        for (int token = id; token < id + 4 * kLanes; ++token) {
            if (logits[token] >= bar)
                out.push_back({token, logits[token]});
        }
    }
}

// Higher logit first, the lower token first among equals.
struct RanksBefore {
    bool operator()(const TokenLogit& a, const TokenLogit& b) const {
        return a.logit > b.logit || (a.logit == b.logit && a.id < b.id);
    }
};

}  // namespace

// The k-th highest of the blocks' highest logits with all but the top sixteen bits of its key
// cleared: no higher than it and within 1/128 of it, found by counting the keys' top bytes and then,
// among the keys of the top byte it has, their second bytes. kNone when there are fewer than k
// blocks.
float LikeliestTokens::_bar() {
    if (_highest.size() < _k)
        return kNone;
    std::array<std::uint32_t, 256> counts{};
    for (const float logit : _highest)
        ++counts[orderKey(logit) >> 24];
    std::size_t above = 0;
    std::uint32_t top = 255;
    while (above + counts[top] < _k)
        above += counts[top--];
    counts.fill(0);
    for (const float logit : _highest) {
        const std::uint32_t key = orderKey(logit);
        counts[(key >> 16) & 0xFF] += static_cast<std::uint32_t>(key >> 24 == top);
    }
    std::uint32_t second = 255;
    while (above + counts[second] < _k)
        above += counts[second--];
    return fromOrderKey(std::max((top << 24) | (second << 16), orderKey(kNone)));
}

const std::vector<TokenLogit>& LikeliestTokens::of(const float* logits, int count) {
    _chosen.clear();
    if (_k == 0)
        return _chosen;
    // The highest logit of each whole block. The k highest of them are k logits of their own, so no
    // logit below the least of them, the bar, is among the k highest: only the blocks that reach it
    // are read again, and only their logits that reach it are ranked.
    const int blocks = count / kBlock;
    _highest.resize(static_cast<std::size_t>(blocks));
    for (int b = 0; b < blocks; ++b)
        _highest[static_cast<std::size_t>(b)] =
            highestOfBlock(logits + static_cast<std::ptrdiff_t>(b) * kBlock);
    const float bar = _bar();
    for (int b = 0; b < blocks; ++b) {
        if (_highest[static_cast<std::size_t>(b)] >= bar)
            offerBlock(logits, b * kBlock, bar, _chosen);
    }
    for (int id = blocks * kBlock; id < count; ++id) {
        if (logits[id] >= bar)
            _chosen.push_back({id, logits[id]});
    }
    const auto kept = _chosen.begin() + static_cast<std::ptrdiff_t>(std::min(_k, _chosen.size()));
    std::partial_sort(_chosen.begin(), kept, _chosen.end(), RanksBefore());
    _chosen.erase(kept, _chosen.end());
    return _chosen;
}

}  // namespace pavlune
