/*
 * Ranks stored patterns against a query by the terms they share. rebuild and append turn patterns
 * into postings per term, and rank walks the postings of the query's terms to add up scores.
 * Positions in the index must match the library's stored order, so each change to the library has
 * to be followed by the matching call.
 */
#include "harness/experience/experience_index.h"

#include <algorithm>

namespace pavlune {

namespace {

// No logarithm: rare terms weigh more, at most 20 times a term every pattern has.
double inverseFrequency(qsizetype patterns, qsizetype holding) {
    // With 10 patterns, a term held by 1 gets 9.5 / 1.5 + 1 = 7.33 and one held by all 10 gets
    // 1.05. With 100 patterns, a term held by 1 would get 67.3 and is cut to 20.
    const double value = (double(patterns) - double(holding) + 0.5) / (double(holding) + 0.5) + 1.0;
    return std::clamp(value, 0.0, 20.0);
}

}  // namespace

void ExperienceIndex::rebuild(const Json& patterns) {
    _entryOf.assign(patterns.size(), 0);
    _entryById.clear();
    _postings.clear();
    _lengths.assign(patterns.size(), 0);
    std::vector<TermMap> maps(patterns.size());
    for (size_t position = 0; position < patterns.size(); ++position) {
        maps[position] = experienceTerms(experiencePatternText(patterns[position]));
        _entryById.insert(textAt(patterns[position], "id"), qsizetype(position));
    }
    _kept = _entryById.size();
    _lengthSum = 0;
    // A second pass is needed because the last position for an id is known only after the first.
    // Ids a, b, a give _entryOf 2, 1, 2, and just positions 1 and 2 are indexed.
    for (size_t position = 0; position < patterns.size(); ++position) {
        const qsizetype entry = _entryById.value(textAt(patterns[position], "id"));
        _entryOf[position] = entry;
        if (entry == qsizetype(position))
            index(entry, maps[position]);
    }
}

void ExperienceIndex::append(const Json& pattern, const Json& patterns) {
    const QString id = textAt(pattern, "id");
    // The older pattern's postings would have to give way to the new ones, so everything is
    // rebuilt; `patterns` must already contain the new pattern.
    if (_entryById.contains(id)) {
        rebuild(patterns);
        return;
    }
    const auto position = qsizetype(_entryOf.size());
    _entryOf.push_back(position);
    _lengths.push_back(0);
    _entryById.insert(id, position);
    ++_kept;
    index(position, experienceTerms(experiencePatternText(pattern)));
}

void ExperienceIndex::index(qsizetype position, const TermMap& terms) {
    for (auto it = terms.counts.cbegin(); it != terms.counts.cend(); ++it)
        _postings[it.key()].push_back({position, it.value()});
    _lengths[size_t(position)] = terms.total();
    _lengthSum += terms.total();
}

std::vector<ExperienceIndex::Hit> ExperienceIndex::rank(const TermMap& query, qsizetype limit) const {
    const auto patterns = qsizetype(_entryOf.size());
    if (query.isEmpty() || patterns == 0)
        return {};
    // _kept is at least 1 here, since a stored pattern leaves an id behind.
    const double average = _lengthSum / double(_kept);
    std::vector<double> entryScores(size_t(patterns), 0.0);
    // Terms are added in the query's order, so that equal inputs give equal sums.
    for (const QString& term : query.order) {
        const auto found = _postings.constFind(term);
        if (found == _postings.cend())
            continue;
        const double idf = inverseFrequency(patterns, qsizetype(found->size()));
        for (const Posting& posting : *found) {
            const double tf = posting.count;
            const double length = _lengths[size_t(posting.entry)];
            // Repeats count less and less: at average length, one occurrence gives 1 times idf,
            // two give 5 / 3.5 = 1.43, and the factor stays below 2.5. Longer patterns score lower
            // for the same count.
            entryScores[size_t(posting.entry)] += idf * tf * 2.5 / (tf + 1.5 * (0.25 + 0.75 * length / average));
        }
    }
    std::vector<Hit> hits;
    for (qsizetype position = 0; position < patterns; ++position) {
        // Patterns with the same id read the same entry, so both appear with equal scores.
        const double score = entryScores[size_t(_entryOf[size_t(position)])];
        if (score > 0)
            hits.push_back({position, roundTo4(score)});
    }
    const auto better = [](const Hit& a, const Hit& b) {
        return a.score != b.score ? a.score > b.score : a.position < b.position;
    };
    // A limit above the number of hits returns them all; it must not be negative.
    const auto kept = std::min<qsizetype>(limit, qsizetype(hits.size()));
    std::partial_sort(hits.begin(), hits.begin() + kept, hits.end(), better);
    hits.resize(size_t(kept));
    return hits;
}

}  // namespace pavlune
