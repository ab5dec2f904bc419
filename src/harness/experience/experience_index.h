#pragma once

#include <QHash>
#include <QString>
#include <vector>

#include "harness/core/json.h"
#include "harness/experience/experience_terms.h"

namespace pavlune {

// The term maps of a library's patterns, kept between searches and ranked BM25-style. A pattern's
// map is kept under its id: of two patterns with one id, the later one's map stands for both.
class ExperienceIndex {
public:
    struct Hit {
        qsizetype position = 0;  // in the library's stored order
        double score = 0;        // rounded to 4 decimal places
    };

    // Indexes the patterns in stored order.
    void rebuild(const Json& patterns);
    // Adds a pattern placed after the others; a repeated id makes the whole index be built again.
    void append(const Json& pattern, const Json& patterns);

    // The best `limit` patterns for the query's terms, best first, equal scores in stored order;
    // only scores above 0.
    std::vector<Hit> rank(const TermMap& query, qsizetype limit) const;

private:
    struct Posting {
        qsizetype entry;
        int count;
    };

    void index(qsizetype position, const TermMap& terms);

    // Per position, the position whose map stands for it.
    std::vector<qsizetype> _entryOf;
    QHash<QString, qsizetype> _entryById;
    // Per term, the kept maps that hold it with its count there.
    QHash<QString, std::vector<Posting>> _postings;
    std::vector<int> _lengths;  // per kept position, 0 elsewhere
    qsizetype _kept = 0;
    double _lengthSum = 0;
};

}  // namespace pavlune
