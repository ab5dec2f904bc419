#include "harness/knowledge/knowledge_search.h"

#include <QRegularExpression>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <iomanip>
#include <random>

#include "harness/knowledge/knowledge_fixture.h"
#include "harness/knowledge/knowledge_text.h"
#include "harness/knowledge/scored_selection.h"
#include "harness/store/harness_store.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

Json library(const std::string& id, const Json& extra = Json::object()) {
    Json record = {{"id", id}, {"name", "库" + id}};
    record.update(extra);
    return record;
}

Json chunk(const std::string& library, const std::string& document, int ordinal, const std::string& text,
           const Json& length) {
    Json record = {{"id", document + "#" + std::to_string(ordinal)},
                   {"document_id", document},
                   {"library_id", library},
                   {"ordinal", ordinal},
                   {"text", text}};
    if (!length.is_discarded())
        record["length"] = length;
    return record;
}

// The excerpts of the text `utf8` holds for `terms`: without a sketch, and with the text's own.
std::array<std::string, 2> excerptsOf(const QStringList& terms, const std::string& utf8) {
    const knowledge_text::ExcerptFinder finder(terms);
    const QString lowered = QString::fromStdString(utf8).toLower();
    return {finder.excerpt(utf8, {}).text(),
            finder.excerpt(utf8, knowledge_text::TextSketch::of(utf8, lowered)).text()};
}

std::array<std::string, 2> twice(const std::string& excerpt) {
    return {excerpt, excerpt};
}

class KnowledgeSearchTest : public KnowledgeFixture {
protected:
    // Stored libraries as another run of the program left them, read at the first request.
    void seed(const std::vector<Json>& libraries, const std::vector<Json>& chunks) {
        Json documents = Json::array();
        for (const Json& c : chunks)
            documents.push_back({{"id", c["document_id"]}, {"library_id", c["library_id"]}, {"name", "文" + c["document_id"].get<std::string>()}, {"path", ""}});
        store->writeJsonNow("knowledge_base.json", {{"version", 1},
                                                    {"libraries", Json(libraries)},
                                                    {"documents", documents},
                                                    {"chunks", Json(chunks)}});
    }

    Json search(const Json& payload) {
        Json request = payload;
        request["action"] = "search";
        return kb(request);
    }

    std::vector<std::string> hitIds(const Json& payload) {
        std::vector<std::string> ids;
        const Json reply = search(payload);
        for (const Json& hit : reply["results"])
            ids.push_back(hit["chunk_id"]);
        return ids;
    }
};

TEST(KnowledgeTextTest, TermsAreWordsThenIdeographsAndTheirNeighbourPairs) {
    const std::vector<knowledge_text::TermCount> expected = {
        {"rag", 1}, {"检", 1}, {"检索", 1}, {"索", 1}, {"索增", 1}, {"增", 1}, {"增强", 1}, {"强", 1}};
    EXPECT_EQ(knowledge_text::tokenize(QStringLiteral("RAG 检索 a 增强")), expected);
    EXPECT_EQ(knowledge_text::termOccurrences(QStringLiteral("RAG 检索 a 增强")), 8);
    const std::vector<knowledge_text::TermCount> repeated = {{"ab_1", 2}, {"检", 2}, {"检检", 1}};
    EXPECT_EQ(knowledge_text::tokenize(QStringLiteral("AB_1,ab_1 é 检。检")), repeated);
}

// A message of hundreds of terms, most of them repeated: ideographs and their pairs (some across gaps,
// some the same ideograph twice) and words.
QString wholeMessage() {
    const QString pieces[] = {"检索增强生成的检索，", "增强 生成检索。", "检检索", "rag w", "Step_2 RAG "};
    QString message;
    for (int i = 0; i < 60; ++i)
        message += pieces[i % 5] + QString::number(i % 23) + "w" + QString::number(i % 17) + " ";
    return message;
}

// A query's terms are the tokenizer's, each once, in its order: scores are summed in that order.
TEST(KnowledgeTextTest, QueryTermsAreTheTokenizersInOrder) {
    const QString queries[] = {"RAG 检索 a 增强", "检索，RAG。检", "AB_1,ab_1 é 检。检",
                               "beta alpha beta 检索检 alpha", "", "a b c",
                               QString(QChar(0x212A)) + "m km " + QString(QChar(0x0130)) + "i",
                               // A whole message: many repeated ideographs, pairs across gaps and words.
                               wholeMessage()};
    for (const QString& query : queries) {
        QStringList expected;
        for (const auto& [term, count] : knowledge_text::tokenize(query))
            expected << term;
        EXPECT_EQ(knowledge_ranking::queryTerms(query).terms, expected) << query.toStdString();
    }
}

TEST(KnowledgeTextTest, WeightsAreBoundedRatios) {
    using namespace knowledge_ranking;
    EXPECT_EQ(idf(10, 0), 20.0);
    EXPECT_EQ(rounded(idf(1, 1)), 1.3333);
    EXPECT_EQ(rounded(termScore(idf(2, 1), 1, 4, 6)), 2.3529);
}

// A score is stored as four decimals written and read back: scores just either side of each way of
// rounding, near halves and over the range of scores, round as that text does.
TEST(KnowledgeTextTest, ScoresRoundAsTheirFourDecimalsRead) {
    const auto written = [](double score) { return QString::number(score, 'f', 4).toDouble(); };
    std::vector<double> scores = {0.00004, 0.00005, 0.00006,   1.23444999,  1.23445001,    1.2345,
                                  2.99995, 7.00015, 123.45675, 98765.43215, 1e9 + 0.00005, 4.4e11};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> range(0.0, 60.0);
    for (int i = 0; i < 20000; ++i) {
        const double score = range(random);
        scores.push_back(score);
        // The nearest half of the last decimal, and a hair either side of it.
        const double half = (std::floor(score * 10000.0) + 0.5) / 10000.0;
        scores.insert(scores.end(), {half, std::nextafter(half, 0.0), std::nextafter(half, 100.0),
                                     half - 1e-9, half + 1e-9});
    }
    for (const double score : scores)
        ASSERT_EQ(knowledge_ranking::rounded(score), written(score)) << std::setprecision(17) << score;
}

