#include "harness/knowledge/knowledge_index.h"

#include <iomanip>
#include <random>
#include <set>

#include "harness/knowledge/literal_ranking.h"
#include "harness/knowledge/term_tables.h"
#include "harness/knowledge/top_k_scorer.h"
#include "support/test_support.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// Mixed texts that probe every rule of the ranking: Latin words inside longer words ("ab" in
// "abc"), letters that lower-casing turns into word letters or into two characters (the Kelvin
// sign, the dotted capital I), ideographs side by side and across gaps, single letters.
const QStringList kPieces = {
    "ab",  "abc", "xab",  "AB", "Abc_1", "a", "b", "k", QString(QChar(0x212A)) + "m", QString(QChar(0x0130)) + "stanbul",
    "检",  "索",  "检索", "增强", "学习", "，", " ", "\n", "。", "检 索", "ｱ", "é", "q9", "_x",
};

class Corpus {
public:
    explicit Corpus(unsigned seed) : _random(seed) {}

    int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(_random); }

    QString text(int pieces, const QStringList& from = kPieces) {
        QString text;
        for (int i = 0; i < pieces; ++i)
            text += from[pick(from.size())] + (pick(3) == 0 ? " " : "");
        return text;
    }

    Json length() {
        switch (pick(7)) {
        case 0:
            return 0;
        case 1:
            return Json(Json::value_t::discarded);
        case 2:
            return "7";
        case 3:
            return 2.7;
        default:
            return pick(30) + 1;
        }
    }

    KnowledgeState state(int chunks, const QStringList& pieces = kPieces, int maxPieces = 25) {
        KnowledgeState state = KnowledgeState::fresh();
        const Json libraries[] = {
            {{"id", "L1"}, {"name", "一"}},
            {{"id", "L2"}, {"name", "二"}, {"enabled", false}},
            {{"id", "L3"}, {"name", "三"}, {"persona_ids", {"p1"}}, {"enabled", "no"}},
            {{"id", "L4"}, {"name", "四"}, {"persona_ids", {"p2", "p1"}}, {"enabled", true}},
        };
        for (const Json& library : libraries)
            state.libraries.emplace_back(library);
        for (int i = 0; i < chunks; ++i) {
            // A few chunks belong to no library; some are stored twice.
            const std::string library = pick(20) == 0 ? "gone" : "L" + std::to_string(1 + pick(4));
            const std::string document = "doc-" + std::to_string(pick(chunks / 3 + 1));
            Json chunk = {{"id", document + "#" + std::to_string(i)},
                          {"document_id", document},
                          {"library_id", library},
                          {"ordinal", i},
                          {"text", u8(text(1 + pick(maxPieces), pieces))}};
            const Json stored = length();
            if (!stored.is_discarded())
                chunk["length"] = stored;
            state.chunks.emplace_back(chunk);
            if (pick(15) == 0)
                state.chunks.emplace_back(chunk);
            if (pick(3) == 0) {
                Json record = {{"id", document}, {"name", "文档" + document}, {"path", "/p"}};
                // Some documents have no path, or a number for a name.
                if (pick(4) == 0)
                    record.erase("path");
                if (pick(6) == 0)
                    record["name"] = 7;
                state.documents.emplace_back(record);
            }
        }
        return state;
    }

    KnowledgeQuery query() {
        KnowledgeQuery query;
        query.query = text(1 + pick(6)).trimmed();
        query.topK = 1 + pick(12);
        const QString personas[] = {"", "p1", "p2", "p3"};
        query.personaId = personas[pick(4)];
        if (pick(4) == 0)
            query.libraryIds = {"L1", "L3"};
        return query;
    }

private:
    std::mt19937 _random;
};

// The pieces of whole messages: many ideographs and words besides the probing pieces, so that a
// message holds far more terms than a search of a few words and most chunks hold some of them.
QStringList messagePieces() {
    QStringList pieces = kPieces;
    for (char16_t c = 0x4E10; c < 0x4E40; ++c)
        pieces << QString(QChar(c)) << QString(QChar(c));
    pieces << "数据"
           << "数据库"
           << "rank"
           << "ranking"
           << "base"
           << "database"
           << "token"
           << "tokens"
           << "llm";
    return pieces;
}

