#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "harness/chat/chat_turn.h"
#include "harness/chat/system_text_blocks.h"
#include "harness/chat/web_search.h"

namespace pavlune {

class HarnessStore;
class TurnStream;

// What a chat turn appends to its base system text, in order: web search results (when the turn
// asks for search), the enabled skills, the workspace files, the Linux environment, recalled
// memory and the cited excerpts of the knowledge libraries.
class SystemTextAssembler {
public:
    SystemTextAssembler(const HarnessStore& store, QNetworkAccessManager& network,
                        WebSearchPages pages = WebSearchPages::fromSettings());

    QCoro::Task<QString> blocksFor(ChatTurnPayload turn, Json history, TurnStream* stream, TurnOrigin origin);

    // The knowledge libraries' block for a prompt and a persona ("" when nothing matches).
    using KnowledgeBlock = std::function<QCoro::Task<QString>(QString prompt, QString personaId)>;
    void setKnowledgeBlock(KnowledgeBlock block) { _knowledge = std::move(block); }

    // Where web search fetches its pages (tests use local servers).
    void setSearchPages(WebSearchPages pages);

private:
    QCoro::Task<QString> searchBlock(QString prompt, TurnStream* stream);

    const HarnessStore& _store;
    QNetworkAccessManager& _network;
    SystemTextBlocks _blocks;
    std::unique_ptr<WebSearch> _search;
    KnowledgeBlock _knowledge;
};

}  // namespace pavlune