TEST(KnowledgeTextTest, SelectionsPutTheBestFirstInRankingOrderWithTiesByStoredPosition) {
    // Scores a quarter apart; as far apart as powers of two far from one another; one bit apart.
    enum class Spread { kQuarters, kPowers, kBits };
    struct Case {
        size_t wanted;
        size_t added;
        // How many distinct scores the chunks draw from: few make long runs of ties, also at the cut.
        int scores;
        Spread spread = Spread::kQuarters;
    };
    const std::vector<Case> cases = {{1, 1, 1},
                                     {20, 5, 3},
                                     {20, 21, 1},
                                     {20, 45, 4},
                                     {20, 79, 2},
                                     {20, 80, 80},
                                     {20, 81, 6},
                                     {20, 400, 3},
                                     {20, 400, 1},
                                     {20, 2000, 50},
                                     {3, 1000, 1000},
                                     {10, 10000, 7},
                                     {20, 60, 200, Spread::kPowers},
                                     {20, 300, 40, Spread::kPowers},
                                     {20, 60, 30, Spread::kBits},
                                     {11, 500, 1000, Spread::kBits}};
    const auto scoreOf = [](int drawn, Spread spread) {
        switch (spread) {
            case Spread::kPowers:
                return std::ldexp(1.0 + drawn % 7 * 0.125, drawn - 100);
            case Spread::kBits:
                return std::bit_cast<double>(std::bit_cast<quint64>(3.5) + quint64(drawn));
            default:
                return drawn * 0.25;
        }
    };
    std::mt19937 random(11);
    knowledge_ranking::ScoredSelection selection;
    for (const Case& c : cases) {
        for (int round = 0; round < 20; ++round) {
            std::vector<knowledge_ranking::Scored> added;
            std::uniform_int_distribution<int> score(1, c.scores);
            for (size_t i = 0; i < c.added; ++i)
                added.push_back({i * 7 % c.added, scoreOf(score(random), c.spread)});
            std::shuffle(added.begin(), added.end(), random);
            selection.reset(c.wanted, c.added);
            for (const knowledge_ranking::Scored& chunk : added)
                selection.add(chunk);
            const knowledge_ranking::ScoredChunks chunks = selection.chunks();

            std::sort(added.begin(), added.end(), knowledge_ranking::ranksBefore);
            const size_t best = std::min(c.wanted, c.added);
            ASSERT_EQ(chunks.ordered, best);
            ASSERT_EQ(chunks.scored.size(), c.added);
            std::vector<knowledge_ranking::Scored> got(chunks.scored.begin(), chunks.scored.end());
            for (size_t i = 0; i < best; ++i) {
                ASSERT_EQ(got[i].chunk, added[i].chunk) << c.wanted << " of " << c.added << " at " << i;
                ASSERT_EQ(got[i].score, added[i].score);
            }
            std::sort(got.begin() + qsizetype(best), got.end(), knowledge_ranking::ranksBefore);
            for (size_t i = best; i < c.added; ++i)
                ASSERT_EQ(got[i].chunk, added[i].chunk) << c.wanted << " of " << c.added << " at " << i;
        }
    }
}

TEST(KnowledgeTextTest, ChunksPackParagraphsAndWindowLongOnes) {
    const QString p300(300, u'a'), p299(299, u'b'), p10(10, u'c');
    EXPECT_EQ(knowledge_text::chunkText(p300 + "\n\n" + p299 + "\n  \n" + p10), QStringList({p300 + "\n" + p299, p10}));
    const QString long1300(1300, u'x');
    EXPECT_EQ(knowledge_text::chunkText(long1300),
              QStringList({long1300.left(600), long1300.mid(520, 600), long1300.mid(1040)}));
    const QStringList of601 = knowledge_text::chunkText(QString(601, u'y'));
    ASSERT_EQ(of601.size(), 2);
    EXPECT_EQ(of601[1].size(), 81);
    EXPECT_EQ(knowledge_text::chunkText("a\r\n\r\nb\rc"), knowledge_text::chunkText("a\n\nb\nc"));
}

TEST(KnowledgeTextTest, SnippetsStartSixtyBeforeTheFirstHit) {
    const QString at30 = QString(30, u'-') + "hit" + QString(300, u'-');
    EXPECT_EQ(knowledge_text::snippet(at30, {"hit"}), at30.left(220) + "…");
    const QString at61 = QString(61, u'-') + "HIT\nx";
    EXPECT_EQ(knowledge_text::snippet(at61, {"hit"}), "…" + at61.mid(1).replace('\n', ' '));
    EXPECT_EQ(knowledge_text::snippet("short", {"none"}), "short");
}

// The excerpts of a search come from one reading of each text: the same as one search per term,
// also where terms overlap, start inside another or only match after lower-casing.
TEST(KnowledgeTextTest, ExcerptsOfManyTermsEqualTheSearchPerTerm) {
    const QString far = QString(100, u'-') + "tail ab" + QString(300, u'-');
    const struct {
        QString text;
        QStringList terms;
    } cases[] = {
        {far, {"ab", "tail", "zz"}},
        {far, {"ail", "il ab"}},
        {far, {"zz"}},
        {far, {}},
        {"", {"ab"}},
        {"ABC abc", {"bc", "c"}},
        {QString(QChar(0x0130)) + "stanbul istanbul", {"stan"}},
        {QString(70, u'x') + "检 索检索", {"检索", "索"}},
        {QString(70, u'x') + "检 索检索", {"检索"}},
        {"aab", {"ab", "aab", "a"}},
        // Terms that start with a term of one character, as a message's pairs start with its ideographs.
        {QString(70, u'x') + "索引检索", {"检索", "检", "引"}},
        {QString(70, u'x') + "ab检索", {"检索", "检", "b"}},
        // Terms whose first characters share their low byte (a, U+4E61) or their high byte.
        {QString(70, u'x') + "乡a乩z", {"z", "a", "乩", "乡"}},
        // Kana and Hangul do not change case: passed over unless a term starts in their block.
        {QString(70, u'x') + "ひらがな　한국어 hit", {"hit"}},
        {QString(70, u'x') + "ひらがな　한국어 hit", {"な", "hit"}},
        {QString(70, u'x') + "ひらがな　한국어 hit", {"국어"}},
        // Lower-casing lengthens the dotted capital I: before the hit it moves the position.
        {QString(80, u'x') + QChar(0x0130) + QString(80, u'y') + "hit", {"hit"}},
        {QString(80, u'x') + "hit" + QChar(0x0130) + QString(200, u'y'), {"hit"}},
        {QString(80, u'x') + "hi" + QChar(0x0130), {"hii"}},
    };
    // With terms that never match added, many terms are looked for in one reading of the text.
    const QStringList unmatched = {"zq1", "zq2", "zq3", "zq4"};
    for (const auto& [text, terms] : cases) {
        for (const QStringList& asked : {terms, terms + unmatched}) {
            EXPECT_EQ(excerptsOf(asked, u8(text)), twice(u8(knowledge_text::snippet(text, asked))))
                << text.toStdString() << " / " << asked.join(u',').toStdString();
        }
    }
    std::mt19937 random(5);
    const QStringList pieces = {"a",     "b",    "ab",   "检",   "索", "检索", " ",  "\n", "K", QString(QChar(0x212A)),
                                QString(QChar(0x0130)), "Σ", "ς", "Ａ", QString::fromUcs4(U"\U00010400"), "i\u0307"};
    const auto draw = [&](int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        return text;
    };
    for (int round = 0; round < 500; ++round) {
        const QString text = draw(int(random() % 200));
        QStringList terms;
        for (int i = int(random() % 9); i > 0; --i)
            terms << draw(1 + int(random() % 3)).toLower();
        ASSERT_EQ(excerptsOf(terms, u8(text)), twice(u8(knowledge_text::snippet(text, terms))))
            << text.toStdString() << " / " << terms.join(u',').toStdString();
    }
}

