// Knowledge retrieval at 10,000 and 100,000 chunks: the index's queries per second beside SQLite
// FTS5 and Xapian over the same chunks, the chat turn's whole-message context block, the index
// build and its memory, the event loop's share of a save, and page text from 8 MiB.
// Xapian names a member "slots", which Qt's keywords would rewrite: it comes before any Qt header.
#ifdef PAVLUNE_BENCH_XAPIAN
#include <xapian.h>
#endif
#ifdef PAVLUNE_BENCH_SQLITE
#include <sqlite3.h>
#endif
#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>
#include <random>

#include "bench_figures.h"
#include "harness/core/json_utf8.h"
#include "harness/knowledge/knowledge_base.h"
#include "harness/knowledge/knowledge_index.h"
#include "harness/knowledge/knowledge_text.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"


using namespace pavlune;
using pavlune::bench::millisecondsOf;

namespace {

// Chunks of about 600 characters: four fifths English words, one fifth Chinese, both drawn with a
// skewed frequency as real text is.
class Corpus {
public:
    explicit Corpus(int chunks) : _random(7) {
        for (int i = 0; i < 20000; ++i) {
            QString word;
            const int letters = 3 + pick(7);
            for (int j = 0; j < letters; ++j)
                word += QChar(u'a' + pick(26));
            _words << word;
        }
        for (int i = 0; i < 4000; ++i)
            _phrases << QString(QChar(char16_t(0x4E00 + skewed(3000)))) + QChar(char16_t(0x4E00 + skewed(3000)));
        texts.reserve(chunks);
        for (int i = 0; i < chunks; ++i)
            texts << chunkText();
    }

    int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(_random); }
    int skewed(int bound) {
        // Zipf-like: small numbers are much more frequent.
        const double u = std::uniform_real_distribution<double>(0, 1)(_random);
        return std::min(bound - 1, int(std::pow(double(bound), u)) - 1);
    }

    QString chunkText() {
        QString english;
        QString chinese;
        while (english.size() < 480)
            english += _words[skewed(_words.size())] + " ";
        while (chinese.size() < 120)
            chinese += _phrases[skewed(_phrases.size())] + (pick(4) == 0 ? "，" : "");
        return english.left(240) + chinese + english.mid(240, 240);
    }

    // An OR query of 2 or 3 English words of the vocabulary, drawn evenly (`common`: with the
    // texts' own skew, so that nearly every query holds a word of nearly every chunk).
    QString query(bool common) {
        QString q;
        const int terms = 2 + pick(2);
        for (int i = 0; i < terms; ++i)
            q += _words[common ? skewed(_words.size()) : pick(_words.size())] + " ";
        return q.trimmed();
    }

    // A chat message of 300 Chinese characters.
    QString message() {
        QString text;
        while (text.size() < 300)
            text += _phrases[skewed(_phrases.size())];
        return text.left(300);
    }

    QStringList texts;

private:
    std::mt19937 _random;
    QStringList _words;
    QStringList _phrases;
};

const Corpus& corpus(int chunks) {
    static std::map<int, std::unique_ptr<Corpus>> made;
    auto& slot = made[chunks];
    if (!slot)
        slot = std::make_unique<Corpus>(chunks);
    return *slot;
}

KnowledgeState stateOf(const Corpus& corpus) {
    KnowledgeState state = KnowledgeState::fresh();
    state.libraries.emplace_back(Json{{"id", "kb-1"}, {"name", "bench"}});
    for (qsizetype i = 0; i < corpus.texts.size(); ++i) {
        const std::string document = "doc-" + std::to_string(i / 8);
        state.chunks.emplace_back(Json{{"id", document + "#" + std::to_string(i % 8)},
                                       {"document_id", document},
                                       {"library_id", "kb-1"},
                                       {"ordinal", i % 8},
                                       {"text", u8(corpus.texts[i])},
                                       {"length", knowledge_text::termOccurrences(corpus.texts[i])}});
        if (i % 8 == 0)
            state.documents.emplace_back(Json{{"id", document}, {"library_id", "kb-1"}, {"name", document}});
    }
    return state;
}

