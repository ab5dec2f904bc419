/*
 * Splits texts into terms and uses them to compare tasks and cut snippets. experienceTerms() feeds
 * experienceSimilarity(), which compares the distinct terms of two texts, while
 * experienceSnippet() takes a list of terms and looks for them in the lower-cased text. Terms must
 * therefore be lower case.
 */
#include "harness/experience/experience_terms.h"

#include <QSet>
#include <algorithm>
#include <cmath>

#include "harness/core/text_cut.h"

namespace pavlune {

namespace {

// Knows lower case only; experienceTerms() lowers the text first.
bool isWordChar(QChar c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isCjk(QChar c) {
    return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
}

QStringList textsOf(const Json& list) {
    QStringList texts;
    if (list.is_array()) {
        for (const Json& element : list)
            texts << textOf(element);
    }
    return texts;
}

}  // namespace

int TermMap::total() const {
    int sum = 0;
    for (const int count : counts)
        sum += count;
    return sum;
}

// `order` gets a term once, at its first occurrence; later ones only raise the count.
void TermMap::add(const QString& term) {
    auto it = counts.find(term);
    if (it == counts.end()) {
        counts.insert(term, 1);
        order << term;
    } else {
        ++*it;
    }
}

TermMap experienceTerms(const QString& text) {
    const QString lower = text.toLower();
    TermMap terms;
    QString cjk;
    // Example: "db_1 x 数据库" gives "db_1", "数据" and "据库"; the single "x" is dropped.
    for (qsizetype i = 0; i < lower.size();) {
        if (isWordChar(lower[i])) {
            const qsizetype start = i;
            while (i < lower.size() && isWordChar(lower[i]))
                ++i;
            if (i - start >= 2)
                terms.add(lower.mid(start, i - start));
            continue;
        }
        if (isCjk(lower[i]))
            cjk += lower[i];
        ++i;
    }
    if (cjk.size() == 1)
        terms.add(cjk);
    // Pairs overlap, so n characters give n - 1 of them.
    for (qsizetype i = 0; i + 1 < cjk.size(); ++i)
        terms.add(cjk.mid(i, 2));
    return terms;
}

QString experiencePatternText(const Json& pattern) {
    return QStringList{textAt(pattern, "name"), textAt(pattern, "task"), textAt(pattern, "approach"),
                       textsOf(valueAt(pattern, "tags")).join(' '), textsOf(valueAt(pattern, "steps")).join(' ')}
        .join('\n');
}

QString experienceSnippet(const QString& text, const QStringList& terms) {
    const QString lower = text.toLower();
    qsizetype first = -1;
    for (const QString& term : terms) {
        // Finds a term inside longer words too; the earliest place of all terms wins.
        const qsizetype at = lower.indexOf(term);
        if (at >= 0 && (first < 0 || at < first))
            first = at;
    }
    if (first < 0)
        return cutText(text, 120);
    // The place was found in the lower-cased text, whose length can differ, so both ends are
    // clamped to `text`. A hit at 100 in 300 characters gives 60 to 180.
    const qsizetype start = std::clamp<qsizetype>(first - 40, 0, text.size());
    const qsizetype end = std::clamp<qsizetype>(first + 80, 0, text.size());
    QString piece = text.mid(start, end - start);
    piece.replace('\n', ' ');
    return QString(start > 0 ? "…" : "") + piece.trimmed() + (end < text.size() ? "…" : "");
}

// Ignores counts. Example: "ab cd" and "cd ef" share 1 of 3 terms, which gives 0.3333.
double experienceSimilarity(const QString& a, const QString& b) {
    const QStringList left = experienceTerms(a).order;
    const QStringList right = experienceTerms(b).order;
    if (left.isEmpty() || right.isEmpty())
        return 0;
    const QSet<QString> leftSet(left.begin(), left.end());
    const QSet<QString> rightSet(right.begin(), right.end());
    const qsizetype shared = QSet<QString>(leftSet).intersect(rightSet).size();
    const qsizetype all = QSet<QString>(leftSet).unite(rightSet).size();
    return roundTo4(double(shared) / double(all));
}

double roundTo4(double value) {
    return std::round(value * 10000.0) / 10000.0;
}

}  // namespace pavlune
