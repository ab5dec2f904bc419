#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "harness/core/json.h"
#include "harness/core/text_map.h"
#include "harness/knowledge/knowledge_file.h"
#include "harness/knowledge/knowledge_hits.h"
#include "harness/knowledge/text_sketch.h"

namespace pavlune {

// What one search asks for.
struct KnowledgeQuery {
    QString query;  // trimmed
    int topK = 8;   // 1..50
    QStringList libraryIds;
    QString personaId;

    // "query", "top_k" (its integer part when it is a number, else 8), "library_ids", "persona_id".
    static KnowledgeQuery fromPayload(const Json& payload);
};

// The rules of the ranking that every way of searching shares, so that they cannot drift apart.
namespace knowledge_ranking {

constexpr double kK1 = 1.5;
constexpr double kB = 0.75;
constexpr double kMaxIdf = 20.0;

// The text forms of the elements of an array without the empty ones; nothing for any other value.
QStringList idsOf(const Json& value);

// The integer part of a chunk's "length" (0 when it is not a number).
qint64 lengthOf(const Json& chunk);

// Calls `take` with the id of each library a query may search, as text in UTF-8 (valid during the
// call), in stored order: enabled, named by the query when it names any, and open to its persona. An id
// stored twice is passed each time. Stored ids are read in place: a search goes through every library.
void forEachCandidateLibrary(const KnowledgeRecords& libraries, const KnowledgeQuery& query,
                             const std::function<void(std::string_view id)>& take);

// The weight of a term held by `df` of `n` chunks: a bounded ratio, no logarithm.
inline double idf(qint64 n, qint64 df) {
    const double weight = (static_cast<double>(n) - static_cast<double>(df) + 0.5) / (static_cast<double>(df) + 0.5) + 1;
    return weight < 0 ? 0 : (weight > kMaxIdf ? kMaxIdf : weight);
}

// The part of a term's score that depends only on the chunk's length: the same for every term, so
// a search works it out once per chunk.
inline double lengthNorm(double length, double avgLength) {
    return kK1 * (1 - kB + kB * length / avgLength);
}

// The part of a term's score that does not depend on the chunk's length.
inline double termNumerator(double idf, double tf) {
    return idf * tf * (kK1 + 1);
}

// One term's part of a chunk's score, from the chunk's length norm.
inline double normedTermScore(double idf, double tf, double norm) {
    return termNumerator(idf, tf) / (tf + norm);
}

// One term's part of a chunk's score.
inline double termScore(double idf, double tf, double length, double avgLength) {
    return normedTermScore(idf, tf, lengthNorm(length, avgLength));
}

// The score as stored in a hit: written with four decimals and read back.
double rounded(double score);

// A scored candidate chunk: its position in the stored chunks and its score (not yet rounded).
struct Scored {
    size_t chunk = 0;
    double score = 0;
};

// Whether `a` comes before `b` among the hits: the higher score first, of equal ones the one stored first.
inline bool ranksBefore(const Scored& a, const Scored& b) {
    return a.score != b.score ? a.score > b.score : a.chunk < b.chunk;
}

// Scored candidate chunks, the first `ordered` of them best first and each ranking before every later
// one; the others in any order.
struct ScoredChunks {
    std::span<Scored> scored;
    size_t ordered = 0;
};

// How many of the best scored chunks a search puts in order first. About topK are taken, however many
// scored; more where the last hits tie with the next (chunks of equal length holding one term once
// score alike), so twice as many.
inline size_t firstOrdered(int topK) {
    return 2 * size_t(topK);
}

// What makes a hit one of its own: its chunk's document id (as text in UTF-8) and ordinal.
std::string hitKey(std::string_view documentId, const Json& ordinal);

// A hash of the key of a chunk's hit, made when the chunk is indexed, so that a search compares keys
// in full only where their hashes meet.
quint64 hitKeyHash(const Json& chunk);

// What a hit reads of its document: its name and path, the first of equal keys as a lookup by key
// finds (kAbsentField where one is missing).
struct DocumentFields {
    explicit DocumentFields(const Json* document);

    const Json* name;
    const Json* path;
};

// The stored position of each document by its id as text in UTF-8 (the first of equal ids). Read-only
// once made, so that the parts of an index build look their chunks' documents up side by side.
class DocumentPositions {
public:
    explicit DocumentPositions(std::span<const std::shared_ptr<const Json>> documents);

    // The document whose id reads as `documentId`; `notFound` when there is none.
    quint32 of(const Json& documentId, quint32 notFound) const;

private:
    TextMap<quint32> _byId;
};

// What a hit reads of its chunk, worked out when the chunk is indexed so that a search neither walks
// the chunk's keys nor reads its text's string to reach the bytes: one cache line a hit.
struct alignas(64) ChunkFields {
    static constexpr quint32 kNoDocument = ~quint32(0);