std::shared_ptr<KnowledgeIndex> indexOf(const KnowledgeState& state, std::shared_ptr<const KnowledgeIndex> previous = {},
                                        QSet<QString> changed = {}) {
    KnowledgeIndex::Input input;
    for (const KnowledgeRecord& chunk : state.chunks)
        input.chunks.push_back(chunk.shared());
    for (const KnowledgeRecord& document : state.documents)
        input.documents.push_back(document.shared());
    input.previous = std::move(previous);
    input.all = !input.previous;
    input.changed = std::move(changed);
    return KnowledgeIndex::build(std::move(input));
}

// Chunk `id` of its own document "d<id>" in library "L".
Json chunkOfL(const std::string& id, const std::string& text, qint64 length) {
    return Json{{"id", id},     {"document_id", "d" + id}, {"library_id", "L"}, {"ordinal", 0},
                {"text", text}, {"length", length}};
}

// The entry `key` of a stored record, as a hit points to it.
const Json* storedField(const Json& record, const char* key) {
    const auto found = record.find(key);
    return found == record.end() ? &kAbsentField : &*found;
}

// The index's hits for `query` in the reply the topic makes of them, each hit checked to point into
// the chunk at its stored position.
Json indexed(const KnowledgeIndex& index, const KnowledgeState& state, const KnowledgeQuery& query) {
    const KnowledgeHits found = index.search(
        state, query, [&](std::string_view id) { return knowledge_ranking::findById(state.libraries, id); });
    for (const KnowledgeHit& hit : found.hits) {
        const Json& chunk = state.chunks.at(hit.chunk).value();
        EXPECT_EQ(hit.chunkId, storedField(chunk, "id"));
        EXPECT_EQ(hit.documentId, storedField(chunk, "document_id"));
        EXPECT_EQ(hit.libraryId, storedField(chunk, "library_id"));
        EXPECT_EQ(hit.ordinal, storedField(chunk, "ordinal"));
    }
    return knowledge_hits::searchReply(query.query, found);
}

// Hits, scores (to the last bit) and order equal those of the literal ranking on generated corpora.
TEST(KnowledgeIndexTest, RanksExactlyAsTheLiteralDefinition) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Corpus corpus(seed);
        const KnowledgeState state = corpus.state(40 + corpus.pick(200));
        const auto index = indexOf(state);
        for (int q = 0; q < 60; ++q) {
            const KnowledgeQuery query = corpus.query();
            const Json expected = literalSearch(state, query);
            ASSERT_EQ(indexed(*index, state, query), expected)
                << "seed " << seed << " query " << query.query.toStdString() << " persona "
                << query.personaId.toStdString();
        }
    }
}

// Terms that few chunks hold take another way through the scores (the chunks met are listed as
// they are met); the answers stay exact, across libraries too.
TEST(KnowledgeIndexTest, RareTermsRankExactlyToo) {
    Corpus corpus(7);
    KnowledgeState state = corpus.state(300);
    // Every chunk gets a numbered word of its own: "w12" is also inside "w120".
    for (size_t i = 0; i < state.chunks.size(); ++i) {
        Json chunk = state.chunks[i].value();
        chunk["text"] = chunk["text"].get<std::string>() + " w" + std::to_string(i);
        state.chunks[i].set(chunk);
    }
    const auto index = indexOf(state);
    for (int q = 0; q < 100; ++q) {
        KnowledgeQuery query = corpus.query();
        query.query = QStringLiteral("w%1 W%2").arg(corpus.pick(330)).arg(corpus.pick(40));
        ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query)) << query.query.toStdString();
    }
}

