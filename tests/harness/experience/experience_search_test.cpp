/*
 * Checks how experience texts are split into terms and how the library ranks its patterns for a
 * query. Small tables fix the rules for terms, snippets and similarity. The ranking is then
 * written out a second time in plain loops, and the library's search must agree with it on a
 * generated set of patterns, in ids, order, rounded scores and snippets. Both sides share the
 * functions for a pattern's text and its snippet, so the comparison tests the term counting and
 * scoring, not those two. Patterns reach the library through its file.
 */
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <map>

#include "harness/core/time_util.h"
#include "harness/experience/experience_adaptation.h"
#include "harness/experience/experience_library.h"
#include "harness/experience/experience_terms.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

TEST(ExperienceTermsTest, LatinWordsAndPairsOfChineseCharacters) {
    const struct {
        QString text;
        QStringList terms;
        // Counts stand in the order of the terms. In 复盘复盘 the pairs are 复盘, 盘复 and 复盘 again, hence
        // 2 and 1. Latin terms come before Chinese ones wherever they stand in the text, and a
        // single Latin letter is no term.
        QList<int> counts;
    } cases[] = {
        {"工作流复盘", {"工作", "作流", "流复", "复盘"}, {1, 1, 1, 1}},
        {"盘", {"盘"}, {1}},
        {"Shell ls", {"shell", "ls"}, {1, 1}},
        {"a b c_ x1 __", {"c_", "x1", "__"}, {1, 1, 1}},
        {"ls LS Ls tools", {"ls", "tools"}, {3, 1}},
        // Characters of other kinds between two Chinese ones do not part them.
        {"复 x 盘", {"复盘"}, {1}},
        {"盘 disk", {"disk", "盘"}, {1, 1}},
        {"复盘复盘", {"复盘", "盘复"}, {2, 1}},
        {"ＡＢ ÀB", {}, {}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        const TermMap terms = experienceTerms(c.text);
        EXPECT_EQ(terms.order, c.terms) << c.text.toStdString();
        QList<int> counts;
        for (const QString& term : terms.order)
            counts << terms.counts.value(term);
        EXPECT_EQ(counts, c.counts) << c.text.toStdString();
    }
}

TEST(ExperienceTermsTest, SnippetsCutAroundTheFirstTerm) {
    // The term starts at 10 and the snippet runs to 80 characters past that, which gives the first
    // 90.
    const QString longText = QString(10, 'x') + "target" + QString(484, 'y');
    // The term starts at 61 and the snippet 40 characters before it, at 21: 39 letters and the
    // line break, shown as a space. The text ends before the 80 characters are used up, so no
    // ellipsis follows.
    const QString lined = QString(60, 'a') + "\nneedle\n" + QString(20, 'b');
    const struct {
        QString text;
        QStringList terms;
        QString snippet;
    } cases[] = {
        {longText, {"target"}, longText.left(90) + "…"},
        {lined, {"needle"}, "…" + QString(39, QChar(0x61)) + " needle " + QString(20, QChar(0x62))},
        {QString(130, 'z'), {"none"}, QString(120, 'z') + "…"},
        {"short text", {"none"}, "short text"},
        // Terms are found inside longer words here, and letter case does not matter.
        {"Some TOOLS here", {"ls"}, "Some TOOLS here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(experienceSnippet(c.text, c.terms), c.snippet) << c.text.toStdString();
}

TEST(ExperienceTermsTest, SimilarityIsSharedOverAllTerms) {
    EXPECT_EQ(experienceSimilarity("部署 web 服务", "部署 web 服务"), 1.0);
    EXPECT_EQ(experienceSimilarity("整理周报", "deploy nginx"), 0.0);
    EXPECT_EQ(experienceSimilarity("", "deploy"), 0.0);
    // One shared term out of four distinct ones. The next case is one out of three, rounded to
    // four decimals.
    EXPECT_EQ(experienceSimilarity("deploy nginx now", "deploy apache"), 0.25);
    EXPECT_EQ(experienceSimilarity("aa bb cc", "aa"), 0.3333);
}

// The ranking as a reader of its rules would write it, slowly and without an index.
struct LiteralHit {
    QString id;
    // Rounded to four decimals like the library's own score, so that the exact comparison of
    // doubles can hold.
    double score;
    QString snippet;
    bool operator==(const LiteralHit&) const = default;
};

std::map<QString, int> literalTerms(const QString& text, QStringList* order = nullptr) {
    const QString lower = text.toLower();
    std::map<QString, int> counts;
    QStringList seen;
    const auto add = [&](const QString& term) {
        // A term not yet in the map starts at 0, so the test is true just once for each term and
        // seen keeps the order of first appearance.
        if (counts[term]++ == 0)
            seen << term;
    };
    QRegularExpressionMatchIterator words = QRegularExpression("[a-z0-9_]{2,}").globalMatch(lower);
    while (words.hasNext())
        add(words.next().captured());
    // Chinese characters are gathered from the whole text before pairing, so whatever stands
    // between two of them is passed over. A lone character is a term itself; n characters give n -
    // 1 pairs.
    QStringList chinese;
    for (const QChar c : lower) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            chinese << QString(c);
    }
    if (chinese.size() == 1)
        add(chinese[0]);
    for (int i = 0; i + 1 < chinese.size(); ++i)
        add(chinese[i] + chinese[i + 1]);
    if (order != nullptr)
        *order = seen;
    return counts;
}

QList<LiteralHit> literalSearch(const Json& patterns, const QString& query) {
    QStringList queryTerms;
    literalTerms(query.trimmed(), &queryTerms);
    if (queryTerms.isEmpty() || patterns.empty())
        return {};
    std::map<QString, std::map<QString, int>> maps;
    std::map<QString, int> lengths;
    for (const Json& pattern : patterns) {
        const QString id = textAt(pattern, "id");
        // A repeated id overwrites the earlier entry, so the terms of the later pattern are used
        // for both.
        maps[id] = literalTerms(experiencePatternText(pattern));
        int length = 0;
        for (const auto& [term, count] : maps[id])
            length += count;
        lengths[id] = length;
    }
    double sum = 0;
    for (const auto& [id, length] : lengths)
        sum += length;
    // The average runs over distinct ids, while n below counts every pattern, repeats included.
    // The two must not be merged, or scores shift as soon as an id repeats.
    const double avg = sum / double(lengths.size());
    const double n = double(patterns.size());
    QList<LiteralHit> hits;
    for (const Json& pattern : patterns) {
        const QString id = textAt(pattern, "id");
        double score = 0;
        for (const QString& term : queryTerms) {
            const int tf = maps[id].contains(term) ? maps[id][term] : 0;
            if (tf <= 0)
                continue;
            double df = 0;
            for (const auto& [other, terms] : maps)
                df += terms.contains(term) ? 1 : 0;
            // Rare terms weigh more, up to 20. With 402 patterns, a term found under one id would
            // give 401.5 / 1.5 + 1, about 269, and is held at 20.
            const double idf = std::clamp((n - df + 0.5) / (df + 0.5) + 1, 0.0, 20.0);
            // Repeats count for less and less: at average length one occurrence gives a factor of
            // 1, two give 1.43, and it stays below 2.5. Longer texts score lower. avg cannot be 0
            // here, since a term was found.
            score += idf * tf * 2.5 / (tf + 1.5 * (0.25 + 0.75 * lengths[id] / avg));
        }
        if (score > 0)
            hits.append({id, std::round(score * 10000) / 10000,
                         experienceSnippet(experiencePatternText(pattern), queryTerms)});
    }
    // The stable sort leaves equal scores in file order, which decides who is among the eight that
    // are returned.
    std::stable_sort(hits.begin(), hits.end(), [](const LiteralHit& a, const LiteralHit& b) {
        return a.score > b.score;
    });
    return hits.mid(0, 8);
}

class ExperienceSearchTest : public ::testing::Test {
protected:
    void writePatterns(const Json& patterns) {
        store.writeJsonNow(ExperienceLibrary::kFileName, {{"version", 1}, {"patterns", patterns}});
    }

    // Keeps the order of the hits, so comparing two lists also compares the ranking.
    QList<LiteralHit> searched(const QString& query) {
        QList<LiteralHit> hits;
        for (const Json& hit : library.search(query))
            hits.append({textAt(hit, "id"), hit["score"].get<double>(), textAt(hit, "snippet")});
        return hits;
    }

    HarnessStore store{test::freshFolder("experience") + "/pavlune_harness"};
    ExperienceLibrary library{store};
};

TEST_F(ExperienceSearchTest, RanksAsTheLiteralRulesDoOnAGeneratedLibrary) {
    const QStringList words = {"deploy", "nginx", "ls", "tools", "backup", "db", "日志", "复盘", "工作流",
                               "部署", "服务器", "周报", "x", "盘", "Shell", "CSV"};
    // The fixed seed gives the same patterns and queries on every run, so a mismatch can be
    // repeated.
    QRandomGenerator random(20261215);
    const auto phrase = [&](int most) {
        QStringList picked;
        for (int i = int(random.bounded(most)) + 1; i > 0; --i)
            picked << words[random.bounded(int(words.size()))];
        // Half the time the words are joined without spaces, which runs Latin words together into
        // new, longer terms.
        return picked.join(random.bounded(2) ? " " : "");
    };
    Json patterns = Json::array();
    for (int i = 0; i < 400; ++i) {
        Json steps = Json::array();
        for (int s = int(random.bounded(3)); s > 0; --s)
            steps.push_back(u8(phrase(3)));
        // A few ids repeat: the later pattern's terms stand for both.
        patterns.push_back({{"id", u8("exp-" + QString::number(i % 390))},
                            {"name", u8(phrase(3))},
                            {"task", u8(phrase(6))},
                            {"approach", u8(phrase(12))},
                            {"tags", {u8(phrase(1)), 7}},
                            {"steps", steps}});
    }
    // Two patterns at the edges: one without an id, and one without any text, which still counts
    // towards n and the average length.
    patterns.push_back({{"name", "no id at all"}, {"task", "deploy"}});
    patterns.push_back({{"id", "exp-empty"}});
    writePatterns(patterns);

    int compared = 0;
    for (int q = 0; q < 60; ++q) {
        // The first 50 queries are random phrases, the last ten the first ten words one by one.
        const QString query = q < 50 ? phrase(3) : words[q - 50];
        const QList<LiteralHit> expected = literalSearch(patterns, query);
        EXPECT_EQ(searched(query), expected) << query.toStdString();
        compared += int(expected.size());
    }
    // Two empty lists are equal too, so this makes sure that real hits were compared; 60 queries
    // with at most 8 hits each could give 480.
    EXPECT_GT(compared, 300);
}

TEST_F(ExperienceSearchTest, ScoresFollowTheWorkedExamples) {
    EXPECT_TRUE(library.search("deploy").empty());
    writePatterns(Json::array({{{"id", "exp-1"}, {"name", "deploy"}}}));
    const Json one = library.search("Deploy");
    ASSERT_EQ(one.size(), 1u);
    // With one pattern holding the term, the weight is 0.5 / 1.5 + 1 = 1.3333. The text has
    // exactly the average length, so the factor for one occurrence is 1.
    EXPECT_EQ(one[0]["score"], 1.3333);
    EXPECT_EQ(one[0].dump(), R"({"id":"exp-1","name":"deploy","task":null,"approach":null,"tags":null,)"
                             R"("steps":null,"source":null,"source_ref":null,"uses":null,"successes":null,)"
                             R"("success_rate":null,"score":1.3333,"snippet":"deploy"})");
    EXPECT_TRUE(library.search("   ").empty());
    // The letter is no term. The single Chinese character is one, but no pattern contains it.
    EXPECT_TRUE(library.search("a 的").empty());
    EXPECT_TRUE(library.search("x").empty());
    EXPECT_TRUE(library.search("unrelated").empty());
}

TEST_F(ExperienceSearchTest, WholeTermsOnlyAndAtMostEight) {
    Json patterns = Json::array();
    for (int i = 0; i < 12; ++i)
        patterns.push_back({{"id", u8("exp-" + QString::number(i))}, {"name", "清理日志"}, {"task", "run ls"}});
    patterns.push_back({{"id", "exp-tools"}, {"name", "tools only"}});
    writePatterns(patterns);
    const Json hits = library.search("ls");
    // The twelve equal patterns tie, so the first eight in file order are returned. "tools only"
    // is no hit, since ls inside a longer word does not count in the ranking.
    ASSERT_EQ(hits.size(), 8u);
    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_EQ(hits[i]["id"], "exp-" + std::to_string(i));
    EXPECT_TRUE(library.search("tool").empty());
}

}  // namespace
}  // namespace pavlune
