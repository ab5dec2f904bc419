#include "harness/knowledge/knowledge_index.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>

#include <QFuture>
#include <QHash>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include "harness/knowledge/knowledge_group.h"
#include "harness/knowledge/knowledge_text.h"
#include "harness/knowledge/scored_selection.h"
#include "harness/knowledge/term_scoring.h"
#include "harness/knowledge/top_k_scorer.h"

namespace pavlune {

using knowledge_ranking::ChunkFields;
using knowledge_ranking::DocumentPositions;
using knowledge_ranking::RecordLookup;
using knowledge_ranking::Scored;
using knowledge_ranking::ScoredSelection;
using namespace knowledge_postings;

namespace {

using knowledge_text::isWordChar;

// What a term is, so that terms numbered apart can be matched: an ideograph or a pair by its code,
// a Latin word by its place in the vocabulary of its part.
struct TermKey {
    quint32 value;
    bool word;
};

// One stretch of a library's chunks read on a thread of its own, sharing nothing while it reads:
// the terms it meets, numbered in order of first occurrence, and each chunk's terms with their
// counts. Every text is read once; its entries are kept for the merge.
class PartReader {
public:
    PartReader(const Json* const* chunks, size_t count, quint32 base, const DocumentPositions& documents)
        : span(base >> kSpanBits), _chunks(chunks), _count(count), _base(base), _documents(&documents) {}

    void read() {
        lengths.reserve(_count);
        ends.reserve(_count);
        sketches.reserve(_count);
        hitKeys.reserve(_count);
        fields.reserve(_count);
        for (quint32 local = 0; local < _count; ++local) {
            fields.emplace_back(*_chunks[local], *_documents);
            lengths.push_back(knowledge_ranking::lengthOf(*_chunks[local]));
            hitKeys.push_back(knowledge_ranking::hitKeyHash(*_chunks[local]));
            readChunk(local, *_chunks[local]);
            keepChunk();
        }
        // The tables only number terms while reading; the merge needs the keys alone.
        _codes = {};
        _words = {};
        std::vector<quint32>().swap(_ideographTerms);
    }

    // Moves the entries to their places in the library's postings, from each term's `place` on, coded
    // with their chunks' length classes: each part has places of its own, so parts write side by side
    // without meeting. The places of a large library's terms lie far apart: an entry's term is fetched
    // well ahead of it, and its place soon after.
    void write(quint16* chunkAt, quint16* codeAt, const quint32* lengthClass, const double* classLengths) {
        constexpr quint32 kTermAhead = 16;
        constexpr quint32 kPlaceAhead = 8;
        const quint32 total = quint32(terms.size());
        quint32 entry = 0;
        for (quint32 local = 0; local < _count; ++local) {
            const quint32 chunk = _base + local;
            for (; entry < ends[local]; ++entry) {
                if (entry + kTermAhead < total)
                    __builtin_prefetch(&writes[terms[entry + kTermAhead]]);
                if (entry + kPlaceAhead < total) {
                    const quint32 ahead = writes[terms[entry + kPlaceAhead]].place;
                    __builtin_prefetch(chunkAt + ahead, 1);
                    __builtin_prefetch(codeAt + ahead, 1);
                }
                TermWrite& written = writes[terms[entry]];
                const quint32 place = written.place++;
                const quint32 count = counts[entry] & kMaxReadCount;
                const quint32 tf = count == kMaxReadCount ? largeCounts.value(entry) : count;
                const quint16 code = entryCode(tf, lengthClass[chunk]);
                chunkAt[place] = quint16(chunk & (kSpanChunks - 1));
                codeAt[place] = code | (counts[entry] & kCountsForDf);
                if (code == kLargeCount)
                    largePlaces.emplace_back(place, tf);
                if (code >= kPlainCount)
                    written.plainCodes = true;
                if (tf > 0)
                    bound(written, tf, lengthClass[chunk], classLengths);
            }
        }
    }