// A common term's parts come from a table by count and length class, worked out once per search;
// the answers stay exact where many chunks share a few lengths and where counts run past the table.
TEST(KnowledgeIndexTest, CommonTermsRankExactlyThroughSharedParts) {
    Corpus corpus(31);
    KnowledgeState state = corpus.state(1200);
    for (size_t i = 0; i < state.chunks.size(); ++i) {
        Json chunk = state.chunks[i].value();
        if (i % 13 != 0)
            chunk["length"] = 3 + int(i % 4);
        std::string text = chunk["text"].get<std::string>();
        for (size_t k = 0; k < i % 8; ++k)
            text += k % 2 == 0 ? " ab" : " 检索";
        chunk["text"] = text;
        state.chunks[i].set(chunk);
    }
    const auto index = indexOf(state);
    for (int q = 0; q < 40; ++q) {
        KnowledgeQuery query = corpus.query();
        if (q % 2 == 0)
            query.query = "ab " + query.query + " 检索";
        ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query)) << query.query.toStdString();
    }
}

// A term held by many times more chunks than it has shared parts has them all worked out before
// its entries are read; one held by a few more has them worked out on first use, and one held by
// fewer has each entry's part worked out for it. Every way gives the same scores.
TEST(KnowledgeIndexTest, TermsOfEveryCommonnessRankExactly) {
    Corpus corpus(71);
    KnowledgeState state = KnowledgeState::fresh();
    state.libraries.emplace_back(Json{{"id", "L"}, {"name", "L"}});
    for (int i = 0; i < 3000; ++i) {
        // Five length classes: 20 shared parts per term; "ab" is held by 3,000 chunks, "检索" by
        // 1,000, "cd" by 60 and "ef" by 6.
        std::string text =
            QStringLiteral("ab ").repeated(1 + i % 6).toStdString() + corpus.text(3).toStdString();
        if (i % 3 == 0)
            text += " 检索";
        if (i % 50 == 0)
            text += " cd";
        if (i % 500 == 0)
            text += " ef";
        state.chunks.emplace_back(chunkOfL(std::to_string(i), text, 3 + i % 5));
    }
    const auto index = indexOf(state);
    for (const char* text : {"ab", "检索 ab", "cd ab", "ef cd 检索 ab"}) {
        KnowledgeQuery query;
        query.query = text;
        query.topK = 50;
        ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query)) << text;
    }
}

// A large library is read in parts on several threads and the parts merged: the answers stay exact,
// also for a term counted past what an entry holds and for terms first met in a later part.
TEST(KnowledgeIndexTest, LargeLibrariesReadInPartsRankExactly) {
    Corpus corpus(53);
    KnowledgeState state = corpus.state(4000);
    for (size_t i = 0; i < state.chunks.size(); ++i) {
        Json chunk = state.chunks[i].value();
        std::string text = chunk["text"].get<std::string>() + " late" + std::to_string(i / 500);
        if (i == state.chunks.size() / 2)
            text += QStringLiteral(" ab").repeated(40000).toStdString();
        chunk["text"] = text;
        state.chunks[i].set(chunk);
    }
    const auto index = indexOf(state);
    for (int q = 0; q < 40; ++q) {
        KnowledgeQuery query = corpus.query();
        if (q % 2 == 0)
            query.query = QStringLiteral("ab late%1 ").arg(corpus.pick(9)) + query.query;
        ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query)) << query.query.toStdString();
    }
}

// Nearly every entry is scored from its code alone: a count of 1 to 4 in a chunk of one of the first
// 4,096 length classes. Larger counts (at the edges of what an entry holds and past them), chunks of
// later classes, and a term common enough to share parts across more than 4,096 classes rank
// exactly too, densely and sparsely.
TEST(KnowledgeIndexTest, EntriesPastTheCodedCountsAndClassesRankExactly) {
    KnowledgeState state = KnowledgeState::fresh();
    state.libraries.emplace_back(Json{{"id", "L"}, {"name", "L"}});
    // Chunks so long that one count more or less shows in a rounded score.
    const int largeCounts[] = {5, 0x3FFE, 0x3FFF, 0x4000, 0x7FFE, 0x7FFF, 0x8000};
    // "ab" is held by more chunks (18,000) than four times the length classes (4,201).
    for (int i = 0; i < 18000; ++i) {
        std::string text =
            QStringLiteral("ab ").repeated(1 + i % 6).toStdString() + (i % 5 == 0 ? "检索" : "cd");
        qint64 length = 1 + i % 4200;
        if (i < int(std::size(largeCounts))) {
            text += QStringLiteral(" ef").repeated(largeCounts[i]).toStdString();
            length = 100'000'000;
        }
        state.chunks.emplace_back(chunkOfL(std::to_string(i), text, length));
    }
    const auto index = indexOf(state);
    for (const char* text : {"ab", "ef", "ef ab", "cd 检索 ab", "检 ef cd"}) {
        KnowledgeQuery query;
        query.query = text;
        query.topK = 50;
        ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query)) << text;
    }
}

