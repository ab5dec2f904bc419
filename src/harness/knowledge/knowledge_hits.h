#pragma once

#include <QString>
#include <string>
#include <vector>

#include "harness/core/json.h"
#include "harness/knowledge/knowledge_text.h"

namespace pavlune {

// The value a hit points to for a field its record does not hold.
inline const Json kAbsentField;

// One hit of a search: its score and excerpt, and the stored fields of its chunk, library and
// document that the reply and the context block are made of. The fields point into the state that
// was searched (at kAbsentField where a record lacks one), so a hit is read before that state changes.
struct KnowledgeHit {
    // Made in place in a search's list and filled there: each member is set once, without the whole
    // hit cleared first as a value-initialised one is.
    KnowledgeHit() {}

    size_t chunk = 0;  // the chunk's stored position
    double score = 0;  // rounded as the reply writes it
    knowledge_text::Excerpt excerpt;
    const Json* libraryId = &kAbsentField;
    const Json* documentId = &kAbsentField;
    const Json* chunkId = &kAbsentField;
    const Json* ordinal = &kAbsentField;
    const Json* libraryName = &kAbsentField;
    const Json* documentName = &kAbsentField;
    const Json* path = &kAbsentField;
};

// What a search found: its hits, best first, and the number of candidate chunks it searched (0 when
// it searched none: a blank query, a query without terms, no candidate chunk).
struct KnowledgeHits {
    std::vector<KnowledgeHit> hits;
    qint64 searched = 0;
};

namespace knowledge_hits {

// The "knowledge_base" topic's reply to a search for `query` (as trimmed) that found `found`.
Json searchReply(const QString& query, const KnowledgeHits& found);

// The lines that cite `found` in a chat turn's system text; "" when there is no hit.
QString contextBlock(const KnowledgeHits& found);

}  // namespace knowledge_hits

}  // namespace pavlune