    // The span all the part's chunks lie in.
    quint32 span;
    // Per chunk: its stored length, where its entries end, its text's sketch, its hit's key hash and
    // the fields its hit reads.
    std::vector<qint64> lengths;
    std::vector<quint32> ends;
    std::vector<knowledge_text::TextSketch> sketches;
    std::vector<quint64> hitKeys;
    std::vector<ChunkFields> fields;
    // Per entry: its term and its count, the top bit of a count marking an entry that counts for
    // document frequency; counts too large for an entry by entry.
    std::vector<quint32> terms;
    std::vector<quint16> counts;
    QHash<quint32, quint32> largeCounts;
    // Per term as it is read: the last chunk it occurred in and its place among that chunk's terms, kept
    // beside how many chunks hold it (and count it for document frequency), so that an occurrence
    // reaches all of them in one cache line, and nothing else has to.
    struct TermTally {
        quint32 lastChunk = 0xFFFFFFFF;
        quint32 slot = 0;
        quint32 entries = 0;
        quint32 dfEntries = 0;
    };
    // Per term: what it is and its tally.
    std::vector<TermKey> keys;
    std::vector<TermTally> tallies;
    static constexpr quint32 kNoClass = 0xFFFFFFFF;

    // Per term as the entries are written, side by side as each entry reaches all of them: where its next
    // entry goes in the library's postings (set by the merge), and in this part its largest count, the
    // class of its shortest chunk and whether some entry holds its count itself (set by `write`).
    struct TermWrite {
        quint32 place = 0;
        quint32 maxCount = 0;
        quint32 shortestClass = kNoClass;
        bool plainCodes = false;
    };
    std::vector<TermWrite> writes;
    // The counts too large for an entry, by place.
    std::vector<std::pair<quint32, quint32>> largePlaces;
    WordList vocabulary;

private:
    static void bound(TermWrite& written, quint32 tf, quint32 lengthClass, const double* classLengths) {
        written.maxCount = std::max(written.maxCount, tf);
        quint32& shortest = written.shortestClass;
        if (shortest == kNoClass || classLengths[lengthClass] < classLengths[shortest])
            shortest = lengthClass;
    }

    quint32 newTerm(TermKey key) {
        keys.push_back(key);
        tallies.emplace_back();
        return quint32(keys.size() - 1);
    }
    quint32 wordTerm(QStringView word, size_t hash) {
        const quint32 number = _words.insert(word, hash, vocabulary);
        if (number == _wordTerms.size())
            _wordTerms.push_back(newTerm({number, true}));
        return _wordTerms[number];
    }
    quint32 codeTerm(quint32 code) {
        if (code <= kLastIdeograph) {
            // Ideographs are few: numbered by a plain table, which stays in the cache.
            quint32& term = _ideographTerms[code - kFirstIdeograph];
            if (term == CodeTable::kNone)
                term = newTerm({code, false});
            return term;
        }
        const quint32 next = quint32(keys.size());
        const quint32 term = _codes.insert(code, next);
        if (term == next)
            newTerm({code, false});
        return term;
    }
    // One occurrence of `term` in the current chunk: counted for tf and/or for df.
    void note(quint32 term, quint32 local, bool countsTf, bool countsDf) {
        TermTally& tally = tallies[term];
        if (tally.lastChunk != local) {
            tally.lastChunk = local;
            tally.slot = quint32(_chunkTerms.size());
            ++tally.entries;
            _chunkTerms.push_back(term);
            _tf.push_back(0);
            _df.push_back(0);
        }
        const quint32 slot = tally.slot;
        _tf[slot] += countsTf ? 1 : 0;
        if (countsDf && !_df[slot]) {
            _df[slot] = 1;
            ++tally.dfEntries;
        }
    }

    // Notes the ideographs and pairs the last scan met, in text order. A large library holds far more
    // pairs than the cache does: each one's slot in the table is fetched a few pairs ahead, and each
    // term's tally before any is noted.
    void noteCodes(quint32 local, bool countsTf) {
        constexpr size_t kAhead = 8;
        const size_t met = _codesMet.size();
        _metTerms.resize(met);
        for (size_t i = 0; i < met; ++i) {
            if (i + kAhead < met)
                _codes.prefetch(_codesMet[i + kAhead].code);
            _metTerms[i] = codeTerm(_codesMet[i].code);
            __builtin_prefetch(&tallies[_metTerms[i]]);
        }
        for (size_t i = 0; i < met; ++i)
            note(_metTerms[i], local, countsTf, _codesMet[i].countsDf);
    }