// An entry holds a chunk's number within its span of 65,536 chunks: a library of more chunks (after
// the chunks of another library, so that its chunks' slots start past 0) ranks exactly, for short
// queries, for whole messages (pruned, probing chunks in both spans), and for Latin terms held by
// words of chunks that have the same number within their spans ("zeta1" in "zeta12").
TEST(KnowledgeIndexTest, LibrariesPastOneSpanOfChunksRankExactly) {
    const QStringList pieces = messagePieces();
    Corpus corpus(17);
    KnowledgeState state = KnowledgeState::fresh();
    state.libraries.emplace_back(Json{{"id", "L0"}, {"name", "L0"}});
    state.libraries.emplace_back(Json{{"id", "L"}, {"name", "L"}});
    constexpr int kChunks = 70000;
    for (int i = 0; i < 300; ++i) {
        Json chunk = chunkOfL("small" + std::to_string(i), u8(corpus.text(1 + corpus.pick(6), pieces)), 5);
        chunk["library_id"] = "L0";
        state.chunks.emplace_back(chunk);
    }
    // Every chunk holds these words: once some of them are added, a whole message's chunks drop out
    // and the rest are probed.
    const std::string common = " common0 common1 common2 common3 common4 common5 common6 common7";
    for (int i = 0; i < kChunks; ++i) {
        std::string text = u8(corpus.text(1 + corpus.pick(4), pieces)) + common;
        if (i % 1000 == 3)
            text += i < 65536 ? " zeta1" : " zeta12";
        state.chunks.emplace_back(chunkOfL(std::to_string(i), text, 1 + corpus.pick(8)));
    }
    const auto index = indexOf(state);
    for (int q = 0; q < 6; ++q) {
        KnowledgeQuery query;
        const bool whole = q % 2 == 1;
        query.query =
            whole ? corpus.text(60 + corpus.pick(60), pieces) + qs(common) : corpus.text(1 + corpus.pick(3));
        if (q == 0)
            query.query = "zeta1";
        query.topK = whole ? 4 : 10;
        ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query)) << query.query.toStdString();
    }
}

// Entries holding a count of their own (5 and more) in a library's second span of 65,536 chunks take
// the length class of their own chunk when every chunk is scored: for a term common enough to have
// its parts worked out (held once by every tenth chunk of the first span), beside a term every chunk
// holds, in a short query and in a whole message.
TEST(KnowledgeIndexTest, CountsOfTheirOwnPastOneSpanRankExactlyWhenEveryChunkIsScored) {
    KnowledgeState state = KnowledgeState::fresh();
    state.libraries.emplace_back(Json{{"id", "L"}, {"name", "L"}});
    constexpr int kChunks = 66000;
    for (int i = 0; i < kChunks; ++i) {
        std::string text = "common";
        if (i >= 65536 && i % 3 == 0)
            text += QStringLiteral(" ef").repeated(5 + i % 4).toStdString();
        else if (i % 10 == 0)
            text += " ef";
        // Lengths repeat every 37 chunks: a chunk past the first span and the chunk of the same number
        // within the first span have lengths of different classes.
        state.chunks.emplace_back(chunkOfL(std::to_string(i), text, 1 + i % 37));
    }
    const auto index = indexOf(state);
    QString message = "ef common";
    for (char16_t c = 0x4E10; c < 0x4E40; ++c)
        message += QChar(c);
    for (const QString& text : {QString("ef common"), message}) {
        KnowledgeQuery query;
        query.query = text;
        query.topK = 50;
        ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query)) << text.toStdString();
    }
}