std::shared_ptr<KnowledgeIndex> indexOf(const KnowledgeState& state) {
    KnowledgeIndex::Input input;
    for (const KnowledgeRecord& chunk : state.chunks)
        input.chunks.push_back(chunk.shared());
    for (const KnowledgeRecord& document : state.documents)
        input.documents.push_back(document.shared());
    return KnowledgeIndex::build(std::move(input));
}

KnowledgeHits search(const KnowledgeIndex& index, const KnowledgeState& state, const QString& text,
                     int topK) {
    KnowledgeQuery query;
    query.query = text;
    query.topK = topK;
    return index.search(
        state, query, [&](std::string_view id) { return knowledge_ranking::findById(state.libraries, id); });
}

#ifdef PAVLUNE_BENCH_SQLITE
// SQLite FTS5 over the same chunks in memory, ranked by its bm25.
double fts5Qps(const Corpus& corpus, const QStringList& queries) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE chunks USING fts5(text)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO chunks(text) VALUES (?)", -1, &insert, nullptr);
    for (const QString& text : corpus.texts) {
        const QByteArray bytes = text.toUtf8();
        sqlite3_bind_text(insert, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid FROM chunks WHERE chunks MATCH ? ORDER BY rank LIMIT 10", -1, &select,
                       nullptr);
    const double ms = millisecondsOf([&] {
        for (const QString& query : queries) {
            const QByteArray match = query.split(' ').join(" OR ").toUtf8();
            sqlite3_bind_text(select, 1, match.constData(), int(match.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(select) == SQLITE_ROW) {
            }
            sqlite3_reset(select);
        }
    });
    sqlite3_finalize(select);
    sqlite3_close(db);
    return queries.size() / (ms / 1000);
}
#endif

#ifdef PAVLUNE_BENCH_XAPIAN
// Xapian over the same chunks in a database of its own, BM25, OR queries.
double xapianQps(const Corpus& corpus, const QStringList& queries) {
    QTemporaryDir folder;
    Xapian::WritableDatabase db(folder.path().toStdString() + "/db", Xapian::DB_CREATE_OR_OPEN);
    Xapian::TermGenerator generator;
    for (const QString& text : corpus.texts) {
        Xapian::Document document;
        generator.set_document(document);
        generator.index_text(text.toStdString());
        db.add_document(document);
    }
    db.commit();
    Xapian::Enquire enquire(db);
    const double ms = millisecondsOf([&] {
        for (const QString& query : queries) {
            std::vector<Xapian::Query> terms;
            for (const QString& term : query.split(' '))
                terms.emplace_back(term.toStdString());
            enquire.set_query(Xapian::Query(Xapian::Query::OP_OR, terms.begin(), terms.end()));
            const Xapian::MSet hits = enquire.get_mset(0, 10);
            benchmark::DoNotOptimize(hits.size());
        }
    });
    return queries.size() / (ms / 1000);
}
#endif

// Queries per second of the index (whose answers equal the literal ranking's, as the tests prove),
// beside FTS5 and Xapian over the same chunks and queries.
void BM_KnowledgeQueries(benchmark::State& state) {
    const int chunks = int(state.range(0));
    const bool common = state.range(1) != 0;
    const Corpus& texts = corpus(chunks);
    const KnowledgeState knowledge = stateOf(texts);
    const auto index = indexOf(knowledge);
    Corpus queriesFrom(0);
    QStringList queries;
    for (int i = 0; i < 2000; ++i)
        queries << queriesFrom.query(common);
    std::vector<double> passes;
    for (auto _ : state) {
        const double ms = millisecondsOf([&] {
            for (const QString& query : queries)
                benchmark::DoNotOptimize(search(*index, knowledge, query, 10));
        });
        passes.push_back(queries.size() / (ms / 1000));
    }
    // The hits as the topic hands them on: its JSON reply made and thrown away.
    const double jsonMs = millisecondsOf([&] {
        for (const QString& query : queries) {
            const Json reply = knowledge_hits::searchReply(query, search(*index, knowledge, query, 10));
            benchmark::DoNotOptimize(reply);
        }
    });
    // The first pass works out every Latin term's document count; later passes find it cached, as
    // a library searched again with the same words does. The anchors, like the index, answer ids
    // and scores: the JSON reply is counted on its own.
    state.counters["pavlune_first_pass_qps"] = passes.front();
    state.counters["pavlune_qps"] = passes.back();
    state.counters["pavlune_json_qps"] = queries.size() / (jsonMs / 1000);
    state.counters["goal_qps"] = chunks <= 10000 ? 50000 : 10000;
#ifdef PAVLUNE_BENCH_SQLITE
    state.counters["fts5_qps"] = fts5Qps(texts, queries);
#endif
#ifdef PAVLUNE_BENCH_XAPIAN
    state.counters["xapian_qps"] = xapianQps(texts, queries);
#endif
}
BENCHMARK(BM_KnowledgeQueries)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A plain in-memory BM25 over the same chunks, as anyone would write it: postings in a hash map by
// term, each entry's part worked out in full, document frequency the number of chunks holding the
// term (not the containment the ranking defines). Scoring a whole message with it is the floor
// that the exact ranking's term-by-term pass is measured against.
class PlainBm25 {
public:
    explicit PlainBm25(const Corpus& corpus) {
        qint64 total = 0;
        for (qsizetype i = 0; i < corpus.texts.size(); ++i) {
            qint64 length = 0;
            for (const auto& [term, count] : knowledge_text::tokenize(corpus.texts[i])) {
                _postings[term].push_back({quint32(i), quint32(count)});
                length += count;
            }
            _lengths.push_back(double(length));
            total += length;
        }
        _avgLength = double(total) / double(_lengths.size());
        _scores.resize(_lengths.size());
    }

    // The best chunk for `message`, every chunk holding one of its terms scored term by term.
    size_t best(const QString& message) {
        std::fill(_scores.begin(), _scores.end(), 0.0);
        const qint64 n = qint64(_lengths.size());
        for (const auto& [term, count] : knowledge_text::tokenize(message)) {
            const auto found = _postings.constFind(term);
            if (found == _postings.cend())
                continue;
            const double idf = knowledge_ranking::idf(n, qint64(found->size()));
            for (const auto& [chunk, tf] : *found)
                _scores[chunk] += knowledge_ranking::termScore(idf, tf, _lengths[chunk], _avgLength);
        }
        return size_t(std::max_element(_scores.begin(), _scores.end()) - _scores.begin());
    }

private:
    QHash<QString, std::vector<std::pair<quint32, quint32>>> _postings;
    std::vector<double> _lengths;
    std::vector<double> _scores;
    double _avgLength = 1;
};

// The chat turn's block: the whole 300-character message is the query (about 600 terms), beside the
// plain BM25 scoring the same message.
void BM_KnowledgeContextBlock(benchmark::State& state) {
    const int chunks = int(state.range(0));
    const KnowledgeState knowledge = stateOf(corpus(chunks));
    const auto index = indexOf(knowledge);
    PlainBm25 plain(corpus(chunks));
    Corpus messages(1);
    std::vector<double> samples;
    std::vector<double> anchor;
    for (auto _ : state) {
        const QString message = messages.message();
        samples.push_back(
            millisecondsOf([&] { benchmark::DoNotOptimize(search(*index, knowledge, message, 4)); }));
        anchor.push_back(millisecondsOf([&] { benchmark::DoNotOptimize(plain.best(message)); }));
    }
    bench::reportBeside(state, samples, anchor, "plain_bm25");
    state.counters["goal_ms"] = chunks <= 10000 ? 2 : 20;
}
BENCHMARK(BM_KnowledgeContextBlock)->Arg(10000)->Arg(100000)->Iterations(20)->Unit(benchmark::kMillisecond);

// The index of 100,000 chunks: its build (off the event loop) and its memory beside the texts.
void BM_KnowledgeIndexBuild(benchmark::State& state) {
    const Corpus& texts = corpus(100000);
    const KnowledgeState knowledge = stateOf(texts);
    qint64 utf8 = 0;
    for (const QString& text : texts.texts)
        utf8 += text.toUtf8().size();
    std::vector<double> samples;
    std::shared_ptr<KnowledgeIndex> index;
    for (auto _ : state)
        samples.push_back(millisecondsOf([&] { index = indexOf(knowledge); }));
    // The floor of one reading on one thread: every chunk's text decoded and lower-cased once.
    const double read = millisecondsOf([&] {
        for (const KnowledgeRecord& chunk : knowledge.chunks)
            benchmark::DoNotOptimize(textAt(chunk.value(), "text").toLower());
    });
    state.counters["build_ms"] = bench::median(samples);
    state.counters["texts_read_once_ms"] = read;
    state.counters["goal_build_ms"] = 2000;
    state.counters["index_mb"] = double(index->memoryBytes()) / 1e6;
    state.counters["texts_utf8_mb"] = double(utf8) / 1e6;
    state.counters["ratio"] = double(index->memoryBytes()) / double(utf8);
}
BENCHMARK(BM_KnowledgeIndexBuild)->Iterations(3)->Unit(benchmark::kMillisecond);

// The event loop's share of saving a library of 100,000 chunks: what one small ingestion takes
// before it waits for the write, beside the whole write.
void BM_KnowledgeSaveLoopTime(benchmark::State& state) {
    QTemporaryDir folder;
    HarnessStore store(folder.path() + "/pavlune_harness");
    {
        KnowledgeState seeded = stateOf(corpus(100000));
        Json file = {{"version", 1}, {"libraries", Json::array()}, {"documents", Json::array()}, {"chunks", Json::array()}};
        for (const KnowledgeRecord& library : seeded.libraries)
            file["libraries"].push_back(library.value());
        for (const KnowledgeRecord& document : seeded.documents)
            file["documents"].push_back(document.value());
        for (const KnowledgeRecord& chunk : seeded.chunks)
            file["chunks"].push_back(chunk.value());
        store.writeJsonNow(KnowledgeFile::kFileName, file);
    }
    QNetworkAccessManager network;
    KnowledgeBase knowledge(store, network);
    std::vector<double> loop;
    std::vector<double> whole;
    const double firstLoad =
        millisecondsOf([&] { test::run(knowledge.handle("stats", Json::object()), std::chrono::minutes(2)); });
    int n = 0;
    for (auto _ : state) {
        const Json payload = {{"library_id", "kb-1"}, {"text", "新的一段 " + std::to_string(n++)}};
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<Json> ingest = knowledge.handle("ingest_text", payload);
        loop.push_back(double(timer.nsecsElapsed()) / 1e6);
        test::run(std::move(ingest), std::chrono::minutes(2));
        whole.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["loop_ms"] = bench::median(loop);
    state.counters["goal_loop_ms"] = 20;
    state.counters["write_ms"] = bench::median(whole);
    state.counters["first_load_ms"] = firstLoad;
}
BENCHMARK(BM_KnowledgeSaveLoopTime)->Iterations(5)->Unit(benchmark::kMillisecond);

// Page text of 8 MiB of unclosed "<script": one pass, beside the lazy patterns on 64 KiB.
void BM_PageTextOfUnclosedScripts(benchmark::State& state) {
    const QString page = QStringLiteral("<script ").repeated(8 * 1024 * 1024 / 8);
    const QString small = page.left(64 * 1024);
    std::vector<double> ours;
    for (auto _ : state)
        ours.push_back(millisecondsOf([&] { benchmark::DoNotOptimize(knowledge_text::htmlToText(page)); }));
    const QRegularExpression lazy(QStringLiteral("<script[\\s\\S]*?</script>"),
                                  QRegularExpression::CaseInsensitiveOption);
    const double patterns = millisecondsOf([&] { benchmark::DoNotOptimize(QString(small).replace(lazy, " ")); });
    // The floor of any one pass over the page: its bytes read once for a byte they do not hold.
    const double plain = millisecondsOf([&] {
        benchmark::DoNotOptimize(std::memchr(page.constData(), 0x7F, size_t(page.size()) * sizeof(QChar)));
    });
    state.counters["pavlune_8mib_ms"] = bench::median(ours);
    state.counters["memchr_8mib_ms"] = plain;
    state.counters["goal_ms"] = 300;
    state.counters["lazy_pattern_64kib_ms"] = patterns;
}
BENCHMARK(BM_PageTextOfUnclosedScripts)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