    // Notes the words of `text` the last scan met, in text order, fetching ahead as for the pairs: a
    // word's slot in the table, then where the word it holds is kept, then the term's tally.
    void noteWords(quint32 local, QStringView text, bool countsTf, bool countsDf) {
        constexpr size_t kSlotAhead = 8;
        constexpr size_t kWordAhead = 4;
        const size_t met = _wordSpans.size();
        _wordHashes.resize(met);
        for (size_t i = 0; i < met; ++i)
            _wordHashes[i] = wordHash(wordAt(text, i));
        _metTerms.resize(met);
        for (size_t i = 0; i < met; ++i) {
            if (i + kSlotAhead < met)
                _words.prefetchSlot(_wordHashes[i + kSlotAhead]);
            if (i + kWordAhead < met)
                _words.prefetchWord(_wordHashes[i + kWordAhead], vocabulary);
            _metTerms[i] = wordTerm(wordAt(text, i), _wordHashes[i]);
            __builtin_prefetch(&tallies[_metTerms[i]]);
        }
        for (size_t i = 0; i < met; ++i)
            note(_metTerms[i], local, countsTf, countsDf);
    }

    QStringView wordAt(QStringView text, size_t i) const {
        return text.mid(_wordSpans[i].start, _wordSpans[i].end - _wordSpans[i].start);
    }

    // The terms of one chunk with their counts. tf comes from the terms of the lower-cased text
    // lower-cased once more, df from the lower-cased text itself; for nearly every text the two
    // are the same.
    void readChunk(quint32 local, const Json& chunk) {
        _chunkTerms.clear();
        _tf.clear();
        _df.clear();
        const QString lowered = textAt(chunk, "text").toLower();
        const QString again = lowered.toLower();
        // Lower-casing again mostly changes nothing, and then shares the text it was given.
        const bool same = again.constData() == lowered.constData() || again == lowered;
        scan(local, again, true, same);
        if (!same)
            scan(local, lowered, false, true);
        // The last scan read `lowered` itself, or text equal to it.
        sketches.push_back(sketchOf(chunk, lowered, _wordSpans));
    }

    // An excerpt reads the stored text when it is a string; any other is read as its text form, which
    // no sketch is made for.
    static knowledge_text::TextSketch sketchOf(const Json& chunk, const QString& lowered,
                                               std::span<const knowledge_text::TextSketch::WordSpan> words) {
        if (!chunk.is_object())
            return {};
        const auto text = chunk.find("text");
        if (text == chunk.end() || !text->is_string())
            return {};
        return knowledge_text::TextSketch::of(text->get_ref<const std::string&>(), lowered, words);
    }

    // Notes the terms of `text`, keeping where its words are for its sketch.
    void scan(quint32 local, const QString& text, bool countsTf, bool countsDf) {
        _wordSpans.clear();
        _codesMet.clear();
        const qsizetype size = text.size();
        qsizetype runStart = -1;
        char16_t previousCjk = 0;
        qsizetype previousAt = -2;
        for (qsizetype i = 0; i <= size; ++i) {
            const char16_t c = i < size ? text[i].unicode() : u' ';
            if (isWordChar(c)) {
                if (runStart < 0)
                    runStart = i;
                continue;
            }
            if (runStart >= 0 && i - runStart >= 2)
                _wordSpans.push_back({runStart, i});
            runStart = -1;
            if (!isCjk(c))
                continue;
            _codesMet.push_back({c, countsDf});
            if (previousCjk != 0) {
                // A pair counts for tf across gaps, for df only where the two stand side by side.
                _codesMet.push_back({pairCode(previousCjk, c), countsDf && previousAt == i - 1});
            }
            previousCjk = c;
            previousAt = i;
        }
        noteWords(local, text, countsTf, countsDf);
        noteCodes(local, countsTf);
    }