// A whole message as the query finds its hits by pruning the chunks that cannot reach them; hits,
// scores and order stay those of the literal ranking: with ties at the last hit's rounded score (texts
// stored again in other documents, chunks stored twice), topK 1, 4 and 50, disabled libraries,
// persona lists, terms of equal bounds ("增" and "强" only ever come together), and a library with a
// chunk shorter than 1, which is searched without pruning.
TEST(KnowledgeIndexTest, WholeMessagesRankExactlyWhenPruned) {
    const QStringList pieces = messagePieces();
    for (unsigned seed = 1; seed <= 8; ++seed) {
        Corpus corpus(seed);
        // The first corpus is too small for 50 hits of distinct keys.
        KnowledgeState state = corpus.state(seed == 1 ? 40 : 300 + corpus.pick(500), pieces, 80);
        for (size_t i = 1; i < state.chunks.size(); i += 1 + size_t(corpus.pick(6))) {
            Json chunk = state.chunks[i].value();
            const Json& earlier = state.chunks[size_t(corpus.pick(int(i)))].value();
            chunk["text"] = earlier["text"];
            chunk["length"] = valueAt(earlier, "length", 0);
            state.chunks[i].set(chunk);
        }
        if (seed == 8) {
            Json chunk = state.chunks[0].value();
            chunk["library_id"] = "L1";
            chunk["length"] = -3;
            state.chunks[0].set(chunk);
        }
        const auto index = indexOf(state);
        for (int q = 0; q < 15; ++q) {
            KnowledgeQuery query = corpus.query();
            query.query = corpus.text(60 + corpus.pick(120), pieces).trimmed();
            query.topK = std::array{1, 4, 50}[size_t(q % 3)];
            ASSERT_GE(knowledge_ranking::queryTerms(query.query).terms.size(), 32);
            ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query))
                << "seed " << seed << " query " << query.query.toStdString() << " persona "
                << query.personaId.toStdString() << " top " << query.topK;
        }
    }
}

// The best chunks of a search may all be one hit (a document's chunk stored many times): the hits
// are then found far past the first few chunks in order, and stay exact.
TEST(KnowledgeIndexTest, HitsFarPastChunksOfOneKeyRankExactly) {
    KnowledgeState state = KnowledgeState::fresh();
    state.libraries.emplace_back(Json{{"id", "L"}, {"name", "L"}});
    for (int i = 0; i < 60; ++i) {
        // The shorter a chunk, the better it scores: the 30 copies of "same#0" come first, then 30
        // chunks of their own, stored in a shuffled order.
        const bool same = i % 2 == 0;
        Json chunk = chunkOfL(std::to_string(i), "ab zz", same ? 1 + i / 2 : 31 + i / 2);
        if (same) {
            chunk["document_id"] = "same";
            chunk["id"] = "same#0";
        }
        state.chunks.emplace_back(chunk);
    }
    std::shuffle(state.chunks.begin(), state.chunks.end(), std::mt19937(3));
    const auto index = indexOf(state);
    for (int topK = 1; topK <= 12; ++topK) {
        KnowledgeQuery query;
        query.query = "ab";
        query.topK = topK;
        ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query)) << topK;
    }
}

