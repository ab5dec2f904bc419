#include "harness/knowledge/knowledge_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "harness/core/json_utf8.h"
#include "harness/core/text_map.h"
#include "harness/core/utf8_text.h"
#include "harness/knowledge/knowledge_text.h"
#include "harness/knowledge/term_tables.h"
#include "harness/knowledge/text_units.h"

namespace pavlune {

namespace {

constexpr int kDefaultTopK = 8;
constexpr int kMaxTopK = 50;

// Whether `key` is `name`: the lengths first, then the bytes, whose count the compiler knows.
template <size_t N>
bool keyIs(const std::string& key, const char (&name)[N]) {
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// The first entry `name` of a record (the one a lookup by key finds); kAbsentField when there is none.
const Json* fieldOf(const Json* record, const char* name) {
    if (!record || !record->is_object())
        return &kAbsentField;
    const auto found = record->find(name);
    return found == record->end() ? &kAbsentField : &*found;
}

// The text of a stored id in UTF-8: the stored string itself where it is well-formed, else its text
// written into `written`.
std::string_view u8IdOf(const Json& id, std::string& written) {
    if (id.is_string() && decodesAsWritten(id.get_ref<const std::string&>()))
        return id.get_ref<const std::string&>();
    written = u8TextOf(id);
    return written;
}

// Makes the hits of one search. Hits mostly share a library, which is looked up once.
class HitMaker {
public:
    HitMaker(const knowledge_ranking::RecordLookup& findLibrary,
             std::span<const knowledge_ranking::DocumentFields> documents,
             const knowledge_text::ExcerptFinder& excerpts)
        : _findLibrary(findLibrary), _documents(documents), _excerpts(excerpts) {}

    // Fills `hit`, made in place in the list of hits: a hit is too large to be moved there cheaply.
    void fill(KnowledgeHit& hit, size_t position, double score, const knowledge_ranking::ChunkFields& chunk,
              const knowledge_text::TextSketch& sketch) {
        // Chunks whose library ids read alike find the same library: it is found again only when that
        // text changes.
        if (!_libraryName || chunk.library != _library) {
            std::string written;
            _libraryName = fieldOf(_findLibrary(u8IdOf(*chunk.libraryId, written)), "name");
            _library = chunk.library;
        }
        hit.chunk = position;
        hit.score = score;
        hit.excerpt = excerptOf(chunk, sketch);
        hit.libraryId = chunk.libraryId;
        hit.documentId = chunk.documentId;
        hit.chunkId = chunk.id;
        hit.ordinal = chunk.ordinal;
        hit.libraryName = _libraryName;
        if (chunk.document != knowledge_ranking::ChunkFields::kNoDocument) {
            const knowledge_ranking::DocumentFields& document = _documents[chunk.document];
            hit.documentName = document.name;
            hit.path = document.path;
        }
    }

private:
    knowledge_text::Excerpt excerptOf(const knowledge_ranking::ChunkFields& chunk,
                                      const knowledge_text::TextSketch& sketch) const {
        // Stored text is read as it is; malformed bytes are decoded as any text of the chunk is. Text
        // of another kind has no sketch, and is written out only for this search: its excerpt keeps a
        // copy.
        if (const std::optional<std::string_view> bytes = chunk.textBytes())
            return _excerpts.excerpt(*bytes, sketch);
        const std::string written = u8TextOf(*chunk.text);
        return knowledge_text::Excerpt(_excerpts.excerpt(written, {}).text());
    }

    const knowledge_ranking::RecordLookup& _findLibrary;
    std::span<const knowledge_ranking::DocumentFields> _documents;
    const knowledge_text::ExcerptFinder& _excerpts;
    quint32 _library = 0;
    const Json* _libraryName = nullptr;
};

// Hands out scored chunks best first: the higher score, and of equal ones the one stored first. Those
// the search did not put in order are ordered as they are asked for: `batch` first, then twice as many
// each time, so that chunks stored many times over (all taken as one hit) cost few passes.
class BestFirst {
public:
    BestFirst(knowledge_ranking::ScoredChunks chunks, size_t batch)
        : _scored(chunks.scored), _batch(std::max<size_t>(batch, 1)), _ordered(chunks.ordered) {}

    bool empty() const { return _next == _scored.size(); }
    // The rounded score of the best chunk not yet taken, worked out once per chunk; the caller checks
    // that there is one.
    double nextRounded() {
        order();
        if (_roundedAt != _next) {
            _rounded = knowledge_ranking::rounded(_scored[_next].score);
            _roundedAt = _next;
        }
        return _rounded;
    }
    // The best chunks not yet taken whose scores round to the same number, which are taken, in stored
    // order: put in that order where they stand, which nothing reads again. The caller checks that
    // there is one.
    std::span<const knowledge_ranking::Scored> takeTied() {
        const double score = nextRounded();
        const size_t first = _next++;
        while (!empty() && nextRounded() == score)
            ++_next;
        const std::span<knowledge_ranking::Scored> tied = _scored.subspan(first, _next - first);
        // Most rounded scores are a single chunk's.
        if (tied.size() > 1)
            std::sort(tied.begin(), tied.end(),
                      [](const knowledge_ranking::Scored& a, const knowledge_ranking::Scored& b) {
                          return a.chunk < b.chunk;
                      });
        return tied;
    }

private:
    void order() {
        if (_next < _ordered)
            return;
        const size_t upto = std::min(_scored.size(), _ordered + _batch);
        std::partial_sort(_scored.begin() + qsizetype(_ordered), _scored.begin() + qsizetype(upto),
                          _scored.end(),
                          [](const knowledge_ranking::Scored& a, const knowledge_ranking::Scored& b) {
                              return knowledge_ranking::ranksBefore(a, b);
                          });
        _ordered = upto;
        _batch *= 2;
    }

    std::span<knowledge_ranking::Scored> _scored;
    size_t _batch;
    // Entries before `_ordered` are in order; those before `_next` are taken.
    size_t _ordered;
    size_t _next = 0;
    // The rounded score of the entry at `_roundedAt`.
    double _rounded = 0;
    size_t _roundedAt = std::numeric_limits<size_t>::max();
};

// The key of a chunk's hit, read from its record.
std::string hitKeyOf(const Json& chunk) {
    return knowledge_ranking::hitKey(u8TextAt(chunk, "document_id"), valueAt(chunk, "ordinal"));
}

// Drops every item that an earlier one equals. A typed query's few terms are compared with each other,
// which costs less than setting up a hash table; a whole message's hundreds go through `dropRepeats`,
// which does the same with one.
template <typename List, typename DropRepeats>
void keepFirstOfEach(List& items, DropRepeats dropRepeats) {
    constexpr qsizetype kFew = 16;
    if (qsizetype(items.size()) > kFew) {
        dropRepeats(items);
        return;
    }
    auto* const data = items.data();
    qsizetype kept = 0;
    for (qsizetype i = 0; i < qsizetype(items.size()); ++i) {
        if (std::find(data, data + kept, data[i]) == data + kept)
            std::swap(data[kept++], data[i]);
    }
    items.resize(kept);
}

void dropRepeatedTerms(QStringList& terms) {
    terms.removeDuplicates();
}

// Ideographs and their pairs by code, through the index's own table of codes.
void dropRepeatedCodes(std::vector<quint32>& codes) {
    // Room for half of them: a message repeats most of its codes, and clearing room for every code
    // took a sixth of its split.
    knowledge_postings::CodeTable seen(codes.size() / 2);
    size_t kept = 0;
    for (const quint32 code : codes) {
        if (seen.insert(code, quint32(kept)) == kept)
            codes[kept++] = code;
    }
    codes.resize(kept);
}

// The ideographs of a text and the pairs of neighbouring ones, each once, in order of first occurrence.
// They are told apart by code before any text is made of them: a whole message repeats most of its
// hundreds. Their units are written side by side into `units` and each term refers to its own, where
// a text of its own for each would cost an allocation per term.
void appendIdeographTerms(const std::vector<char16_t>& ideographs, QString& units, QStringList& terms) {
    if (ideographs.empty())
        return;
    std::vector<quint32> codes;
    codes.reserve(ideographs.size() * 2);
    for (size_t i = 0; i < ideographs.size(); ++i) {
        codes.push_back(ideographs[i]);
        if (i + 1 < ideographs.size())
            codes.push_back(knowledge_postings::pairCode(ideographs[i], ideographs[i + 1]));
    }
    keepFirstOfEach(codes, dropRepeatedCodes);
    // Every unit is written before any term refers to them: the buffer never moves under a term.
    const auto pairs = std::count_if(codes.begin(), codes.end(), [](quint32 code) { return code > 0xFFFF; });
    units.resize(qsizetype(codes.size()) + qsizetype(pairs));
    QChar* const out = units.data();
    qsizetype written = 0;
    for (const quint32 code : codes) {
        if (code > 0xFFFF)
            out[written++] = QChar(char16_t(code >> 16));
        out[written++] = QChar(char16_t(code));
    }
    terms.reserve(terms.size() + qsizetype(codes.size()));
    const QChar* at = units.constData();
    for (const quint32 code : codes) {
        const qsizetype size = code > 0xFFFF ? 2 : 1;
        terms << QString::fromRawData(at, size);
        at += size;
    }
}

// Whether lower-casing leaves `text` as it is, told unit by unit where the general case mapping would
// copy the text: typed queries are nearly all lower-case ASCII, whole messages nearly all ideographs
// and punctuation that have no case. A unit whose lower case takes the whole text's lower-casing
// (surrogates, units that lower-case to more than one) sends the text there.
bool lowersToItself(QStringView text) {
    const knowledge_text::UnitLowering& lower = knowledge_text::unitLowering();
    return std::all_of(text.begin(), text.end(), [&](QChar c) { return lower(c.unicode()) == c.unicode(); });
}

// Room for the terms of a typed query made once, where growing the list term by term takes several.
constexpr qsizetype kTypedTerms = 8;

}  // namespace

KnowledgeQuery KnowledgeQuery::fromPayload(const Json& payload) {
    KnowledgeQuery query;
    query.query = textAt(payload, "query").trimmed();
    const Json topK = valueAt(payload, "top_k");
    if (topK.is_number()) {
        const double whole = std::trunc(topK.get<double>());
        query.topK = static_cast<int>(std::clamp(whole, 1.0, static_cast<double>(kMaxTopK)));
    } else {
        query.topK = kDefaultTopK;
    }
    query.libraryIds = knowledge_ranking::idsOf(valueAt(payload, "library_ids"));
    query.personaId = textAt(payload, "persona_id");
    return query;
}

namespace knowledge_ranking {

QStringList idsOf(const Json& value) {
    QStringList ids;
    if (!value.is_array())
        return ids;
    for (const Json& element : value) {
        const QString id = textOf(element);
        if (!id.isEmpty())
            ids << id;
    }
    return ids;
}

qint64 lengthOf(const Json& chunk) {
    const Json length = valueAt(chunk, "length");
    if (!length.is_number())
        return 0;
    if (length.is_number_integer())
        return length.get<qint64>();
    const double whole = std::trunc(length.get<double>());
    // Beyond what any chunk can hold; kept finite so that sums stay exact.
    return static_cast<qint64>(std::clamp(whole, -1e15, 1e15));
}

void forEachCandidateLibrary(const KnowledgeRecords& libraries, const KnowledgeQuery& query,
                             const std::function<void(std::string_view id)>& take) {
    std::string written;
    for (const KnowledgeRecord& record : libraries) {
        const Json& library = record.value();
        const Json& enabled = *fieldOf(&library, "enabled");
        if (enabled.is_boolean() && !enabled.get<bool>())
            continue;
        const std::string_view id = u8IdOf(*fieldOf(&library, "id"), written);
        if (!query.libraryIds.isEmpty() &&
            !query.libraryIds.contains(QString::fromUtf8(id.data(), qsizetype(id.size()))))
            continue;
        if (!query.personaId.isEmpty()) {
            const QStringList personas = idsOf(*fieldOf(&library, "persona_ids"));
            if (!personas.isEmpty() && !personas.contains(query.personaId))
                continue;
        }
        take(id);
    }
}

double rounded(double score) {
    // Scaled and rounded to a whole number, the score divided back is the number that four
    // decimals written and read give (both round correctly), except near a half, where the decimal
    // text decides.
    const double scaled = score * 10000.0;
    if (std::abs(scaled) < 1e15) {
        // A hit's score is positive, and truncation floors it at less cost than a floor without the
        // instruction for it in the baseline instruction set.
        const double whole = scaled > 0 ? double(qint64(scaled)) : std::floor(scaled);
        const double fraction = scaled - whole;
        // Rounded up by adding the comparison's outcome: which way a score rounds is a coin toss, which
        // a branch would guess wrong half the time.
        if (std::abs(fraction - 0.5) > 1e-6)
            return (whole + double(fraction >= 0.5)) / 10000.0;
    }
    return QString::number(score, 'f', 4).toDouble();
}

std::string hitKey(std::string_view documentId, const Json& ordinal) {
    return std::string(documentId) + '#' + u8TextOf(ordinal);
}

bool SeenKeys::isNew(size_t chunk) {
    const quint64 hash = _hashes[chunk];
    quint64& marks = _marks[hash >> 62];
    const quint64 mark = quint64(1) << ((hash >> 56) & 63);
    if (marks & mark) {
        for (const auto& [seenHash, seenChunk] : _seen) {
            if (seenHash == hash && keyOf(seenChunk) == keyOf(chunk))
                return false;
        }
    }
    marks |= mark;
    _seen.emplace_back(hash, chunk);
    return true;
}

std::string SeenKeys::keyOf(size_t chunk) const {
    return hitKeyOf(_state.chunks[chunk].value());
}

quint64 hitKeyHash(const Json& chunk) {
    return std::hash<std::string>{}(hitKeyOf(chunk));
}

ChunkFields::ChunkFields(const Json& chunk, const DocumentPositions& documents) {
    findFields(chunk);
    document = documents.of(*documentId, kNoDocument);
}

void ChunkFields::findFields(const Json& chunk) {
    if (!chunk.is_object())
        return;
    // The names differ in length: each key is compared with the one name of its length at most.
    for (const auto& [key, value] : chunk.get_ref<const Json::object_t&>()) {
        switch (key.size()) {
            case 2:
                if (keyIs(key, "id"))
                    id = &value;
                break;
            case 4:
                if (keyIs(key, "text"))
                    text = &value;
                break;
            case 7:
                if (keyIs(key, "ordinal"))
                    ordinal = &value;
                break;
            case 10:
                if (keyIs(key, "library_id"))
                    libraryId = &value;
                break;
            case 11:
                if (keyIs(key, "document_id"))
                    documentId = &value;
                break;
            default:
                break;
        }
    }
    if (text->is_string()) {
        const std::string& bytes = text->get_ref<const std::string&>();
        _textBytes = bytes.data();
        _textSize = quint32(bytes.size());
    }
}

DocumentFields::DocumentFields(const Json* document) {
    name = path = &kAbsentField;
    if (!document || !document->is_object())
        return;
    bool named = false;
    bool pathed = false;
    for (const auto& [key, value] : document->get_ref<const Json::object_t&>()) {
        if (!named && keyIs(key, "name")) {
            name = &value;
            named = true;
        } else if (!pathed && keyIs(key, "path")) {
            path = &value;
            pathed = true;
        }
    }
}

DocumentPositions::DocumentPositions(std::span<const std::shared_ptr<const Json>> documents) {
    std::string written;
    for (size_t i = 0; i < documents.size(); ++i)
        _byId.try_emplace(std::string(u8IdOf(*fieldOf(documents[i].get(), "id"), written)), quint32(i));
}

quint32 DocumentPositions::of(const Json& documentId, quint32 notFound) const {
    std::string written;
    const auto found = _byId.find(u8IdOf(documentId, written));
    return found == _byId.end() ? notFound : found->second;
}

HitSources::HitSources(std::vector<std::shared_ptr<const Json>> chunks,
                       std::vector<std::shared_ptr<const Json>> documents, std::vector<ChunkFields> fields)
    : _chunkRecords(std::move(chunks)), _documentRecords(std::move(documents)), _chunks(std::move(fields)) {
    _documents.reserve(_documentRecords.size());
    for (const std::shared_ptr<const Json>& document : _documentRecords)
        _documents.emplace_back(document.get());
}

size_t HitSources::bytes() const {
    return (_chunkRecords.capacity() + _documentRecords.capacity()) * sizeof(std::shared_ptr<const Json>) +
           _chunks.capacity() * sizeof(ChunkFields) + _documents.capacity() * sizeof(DocumentFields);
}

const Json* findById(const KnowledgeRecords& records, std::string_view id) {
    for (const KnowledgeRecord& record : records) {
        // Compared in UTF-8: stored text that is already well-formed is read in place.
        std::string written;
        if (u8IdOf(*fieldOf(&record.value(), "id"), written) == id)
            return &record.value();
    }
    return nullptr;
}

QueryTerms queryTerms(const QString& query) {
    // The tokenizer's terms in its order, without its counting.
    QueryTerms split{lowersToItself(query) ? query : query.toLower(), {}, {}};
    QStringList& terms = split.terms;
    terms.reserve(kTypedTerms);
    std::vector<char16_t> ideographs;
    knowledge_text::scanTerms(
        split.lowered, [&](QStringView word) { terms << QString::fromRawData(word.data(), word.size()); },
        [&](char16_t c) { ideographs.push_back(c); });
    // Words and ideographic terms never equal each other: each kind is made distinct on its own.
    keepFirstOfEach(terms, dropRepeatedTerms);
    appendIdeographTerms(ideographs, split.ideographs, terms);
    return split;
}

KnowledgeHits hitsOf(const KnowledgeState& state, const KnowledgeQuery& query, const QStringList& terms,
                     ScoredChunks scored, qint64 searched, const IndexedChunks& indexed,
                     const RecordLookup& findLibrary) {
    BestFirst best(scored, firstOrdered(query.topK));
    const knowledge_text::ExcerptFinder excerpts(terms);
    HitMaker make(findLibrary, indexed.sources.documents(), excerpts);
    SeenKeys seen(state, indexed.hitKeys, size_t(query.topK));
    KnowledgeHits found;
    found.searched = searched;
    std::vector<KnowledgeHit>& list = found.hits;
    list.reserve(size_t(query.topK));
    while (!best.empty() && static_cast<int>(list.size()) < query.topK) {
        // The chunks whose scores round to the same number are taken together, in stored order.
        const double score = best.nextRounded();
        for (const Scored& hit : best.takeTied()) {
            if (static_cast<int>(list.size()) == query.topK)
                break;
            if (!seen.isNew(hit.chunk))
                continue;
            make.fill(list.emplace_back(), hit.chunk, score, indexed.sources.chunks()[hit.chunk],
                      *indexed.sketches[hit.chunk]);
        }
    }
    return found;
}

}  // namespace knowledge_ranking

}  // namespace pavlune
