#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pavlune {

// A token and its logit.
struct TokenLogit {
    std::int32_t id = 0;
    float logit = 0;
};

// The `k` tokens of the highest of `count` logits (all of them when there are fewer), highest first,
// in `out`. Of equal logits at the edge, the lower token is kept; logits that are not numbers never
// are. Instead of a copy and partial sort of the whole vocabulary, which costs as much as decoding a
// token of a small model: one pass for the highest logit of each block of sixteen, which sets a bar
// no logit of the k highest is under, and a second over the few blocks that reach it.
void likeliestTokens(const float* logits, int count, std::size_t k, std::vector<TokenLogit>& out);

}  // namespace pavlune