// A hit's key is its document id, "#" and its ordinal as text: ids and ordinals of other forms that
// read alike are one key, values that look alike but read apart are two.
TEST(KnowledgeIndexTest, HitKeysAreTheTextOfDocumentAndOrdinal) {
    const std::pair<Json, Json> keys[] = {
        {"d#1", 2},    {"d", "1#2"},        // "d#1#2" twice
        {"d", 1},      {"d", 1.0},          // "d#1" and "d#1.0"
        {"d", "1"},    {7, 0},              // "d#1" again; "7#0"
        {"7", 0},      {nullptr, nullptr},  // "7#0" again; "#"
        {"", nullptr}, {"文档", 3},         // "#" again; "文档#3"
        {"文档", 3},   {"文档", "3 "},      // "文档#3" again; "文档#3 "
    };
    KnowledgeState state = KnowledgeState::fresh();
    state.libraries.emplace_back(Json{{"id", "L"}, {"name", "L"}});
    int i = 0;
    for (const auto& [document, ordinal] : keys) {
        Json chunk = chunkOfL(std::to_string(i), "ab", 1 + i);
        ++i;
        chunk.erase("document_id");
        chunk.erase("ordinal");
        if (!document.is_null())
            chunk["document_id"] = document;
        if (!ordinal.is_null())
            chunk["ordinal"] = ordinal;
        state.chunks.emplace_back(chunk);
    }
    const auto index = indexOf(state);
    KnowledgeQuery query;
    query.query = "ab";
    query.topK = 20;
    const Json found = indexed(*index, state, query);
    ASSERT_EQ(found, literalSearch(state, query));
    EXPECT_EQ(found["results"].size(), 7u);
}

// The best chunks are picked out while the scores are read back, in library order and, for rare terms,
// in the order the terms meet them, neither of which is stored order. Runs of equal scores far longer
// than topK, met out of stored order, straddle the last of the best kept in order, and a run of one
// document's chunk (one hit) sends the hits far past them: the hits stay exact, densely and sparsely
// (many chunks holding neither term).
TEST(KnowledgeIndexTest, ManyEqualScoresAcrossTheBestChunksRankExactly) {
    // Four scores: both terms in a short chunk, then one term in chunks ever longer.
    struct Level {
        const char* text;
        qint64 length;
        int chunks;
        bool oneHit;
    };
    const Level levels[] = {
        {"ab cd", 2, 3, false}, {"cd", 2, 40, true}, {"ab", 3, 31, false}, {"cd zz", 9, 40, false}};
    for (const int fillers : {0, 2000}) {
        KnowledgeState state = KnowledgeState::fresh();
        state.libraries.emplace_back(Json{{"id", "L1"}, {"name", "一"}});
        state.libraries.emplace_back(Json{{"id", "L2"}, {"name", "二"}});
        for (const Level& level : levels) {
            for (int i = 0; i < level.chunks; ++i) {
                Json chunk = chunkOfL(std::to_string(state.chunks.size()), level.text, level.length);
                if (level.oneHit)
                    chunk["document_id"] = "same";
                state.chunks.emplace_back(chunk);
            }
        }
        for (int i = 0; i < fillers; ++i)
            state.chunks.emplace_back(chunkOfL(std::to_string(state.chunks.size()), "zz", 2));
        std::shuffle(state.chunks.begin(), state.chunks.end(), std::mt19937(5));
        for (size_t i = 0; i < state.chunks.size(); ++i) {
            Json chunk = state.chunks[i].value();
            chunk["library_id"] = i % 3 == 0 ? "L1" : "L2";
            state.chunks[i].set(chunk);
        }
        const auto index = indexOf(state);
        for (int topK = 1; topK <= 12; ++topK) {
            for (const char* text : {"ab cd", "cd ab"}) {
                KnowledgeQuery query;
                query.query = text;
                query.topK = topK;
                ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query))
                    << fillers << " fillers, top " << topK << " " << text;
            }
        }
    }
}

// A whole message's best chunk and a chunk stored before it whose score is lower by far less than the
// last decimal (the same text, one unit longer, beside chunks long enough to make a unit nearly
// nothing) round to the same score, so the earlier one is the first hit: pruning must keep a chunk
// that rounds as the bar's chunks do, not only one that reaches their unrounded scores.
TEST(KnowledgeIndexTest, ChunksRoundingAsTheBestKeepStoredOrderWhenPruned) {
    QString message;
    for (char16_t c = 0x4E10; c < 0x4E38; ++c)
        message += QChar(c);
    KnowledgeState state = KnowledgeState::fresh();
    state.libraries.emplace_back(Json{{"id", "L"}, {"name", "L"}});
    state.chunks.emplace_back(chunkOfL("earlier", u8(message), 1001));
    state.chunks.emplace_back(chunkOfL("best", u8(message), 1000));
    for (int i = 0; i < 300; ++i)
        state.chunks.emplace_back(chunkOfL(std::to_string(i), u8(message.mid(i % 30, 10)), 100'000'000));
    const auto index = indexOf(state);
    KnowledgeQuery query;
    query.query = message;
    for (const int topK : {1, 2, 4}) {
        query.topK = topK;
        const Json found = indexed(*index, state, query);
        ASSERT_EQ(found, literalSearch(state, query)) << "top " << topK;
        EXPECT_EQ(found["results"][0]["chunk_id"], "earlier") << "top " << topK;
    }
}

