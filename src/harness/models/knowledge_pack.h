#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

#include "harness/core/json.h"

namespace pavlune {

// One question of a chat session with the assistant's answer to it.
struct QaPair {
    QString question;  // the user turn's text as stored
    QString answer;    // the assistant turn's text, trimmed
    QString sessionId;
    Json ts;  // the answer's "ts" when a number, else the question's
};

// A knowledge pack: what distillation extracts from the stored chat turns by counting (topic
// clusters, sample pairs and usage preferences). No model weights are involved.
class KnowledgePack {
public:
    static constexpr int kMinPairs = 3;
    static constexpr int kMaxPairs = 400;
    static constexpr int kMaxSamples = 60;
    static constexpr int kMaxTopics = 20;

    // Pairs each assistant turn with the latest unanswered user turn of its own session.
    static std::vector<QaPair> pairsFrom(const Json& turns);

    // The pack of `pairs` (at least kMinPairs; only the last kMaxPairs are used), read from
    // `turnRecords` stored turns, generated at `now`.
    static Json build(std::vector<QaPair> pairs, qint64 turnRecords, const QDateTime& now);

    // The terms counted in the questions, most frequent first, those seen at least twice, at most
    // kMaxTopics.
    static QStringList keywords(const std::vector<QaPair>& pairs);

    // Trimmed; longer than 300 characters becomes the first 300 and "…".
    static QString clipText(const QString& text);
    // The local day (YYYY-MM-DD) of seconds since the epoch.
    static QString dayOfTs(double ts);
    // "pva-distill-<date>.json", or with "-<hhmmss>" before ".json" when the date's name is taken.
    static QString fileName(const QDateTime& now, bool dateNameTaken);
};

}  // namespace pavlune
