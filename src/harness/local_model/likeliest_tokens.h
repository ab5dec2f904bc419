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

// Chooses the `k` likeliest tokens of one vocabulary's logits after another, as a sampler does at
// every token. Instead of a copy and partial sort of the whole vocabulary, which costs as much as
// decoding a token of a small model: one pass for the highest logit of each block of the vocabulary,
// which sets a bar no logit of the k highest is under, and a second over the few blocks that reach
// it. What the passes need is kept from one choice to the next.
class LikeliestTokens {
public:
    explicit LikeliestTokens(std::size_t k) : _k(k) {}

    // The k tokens of the highest of `count` logits (all of them when there are fewer), highest first
    // and the lower token first among equals; logits that are not numbers are never chosen. Valid
    // until the next choice.
    const std::vector<TokenLogit>& of(const float* logits, int count);

private:
    float _bar();

    std::size_t _k;
    std::vector<float> _highest;  // of each whole block
    std::vector<TokenLogit> _chosen;
};

}  // namespace pavlune