// A few terms are each searched for in the stored bytes, ignoring ASCII case; more are looked for
// in one reading of the text. Both must give the excerpt of the lower-cased text, also where
// lower-casing moves positions (the dotted capital I) or makes ASCII (the Kelvin sign) before the
// hit, inside it or where a longer term starting earlier reaches past it, around long runs of
// ideographs and kana, line breaks, and hits near 60 and near the end.
TEST(KnowledgeTextTest, ExcerptsOfAFewTermsEqualThoseOfManyTerms) {
    const QString kelvin(QChar(0x212A));
    const QString dottedI(QChar(0x0130));
    const QString ideographs = QString::fromUtf8("检索增强生成的知识库片段，与向量检索相比");
    const QString kana = QString::fromUtf8("ひらがなカタカナ");
    const struct {
        QString text;
        QStringList terms;
    } cases[] = {
        {QString(70, u'X') + "HIT hit", {"hit"}},
        {QString(58, u'-') + "Hit" + QString(300, u'-'), {"hit", "zz"}},
        {QString(61, u'-') + "hIT\nx", {"hit"}},
        {QString(62, u'-') + "\nHIT\n" + QString(200, u'\n'), {"hit"}},
        {QString(10, u'x') + kelvin + QString(70, u'y') + "k", {"k"}},
        {QString(70, u'x') + kelvin + "m km", {"km"}},
        {QString(70, u'-') + "abc" + kelvin + QString(100, u'-'), {"c", "abck"}},
        {QString(70, u'-') + "hit" + kelvin + QString(100, u'-'), {"hit"}},
        // A term longer than the excerpt starts before the hit and ends past the excerpt.
        {QString(100, u'-') + "x" + QString(230, u'y') + kelvin + "--",
         {"yy", "x" + QString(230, u'y') + "k"}},
        {QString(80, u'x') + dottedI + QString(80, u'y') + "hit", {"hit"}},
        {QString(80, u'x') + "hit" + QString(100, u'y') + dottedI, {"hit"}},
        {dottedI + "stanbul istanbul", {"stan"}},
        {ideographs.repeated(6) + "HIT" + ideographs, {"hit"}},
        {ideographs.repeated(3) + "检 索检索" + kana, {"检索", "hit"}},
        {kana.repeated(10) + "检索" + QString::fromUtf8("한국어"), {"检索"}},
        {ideographs + QString::fromUtf8("“Ａ”ｂ") + ideographs.repeated(3) + "hit", {"hit", "b"}},
        {ideographs.repeated(2) + kelvin + ideographs + "k", {"k"}},
        {"ab" + QString(57, u'-') + ideographs + "Hit", {"hit", "ab", "检索增"}},
        {QString(150, u'-') + "hit" + QString(66, u'-'), {"hit"}},
        {QString(150, u'-') + "hit" + QString(67, u'-'), {"hit"}},
        {QString(217, u'-') + "HIT", {"hit"}},
        {ideographs.repeated(12), {"zz", "相比"}},
        {ideographs.repeated(12), {"zz"}},
        {"   ", {"zz"}},
        // Where the excerpt meets the ASCII at either end of a text, whose bytes are its characters.
        {ideographs + QString(59, u'-') + "hit" + QString(300, u'-'), {"hit"}},
        {ideographs + QString(60, u'-') + "hit" + QString(300, u'-'), {"hit"}},
        {"hit" + QString(216, u'-') + ideographs, {"hit"}},
        {"hit" + QString(217, u'-') + ideographs, {"hit"}},
        {QString(60, u'-') + "hit" + QString(157, u'-') + ideographs, {"hit"}},
        {ideographs + QString(100, u'-') + "hit" + QString(30, u'-'), {"hit"}},
    };
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many << "zq" + QString::number(i);
    for (const auto& [text, terms] : cases) {
        const std::string expected = u8(knowledge_text::snippet(text, terms));
        EXPECT_EQ(excerptsOf(terms, u8(text)), twice(expected))
            << text.toStdString() << " / " << terms.join(u',').toStdString();
        EXPECT_EQ(excerptsOf(terms + many, u8(text)), twice(expected))
            << text.toStdString() << " / " << terms.join(u',').toStdString();
    }
    std::mt19937 random(17);
    // Plain pieces first: half the texts are made of those alone.
    const QStringList pieces = {"a",    "B",    "ab",  "检",       "索",
                                "，",   "ひ",   " ",   "\n",       "HIT",
                                "Ki",   "ba",   "xhb", ideographs, QString(20, u'x'),
                                kelvin, dottedI};
    const QStringList searched = {"ab", "b", "k", "ak", "检索", "索", "hit", "xh", "aba", "kib"};
    for (int round = 0; round < 2000; ++round) {
        const qsizetype drawn = round % 2 == 0 ? pieces.size() : pieces.size() - 2;
        QString text;
        for (int i = int(random() % 40); i > 0; --i)
            text += pieces[random() % drawn];
        QStringList terms;
        for (int i = 1 + int(random() % 3); i > 0; --i)
            terms << searched[random() % searched.size()];
        ASSERT_EQ(excerptsOf(terms, u8(text)), twice(u8(knowledge_text::snippet(text, terms))))
            << text.toStdString() << " / " << terms.join(u',').toStdString();
    }
}

