#include "harness/local_model/likeliest_tokens.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace pavlune;

namespace {

// The same choice made the slow way: every token sorted by logit, the lower token first among equals.
std::vector<TokenLogit> sortedChoice(const std::vector<float>& logits, std::size_t k) {
    std::vector<TokenLogit> all;
    for (int id = 0; id < static_cast<int>(logits.size()); ++id) {
        if (!std::isnan(logits[id]))
            all.push_back({id, logits[id]});
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const TokenLogit& a, const TokenLogit& b) { return a.logit > b.logit; });
    all.resize(std::min(k, all.size()));
    return all;
}

}  // namespace

// Vocabularies of every length around the blocks, each with logits of five kinds: spread, with ties
// at the edge and among the chosen, with the highest past the last whole block, with runs that are
// not numbers (whole blocks of them among the blocks that set the bar), and all below zero.
TEST(LikeliestTokensTest, ChoosesWhatASortChooses) {
    std::mt19937 random(11);
    std::normal_distribution<float> spread(0, 3);
    LikeliestTokens likeliest(40);
    for (const int count : {0, 1, 39, 40, 41, 127, 128, 129, 1000, 5119, 5120, 5121, 32064}) {
        for (int round = 0; round < 20; ++round) {
            const int kind = round % 5;
            std::vector<float> logits(static_cast<std::size_t>(count));
            for (float& logit : logits)
                logit = kind == 1   ? std::round(spread(random))
                        : kind == 4 ? spread(random) - 40
                                    : spread(random);
            if (count > 0 && kind == 2)
                logits[static_cast<std::size_t>(count) - 1] = 100;
            if (count > 0 && kind == 3) {
                const std::size_t from = random() % logits.size();
                std::fill(logits.begin() + static_cast<std::ptrdiff_t>(from),
                          logits.begin() + static_cast<std::ptrdiff_t>(std::min(from + 300, logits.size())),
                          std::numeric_limits<float>::quiet_NaN());
            }
            const std::vector<TokenLogit>& chosen = likeliest.of(logits.data(), count);
            const std::vector<TokenLogit> expected = sortedChoice(logits, 40);
            ASSERT_EQ(chosen.size(), expected.size()) << count << " " << round;
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                EXPECT_EQ(chosen[i].id, expected[i].id) << count << " " << round << " " << i;
                EXPECT_EQ(chosen[i].logit, expected[i].logit) << count << " " << round << " " << i;
            }
        }
    }
}
