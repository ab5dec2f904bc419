#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "harness/core/json.h"

namespace pavlune::storeRules {

// One size tier of the recommendation card: what it runs and the memory it needs.
struct Tier {
    QString label;
    QString params;
    QString quant;
    QString query;
    double needGb;
};

// One memory chip offered when the machine's memory is unknown.
struct MemChoice {
    QString label;
    double gb;
};

const QList<Tier>& tiers();
const QList<MemChoice>& memChoices();
const QStringList& categories();

// Up to three tiers that fit into 60 % of `memoryGb`, the largest first.
QList<Tier> recommendations(std::optional<double> memoryGb);
// The card's memory line.
QString memoryLine(std::optional<double> memoryGb);

// The category of a hub entry or a file name, by the first keyword found in its lower case.
QString classify(const QString& text);

// 1536 → "1.5 KB", 1023 → "1023 B".
QString fmtBytes(qint64 bytes);
// 1536 → "1.5K", 5 → "5B".
QString fmtShort(qint64 bytes);
// 1234567 → "1,234,567".
QString fmtThousands(qint64 count);

// A count or size read only when the value is a number (truncated); otherwise nothing.
std::optional<qint64> wholeNumberAt(const Json& map, const char* key);

}  // namespace pavlune::storeRules