    void keepChunk() {
        for (size_t s = 0; s < _chunkTerms.size(); ++s) {
            const quint32 term = _chunkTerms[s];
            quint16 stored = _tf[s] >= kMaxReadCount ? kMaxReadCount : quint16(_tf[s]);
            if (_tf[s] >= kMaxReadCount)
                largeCounts.insert(quint32(terms.size()), _tf[s]);
            if (_df[s])
                stored |= kCountsForDf;
            terms.push_back(term);
            counts.push_back(stored);
        }
        ends.push_back(quint32(terms.size()));
    }

    const Json* const* _chunks;
    size_t _count;
    quint32 _base;  // the library's number of the part's first chunk
    const DocumentPositions* _documents;
    CodeTable _codes;
    WordTable _words;
    std::vector<quint32> _wordTerms;  // the term of each vocabulary word
    // The current chunk's terms and their counts.
    std::vector<quint32> _chunkTerms;
    std::vector<quint32> _tf;
    std::vector<quint8> _df;
    // Where the words of the text scanned last are.
    std::vector<knowledge_text::TextSketch::WordSpan> _wordSpans;
    // The ideographs and pairs of the text scanned last, in text order, and whether each counts for
    // document frequency; the hashes of its words; the terms of the words or the codes being noted.
    struct CodeMet {
        quint32 code;
        bool countsDf;
    };
    std::vector<CodeMet> _codesMet;
    std::vector<size_t> _wordHashes;
    std::vector<quint32> _metTerms;
    // The term of each ideograph, kNone until met.
    static constexpr char16_t kFirstIdeograph = 0x4E00;
    static constexpr char16_t kLastIdeograph = 0x9FFF;
    std::vector<quint32> _ideographTerms =
        std::vector<quint32>(kLastIdeograph - kFirstIdeograph + 1, CodeTable::kNone);
};

// A chunk's library id as stored; null when it has none.
const Json* storedLibraryId(const Json& chunk) {
    if (!chunk.is_object())
        return nullptr;
    const auto found = chunk.find("library_id");
    return found == chunk.end() ? nullptr : &*found;
}

// A library's postings built anew, with the fields the hits read of each of its chunks (in stored
// order), which the postings do not keep: documents move while the chunks stay.
struct BuiltGroup {
    std::shared_ptr<KnowledgeIndex::Group> group;
    std::vector<ChunkFields> fields;
};

// Builds one library's postings from its chunks in stored order. The chunks are read in parts on
// Qt's thread pool (each part numbers its own terms), then the parts are merged in order: their
// terms numbered once more in one vocabulary, their entries moved to their places.
class GroupBuilder {
public:
    BuiltGroup build(const std::vector<const Json*>& chunks, const DocumentPositions& documents) {
        _group = std::make_shared<KnowledgeIndex::Group>();
        std::vector<PartReader> parts = split(chunks, documents);
        QtConcurrent::blockingMap(parts, &PartReader::read);
        _group->count = quint32(chunks.size());
        _group->spans = spansOf(_group->count);
        _group->lengthClass.reserve(chunks.size());
        _group->sketches.reserve(chunks.size());
        _group->hitKeys.reserve(chunks.size());
        std::vector<ChunkFields> fields;
        fields.reserve(chunks.size());
        for (PartReader& part : parts) {
            classify(part);
            _group->sketches.insert(_group->sketches.end(), part.sketches.begin(), part.sketches.end());
            _group->hitKeys.insert(_group->hitKeys.end(), part.hitKeys.begin(), part.hitKeys.end());
            fields.insert(fields.end(), part.fields.begin(), part.fields.end());
        }
        const std::vector<std::vector<quint32>> numbers = number(parts);
        place();
        for (size_t p = 0; p < parts.size(); ++p)
            givePlaces(parts[p], numbers[p]);
        KnowledgeIndex::Group& g = *_group;
        QtConcurrent::blockingMap(parts, [&g](PartReader& part) {
            part.write(g.chunks.data(), g.entryCodes.data(), g.lengthClass.data(), g.classLengths.data());
        });
        for (size_t p = 0; p < parts.size(); ++p) {
            for (const auto& [place, count] : parts[p].largePlaces)
                g.largeCounts.insert(place, count);
            mergeBounds(parts[p], numbers[p]);
        }
        parts.clear();
        indexVocabulary();
        return {std::move(_group), std::move(fields)};
    }

private:
    // Parts of at least this many chunks: fewer would cost more to merge than they save.
    static constexpr size_t kMinPartChunks = 256;

