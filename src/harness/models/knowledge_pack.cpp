/*
 * Turns stored chat turns into a JSON report by plain counting. pairsFrom first joins questions to
 * answers; build then drops the oldest pairs beyond the limit, takes keywords from the remaining
 * questions, gathers totals in one pass and assembles topics, samples and preferences from that
 * same set. Order matters throughout: pairs are taken to run oldest first, so both cuts keep the
 * tail of the list. The functions hold no state between calls, and the time is passed in.
 */
#include "harness/models/knowledge_pack.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "harness/core/version.h"

namespace pavlune {

namespace {

// Entries are two characters long because keywords compares two-character pieces; a longer entry
// would never match. That is why a word such as "为什么" is covered by its pieces "为什" and "什么".
const QStringList kStopWords = {
    "什么", "怎么", "如何", "可以", "这个", "那个", "一个", "一下", "请问", "帮我", "给我", "觉得",
    "知道", "希望", "需要", "想要", "问题", "东西", "时候", "现在", "然后", "已经", "还是", "或者",
    "因为", "所以", "如果", "但是", "就是", "不是", "有什", "为什", "哪些", "多少", "是否", "应该",
    "可能", "一样", "一直", "有点", "好的", "谢谢", "你帮", "我帮", "我们", "你们", "他们", "这样",
    "那样", "有没", "没什", "能不", "是不", "对什", "关于", "使用"};

// Term counts that remember the order in which terms were first seen.
class TermCounts {
public:
    void add(const QString& term) {
        if (!_counts.contains(term))
            _order << term;
        ++_counts[term];
    }
    QStringList mostFrequent(int minimum, int limit) const {
        QStringList terms;
        for (const QString& term : _order) {
            if (_counts.value(term) >= minimum)
                terms << term;
        }
        // The stable sort keeps terms with equal counts in the order they were first seen.
        // Iterating the hash instead would give ties an unspecified order, and the limit below
        // could then keep different terms from run to run.
        std::stable_sort(terms.begin(), terms.end(), [this](const QString& a, const QString& b) {
            return _counts.value(a) > _counts.value(b);
        });
        return terms.mid(0, limit);
    }

private:
    QStringList _order;
    QHash<QString, int> _counts;
};

QString example(QString question) {
    question.replace('\n', ' ');
    return question.size() > 60 ? question.left(60) + QStringLiteral("…") : question;
}

// std::round takes halves away from zero, so 7.5 becomes 8.
qint64 roundHalfAway(double value) {
    return qint64(std::round(value));
}

int countMatches(const QRegularExpression& pattern, const QString& text) {
    int count = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
}

// The count here is the number of questions containing the keyword, not its occurrences: a
// question that says "qt" three times adds three in keywords but one here. Matching is by
// substring, so "art" is also found in "start".
Json topicsOf(const QStringList& keywords, const std::vector<QaPair>& pairs) {
    Json topics = Json::array();
    for (const QString& keyword : keywords) {
        Json examples = Json::array();
        int count = 0;
        for (const QaPair& pair : pairs) {
            // Latin terms were counted from the lower-cased question, so they are matched the same way.
            if (!pair.question.contains(keyword, Qt::CaseInsensitive))
                continue;
            // The count goes on past three; only the examples stop there.
            if (++count <= 3)
                examples.push_back(u8(example(pair.question)));
        }
        topics.push_back({{"keyword", u8(keyword)}, {"count", count}, {"examples", examples}});
    }
    return topics;
}

Json samplesOf(const std::vector<QaPair>& pairs) {
    Json samples = Json::array();
    // Keeps the newest pairs: with 70 pairs and a limit of 60, first is 10 and samples 10 to 69
    // are written in their stored order.
    const size_t first =
        pairs.size() > size_t(KnowledgePack::kMaxSamples) ? pairs.size() - KnowledgePack::kMaxSamples : 0;
    for (size_t i = first; i < pairs.size(); ++i) {
        samples.push_back({{"question", u8(KnowledgePack::clipText(pairs[i].question))},
                           {"answer", u8(KnowledgePack::clipText(pairs[i].answer))},
                           {"ts", pairs[i].ts}});
    }
    return samples;
}

}  // namespace

std::vector<QaPair> KnowledgePack::pairsFrom(const Json& turns) {
    std::vector<QaPair> pairs;
    // Holds at most one open question per session, so interleaved sessions do not mix. A second
    // user turn before any answer replaces the first, and take closes the question, so a further
    // assistant turn in a row is ignored.
    QHash<QString, Json> pending;
    for (const Json& turn : turns.is_array() ? turns : Json::array()) {
        const QString session = textAt(turn, "session_id", QStringLiteral("default"));
        const QString role = textAt(turn, "role");
        const QString text = textAt(turn, "text").trimmed();
        // Blank turns change nothing: an empty assistant turn leaves the question waiting for a
        // later answer.
        if (text.isEmpty())
            continue;
        if (role == QLatin1String("user")) {
            pending.insert(session, turn);
        } else if (role == QLatin1String("assistant") && pending.contains(session)) {
            const Json question = pending.take(session);
            const Json answerTs = valueAt(turn, "ts");
            pairs.push_back({textAt(question, "text"), text, session,
                             answerTs.is_number() ? answerTs : valueAt(question, "ts")});
        }
    }
    return pairs;
}

QStringList KnowledgePack::keywords(const std::vector<QaPair>& pairs) {
    static const QRegularExpression latin(QStringLiteral("[A-Za-z0-9_+#.\\-]{2,}"));
    static const QRegularExpression cjk(QStringLiteral("[\\x{4e00}-\\x{9fff}]+"));
    TermCounts counts;
    for (const QaPair& pair : pairs) {
        for (auto it = latin.globalMatch(pair.question.toLower()); it.hasNext();)
            counts.add(it.next().captured());
        for (auto it = cjk.globalMatch(pair.question); it.hasNext();) {
            const QString run = it.next().captured();
            // Chinese text has no spaces between words, so each run is cut into overlapping pairs:
            // "数据库" gives "数据" and "据库". A run of one character gives none.
            for (qsizetype i = 0; i + 1 < run.size(); ++i) {
                const QString piece = run.mid(i, 2);
                if (!kStopWords.contains(piece))
                    counts.add(piece);
            }
        }
    }
    return counts.mostFrequent(2, kMaxTopics);
}

Json KnowledgePack::build(std::vector<QaPair> pairs, qint64 turnRecords, const QDateTime& now) {
    // Must come before the keywords and totals, so that they all describe the same pairs: of 450,
    // the first 50 go.
    if (pairs.size() > size_t(kMaxPairs))
        pairs.erase(pairs.begin(), pairs.end() - kMaxPairs);
    const qint64 n = qint64(pairs.size());
    const QStringList keys = keywords(pairs);

    static const QRegularExpression cjkChar(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z0-9_]+"));
    QSet<QString> sessions;
    QSet<QString> days;
    qint64 cjkCount = 0, wordCount = 0, shortQuestions = 0, questionChars = 0, answerChars = 0;
    double firstTs = 0, lastTs = 0;
    for (const QaPair& pair : pairs) {
        sessions.insert(pair.sessionId);
        cjkCount += countMatches(cjkChar, pair.question) + countMatches(cjkChar, pair.answer);
        wordCount += countMatches(word, pair.question) + countMatches(word, pair.answer);
        shortQuestions += pair.question.size() < 15 ? 1 : 0;
        questionChars += pair.question.size();
        answerChars += pair.answer.size();
        if (pair.ts.is_number()) {
            const double ts = pair.ts.get<double>();
            // Zero means no time seen yet; without that test the minimum would stay at 0.
            firstTs = (firstTs == 0 || ts < firstTs) ? ts : firstTs;
            lastTs = std::max(lastTs, ts);
            days.insert(dayOfTs(ts));
        }
    }
    // n is the divisor here and in the ratio below, so the list must not be empty.
    const qint64 avgQuestion = roundHalfAway(double(questionChars) / double(n));
    const qint64 avgAnswer = roundHalfAway(double(answerChars) / double(n));
    const QStringList interests = keys.mid(0, 5);
    // The ratio is rounded to two decimals by scaling: 1 short question of 3 gives 33.3, then 33,
    // then 0.33.
    const Json preferences = {
        {"avg_question_chars", avgQuestion},
        {"avg_answer_chars", avgAnswer},
        {"short_question_ratio", std::round(double(shortQuestions) / double(n) * 100.0) / 100.0},
        {"sessions", sessions.size()},
        {"active_days", days.size()},
        {"top_interests", toJsonArray(interests)},
        {"summary", u8(QStringLiteral("你平均每次提问 %1 字、助手平均回复 %2 字；话题集中在 %3")
                           .arg(avgQuestion)
                           .arg(avgAnswer)
                           .arg(interests.join(QStringLiteral("、"))))}};
    const Json samples = samplesOf(pairs);
    // turn_records is the caller's figure for all turns read, while paired_turns counts the pairs
    // left after the cut and qa_pairs_extracted only the samples. The token estimate takes 1.3 per
    // Latin word and 1 per Chinese character: 10 words and 8 characters give 21. Without a
    // positive time, both ends of the range are empty strings.
    return {
        {"type", "pva-knowledge-pack"},
        {"title", "知识蒸馏包（统计抽取，非神经网络权重）"},
        {"disclaimer",
         "本文件由 PVA harness "
         "对真实对话语料做统计蒸馏产出，内容是话题簇/问答对/偏好摘要等知识条目，不是模型权重。"},
        {"generated_at", u8(now.toString(Qt::ISODateWithMs))},
        {"harness_version", kVersion},
        {"corpus_stats",
         {{"turn_records", turnRecords},
          {"paired_turns", n},
          {"qa_pairs_extracted", samples.size()},
          {"estimated_tokens", roundHalfAway(double(wordCount) * 1.3) + cjkCount},
          {"time_range",
           {{"from", u8(firstTs > 0 ? dayOfTs(firstTs) : QString())},
            {"to", u8(lastTs > 0 ? dayOfTs(lastTs) : QString())}}}}},
        {"topics", topicsOf(keys, pairs)},
        {"qa_pairs", samples},
        {"preferences", preferences},
    };
}

QString KnowledgePack::clipText(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.size() > 300 ? trimmed.left(300) + QStringLiteral("…") : trimmed;
}

// Rounds to whole milliseconds before converting; the first ten characters of the ISO text are the
// date.
QString KnowledgePack::dayOfTs(double ts) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ts * 1000.0))).toString(Qt::ISODate).left(10);
}

QString KnowledgePack::fileName(const QDateTime& now, bool dateNameTaken) {
    const QString date = now.toString(QStringLiteral("yyyy-MM-dd"));
    if (!dateNameTaken)
        return QStringLiteral("pva-distill-") + date + QStringLiteral(".json");
    return QStringLiteral("pva-distill-") + date + "-" + now.toString(QStringLiteral("HHmmss")) +
           QStringLiteral(".json");
}

}  // namespace pavlune
