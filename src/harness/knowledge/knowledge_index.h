#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "harness/core/json.h"
#include "harness/core/text_map.h"
#include "harness/knowledge/knowledge_file.h"
#include "harness/knowledge/knowledge_search.h"

namespace pavlune {

namespace knowledge_postings {
struct Group;
class TermParts;
class MetChunks;
}  // namespace knowledge_postings
namespace knowledge_ranking {
class ScoredSelection;
}

// An inverted index over the chunks that answers searches with the very hits, scores and order of
// the ranking taken literally (every candidate chunk tokenized, every candidate text scanned for
// every term at every query), without reading every chunk at every query:
// - each library's chunks have their own postings (term -> chunk, count) and counters, so that N,
//   the average length and the document frequencies of any set of libraries are sums;
// - document frequency counts chunks whose lower-cased text contains the term: for a Latin term,
//   the chunks holding some word of the library's vocabulary that contains it (found through the
//   vocabulary's letter pairs, counted once and cached per term); for a pair of ideographs, the
//   chunks where the two stand literally side by side (a mark on the pair's postings), although
//   the pair counts for tf across gaps;
// - chunks are scored term by term in query order into one array (the chunks met listed, when few
//   are), so that each score is the same floating-point sum as the plain one;
// - a long query (a whole message) reads only the entries that can still change its first hits: each
//   term's part is bounded by its largest count and shortest chunk, chunks that cannot reach the hits
//   drop out, and the chunks left keep sums that round as the query-order sums do.
// Built off the event loop; searched on it.
class KnowledgeIndex {
public:
    using Group = knowledge_postings::Group;
    // A search's scratch table of one term's parts.
    using TermParts = knowledge_postings::TermParts;

    // What one build reads: the chunks and documents as they are now, the index they replace and the
    // libraries whose chunks changed since then (all of them when `all`).
    struct Input {
        std::vector<std::shared_ptr<const Json>> chunks;
        std::vector<std::shared_ptr<const Json>> documents;
        std::shared_ptr<const KnowledgeIndex> previous;
        QSet<QString> changed;
        bool all = true;
    };

    // Builds the index of `input.chunks`, taking the postings of unchanged libraries from the
    // previous index. Runs on any thread.
    static std::shared_ptr<KnowledgeIndex> build(Input input);

    ~KnowledgeIndex();

    // The hits for `query` over `state`, which must hold the chunks and documents this index was built
    // from. Not thread-safe: it keeps its scratch space and caches.
    KnowledgeHits search(const KnowledgeState& state, const KnowledgeQuery& query,
                         const knowledge_ranking::RecordLookup& library) const;

    // The bytes the index holds (postings, tables, vocabularies), for the memory budget.
    size_t memoryBytes() const;

    size_t chunkCount() const { return _chunkCount; }

private:
    KnowledgeIndex();

    // What the index knows of each chunk of one library (`positions`: their stored positions, in the
    // library's order), put at the chunks' stored positions, with the fields their hits read.
    void placeChunks(const std::vector<quint32>& positions, const Group& group,
                     const std::vector<knowledge_ranking::ChunkFields>& libraryFields,
                     std::vector<knowledge_ranking::ChunkFields>& fields);

    // One library's postings and the stored position of each of its chunks, in stored order.
    struct Library {
        std::shared_ptr<Group> group;
        std::vector<quint32> positions;
    };

    size_t _chunkCount = 0;
    // By the library's id as text in UTF-8, as a search reads the stored ids.
    TextMap<Library> _libraries;
    // The sketch of every chunk's text, by stored position.
    std::vector<const knowledge_text::TextSketch*> _sketches;
    // The hash of every chunk's hit key, by stored position.
    std::vector<quint64> _hitKeys;
    // What every chunk's hit reads of it and of its document.
    knowledge_ranking::HitSources _hitSources;
    mutable std::vector<double> _scores;
    struct Plan;
    std::unique_ptr<Plan> _plan;
    std::unique_ptr<knowledge_postings::MetChunks> _met;
    std::unique_ptr<TermParts> _parts;
    std::unique_ptr<knowledge_ranking::ScoredSelection> _selection;
};

}  // namespace pavlune
