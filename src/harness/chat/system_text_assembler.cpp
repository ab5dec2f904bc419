/*
 * Builds the tail of a turn's system text by appending to one string, finishing each source before
 * the next starts, so the order of the calls is the order of the blocks. Each block brings its own
 * leading blank line, which lets an empty source vanish without leaving a gap. The turn's origin
 * decides what is included: an inbound message gets neither the workspace tree nor recalled
 * memory.
 */
#include "harness/chat/system_text_assembler.h"

#include "harness/chat/turn_stream.h"
#include "harness/core/log_categories.h"
#include "harness/shell/sandbox_policy.h"

namespace pavlune {

SystemTextAssembler::SystemTextAssembler(const HarnessStore& store, QNetworkAccessManager& network,
                                         WebSearchPages pages)
    : _store(store),
      _network(network),
      _blocks(store),
      _search(std::make_unique<WebSearch>(network, std::move(pages))) {}

void SystemTextAssembler::setSearchPages(WebSearchPages pages) {
    // The previous WebSearch is destroyed here; the new one keeps using the same network client.
    _search = std::make_unique<WebSearch>(_network, std::move(pages));
}

QCoro::Task<QString> SystemTextAssembler::searchBlock(QString prompt, TurnStream* stream) {
    stream->status({{"phase", "searching"}, {"query", u8(prompt)}});
    // The two status events bracket this wait, and "search_done" is sent even when nothing was
    // found.
    const QString results = co_await _search->_webSearch(prompt);
    stream->status({{"phase", "search_done"}, {"results", WebSearch::_searchResultPairs(results)}});
    // An empty result still produces a block, so that the model admits the missing sources instead
    // of answering as if it had searched.
    if (results.isEmpty()) {
        co_return QStringLiteral(
            "\n\n【联网检索】本次联网检索没有拿到结果。请如实告知未能获取外部资料，只基于已知信息回答并标注不"
            "确定处。");
    }
    co_return QStringLiteral("\n\n【联网检索结果（真实抓取，需在回答中注明来源）】\n") + results;
}

QCoro::Task<QString> SystemTextAssembler::blocksFor(ChatTurnPayload turn, Json history, TurnStream* stream,
                                                    TurnOrigin origin) {
    QString text;
    if (turn.search)
        text += co_await searchBlock(turn.prompt, stream);

    const QString skills = co_await _blocks._enabledSkillPool();
    if (!skills.isEmpty())
        text += QStringLiteral("\n\n【本地技能池（已启用，可在回答中运用）】\n") + skills;

    // The user's files are no business of outside senders.
    const QString tree = origin == TurnOrigin::inboundMessage ? QString() : _blocks._workspaceTreeBlock();
    if (!tree.isEmpty()) {
        text += QStringLiteral("\n\n【用户工作区文件（真实枚举）】\n") + tree +
                QStringLiteral(
                    "\n当用户问\"工作区里有什么/能不能看见文件\"时，依据此列表如实回答；可用 read_file "
                    "工具读取其中文件。");
    }

    // The temporary SandboxPolicy lives until the full expression ends, and so across the wait.
    const QString environment = co_await SandboxPolicy(_store).environment();
    text += SystemTextBlocks::_linuxCapabilityBlock(environment);
    // The scope carries the origin into the memory block, which returns an empty string for
    // messaging turns.
    const MemoryScope scope{origin == TurnOrigin::inboundMessage};
    text += co_await _blocks._persistentMemoryBlock(turn.prompt, history, scope);
    if (_knowledge) {
        // The knowledge block is background only: whatever fails there, the turn goes on without it.
        try {
            const QString block = co_await _knowledge(turn.prompt, turn.personaId);
            // The added blank line separates the block from the text before it; an empty block
            // adds nothing.
            if (!block.isEmpty())
                text += QStringLiteral("\n\n") + block;
        } catch (const std::exception& error) {
            qCWarning(lcChat).noquote() << "knowledge block left out:" << error.what();
        }
    }
    co_return text;
}

}  // namespace pavlune
