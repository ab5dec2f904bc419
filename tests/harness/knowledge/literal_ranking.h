/*
 * Scores stored knowledge chunks against a query and builds the search reply in one pass, saving
 * nothing between calls. The query becomes terms, the library filter picks the candidate chunks,
 * and counts taken over those candidates set how rare each term is and how long a chunk usually
 * is. Both must be complete before the first score is computed. Scored chunks are then sorted,
 * stripped of repeated positions in a document and cut to the requested number.
 */
#pragma once

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "harness/knowledge/knowledge_file.h"
#include "harness/knowledge/knowledge_search.h"
#include "harness/knowledge/knowledge_text.h"

namespace pavlune::test {

// The ranking exactly as it is defined, with nothing precomputed: every candidate chunk tokenized
// and every candidate text scanned for every term at every query. The oracle of the index.
inline Json literalSearch(const KnowledgeState& state, const KnowledgeQuery& query) {
    // Shared by three early exits: an empty query, one without terms, and a filter that leaves no
    // chunks. Unlike the full reply it has no searched_chunks key.
    const Json none = {{"ok", true}, {"results", Json::array()}, {"query", u8(query.query)}};
    if (query.query.isEmpty())
        return none;
    QStringList terms;
    // The counts are dropped, so repeating a term in the query does not enter the score.
    for (const auto& [term, count] : knowledge_text::tokenize(query.query))
        terms << term;
    if (terms.isEmpty())
        return none;
    const auto idsOf = [](const Json& value) {
        QStringList ids;
        if (value.is_array()) {
            for (const Json& element : value) {
                if (!textOf(element).isEmpty())
                    ids << textOf(element);
            }
        }
        return ids;
    };
    QSet<QString> libraries;
    for (const KnowledgeRecord& record : state.libraries) {
        const Json& library = record.value();
        // Only an explicit false disables a library; a missing key leaves it enabled.
        const bool disabled = library.contains("enabled") && library["enabled"] == false;
        const QString id = textAt(library, "id");
        const QStringList personas = idsOf(valueAt(library, "persona_ids"));
        // Empty lists mean no restriction: a query without library ids accepts each enabled
        // library, and a library without persona ids serves every persona.
        if (!disabled && (query.libraryIds.isEmpty() || query.libraryIds.contains(id)) &&
            (query.personaId.isEmpty() || personas.isEmpty() || personas.contains(query.personaId)))
            libraries.insert(id);
    }
    // A length that is not a number counts as 0, and a fraction is cut toward zero, so 12.9 gives
    // 12.
    const auto lengthOf = [](const Json& chunk) -> qint64 {
        const Json length = valueAt(chunk, "length");
        if (!length.is_number())
            return 0;
        return length.is_number_integer() ? length.get<qint64>() : qint64(std::trunc(length.get<double>()));
    };
    std::vector<const Json*> candidates;
    qint64 total = 0;
    for (const KnowledgeRecord& record : state.chunks) {
        if (libraries.contains(textAt(record.value(), "library_id"))) {
            candidates.push_back(&record.value());
            total += lengthOf(record.value());
        }
    }
    const qint64 n = qint64(candidates.size());
    if (n == 0)
        return none;
    // Falls back to 1 when the lengths sum to zero, because the score divides by it.
    const double avgLen = total > 0 ? double(total) / double(n) : 1;
    // Each text lowered once: a whole message holds hundreds of terms.
    QStringList lowered;
    for (const Json* chunk : candidates)
        lowered << textAt(*chunk, "text").toLower();
    // Counts candidates whose text contains the term as a substring. The tf counts below come from
    // the tokenizer instead, so the two can differ for one text.
    QHash<QString, qint64> df;
    for (const QString& term : terms) {
        for (const QString& text : lowered)
            df[term] += text.contains(term) ? 1 : 0;
    }
    struct Entry {
        const Json* chunk;
        double score;
        QString snippet;
    };
    std::vector<Entry> list;
    for (const Json* chunk : candidates) {
        QHash<QString, int> tf;
        for (const auto& [term, count] : knowledge_text::tokenize(textAt(*chunk, "text").toLower()))
            tf[term] = count;
        const double len = lengthOf(*chunk) != 0 ? double(lengthOf(*chunk)) : 1;
        double score = 0;
        for (const QString& term : terms) {
            const double count = tf.value(term);
            if (count <= 0)
                continue;
            // With n = 10 and df = 2 this is 8.5 / 2.5 + 1 = 4.4. With n = 100 and df = 1 it would
            // be 67.3, which the clamp cuts to 20.
            double idf = (double(n) - double(df[term]) + 0.5) / (double(df[term]) + 0.5) + 1;
            idf = std::clamp(idf, 0.0, 20.0);
            // BM25 with k1 = 1.5 and b = 0.75. A chunk of average length holding the term once
            // scores idf * 2.5 / 2.5, the plain idf; three occurrences give only 1.67 times that.
            score += idf * count * 2.5 / (count + 1.5 * (0.25 + 0.75 * len / avgLen));
        }
        if (score > 0) {
            // Rounding comes before the sort, so 1.00004 and 1.00001 tie and the stable sort keeps
            // them in state order.
            list.push_back({chunk, QString::number(score, 'f', 4).toDouble(),
                            knowledge_text::snippet(textAt(*chunk, "text"), terms)});
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.score > b.score; });
    const auto find = [](const KnowledgeRecords& records, const QString& id) {
        for (const KnowledgeRecord& record : records) {
            if (textAt(record.value(), "id") == id)
                return record.value();
        }
        return Json(Json::object());
    };
    QSet<QString> seen;
    Json hits = Json::array();
    for (const Entry& entry : list) {
        const Json& chunk = *entry.chunk;
        // The list is sorted by now, so the best-scored chunk of a document and ordinal is the one
        // kept.
        const QString key = textAt(chunk, "document_id") + "#" + textOf(valueAt(chunk, "ordinal"));
        if (seen.contains(key))
            continue;
        seen.insert(key);
        const Json library = find(state.libraries, textAt(chunk, "library_id"));
        const Json document = find(state.documents, textAt(chunk, "document_id"));
        hits.push_back({{"library_id", valueAt(chunk, "library_id")},
                        {"library_name", u8(textAt(library, "name"))},
                        {"document_id", valueAt(chunk, "document_id")},
                        {"document_name", u8(textAt(document, "name"))},
                        {"path", u8(textAt(document, "path"))},
                        {"chunk_id", valueAt(chunk, "id")},
                        {"ordinal", valueAt(chunk, "ordinal")},
                        {"score", entry.score},
                        {"snippet", u8(entry.snippet)}});
        // Tested after the push, so skipped duplicates do not use up a place.
        if (int(hits.size()) == query.topK)
            break;
    }
    return {{"ok", true}, {"query", u8(query.query)}, {"results", hits}, {"searched_chunks", n}};
}

}  // namespace pavlune::test
