#include "harness/local_model/likeliest_tokens.h"

#include <algorithm>
#include <cstring>
#include <functional>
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

// The k-th highest of the blocks' highest logits, kNone when there are fewer than k blocks.
float barOf(const std::vector<float>& highest, std::size_t k) {
    if (highest.size() < k)
        return kNone;
    std::vector<float> ranked = highest;
    const auto kth = ranked.begin() + static_cast<std::ptrdiff_t>(k - 1);
    std::nth_element(ranked.begin(), kth, ranked.end(), std::greater<>());
    return *kth;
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

void likeliestTokens(const float* logits, int count, std::size_t k, std::vector<TokenLogit>& out) {
    out.clear();
    if (k == 0)
        return;
    // The highest logit of each whole block. The k highest of them are k logits of their own, so no
    // logit below the least of them, the bar, is among the k highest: only the blocks that reach it
    // are read again, and only their logits that reach it are ranked.
    const int blocks = count / kBlock;
    std::vector<float> highest(static_cast<std::size_t>(blocks));
    for (int b = 0; b < blocks; ++b)
        highest[static_cast<std::size_t>(b)] =
            highestOfBlock(logits + static_cast<std::ptrdiff_t>(b) * kBlock);
    const float bar = barOf(highest, k);
    for (int b = 0; b < blocks; ++b) {
        if (highest[static_cast<std::size_t>(b)] >= bar)
            offerBlock(logits, b * kBlock, bar, out);
    }
    for (int id = blocks * kBlock; id < count; ++id) {
        if (logits[id] >= bar)
            out.push_back({id, logits[id]});
    }
    const auto kept = out.begin() + static_cast<std::ptrdiff_t>(std::min(k, out.size()));
    std::partial_sort(out.begin(), kept, out.end(), RanksBefore());
    out.erase(kept, out.end());
}

}  // namespace pavlune