// After changes only the changed libraries are indexed again; the answers stay exact.
// A pruned search keeps a chunk's sum added in another order than the query's only when every sum of
// the same parts rounds alike: sums at or beside half the last decimal are summed again in query order.
TEST(KnowledgeIndexTest, SumsInAnotherOrderStandOnlyAwayFromHalfTheLastDecimal) {
    struct Case {
        double sum;
        bool alike;
    };
    const Case cases[] = {
        {465.9023, true},
        {1.0, true},
        {0.0, true},
        {0.00005, false},
        {123.45675, false},
        {123.45675 * (1 + 5e-10), false},
        {123.45675 * (1 - 5e-10), false},
        {123.45675 + 2e-7, true},
        {123.45675 - 2e-7, true},
        {98765.43215, false},
        {9876.5432, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(knowledge_postings::roundsAsAnyOrder(c.sum), c.alike) << std::setprecision(17) << c.sum;
}

TEST(KnowledgeIndexTest, StaysExactWhenLibrariesChange) {
    Corpus corpus(99);
    KnowledgeState state = corpus.state(150);
    auto index = indexOf(state);
    // One library loses its chunks, another gains some at the end.
    std::erase_if(state.chunks, [](const KnowledgeRecord& chunk) { return chunk.value()["library_id"] == "L3"; });
    for (int i = 0; i < 20; ++i)
        state.chunks.emplace_back(Json{{"id", "new#" + std::to_string(i)}, {"document_id", "new"}, {"library_id", "L1"},
                                       {"ordinal", i}, {"text", u8(corpus.text(10))}, {"length", 10}});
    index = indexOf(state, index, {"L1", "L3"});
    for (int q = 0; q < 100; ++q) {
        const KnowledgeQuery query = corpus.query();
        ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query)) << query.query.toStdString();
    }
}

// Hundreds of Latin terms counted on one index: a chunk counted for one term is counted again for a
// later one, however many terms came between. Probe k's 40 chunks alone hold "pk<k>" and "qk<k>"
// (enough chunks to keep the weight under its bound): the first are counted, then `between` other
// words, then the second.
TEST(KnowledgeIndexTest, ContainmentCountsStayExactOverManyTermsOnOneIndex) {
    constexpr int kProbes = 10;
    for (int between = 200; between <= 260; ++between) {
        KnowledgeState state = KnowledgeState::fresh();
        state.libraries.emplace_back(Json{{"id", "L"}, {"name", "L"}});
        const auto add = [&](const std::string& id, const std::string& text) {
            state.chunks.emplace_back(Json{{"id", id},
                                           {"document_id", id},
                                           {"library_id", "L"},
                                           {"ordinal", 0},
                                           {"text", text},
                                           {"length", 2}});
        };
        for (int c = 0; c < kProbes * 40; ++c)
            add("p" + std::to_string(c),
                "pk" + std::to_string(c % kProbes) + " qk" + std::to_string(c % kProbes));
        for (int w = 0; w < between; ++w)
            add("w" + std::to_string(w), "w" + std::to_string(w) + " filler");
        const auto index = indexOf(state);
        const auto search = [&](const QString& text) {
            KnowledgeQuery query;
            query.query = text;
            return indexed(*index, state, query);
        };
        for (int k = 0; k < kProbes; ++k)
            search(QString("pk%1").arg(k));
        for (int w = 0; w < between; ++w)
            search(QString("w%1").arg(w));
        for (int k = 0; k < kProbes; ++k) {
            KnowledgeQuery query;
            query.query = QString("qk%1").arg(k);
            ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query))
                << between << " terms between, " << query.query.toStdString();
        }
    }
}

