#include "harness/local_model/likeliest_tokens.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace pavlune {

namespace {

// Sixteen logits at a time, in four vectors of a width every target has.
using Logits4 = float __attribute__((vector_size(16)));
using Lanes4 = int __attribute__((vector_size(16)));
constexpr int kBlock = 16;
constexpr float kNone = -std::numeric_limits<float>::infinity();

bool moreLikely(const TokenLogit& a, const TokenLogit& b) {
    return a.logit > b.logit;
}

Logits4 higher(Logits4 a, Logits4 b) {
    return a > b ? a : b;
}

// The highest logit of the sixteen from `logits`. A logit that is not a number is told in
// `unordered`, and the highest is then not known.
float highestOfBlock(const float* logits, Lanes4& unordered) {
    Logits4 block[kBlock / 4];
    std::memcpy(block, logits, sizeof block);
    unordered |= (block[0] != block[0]) | (block[1] != block[1]) | (block[2] != block[2]) | (block[3] != block[3]);
    const Logits4 lanes = higher(higher(block[0], block[1]), higher(block[2], block[3]));
    return std::max({lanes[0], lanes[1], lanes[2], lanes[3]});
}

}  // namespace

void likeliestTokens(const float* logits, int count, std::size_t k, std::vector<TokenLogit>& out) {
    out.clear();
    if (k == 0)
        return;
    // The highest logit of each whole block. The k highest of them are k logits of their own, so no
    // logit below the least of them is among the k highest: only the blocks that reach it are read
    // again, and only their logits that reach it are offered. Where a logit is not a number, the
    // highest of its block is not known: every block is read again.
    const int blocks = count / kBlock;
    std::vector<float> highest(static_cast<std::size_t>(blocks));
    Lanes4 unordered = {};
    for (int b = 0; b < blocks; ++b)
        highest[static_cast<std::size_t>(b)] = highestOfBlock(logits + b * kBlock, unordered);
    float bar = kNone;
    const bool numbers = (unordered[0] | unordered[1] | unordered[2] | unordered[3]) == 0;
    if (numbers && highest.size() >= k) {
        std::vector<float> ranked = highest;
        std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(k - 1), ranked.end(),
                         std::greater<>());
        bar = ranked[k - 1];
    }
    // In the order of the tokens, into a heap whose front is the least likely token kept: of equal
    // logits at the edge, the first one stays.
    const auto offer = [&](int id) {
        const float logit = logits[id];
        if (!(logit >= bar))
            return;
        if (out.size() < k) {
            out.push_back({id, logit});
            std::push_heap(out.begin(), out.end(), moreLikely);
        } else if (logit > out.front().logit) {
            std::pop_heap(out.begin(), out.end(), moreLikely);
            out.back() = {id, logit};
            std::push_heap(out.begin(), out.end(), moreLikely);
        }
    };
    for (int b = 0; b < blocks; ++b) {
        if (highest[static_cast<std::size_t>(b)] < bar)
            continue;
        for (int id = b * kBlock; id < (b + 1) * kBlock; ++id)
            offer(id);
    }
    for (int id = blocks * kBlock; id < count; ++id)
        offer(id);
    std::sort_heap(out.begin(), out.end(), moreLikely);
}

}  // namespace pavlune
