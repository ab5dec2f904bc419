#include "harness/knowledge/knowledge_hits.h"

#include "harness/core/json_room.h"
#include "harness/core/json_utf8.h"

namespace pavlune::knowledge_hits {

namespace {

// Stored values were read within the nesting limit: copied as they are. Entry by entry into room made
// once: a brace list would build each pair as an array first.
Json hitEntry(const KnowledgeHit& hit) {
    Json entry = objectWithRoom(9);
    emplaceNewKey(entry, "library_id", *hit.libraryId);
    emplaceNewKey(entry, "library_name", u8TextOf(*hit.libraryName));
    emplaceNewKey(entry, "document_id", *hit.documentId);
    emplaceNewKey(entry, "document_name", u8TextOf(*hit.documentName));
    emplaceNewKey(entry, "path", u8TextOf(*hit.path));
    emplaceNewKey(entry, "chunk_id", *hit.chunkId);
    emplaceNewKey(entry, "ordinal", *hit.ordinal);
    emplaceNewKey(entry, "score", hit.score);
    emplaceNewKey(entry, "snippet", hit.excerpt.text());
    return entry;
}

}  // namespace

Json searchReply(const QString& query, const KnowledgeHits& found) {
    if (found.searched == 0)
        return Json{{"ok", true}, {"results", Json::array()}, {"query", u8(query)}};
    Json hits = Json::array();
    auto& list = hits.get_ref<Json::array_t&>();
    list.reserve(found.hits.size());
    for (const KnowledgeHit& hit : found.hits)
        list.push_back(hitEntry(hit));
    // Into room made first: a brace list would copy the hits.
    Json answer = objectWithRoom(4);
    emplaceNewKey(answer, "ok", true);
    emplaceNewKey(answer, "query", u8(query));
    emplaceNewKey(answer, "results", std::move(hits));
    emplaceNewKey(answer, "searched_chunks", found.searched);
    return answer;
}

QString contextBlock(const KnowledgeHits& found) {
    if (found.hits.empty())
        return {};
    QString block = QStringLiteral("【私有知识库检索结果（本地 BM25 真实命中，引用必须标注来源）】\n");
    int number = 1;
    for (const KnowledgeHit& hit : found.hits) {
        block += QStringLiteral("[%1] 库「%2」/ 文档「%3」 #%4：%5\n")
                     .arg(number++)
                     .arg(textOf(*hit.libraryName), textOf(*hit.documentName), textOf(*hit.ordinal),
                          QString::fromStdString(hit.excerpt.text()));
    }
    block += QStringLiteral(
        "回答涉及以上内容时请在句末标注 [来源: "
        "文档名#片段]；没有命中就如实说知识库里没有找到，不要编造引用。\n");
    return block;
}

}  // namespace pavlune::knowledge_hits