    ChunkFields() = default;
    // The fields of `chunk`, its document found in `documents`; its library is set by whoever knows
    // the chunks before it.
    ChunkFields(const Json& chunk, const DocumentPositions& documents);

    // The stored bytes of the text; nothing when the text is not a string.
    std::optional<std::string_view> textBytes() const {
        if (!_textBytes)
            return std::nullopt;
        return std::string_view(_textBytes, _textSize);
    }

    // The chunk's entries; kAbsentField for a missing one.
    const Json* id = &kAbsentField;
    const Json* libraryId = &kAbsentField;
    const Json* documentId = &kAbsentField;
    const Json* ordinal = &kAbsentField;
    const Json* text = &kAbsentField;
    // Chunks whose library ids read alike share it: the stored position of the first of them.
    quint32 library = 0;
    // The stored position of the first document whose id reads as the chunk's "document_id" (both as
    // text in UTF-8); kNoDocument when none does.
    quint32 document = kNoDocument;

private:
    void findFields(const Json& chunk);

    const char* _textBytes = nullptr;
    quint32 _textSize = 0;
};

// The fields of every chunk and document that hits read, by stored position, with the records they
// point into: they stay valid as long as these do, whatever the state does meanwhile.
class HitSources {
public:
    HitSources() = default;
    // `fields`: those of `chunks`, by stored position.
    HitSources(std::vector<std::shared_ptr<const Json>> chunks,
               std::vector<std::shared_ptr<const Json>> documents, std::vector<ChunkFields> fields);

    std::span<const ChunkFields> chunks() const { return _chunks; }
    std::span<const DocumentFields> documents() const { return _documents; }
    size_t bytes() const;

private:
    std::vector<std::shared_ptr<const Json>> _chunkRecords;
    std::vector<std::shared_ptr<const Json>> _documentRecords;
    std::vector<ChunkFields> _chunks;
    std::vector<DocumentFields> _documents;
};

// What the index worked out of every chunk for its hits, by stored position: the sketch of its text,
// the hash of its hit's key and the fields its hit reads.
struct IndexedChunks {
    std::span<const knowledge_text::TextSketch* const> sketches;
    std::span<const quint64> hitKeys;
    const HitSources& sources;
};

// The keys of the hits taken so far, by their hashes: two keys are compared in full only where the
// hashes meet (a chunk stored twice, or a rare clash).
class SeenKeys {
public:
    // `hashes`: the hash of each chunk's key, by stored position; room for `expected` keys is made once.
    SeenKeys(const KnowledgeState& state, std::span<const quint64> hashes, size_t expected = 0)
        : _state(state), _hashes(hashes) {
        _seen.reserve(expected);
    }

    // Whether the key of the chunk at this stored position is new; it is seen from then on.
    bool isNew(size_t chunk);

private:
    std::string keyOf(size_t chunk) const;

    const KnowledgeState& _state;
    std::span<const quint64> _hashes;
    std::vector<std::pair<quint64, size_t>> _seen;
    // A mark per value of the top byte of the hashes seen: a key whose mark is clear is new without a
    // look at the others, where a walk over them ends at a length the branch predictor cannot know.
    std::array<quint64, 4> _marks{};
};

// Finds a library record by its id's text in UTF-8, as stored; null when there is none.
using RecordLookup = std::function<const Json*(std::string_view id)>;

// The first record of `records` with this id (its text in UTF-8), found by reading them all.
const Json* findById(const KnowledgeRecords& records, std::string_view id);

// The hits of `scored` (put in order where they are not) among `searched` candidate chunks: best
// rounded score first, equal ones in stored order, one hit per document and ordinal, at most topK, with
// excerpts for the hits only, read with what the index knows of the chunks. Only the scores that come
// out on top are rounded: rounding keeps the order of scores.
KnowledgeHits hitsOf(const KnowledgeState& state, const KnowledgeQuery& query, const QStringList& terms,
                     ScoredChunks scored, qint64 searched, const IndexedChunks& indexed,
                     const RecordLookup& library);

// The distinct terms of a query, in order. Its words refer to the characters of the lower-cased
// query kept beside them, and its ideographs and pairs to the units kept beside those, instead of
// holding copies: copy one that must outlive them.
struct QueryTerms {
    QString lowered;
    QString ideographs;
    QStringList terms;
};
QueryTerms queryTerms(const QString& query);

}  // namespace knowledge_ranking

}  // namespace pavlune
