/*
 * Checks the arithmetic that prepares a local generation: token estimates, the room left for an
 * answer, the prefill split, the thread count and the running totals. The estimate, split and
 * thread rules are static and run on tables of inputs. Tests that need state build their own
 * planner, because the prefix memory and the totals grow with each call and the expected numbers
 * assume a fresh start.
 */
#include "harness/local_model/deep_infer_planner.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace pavlune;

namespace {

TEST(DeepInferPlannerTest, EstimatesTokensByScript) {
    const struct {
        QString text;
        int tokens;
    } cases[] = {
        {"", 0},
        {"hello world", 3},          // two words: ceil(2.6)
        {"你好", 2},                  // one per CJK character
        {"你好 world", 5},           // 2 + ceil(1.3) + 1 for the mix
        {"abc123", 5},               // one word and three digits
        {"\t\t\n ", 0},              // blanks count nothing
        {"a,b", 4},                  // punctuation ends a word and counts one
        {QString::fromUtf8("😀"), 1},  // a surrogate pair is one code point
        {"\r", 1},
        {"カタ", 2},                  // kana count as CJK
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeepInferPlanner::estimateTokens(c.text), c.tokens) << c.text.toStdString();
}

TEST(DeepInferPlannerTest, PlansTheAnswerLengthIntoTheContext) {
    DeepInferPlanner planner;
    // Digits count one token each; 16 tokens are added for the template.
    const GenerationPlan tight = planner.plan("", QString(1984, '7'));
    // 1984 digits plus 16 make 2000, which leaves 48 of the 2048-token context; the plan grants 16
    // of them.
    EXPECT_EQ(tight.promptTokens, 2000);
    EXPECT_EQ(tight.maxTokens, 16);
    // 128 + 256 + 512 + 1024 = 1920, and the last chunk takes the remaining 80.
    EXPECT_EQ(tight.prefillChunks, (QList<int>{128, 256, 512, 1024, 80}));
    const GenerationPlan roomy = planner.plan("", QString(84, '7'));
    EXPECT_EQ(roomy.promptTokens, 100);
    EXPECT_EQ(roomy.maxTokens, 512);
    EXPECT_EQ(roomy.draftTokens, 2);
    EXPECT_EQ(roomy.threads, planner.threads);

    // Comparing the dumped text pins the order of the keys as well as their values.
    const std::string json = roomy.toJson().dump();
    EXPECT_EQ(json, "{\"max_tokens\":512,\"prompt_tokens\":100,\"prefill_chunks\":[100],\"draft_tokens\":2,"
                    "\"threads\":" + std::to_string(planner.threads) + ",\"prefix_reused\":false}");
}

TEST(DeepInferPlannerTest, SplitsPrefillIntoDoublingChunks) {
    EXPECT_TRUE(DeepInferPlanner::prefillChunks(0).isEmpty());
    EXPECT_TRUE(DeepInferPlanner::prefillChunks(-3).isEmpty());
    EXPECT_EQ(DeepInferPlanner::prefillChunks(128), (QList<int>{128}));
    EXPECT_EQ(DeepInferPlanner::prefillChunks(129), (QList<int>{128, 1}));
    // Chunks stop doubling at 1024: the first four cover 1920, another 1024 reaches 2944, and 56
    // remain.
    EXPECT_EQ(DeepInferPlanner::prefillChunks(3000), (QList<int>{128, 256, 512, 1024, 1024, 56}));
}

TEST(DeepInferPlannerTest, ThreadsLeaveACoreFreeBetweenTwoAndSix) {
    const struct {
        int cores;
        int threads;
    } cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 3}, {7, 6}, {8, 6}, {64, 6}};
    // One core fewer than the machine has, held between 2 and 6: 4 gives 3, 1 is raised to 2, and
    // 64 is cut to 6.
    for (const auto& c : cases)
        EXPECT_EQ(DeepInferPlanner::threadsFor(c.cores), c.threads) << c.cores;
    EXPECT_GE(DeepInferPlanner::cores(), 1);
}

TEST(DeepInferPlannerTest, ARepeatedSystemTextIsAPrefixHit) {
    DeepInferPlanner planner;
    EXPECT_FALSE(planner.plan("S", "a").prefixReused);
    EXPECT_TRUE(planner.plan("S", "b").prefixReused);
    // An empty system text is a miss each time, even when repeated. With the first "S" that makes
    // three misses to one hit, hence the rate of 0.25.
    EXPECT_FALSE(planner.plan("", "c").prefixReused);
    EXPECT_FALSE(planner.plan("", "d").prefixReused);
    const Json stats = planner.prefix.stats();
    EXPECT_EQ(stats["hits"], 1);
    EXPECT_EQ(stats["misses"], 3);
    EXPECT_DOUBLE_EQ(stats["hit_rate"].get<double>(), 0.25);
}

TEST(DeepInferPlannerTest, MetricsSumTheRecordedGenerations) {
    DeepInferPlanner planner;
    // Without generations the averages must be zero, not the result of dividing by zero.
    const Json empty = planner.metrics();
    EXPECT_EQ(empty["avg_latency_ms"], 0);
    EXPECT_DOUBLE_EQ(empty["tokens_per_second"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(empty["prefix"]["hit_rate"].get<double>(), 0.0);

    // The arguments are completion tokens, milliseconds and prompt tokens, as the sums below show:
    // 10 + 0, 1000 + 501 and 20 + 5.
    planner.record(10, 1000, 20);
    planner.record(0, 501, 5);
    const Json m = planner.metrics();
    EXPECT_EQ(m["generations"], 2);
    EXPECT_EQ(m["prompt_tokens"], 25);
    EXPECT_EQ(m["completion_tokens"], 10);
    EXPECT_EQ(m["avg_latency_ms"], 751);  // 750.5 rounds away from zero
    // A generation that produced no tokens still adds its time, so the rate is 10 tokens over 1501
    // ms, about 6.7 a second.
    EXPECT_DOUBLE_EQ(m["tokens_per_second"].get<double>(), 10.0 * 1000.0 / 1501.0);
    EXPECT_EQ(m["speculation"].dump(), "{\"rounds\":0,\"drafted\":0,\"accepted\":0,\"acceptance_ema\":0.0}");
    EXPECT_EQ(m["threads"], planner.threads);
    EXPECT_EQ(m["context_size"], 2048);
    std::vector<std::string> keys;
    for (const auto& item : m.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"generations", "prompt_tokens", "completion_tokens", "avg_latency_ms",
                                              "tokens_per_second", "prefix", "speculation", "threads",
                                              "context_size"}));
}

}  // namespace