// A word term is looked for only among the words of the quarters of a text that may hold it: it is
// found wherever it stands, in any quarter, as a quarter's first or last word, at either end of a
// word or inside one, with ideographs or nothing but spaces between the words.
TEST(KnowledgeTextTest, WordTermsAreFoundInEveryQuarterOfATextsWords) {
    const QString ideographs = QString::fromUtf8("检索增强生成的知识库片段");
    const QStringList forms = {"hit", "xhit", "hitx", "HIT", "x_hit_2"};
    const QStringList termLists[] = {{"hit"}, {"zz", "hit"}, {"w1", "hit"}, {"it", "检索"}};
    for (const int words : {1, 2, 3, 5, 9, 40}) {
        for (int at = 0; at < words; ++at) {
            for (const QString& form : forms) {
                QString text;
                for (int w = 0; w < words; ++w)
                    text += (w == at ? form : QStringLiteral("w%1").arg(w)) + (w % 3 == 1 ? ideographs : " ");
                for (const QStringList& terms : termLists) {
                    EXPECT_EQ(excerptsOf(terms, u8(text)), twice(u8(knowledge_text::snippet(text, terms))))
                        << text.toStdString() << " / " << terms.join(u',').toStdString();
                }
            }
        }
    }
}

// A text's sketch is plain only where characters are positions, and rules out a word only when the
// lower-cased text lacks one of its pairs of letters.
TEST(KnowledgeTextTest, SketchesKnowPlainTextsAndRuleOutOnlyAbsentWords) {
    const struct {
        std::string text;
        bool plain;
        QStringList held;
        QStringList ruledOut;
    } cases[] = {
        {"Hello WORLD_42", true, {"hello", "world_42", "ll", "d_", "lo", "o"}, {"hew", "ow", "ab"}},
        {"检索 Ａｂ ひらがな\n한국어 hit", true, {"hit", "检索"}, {"hx", "ab"}},
        {"\xE2\x84\xAAm", false, {"km"}, {"mk"}},
        {"\xC4\xB0stanbul", false, {"stanbul"}, {"is"}},
        {"\xEF\xBB\xBFhit", false, {"hit"}, {}},
        {"hit \xF0\x9F\x98\x80", false, {"hit"}, {}},
        {"hit \xC0\xAF", false, {"hit"}, {}},
        {"", true, {"检"}, {"ab"}},
    };
    for (const auto& [text, plain, held, ruledOut] : cases) {
        const auto sketch = knowledge_text::TextSketch::of(text, QString::fromStdString(text).toLower());
        EXPECT_EQ(sketch.plain(), plain) << text;
        for (const QString& term : held) {
            const auto pairs = knowledge_text::TextSketch::pairsOf(term);
            EXPECT_TRUE(!pairs || sketch.mayHold(*pairs)) << text << " / " << term.toStdString();
        }
        for (const QString& term : ruledOut)
            EXPECT_FALSE(sketch.mayHold(*knowledge_text::TextSketch::pairsOf(term)))
                << text << " / " << term.toStdString();
    }
    EXPECT_FALSE(knowledge_text::TextSketch::pairsOf(u"检索"));
    EXPECT_FALSE(knowledge_text::TextSketch::pairsOf(u"a"));
    EXPECT_FALSE(knowledge_text::TextSketch().plain());
}

// The quarters of a text's words that may hold a word term are told all at once: each quarter by
// its own pairs, none for a term whose pairs no quarter holds, and every quarter for a sketch made
// without the text.
TEST(KnowledgeTextTest, SketchesTellWhichQuartersMayHoldAWord) {
    const std::string text = "alpha beta, gamma 检索 delta";
    const auto sketch = knowledge_text::TextSketch::of(text, QString::fromStdString(text).toLower());
    const struct {
        QString term;
        unsigned quarters;
    } cases[] = {{"alp", 0b0001}, {"et", 0b0010},  {"amm", 0b0100}, {"elt", 0b1000}, {"ta", 0b1010},
                 {"ph", 0b0001},  {"lta", 0b1000}, {"ga", 0b0100},  {"zq", 0},       {"alpha_", 0}};
    for (const auto& [term, quarters] : cases) {
        const auto pairs = knowledge_text::TextSketch::pairsOf(term);
        ASSERT_TRUE(pairs) << term.toStdString();
        EXPECT_EQ(sketch.quartersHolding(*pairs), quarters) << term.toStdString();
        EXPECT_EQ(knowledge_text::TextSketch().quartersHolding(*pairs), 0b1111u) << term.toStdString();
    }
}

// A term is matched in the stored bytes whole, ignoring ASCII case only for letters: terms up to 16
// bytes and longer, ending at the text's end or anywhere before, after texts that hold the term but
// for one byte that differs from it in the case bit alone (a digit or "_" has no case).
TEST(KnowledgeTextTest, TermsAreMatchedWholeWhateverTheirLength) {
    const QString terms[] = {"a1b", "x_9y", "abcdefghij_12345", "abcdefghij_123456",
                             "q" + QString(30, u'7') + "z"};
    for (const QString& term : terms) {
        for (qsizetype differs = 1; differs + 1 < term.size(); ++differs) {
            QString decoy = term.toUpper();
            decoy[differs] = QChar(char16_t(term[differs].unicode() ^ 0x20));
            for (const QString& after : {QString(), QStringLiteral(" x"), QString(20, u'-')}) {
                for (const QString& before : {QString(), QString(70, u'-')}) {
                    const QString text =
                        before + decoy + " " + decoy + QString(80, u'-') + term.toUpper() + after;
                    EXPECT_EQ(excerptsOf({term}, u8(text)), twice(u8(knowledge_text::snippet(text, {term}))))
                        << text.toStdString();
                    EXPECT_EQ(excerptsOf({term}, u8(decoy + after)),
                              twice(u8(knowledge_text::snippet(decoy + after, {term}))))
                        << decoy.toStdString();
                }
            }
        }
    }
}

