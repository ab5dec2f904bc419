#pragma once

#include <optional>
#include <span>
#include <vector>

#include "harness/knowledge/knowledge_file.h"
#include "harness/knowledge/knowledge_search.h"
#include "harness/knowledge/term_scoring.h"

namespace pavlune::knowledge_postings {

// Past this many terms (a whole message rather than a few words) a search that scores nearly every
// candidate chunk looks for its hits by pruning instead.
constexpr qsizetype kMinPrunedTerms = 32;

// Whether the same parts added in any order give a sum that rounds as `sum` does: hits are ranked
// and shown by rounded score, so a sum not added in query order stands for the query-order one unless
// it lies within the room for error of half the last decimal.
bool roundsAsAnyOrder(double sum);

// The chunks that may be among a long query's first `topK` hits over `candidates` (holding `n`
// chunks), with the very scores that reading every entry gives; `hitKeys` holds the hash of each
// chunk's hit key by stored position, `termIds` the term of each query term in each candidate,
// `scores` is the zeroed score array, left zeroed. Nothing when a length rules out pruning or the
// best chunks hold fewer than topK keys.
std::optional<std::vector<knowledge_ranking::Scored>> prunedTopK(
    const KnowledgeState& state, std::span<const quint64> hitKeys, const std::vector<Candidate>& candidates,
    const std::vector<quint32>& termIds, const std::vector<double>& weights, double* scores, size_t n,
    TermParts& parts, int topK);

}  // namespace pavlune::knowledge_postings
