/*
 * Plans the size of one generation from rough token estimates and sums up the finished ones.
 * plan() estimates the prompt, notes whether the system text repeats the last one, then derives
 * the answer limit, prefill chunks and draft length. record() adds a finished run's numbers to the
 * totals, and metrics() turns those into averages and joins the trackers' statistics. plan()
 * itself changes the prefix counters, so calling it twice for one generation counts twice.
 */
#include "harness/local_model/deep_infer_planner.h"

#include <QStringView>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace pavlune {

bool PrefixTracker::observe(const QString& text) {
    // An empty text is a miss and still replaces the last one, so the sequence a, a, empty, a
    // gives miss, hit, miss, miss.
    const bool hit = !text.isEmpty() && text == _last;
    ++(hit ? _hits : _misses);
    _last = text;
    return hit;
}

Json PrefixTracker::stats() const {
    const qint64 seen = _hits + _misses;
    Json out = Json::object();
    out["hits"] = _hits;
    out["misses"] = _misses;
    out["hit_rate"] = seen == 0 ? 0.0 : static_cast<double>(_hits) / static_cast<double>(seen);
    return out;
}

Json SpeculativeTracker::stats() const {
    Json out = Json::object();
    out["rounds"] = rounds;
    out["drafted"] = drafted;
    out["accepted"] = accepted;
    out["acceptance_ema"] = acceptanceEma;
    return out;
}

Json GenerationPlan::toJson() const {
    Json chunks = Json::array();
    for (int chunk : prefillChunks)
        chunks.push_back(chunk);
    Json out = Json::object();
    out["max_tokens"] = maxTokens;
    out["prompt_tokens"] = promptTokens;
    out["prefill_chunks"] = std::move(chunks);
    out["draft_tokens"] = draftTokens;
    out["threads"] = threads;
    out["prefix_reused"] = prefixReused;
    return out;
}

namespace {

bool isCjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF);
}

bool isAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

int DeepInferPlanner::estimateTokens(const QString& text) {
    if (text.isEmpty())
        return 0;
    qint64 cjk = 0, words = 0, other = 0;
    bool inWord = false;
    for (char32_t c : QStringView(text).toUcs4()) {
        if (isAsciiLetter(c)) {
            if (!inWord)
                ++words;
            inWord = true;
            continue;
        }
        // Digits and punctuation end a word: "a1b" is two words and one other character, 3 + 1 = 4
        // tokens.
        inWord = false;
        if (isCjk(c))
            ++cjk;
        else if (c != '\t' && c != '\n' && c != ' ')
            ++other;
    }
    // Integer form of ceil(words * 1.3).
    const qint64 wordTokens = (words * 13 + 9) / 10;
    // One extra token when both scripts occur. "Hi 世界 42" gives 2 for the word, 2 CJK, 2 digits
    // and this 1, so 7.
    const qint64 mixed = cjk > 0 && words > 0 ? 1 : 0;
    return static_cast<int>(other + wordTokens + cjk + mixed);
}

QList<int> DeepInferPlanner::prefillChunks(int count) {
    QList<int> chunks;
    int size = 128;
    // The step subtracts the chunk just appended: 1000 gives 128, 256, 512 and 104. A count of
    // zero or less gives an empty list.
    for (int remaining = count; remaining > 0; remaining -= chunks.back()) {
        chunks.append(std::min(size, remaining));
        size = std::min(size * 2, 1024);
    }
    return chunks;
}

int DeepInferPlanner::threadsFor(int cores) {
    const int wanted = cores > 2 ? cores - 1 : cores;
    // 1 core gives 2 threads, 4 give 3, and 16 give 6.
    return std::clamp(wanted, 2, 6);
}

int DeepInferPlanner::cores() {
    const int count = QThread::idealThreadCount();
    return count < 1 ? 4 : count;
}

GenerationPlan DeepInferPlanner::plan(const QString& system, const QString& user) {
    GenerationPlan plan;
    plan.systemPrompt = system;
    plan.promptTokens = estimateTokens(system) + estimateTokens(user) + 16;
    plan.prefixReused = prefix.observe(system);
    // A prompt of 1900 tokens leaves 2048 - 1900 - 64 = 84; one of 100 is capped at 512. The floor
    // of 16 holds even when the prompt alone fills the context.
    plan.maxTokens = std::min(std::max(contextSize - plan.promptTokens - 64, 16), 512);
    plan.prefillChunks = prefillChunks(plan.promptTokens);
    // Fewer than two rounds say too little about acceptance, so a short draft is planned. Below
    // 0.3 no branch applies and draftTokens stays 0.
    if (speculation.rounds < 2)
        plan.draftTokens = std::min(2, kMaxDraftTokens);
    else if (speculation.acceptanceEma >= 0.75)
        plan.draftTokens = 6;
    else if (speculation.acceptanceEma >= 0.5)
        plan.draftTokens = 4;
    else if (speculation.acceptanceEma >= 0.3)
        plan.draftTokens = 2;
    plan.threads = threads;
    return plan;
}

void DeepInferPlanner::record(qint64 completionTokens, qint64 elapsedMs, qint64 promptTokens) {
    ++_generations;
    _promptTokens += promptTokens;
    _completionTokens += completionTokens;
    _totalLatencyMs += elapsedMs;
}

Json DeepInferPlanner::metrics() const {
    Json out = Json::object();
    out["generations"] = _generations;
    out["prompt_tokens"] = _promptTokens;
    out["completion_tokens"] = _completionTokens;
    out["avg_latency_ms"] =
        _generations == 0 ? 0 : static_cast<qint64>(std::llround(static_cast<double>(_totalLatencyMs) / _generations));
    // Total tokens over total time, not a mean of rates: 100 tokens in 1000 ms and 10 in another
    // 1000 ms give 55.
    out["tokens_per_second"] =
        _totalLatencyMs == 0 ? 0.0 : static_cast<double>(_completionTokens) * 1000.0 / static_cast<double>(_totalLatencyMs);
    out["prefix"] = prefix.stats();
    out["speculation"] = speculation.stats();
    out["threads"] = threads;
    out["context_size"] = contextSize;
    return out;
}

}  // namespace pavlune
