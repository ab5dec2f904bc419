#pragma once

#include <QList>
#include <QString>

#include "harness/core/json.h"

namespace pavlune {

// Counts how often the system text repeats the previous one (a prompt prefix a runtime could reuse).
class PrefixTracker {
public:
    // True when `text` is not empty and equals the previously observed text.
    bool observe(const QString& text);
    // {"hits", "misses", "hit_rate"}.
    Json stats() const;

private:
    QString _last;
    qint64 _hits = 0;
    qint64 _misses = 0;
};

// Acceptance of speculative drafts. Nothing drafts yet, so its values stay at zero.
struct SpeculativeTracker {
    double acceptanceEma = 0.0;
    qint64 drafted = 0;
    qint64 accepted = 0;
    qint64 rounds = 0;

    // {"rounds", "drafted", "accepted", "acceptance_ema"}.
    Json stats() const;
};

struct GenerationPlan {
    QString systemPrompt;
    int maxTokens = 0;
    int promptTokens = 0;
    QList<int> prefillChunks;
    int draftTokens = 0;
    int threads = 0;
    bool prefixReused = false;

    // Everything but the system text.
    Json toJson() const;
};

// Sizes one generation in the fixed 2048-token context and keeps counters of past generations for
// the life of the process.
class DeepInferPlanner {
public:
    static constexpr int kContextSize = 2048;
    static constexpr int kMaxDraftTokens = 6;

    DeepInferPlanner() : threads(defaultThreads()) {}

    // A quick token estimate without a tokenizer: CJK characters one each, ASCII words 1.3 each,
    // other characters (digits, punctuation, emoji) one each, blanks nothing.
    static int estimateTokens(const QString& text);
    // 128, 256, 512, then 1024 per chunk, the last one what remains.
    static QList<int> prefillChunks(int count);
    // One core left free above two cores, between 2 and 6 threads.
    static int defaultThreads() { return threadsFor(cores()); }
    static int threadsFor(int cores);
    // The processor count, 4 when unknown.
    static int cores();

    GenerationPlan plan(const QString& system, const QString& user);
    void record(qint64 completionTokens, qint64 elapsedMs, qint64 promptTokens);
    Json metrics() const;

    const int contextSize = kContextSize;
    const int threads;
    PrefixTracker prefix;
    SpeculativeTracker speculation;

private:
    qint64 _generations = 0;
    qint64 _promptTokens = 0;
    qint64 _completionTokens = 0;
    qint64 _totalLatencyMs = 0;
};

}  // namespace pavlune