// A quarter's words begin and end at the bytes their characters start at, wherever the text's characters
// of more than one byte stand: none, at its start, in its middle, at its end, all through it.
TEST(KnowledgeTextTest, SketchesPlaceEachQuarterAtItsWordsBytes) {
    const QString texts[] = {
        "alpha beta gamma delta epsilon zeta",
        "检索 alpha beta gamma delta epsilon",
        "alpha beta 检索 gamma é delta epsilon",
        "alpha beta gamma delta epsilon 检索",
        "é alpha é beta 检 gamma é delta ü",
        "alpha beta, 检索检索 gamma delta, ñ epsilon zeta eta",
        "ab",
        "检索",
    };
    for (const QString& text : texts) {
        const std::string utf8 = u8(text);
        const auto sketch = knowledge_text::TextSketch::of(utf8, text.toLower());
        ASSERT_TRUE(sketch.plain()) << utf8;
        // The words, split into quarters as the sketch splits them, and the bytes before each character.
        const QStringList words = text.split(QRegularExpression("[^a-z]+"), Qt::SkipEmptyParts);
        const auto byteOf = [&](qsizetype position) { return u8(text.left(position)).size(); };
        qsizetype from = 0;
        for (size_t quarter = 0; quarter < 4; ++quarter) {
            const qsizetype first = (qsizetype(quarter) * words.size() + 3) / 4;
            const qsizetype last = (qsizetype(quarter + 1) * words.size() + 3) / 4;
            if (first == last) {
                EXPECT_EQ(sketch.wordsBegin(quarter), std::string::npos) << utf8 << " " << quarter;
                continue;
            }
            qsizetype start = 0;
            for (qsizetype w = first; w < last; ++w) {
                start = text.indexOf(words[w], from);
                from = start + words[w].size();
                if (w == first)
                    EXPECT_EQ(sketch.wordsBegin(quarter), byteOf(start)) << utf8 << " " << quarter;
            }
            EXPECT_EQ(sketch.wordsEnd(quarter), byteOf(from)) << utf8 << " " << quarter;
        }
    }
}

// In a text whose characters are positions, an excerpt's ends are found from marks every 32
// characters: a hit at every position of texts of one-, two- and three-byte characters around the
// marks, past the last of them and at either ASCII end, and in a text too long for its bytes to be
// counted in 16 bits, gives the excerpt of the decoded text, for a few terms and for many.
TEST(KnowledgeTextTest, ExcerptsAreCutWhereTheDecodedTextIsAtEveryPosition) {
    const QString mixed = QString::fromUtf8("检a索，Üb é知 ");
    const auto filler = [&](qsizetype count, qsizetype phase) {
        QString text;
        for (qsizetype i = 0; i < count; ++i)
            text += mixed[(i + phase) % mixed.size()];
        return text;
    };
    QStringList many = {"hit"};
    for (int i = 0; i < 12; ++i)
        many << "zq" + QString::number(i);
    const auto check = [&](const QString& text) {
        for (const QStringList& terms : {QStringList{"hit"}, many}) {
            ASSERT_EQ(excerptsOf(terms, u8(text)), twice(u8(knowledge_text::snippet(text, terms))))
                << text.toStdString() << " / " << terms.size();
        }
    };
    for (qsizetype at = 0; at <= 700; ++at) {
        check(filler(at, at) + "HIT" + filler(700 - at, 0));
        check(QString(100, u'x') + filler(at, 0) + "hit" + filler(300, at) + QString(100, u'y'));
    }
    for (qsizetype length = 0; length <= 700; length += 7) {
        check(filler(length, 0));
        check(filler(length, 3) + "hit");
    }
    const QString ideographs = QString::fromUtf8("检索增强生成的知识库片段，与向量检索相比");
    const QString longText = ideographs.repeated(1200);
    for (const qsizetype at : {0, 59, 60, 61, 500, 600, 700, 20000, 23998}) {
        check(longText.left(at) + "hit" + longText.mid(at));
        check(QString(at, u'a') + "hit" + longText);
    }
}

// Excerpts are read from the stored bytes: where the bytes hold what only their decoding places
// (characters of two units, malformed sequences, a leading byte-order mark, characters that
// lower-case to two), before, inside or after the excerpt, the excerpt is that of the decoded text.
// An excerpt drops the white space on its ends as the decoded text's trimming does, whatever character
// stands there: every character of the Basic Multilingual Plane on both ends of a hit.
TEST(KnowledgeTextTest, ExcerptsTrimEveryCharacterAsTheDecodedTextDoes) {
    const QStringList terms = {"alpha"};
    for (char32_t c = 1; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string text = u8(QChar(c) + QStringLiteral("alpha") + QChar(c));
        ASSERT_EQ(excerptsOf(terms, text),
                  twice(u8(knowledge_text::snippet(QString::fromStdString(text), terms))))
            << std::hex << quint32(c);
    }
}

TEST(KnowledgeTextTest, ExcerptsOfStoredBytesEqualThoseOfTheDecodedText) {
    const std::string pad(70, '-');
    const std::string wide = "\xF0\x9F\x98\x80";
    const std::string cases[] = {
        pad + "hit" + pad + pad + pad,
        "\xEF\xBB\xBF" + pad + "hit",
        pad + "\xEF\xBB\xBF" + "hit",
        wide + pad + "hit" + pad,
        pad + "hit" + wide + pad,
        pad + "hit" + pad + pad + pad + wide,
        pad + "hi" + wide,
        "\xC0\xAF" + pad + "hit",
        pad + "hit \xED\xA0\x80 " + pad,
        pad + pad + pad + pad + "hit\xE4\xB8",
        "\xE3\x80\x80 hit \xC2\x85\n\xE3\x80\x80",
        "line\r\nhit\nend",
        std::string("nul\0hit", 7),
        "检索" + pad + "HIT",
        "\xE2\x84\xAA"
        "m k" +
            pad,
        "\xC4\xB0stanbul hit",
        "",
        "   ",
        pad + pad + pad + pad + "nothing",
    };
    const QStringList termLists[] = {{"hit"}, {"hit", "检索", "km", "zz"}, {}, {"hit", ""}};
    for (const std::string& text : cases) {
        for (const QStringList& terms : termLists) {
            EXPECT_EQ(excerptsOf(terms, text),
                      twice(u8(knowledge_text::snippet(QString::fromStdString(text), terms))))
                << text << " / " << terms.join(u',').toStdString();
        }
    }
    std::mt19937 random(11);
    const std::string pieces[] = {
        "a",  "b",    "ab",   "检",           "索",           " ",        "\n",          "\xE3\x80\x80",
        wide, "\xC0", "\x80", "\xED\xA0\x80", "\xEF\xBB\xBF", "\xE4\xB8", "\xE2\x84\xAA"};
    for (int round = 0; round < 500; ++round) {
        std::string text;
        for (int i = int(random() % 300); i > 0; --i)
            text += pieces[random() % std::size(pieces)];
        const QStringList terms = {"ab", "检索", "k"};
        ASSERT_EQ(excerptsOf(terms, text),
                  twice(u8(knowledge_text::snippet(QString::fromStdString(text), terms))))
            << text;
    }
}