    // Parts in stored order, none across the end of a span: each part's entries go to one span. Each
    // span has its share of the threads, rounded so the shares add up to the threads: one part more
    // than there are threads would hold the build up by a whole part's time.
    static std::vector<PartReader> split(const std::vector<const Json*>& chunks,
                                         const DocumentPositions& documents) {
        const size_t threads = size_t(std::max(1, QThreadPool::globalInstance()->maxThreadCount()));
        const size_t total = std::max<size_t>(chunks.size(), 1);
        const auto sharesUpTo = [&](size_t chunk) { return (2 * threads * chunk + total) / (2 * total); };
        std::vector<PartReader> parts;
        const size_t spans = spansOf(quint32(chunks.size()));
        for (size_t span = 0; span < spans; ++span) {
            const size_t first = span << kSpanBits;
            const size_t size = std::min<size_t>(chunks.size() - first, kSpanChunks);
            const size_t share = sharesUpTo(first + size) - sharesUpTo(first);
            const size_t count = std::clamp<size_t>(size / kMinPartChunks, 1, std::max<size_t>(share, 1));
            for (size_t p = 0; p < count; ++p) {
                const size_t begin = first + size * p / count;
                const size_t end = first + size * (p + 1) / count;
                parts.emplace_back(chunks.data() + begin, end - begin, quint32(begin), documents);
            }
        }
        return parts;
    }

    // The lengths the part's chunks rank with, by class.
    void classify(const PartReader& part) {
        KnowledgeIndex::Group& g = *_group;
        for (const qint64 length : part.lengths) {
            g.totalLength += length;
            const qint64 ranked = length != 0 ? length : 1;
            const auto [found, added] = _classes.try_emplace(ranked, quint32(g.classLengths.size()));
            if (added)
                g.classLengths.push_back(double(ranked));
            g.lengthClass.push_back(found->second);
        }
    }

    // How many chunks of each span hold each term of one kind, and how many count for its document
    // frequency, by the kind's own numbers.
    struct KindCounts {
        std::vector<quint32> entries;  // term × spans + span
        std::vector<quint32> dfEntries;
    };

    // The library's term of each term of each part. Ideographs and their pairs are numbered on one
    // thread while words are on another, as they share no table: each kind in order of first
    // occurrence, the words after all the ideographs and pairs.
    std::vector<std::vector<quint32>> number(const std::vector<PartReader>& parts) {
        std::vector<std::vector<quint32>> numbers(parts.size());
        for (size_t p = 0; p < parts.size(); ++p)
            numbers[p].resize(parts[p].keys.size());
        KindCounts codes;
        KindCounts words;
        QFuture<void> coding = QtConcurrent::run([&] { numberKind(parts, false, numbers, codes); });
        numberKind(parts, true, numbers, words);
        coding.waitForFinished();
        const quint32 firstWordTerm = quint32(codes.dfEntries.size());
        for (quint32& term : _group->wordTerms)
            term += firstWordTerm;
        for (size_t p = 0; p < parts.size(); ++p) {
            for (size_t t = 0; t < numbers[p].size(); ++t)
                numbers[p][t] += parts[p].keys[t].word ? firstWordTerm : 0;
        }
        _entries = std::move(codes.entries);
        _entries.insert(_entries.end(), words.entries.begin(), words.entries.end());
        _dfEntries = std::move(codes.dfEntries);
        _dfEntries.insert(_dfEntries.end(), words.dfEntries.begin(), words.dfEntries.end());
        return numbers;
    }

