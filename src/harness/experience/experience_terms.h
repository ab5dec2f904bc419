#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "harness/core/json.h"

namespace pavlune {

// The terms of a text with their counts, in the order each first appears.
struct TermMap {
    QStringList order;
    QHash<QString, int> counts;

    bool isEmpty() const { return order.isEmpty(); }
    // The sum of the counts: the text's length in terms.
    int total() const;
    void add(const QString& term);
};

// The experience library's own terms, meant for short task descriptions in Latin letters or
// Chinese: lower-cased runs of at least two of [a-z0-9_], and every pair of neighbouring CJK
// characters (other characters between them do not part them); a lone CJK character is a term only
// when it is the text's only one, so a one-character query still finds something.
TermMap experienceTerms(const QString& text);

// What a pattern is found by: name, task, approach, tags and steps, one per line.
QString experiencePatternText(const Json& pattern);

// The part of `text` around the first place any of `terms` occurs: 40 characters before to 80 after,
// line feeds made blanks, "…" where it was cut; without an occurrence the text's first 120.
QString experienceSnippet(const QString& text, const QStringList& terms);

// Shared terms over all terms of the two texts (0 when either has none), to 4 decimal places.
double experienceSimilarity(const QString& a, const QString& b);

// `value` rounded to 4 decimal places, as scores and rates are stored.
double roundTo4(double value);

}  // namespace pavlune
