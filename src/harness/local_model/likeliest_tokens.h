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

// The `k` tokens of the highest of `count` logits (all of them when there are fewer), highest first
// and the lower token first among equals, in `out`; logits that are not numbers are never chosen.
// Instead of a copy and partial sort of the whole vocabulary, which costs as much as decoding a
// token of a small model: one pass for the highest logit of each block of the vocabulary, which sets
// a bar no logit of the k highest is under, and a second over the few blocks that reach it.
void likeliestTokens(const float* logits, int count, std::size_t k, std::vector<TokenLogit>& out);

}  // namespace pavlune