    // Numbers the parts' terms of one kind (words or not) by the kind's own numbers, counting their
    // entries.
    void numberKind(const std::vector<PartReader>& parts, bool ofWords,
                    std::vector<std::vector<quint32>>& numbers, KindCounts& counts) {
        KnowledgeIndex::Group& g = *_group;
        for (size_t p = 0; p < parts.size(); ++p) {
            const PartReader& part = parts[p];
            for (size_t t = 0; t < part.keys.size(); ++t) {
                const TermKey key = part.keys[t];
                if (key.word != ofWords)
                    continue;
                const quint32 next = quint32(counts.dfEntries.size());
                quint32 term = next;
                if (key.word) {
                    const quint32 word = g.words.insert(part.vocabulary[key.value], g.vocabulary);
                    if (word == g.wordTerms.size())
                        g.wordTerms.push_back(next);
                    term = g.wordTerms[word];
                } else {
                    term = g.codes.insert(key.value, next);
                }
                if (term == next) {
                    counts.entries.resize(counts.entries.size() + g.spans, 0);
                    counts.dfEntries.push_back(0);
                }
                counts.entries[size_t(term) * g.spans + part.span] += part.tallies[t].entries;
                counts.dfEntries[term] += part.tallies[t].dfEntries;
                numbers[p][t] = term;
            }
        }
    }

    // Where each term's entries of each span go, from how many chunks of the span hold it.
    void place() {
        KnowledgeIndex::Group& g = *_group;
        const size_t termCount = _dfEntries.size();
        g.starts.assign(_entries.size() + 1, 0);
        for (size_t i = 0; i < _entries.size(); ++i)
            g.starts[i + 1] = g.starts[i] + _entries[i];
        g.chunks.resize(g.starts.back());
        g.entryCodes.resize(g.starts.back());
        g.dfEntries = std::move(_dfEntries);
        g.maxCounts.assign(termCount, 0);
        g.shortestClasses.assign(termCount, PartReader::kNoClass);
        g.plainCodes.assign(termCount, false);
        _fill.assign(g.starts.begin(), g.starts.end() - 1);
        std::vector<quint32>().swap(_entries);
    }

    // Where the part's entries of each term go: after those of the parts before it in its span, so
    // that each term's entries stay in stored order.
    void givePlaces(PartReader& part, const std::vector<quint32>& numbers) {
        part.writes.resize(numbers.size());
        for (size_t t = 0; t < numbers.size(); ++t) {
            quint32& fill = _fill[size_t(numbers[t]) * _group->spans + part.span];
            part.writes[t].place = fill;
            fill += part.tallies[t].entries;
        }
    }

    // Each term's largest count, shortest chunk and whether it has plain codes, over the parts.
    void mergeBounds(const PartReader& part, const std::vector<quint32>& numbers) {
        KnowledgeIndex::Group& g = *_group;
        for (size_t t = 0; t < numbers.size(); ++t) {
            const quint32 term = numbers[t];
            g.maxCounts[term] = std::max(g.maxCounts[term], part.writes[t].maxCount);
            if (part.writes[t].plainCodes)
                g.plainCodes[term] = true;
            const quint32 shortest = part.writes[t].shortestClass;
            quint32& kept = g.shortestClasses[term];
            if (shortest != PartReader::kNoClass &&
                (kept == PartReader::kNoClass || g.classLengths[shortest] < g.classLengths[kept]))
                kept = shortest;
        }
    }

    void indexVocabulary() {
        KnowledgeIndex::Group& g = *_group;
        g.vocabulary.shrink_to_fit();
        g.wordsWithPair = WordsByPair(g.vocabulary);
    }