// A term that is no word of a library has its chunk count kept by its text: the text must stay the
// cache's own, whatever becomes of the query it came from (typed in capitals or not).
TEST(KnowledgeIndexTest, CountsOfTermsThatAreNoWordStayExactAfterTheirQueriesAreGone) {
    KnowledgeState state = KnowledgeState::fresh();
    state.libraries.emplace_back(Json{{"id", "L"}, {"name", "L"}});
    for (int w = 0; w < 300; ++w)
        state.chunks.emplace_back(
            chunkOfL("c" + std::to_string(w), "w" + std::to_string(w * 7) + " filler", 2));
    const auto index = indexOf(state);
    // Parts of the words' numbers, none of them a word: many, so that the cache grows and rehashes.
    QStringList parts;
    for (int n = 10; n < 100; ++n)
        parts << QString::number(n) << QString::number(n) + "1";
    parts << "ILLE"
          << "Ller"
          << "fil";
    std::mt19937 random(5);
    for (int round = 0; round < 3; ++round) {
        std::shuffle(parts.begin(), parts.end(), random);
        for (const QString& part : parts) {
            KnowledgeQuery query;
            // Text of its own, gone with the query (the list's would outlive it).
            query.query = round == 0 ? part.toUpper() : QString(part.constData(), part.size());
            ASSERT_EQ(indexed(*index, state, query), literalSearch(state, query))
                << "round " << round << " " << query.query.toStdString();
        }
    }
}

TEST(KnowledgeIndexTest, CjkPairsCountForDocumentFrequencyOnlyWhereAdjacent) {
    KnowledgeState state = KnowledgeState::fresh();
    state.libraries.emplace_back(Json{{"id", "L"}, {"name", "L"}});
    for (int i = 0; i < 10; ++i) {
        const std::string text = i == 0 ? "检 x 索" : "无关 " + std::to_string(i);
        state.chunks.emplace_back(Json{{"id", std::to_string(i)}, {"document_id", std::to_string(i)},
                                       {"library_id", "L"}, {"ordinal", 0}, {"text", text}, {"length", 3}});
    }
    KnowledgeQuery query;
    query.query = "检索";
    const Json reply = indexed(*indexOf(state), state, query);
    ASSERT_EQ(reply, literalSearch(state, query));
    ASSERT_EQ(reply["results"].size(), 1u);
    // df of the pair is 0: its weight is the bound, 20.
    const double single = knowledge_ranking::termScore(knowledge_ranking::idf(10, 1), 1, 3, 3);
    const double pair = knowledge_ranking::termScore(20, 1, 3, 3);
    EXPECT_EQ(reply["results"][0]["score"], QString::number(single + pair + single, 'f', 4).toDouble());
}

TEST(KnowledgeIndexTest, WordTablesTellApartWordsDifferingInAnyOneLetter) {
    // Words of every length to past three reads of eight bytes, each changed at every place: a hash
    // that leaves a unit unread would put such words in one long probe run.
    QStringList words;
    for (int length = 1; length <= 40; ++length) {
        const QString base(length, u'a');
        words << base;
        for (int at = 0; at < length; ++at)
            words << QString(base).replace(at, 1, u'b');
    }
    std::set<quint32> lowBits;
    knowledge_postings::WordTable table;
    knowledge_postings::WordList vocabulary;
    for (const QString& word : words) {
        lowBits.insert(quint32(knowledge_postings::wordHash(word)));
        const quint32 number = table.insert(word, vocabulary);
        ASSERT_EQ(number, vocabulary.size() - 1) << word.toStdString();
    }
    EXPECT_EQ(lowBits.size(), size_t(words.size()));
    for (qsizetype i = 0; i < words.size(); ++i)
        ASSERT_EQ(table.find(words[i], vocabulary), quint32(i)) << words[i].toStdString();
    EXPECT_EQ(table.find(u"abc", vocabulary), knowledge_postings::CodeTable::kNone);
}

}  // namespace