TEST_F(KnowledgeSearchTest, TheWorkedExampleScoresAndEveryHitCarriesItsSource) {
    seed({library("L")}, {chunk("L", "d1", 0, "Alpha beta", 4), chunk("L", "d2", 0, "beta gamma", 8)});
    const Json reply = search({{"query", "  alpha  "}});
    ASSERT_EQ(reply["results"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["query"], "alpha");
    EXPECT_EQ(reply["searched_chunks"], 2);
    EXPECT_EQ(reply["results"][0], Json({{"library_id", "L"},
                                         {"library_name", "库L"},
                                         {"document_id", "d1"},
                                         {"document_name", "文d1"},
                                         {"path", ""},
                                         {"chunk_id", "d1#0"},
                                         {"ordinal", 0},
                                         {"score", 2.3529},
                                         {"snippet", "Alpha beta"}}));
}

TEST_F(KnowledgeSearchTest, QueriesWithoutTermsOrCandidatesFindNothing) {
    seed({library("L", {{"enabled", false}})}, {chunk("L", "d", 0, "alpha", 1)});
    for (const char* query : {"", "  ", "!?。", "a b c", "ｱｲ 한국"}) {
        const Json reply = search({{"query", query}});
        EXPECT_EQ(reply, Json({{"ok", true}, {"results", Json::array()}, {"query", QString(query).trimmed().toStdString()}}));
    }
    // A disabled library is not searched, also when asked for by id.
    EXPECT_EQ(search({{"query", "alpha"}, {"library_ids", {"L"}}}),
              Json({{"ok", true}, {"results", Json::array()}, {"query", "alpha"}}));
}

TEST_F(KnowledgeSearchTest, TopKIsBoundedAndDuplicatesAreHitOnce) {
    std::vector<Json> chunks;
    for (int i = 0; i < 60; ++i)
        chunks.push_back(chunk("L", "d" + std::to_string(i), 0, "alpha " + std::string(i, 'z'), 1 + i));
    chunks.push_back(chunks[0]);
    seed({library("L")}, chunks);
    const std::pair<Json, size_t> cases[] = {{0, 1}, {100, 50}, {"3", 8}, {2.9, 2}, {nullptr, 8}};
    for (const auto& [topK, count] : cases)
        EXPECT_EQ(search({{"query", "alpha"}, {"top_k", topK}})["results"].size(), count) << topK;
    const Json two = search({{"query", "alpha"}, {"top_k", 2}});
    EXPECT_EQ(two["searched_chunks"], 61);
    EXPECT_EQ(two["results"][0]["chunk_id"], "d0#0");
    EXPECT_EQ(two["results"][1]["chunk_id"], "d1#0");
}

// Documents that hold no chunk go without any chunk changing: the documents after them move up, and
// every hit still names its own document.
TEST_F(KnowledgeSearchTest, HitsNameTheirDocumentsAfterDocumentsWithoutChunksAreRemoved) {
    const auto document = [](const char* id, const char* library, const char* name) {
        return Json{{"id", id}, {"library_id", library}, {"name", name}, {"path", ""}};
    };
    store->writeJsonNow(
        "knowledge_base.json",
        {{"version", 1},
         {"libraries", {library("E"), library("L")}},
         {"documents",
          {document("e1", "E", "空库的"), document("empty", "L", "空"), document("d1", "L", "一"),
           document("d2", "L", "二")}},
         {"chunks", {chunk("L", "d1", 0, "alpha one", 2), chunk("L", "d2", 0, "beta two", 2)}}});
    const auto alphaDocument = [&] {
        const Json reply = search({{"query", "alpha"}});
        return reply["results"].size() == 1 ? reply["results"][0]["document_name"] : Json();
    };
    ASSERT_EQ(alphaDocument(), "一");
    const Json removals[] = {{{"action", "delete_doc"}, {"document_id", "empty"}},
                             {{"action", "delete"}, {"id", "E"}}};
    for (const Json& removal : removals) {
        ASSERT_EQ(kb(removal)["ok"], true) << removal.dump();
        EXPECT_EQ(alphaDocument(), "一") << removal.dump();
        EXPECT_EQ(search({{"query", "beta"}})["results"][0]["document_name"], "二") << removal.dump();
    }
}

// Each change of the stored records is searched as it stands: a hit never shows the text, document or
// library name that a change replaced, however the change came (an ingest and a delete, a rename, a
// snapshot restored, another writer replacing the file).
TEST_F(KnowledgeSearchTest, HitsShowTheRecordsAsTheyStandAfterEachChange) {
    const QString id = createLibrary("甲");
    const Json first = ingestText(id, "alpha first words", "一")["document"];
    const Json snapshot = kb({{"action", "snapshot"}, {"library_id", u8(id)}})["snapshot"];
    const auto alphaHit = [&] {
        const Json reply = search({{"query", "alpha"}});
        return reply["results"].size() == 1 ? reply["results"][0] : Json();
    };
    ASSERT_EQ(alphaHit()["snippet"], "alpha first words");
    struct Step {
        std::function<void()> change;
        const char* snippet;
        const char* document;
        const char* library;
    };
    const Step steps[] = {
        {[&] {
             ingestText(id, "alpha second text", "二");
             ASSERT_EQ(kb({{"action", "delete_doc"}, {"document_id", first["id"]}})["ok"], true);
         },
         "alpha second text", "二", "甲"},
        {[&] {
             ASSERT_EQ(kb({{"action", "update"}, {"id", u8(id)}, {"name", "乙"}})["ok"], true);
         },
         "alpha second text", "二", "乙"},
        {[&] {
             const Json reply =
                 kb({{"action", "restore"}, {"library_id", u8(id)}, {"snapshot_id", snapshot["id"]}});
             ASSERT_EQ(reply["ok"], true) << reply.dump();
         },
         "alpha first words", "一", "乙"},
        {[&] {
             Json replaced = storedFile();
             replaced["chunks"][0]["text"] = "alpha written elsewhere";
             replaced["documents"][0]["name"] = "三";
             replaced["libraries"][0]["name"] = "丙";
             store->writeJsonNow("knowledge_base.json", replaced);
         },
         "alpha written elsewhere", "三", "丙"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].change();
        const Json hit = alphaHit();
        EXPECT_EQ(hit["snippet"], steps[i].snippet) << i;
        EXPECT_EQ(hit["document_name"], steps[i].document) << i;
        EXPECT_EQ(hit["library_name"], steps[i].library) << i;
    }
}

TEST_F(KnowledgeSearchTest, PersonasSeeOnlyTheirLibraries) {
    seed({library("P1", {{"persona_ids", {"p1"}}}), library("ALL", {{"persona_ids", Json::array()}})},
         {chunk("P1", "a", 0, "alpha", 1), chunk("ALL", "b", 0, "alpha", 1)});
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"p1", {"a#0", "b#0"}}, {"", {"a#0", "b#0"}}, {"p2", {"b#0"}}};
    for (const auto& [persona, ids] : cases)
        EXPECT_EQ(hitIds({{"query", "alpha"}, {"persona_id", persona}}), ids) << persona;
    EXPECT_EQ(hitIds({{"query", "alpha"}, {"library_ids", {"ALL"}}}), std::vector<std::string>{"b#0"});
}