    std::shared_ptr<KnowledgeIndex::Group> _group;
    std::unordered_map<qint64, quint32> _classes;
    // Per term and span: how many chunks hold it, then where its next entry goes.
    std::vector<quint32> _entries;
    std::vector<quint32> _dfEntries;
    std::vector<quint32> _fill;
};

}  // namespace

// What a search works out of its query before it scores, kept from search to search so that its room
// is made once.
struct KnowledgeIndex::Plan {
    std::vector<Candidate> candidates;
    // The term of every query term in every candidate library (query term × candidates + candidate).
    std::vector<quint32> termIds;
    // Each query term's weight.
    std::vector<double> weights;
};

KnowledgeIndex::KnowledgeIndex()
    : _plan(std::make_unique<Plan>()),
      _met(std::make_unique<knowledge_postings::MetChunks>()),
      _parts(std::make_unique<TermParts>()),
      _selection(std::make_unique<ScoredSelection>()) {}

KnowledgeIndex::~KnowledgeIndex() = default;

std::shared_ptr<KnowledgeIndex> KnowledgeIndex::build(Input input) {
    std::shared_ptr<KnowledgeIndex> index(new KnowledgeIndex());
    index->_chunkCount = input.chunks.size();
    QHash<QString, std::vector<const Json*>> byLibrary;
    QHash<QString, std::vector<quint32>> positions;
    QStringList order;
    // Chunks stored in a row mostly share a library: an id stored as the same string as the last
    // chunk's is not decoded and looked up again.
    const Json* lastId = nullptr;
    std::vector<const Json*>* libraryChunks = nullptr;
    std::vector<quint32>* libraryPositions = nullptr;
    for (quint32 position = 0; position < input.chunks.size(); ++position) {
        const Json& chunk = *input.chunks[position];
        const Json* id = storedLibraryId(chunk);
        if (!(id && lastId && id->is_string() && *id == *lastId)) {
            const QString library = textAt(chunk, "library_id");
            auto found = byLibrary.find(library);
            if (found == byLibrary.end()) {
                found = byLibrary.insert(library, {});
                order << library;
            }
            libraryChunks = &*found;
            libraryPositions = &positions[library];
            lastId = id;
        }
        libraryChunks->push_back(&chunk);
        libraryPositions->push_back(position);
    }
    const DocumentPositions documents(input.documents);
    index->_sketches.resize(input.chunks.size());
    index->_hitKeys.resize(input.chunks.size());
    std::vector<ChunkFields> fields(input.chunks.size());
    for (const QString& library : order) {
        const std::vector<const Json*>& chunks = byLibrary[library];
        const std::string id = u8(library);
        std::shared_ptr<Group> reused;
        if (!input.all && !input.changed.contains(library) && input.previous) {
            const auto previous = input.previous->_libraries.find(id);
            if (previous != input.previous->_libraries.end())
                reused = previous->second.group;
        }
        BuiltGroup built;
        if (reused && reused->count == chunks.size()) {
            built.group = std::move(reused);
            built.fields.reserve(chunks.size());
            for (const Json* chunk : chunks)
                built.fields.emplace_back(*chunk, documents);
        } else {
            built = GroupBuilder().build(chunks, documents);
        }
        Library& kept = index->_libraries[id];
        kept.group = built.group;
        kept.positions = std::move(positions[library]);
        index->placeChunks(kept.positions, *built.group, built.fields, fields);
    }
    index->_scores.assign(input.chunks.size(), 0.0);
    index->_hitSources =
        knowledge_ranking::HitSources(std::move(input.chunks), std::move(input.documents), std::move(fields));
    return index;
}

void KnowledgeIndex::placeChunks(const std::vector<quint32>& positions, const Group& group,
                                 const std::vector<ChunkFields>& libraryFields,
                                 std::vector<ChunkFields>& fields) {
    // The library's chunks are grouped by their ids' text, so they share the first one's position.
    const quint32 library = positions.empty() ? 0 : positions.front();
    for (size_t local = 0; local < positions.size(); ++local) {
        _sketches[positions[local]] = &group.sketches[local];
        _hitKeys[positions[local]] = group.hitKeys[local];
        ChunkFields& placed = fields[positions[local]];
        placed = libraryFields[local];
        placed.library = library;
    }
}

KnowledgeHits KnowledgeIndex::search(const KnowledgeState& state, const KnowledgeQuery& query,
                                     const RecordLookup& library) const {
    using namespace knowledge_ranking;
    if (query.query.isEmpty())
        return {};
    const QueryTerms split = queryTerms(query.query);
    const QStringList& terms = split.terms;
    if (terms.isEmpty())
        return {};
    std::vector<Candidate>& candidates = _plan->candidates;
    candidates.clear();
    qint64 n = 0;
    qint64 total = 0;
    forEachCandidateLibrary(state.libraries, query, [&](std::string_view id) {
        const auto found = _libraries.find(id);
        if (found == _libraries.end())
            return;
        const Library& library = found->second;
        // An id stored twice is searched once.
        for (const Candidate& candidate : candidates) {
            if (candidate.group == library.group.get())
                return;
        }
        candidates.push_back({library.group.get(), &library.positions, size_t(n)});
        n += library.group->count;
        total += library.group->totalLength;
    });
    if (n == 0)
        return {};
    const double avgLength = total > 0 ? double(total) / double(n) : 1.0;
    for (Candidate& candidate : candidates)
        candidate.norms = candidate.group->normsAt(avgLength);
    _parts->startSearch(avgLength);
    // The term of every query term in every candidate library, how many entries they hold, and each
    // query term's weight from the chunks that contain it.
    std::vector<quint32>& termIds = _plan->termIds;
    termIds.resize(size_t(terms.size()) * candidates.size());
    std::vector<double>& weights = _plan->weights;
    weights.resize(size_t(terms.size()));
    size_t entries = 0;
    for (qsizetype i = 0; i < terms.size(); ++i) {
        qint64 df = 0;
        for (size_t c = 0; c < candidates.size(); ++c) {
            const Group& g = *candidates[c].group;
            const Group::TermLookup found = g.lookUp(terms[i]);
            termIds[size_t(i) * candidates.size() + c] = found.term;
            if (found.term != CodeTable::kNone)
                entries += g.entries(found.term);
            df += g.documentFrequency(terms[i], found);
        }
        weights[size_t(i)] = idf(n, df);
    }
    // Few entries: the chunks they touch are listed as they are met; many: every candidate's score
    // is read back, which costs less than keeping that list.
    const bool dense = entries * 4 >= size_t(n);
    double* const scores = _scores.data();
    if (dense && terms.size() >= kMinPrunedTerms) {
        std::optional<std::vector<Scored>> kept =
            prunedTopK(state, _hitKeys, candidates, termIds, weights, scores, size_t(n), *_parts, query.topK);
        if (kept)
            return hitsOf(state, query, terms, {*kept, 0}, n, {_sketches, _hitKeys, _hitSources}, library);
    }
    if (!dense)
        _met->reset(entries);
    for (qsizetype i = 0; i < terms.size(); ++i) {
        const double weight = weights[size_t(i)];
        for (size_t c = 0; c < candidates.size(); ++c) {
            const quint32 t = termIds[size_t(i) * candidates.size() + c];
            if (t == CodeTable::kNone)
                continue;
            const ScoreSink sink{scores, candidates[c].base, _met.get()};
            if (dense)
                addTerm<true>(*candidates[c].group, t, sink, {weight, candidates[c].norms}, *_parts);
            else
                addTerm<false>(*candidates[c].group, t, sink, {weight, candidates[c].norms}, *_parts);
        }
    }
    // The best chunks are picked out as the scores are read back.
    ScoredSelection& selection = *_selection;
    selection.reset(firstOrdered(query.topK), dense ? std::min(entries, size_t(n)) : _met->size());
    if (dense) {
        for (const Candidate& candidate : candidates) {
            for (quint32 local = 0; local < candidate.group->count; ++local) {
                double& score = scores[candidate.base + local];
                if (score > 0)
                    selection.add({(*candidate.positions)[local], score});
                score = 0.0;
            }
        }
    } else {
        _met->drain(scores, [&](quint32 slot, double score) {
            if (!(score > 0))
                return;
            const Candidate& owner = ownerOf(candidates, slot);
            selection.add({(*owner.positions)[slot - owner.base], score});
        });
    }
    return hitsOf(state, query, terms, selection.chunks(), n, {_sketches, _hitKeys, _hitSources}, library);
}

size_t KnowledgeIndex::memoryBytes() const {
    size_t total = sizeof(KnowledgeIndex) + _scores.capacity() * sizeof(double) + _met->bytes() +
                   _selection->bytes() + _sketches.capacity() * sizeof(void*) +
                   _hitKeys.capacity() * sizeof(quint64) + _hitSources.bytes();
    for (const auto& [id, library] : _libraries)
        total += library.group->bytes() + library.positions.capacity() * 4 + 32;
    return total;
}

}  // namespace pavlune