// df counts chunks whose text contains the term; tf counts the chunk's own terms.
TEST_F(KnowledgeSearchTest, DocumentFrequencyCountsContainmentAndLengthsFallBackToOne) {
    seed({library("L")}, {chunk("L", "a", 0, "ab", 0), chunk("L", "b", 0, "abc", Json(Json::value_t::discarded)),
                          chunk("L", "c", 0, "zz", "x")});
    const Json reply = search({{"query", "ab"}});
    ASSERT_EQ(reply["results"].size(), 1u);
    // N 3, df 2: idf 1.6; every len 1 and avgLen 1.
    EXPECT_EQ(reply["results"][0]["score"], knowledge_ranking::rounded(knowledge_ranking::termScore(1.6, 1, 1, 1)));
}

// A hit carries its chunk's, library's and document's stored values into the reply as they are and
// into the context block as text: a document that is missing, fields that are absent or of another
// type (a text stored as a list too), Chinese names and a score rounded to four decimals.
TEST_F(KnowledgeSearchTest, HitsCarryTheirStoredFieldsIntoTheReplyAndTheBlock) {
    struct Case {
        const char* library;
        Json expectedHit;
        const char* expectedLine;
    };
    const Case cases[] = {
        {"LA",
         {{"library_id", "LA"},
          {"library_name", "甲"},
          {"document_id", "gone"},
          {"document_name", ""},
          {"path", ""},
          {"chunk_id", "gone#0"},
          {"ordinal", 0},
          {"score", 1.3333},
          {"snippet", "alpha missing"}},
         "[1] 库「甲」/ 文档「」 #0：alpha missing"},
        {"LB",
         {{"library_id", "LB"},
          {"library_name", ""},
          {"document_id", "d2"},
          {"document_name", ""},
          {"path", ""},
          {"chunk_id", nullptr},
          {"ordinal", nullptr},
          {"score", 1.3333},
          {"snippet", "alpha bare"}},
         "[1] 库「」/ 文档「」 #：alpha bare"},
        {"7",
         {{"library_id", 7},
          {"library_name", "8"},
          {"document_id", 9},
          {"document_name", R"({"a":1})"},
          {"path", R"(["p"])"},
          {"chunk_id", 12.5},
          {"ordinal", "3"},
          {"score", 1.3333},
          {"snippet", "alpha typed"}},
         R"([1] 库「8」/ 文档「{"a":1}」 #3：alpha typed)"},
        {"LC",
         {{"library_id", "LC"},
          {"library_name", "知识库"},
          {"document_id", "d4"},
          {"document_name", "检索指南"},
          {"path", "/文档/指南.md"},
          {"chunk_id", "d4#1"},
          {"ordinal", 1},
          {"score", 2.5806},
          {"snippet", "检索增强 alpha"}},
         "[1] 库「知识库」/ 文档「检索指南」 #1：检索增强 alpha"},
        {"LD",
         {{"library_id", "LD"},
          {"library_name", ""},
          {"document_id", "d5"},
          {"document_name", ""},
          {"path", ""},
          {"chunk_id", "d5#0"},
          {"ordinal", 0},
          {"score", 1.3333},
          {"snippet", R"(["alpha","a text stored as a list"])"}},
         R"([1] 库「」/ 文档「」 #0：["alpha","a text stored as a list"])"},
    };
    const Json libraries = {{{"id", "LA"}, {"name", "甲"}},
                            {{"id", "LB"}},
                            {{"id", 7}, {"name", 8}},
                            {{"id", "LC"}, {"name", "知识库"}},
                            {{"id", "LD"}}};
    const Json documents = {
        {{"id", "d2"}, {"library_id", "LB"}},
        {{"id", 9}, {"library_id", 7}, {"name", {{"a", 1}}}, {"path", {"p"}}},
        {{"id", "d4"}, {"library_id", "LC"}, {"name", "检索指南"}, {"path", "/文档/指南.md"}}};
    // One chunk alone in its library scores idf(1, 1) = 1.33333…; in LC the hit is the shorter of two.
    const Json chunks = {
        {{"id", "gone#0"},
         {"document_id", "gone"},
         {"library_id", "LA"},
         {"ordinal", 0},
         {"text", "alpha missing"},
         {"length", 2}},
        {{"document_id", "d2"}, {"library_id", "LB"}, {"text", "alpha bare"}, {"length", 2}},
        {{"id", 12.5},
         {"document_id", 9},
         {"library_id", 7},
         {"ordinal", "3"},
         {"text", "alpha typed"},
         {"length", 2}},
        {{"id", "d4#0"},
         {"document_id", "d4"},
         {"library_id", "LC"},
         {"ordinal", 0},
         {"text", "beta"},
         {"length", 3}},
        {{"id", "d4#1"},
         {"document_id", "d4"},
         {"library_id", "LC"},
         {"ordinal", 1},
         {"text", "检索增强 alpha"},
         {"length", 1}},
        {{"id", "d5#0"},
         {"document_id", "d5"},
         {"library_id", "LD"},
         {"ordinal", 0},
         {"text", {"alpha", "a text stored as a list"}},
         {"length", 2}},
    };
    store->writeJsonNow(
        "knowledge_base.json",
        {{"version", 1}, {"libraries", libraries}, {"documents", documents}, {"chunks", chunks}});
    for (const Case& c : cases) {
        const Json reply = search({{"query", "alpha"}, {"library_ids", {c.library}}});
        EXPECT_EQ(reply["results"], Json::array({c.expectedHit})) << c.library;
        const Json block = kb({{"action", "context"}, {"query", "alpha"}, {"library_ids", {c.library}}});
        EXPECT_EQ(block["context"].get<std::string>(),
                  "【私有知识库检索结果（本地 BM25 真实命中，引用必须标注来源）】\n" +
                      std::string(c.expectedLine) +
                      "\n回答涉及以上内容时请在句末标注 [来源: 文档名#片段]；"
                      "没有命中就如实说知识库里没有找到，不要编造引用。\n")
            << c.library;
    }
}

TEST_F(KnowledgeSearchTest, TheContextBlockCitesEachHitOnItsOwnLine) {
    seed({library("L")}, {chunk("L", "a", 0, "检索增强 one", 2), chunk("L", "b", 0, "检索 two", 2),
                          chunk("L", "c", 0, "检 three", 2), chunk("L", "d", 0, "无关", 2)});
    const Json reply = kb({{"action", "context"}, {"query", "检索"}});
    const QString block = qs(reply["context"].get<std::string>());
    const QStringList lines = block.split('\n');
    ASSERT_EQ(lines.size(), 6) << block.toStdString();
    EXPECT_EQ(lines[0], "【私有知识库检索结果（本地 BM25 真实命中，引用必须标注来源）】");
    EXPECT_TRUE(lines[1].startsWith("[1] 库「库L」/ 文档「文"));
    EXPECT_TRUE(lines[1].contains("」 #0："));
    EXPECT_EQ(lines[4], "回答涉及以上内容时请在句末标注 [来源: 文档名#片段]；没有命中就如实说知识库里没有找到，不要编造引用。");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(kb({{"action", "context"}, {"query", "  "}})["context"], "");
    EXPECT_EQ(kb({{"action", "context"}, {"query", "缺席"}})["context"], "");
    EXPECT_EQ(kb({{"action", "context"}, {"query", "检索"}, {"top_k", 1}})["context"].get<std::string>(),
              u8(lines.mid(0, 2).join('\n') + "\n" + lines[4] + "\n"));
}

}  // namespace

namespace {

// Page text exactly as the lazy patterns define it: the oracle of the one-pass version.
QString pageTextByPatterns(QString html) {
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    html.replace(QRegularExpression(QStringLiteral("<script[\\s\\S]*?</script>"), ci), QStringLiteral(" "));
    html.replace(QRegularExpression(QStringLiteral("<style[\\s\\S]*?</style>"), ci), QStringLiteral(" "));
    html.replace(QRegularExpression(QStringLiteral("<!--[\\s\\S]*?-->")), QStringLiteral(" "));
    html.replace(QRegularExpression(QStringLiteral("<br\\s*/?>"), ci), QStringLiteral("\n"));
    html.replace(QRegularExpression(QStringLiteral("</(p|div|li|h[1-6]|tr)>"), ci), QStringLiteral("\n"));
    html.replace(QRegularExpression(QStringLiteral("<[^>]+>")), QStringLiteral(" "));
    html.replace("&nbsp;", " ").replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">");
    html.replace("&quot;", "\"").replace("&#39;", "'");
    QStringList kept;
    for (QString line : html.split('\n')) {
        line = line.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" ")).trimmed();
        if (!line.isEmpty())
            kept << line;
    }
    return kept.join('\n');
}

}  // namespace

// Random pages made of tag fragments, unclosed ones included, give the text the patterns give.
TEST(KnowledgeTextTest, PageTextEqualsTheLazyPatterns) {
    const QStringList pieces = {"<script>", "</SCRIPT>", "<style x>", "</style>", "<!--", "-->", "<br>", "<BR />",
                                "<br\t/>", "</p>", "</H3>", "</h7>", "</tr>", "<a href=x>", "<", ">", "<>", "&amp;lt;",
                                "&nbsp;", "&#39;", " ", "\t", "\n", "\r", "\u3000", "\u00a0", "\ufeff", "文字",
                                "word", "-", "/"};
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        QString page;
        const int length = 1 + int(random() % 30);
        for (int i = 0; i < length; ++i)
            page += pieces[int(random() % pieces.size())];
        ASSERT_EQ(knowledge_text::htmlToText(page), pageTextByPatterns(page)) << page.toStdString();
    }
}

// Tag names match without case for ASCII letters only: a letter outside ASCII whose fold is an ASCII
// letter (the long s) neither opens nor closes a span.
TEST(KnowledgeTextTest, PageTextTagsIgnoreCaseForAsciiOnly) {
    const struct {
        QString page;
        QString text;
    } cases[] = {
        {"a<ScRiPt>hidden</SCRIPT>b", "a b"},
        {"a<\u017Fcript>shown</script>b", "a shown b"},
        {"<script>a</\u017Fcript>b</script>c", "c"},
        {"<style>a</\u017Ftyle>b</STYLE>c", "c"},
        {"x<BR\t/>y</Div>z", "x\ny\nz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(knowledge_text::htmlToText(c.page), c.text) << c.page.toStdString();
}
