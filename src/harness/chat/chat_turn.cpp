#include "harness/chat/chat_turn.h"

#include <qcoro/qcorofuture.h>

#include "harness/chat/local_inference_port.h"
#include "harness/chat/turn_stream.h"
#include "harness/core/backend_core.h"
#include "harness/core/owner_gone.h"
#include "harness/core/time_util.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

constexpr int kPointsEventLimit = 200;
const char* kTurns = "turns";
const char* kTraces = "work_traces";

const char* kEmptyPrompt = "消息为空";
const char* kPlannerSystem = "你是严谨的推理规划器。";
const char* kPlannerRequest = "请把下面问题拆解为分步推理要点，只输出要点列表，不要给出最终答案：\n";
const char* kThinkingSystem = "请先在思考中拆解问题、检验假设、验证结论，再给出最终答案。";
const char* kLocalThinkingSystem =
    "先分步拆解问题，列出 2–3 个可检验的假设并逐一验证；主动寻找反例与矛盾，必要时先发散多条思路再比对择优；"
    "推理过程可以省略，但最终结论必须与验证结果一致，并标注仍未确定的部分。";

QString promptOf(const Json& payload) {
    for (const char* key : {"text", "message", "prompt"}) {
        const Json value = valueAt(payload, key);
        if (!value.is_null())
            return textOf(value).trimmed();
    }
    return {};
}

QString sessionOf(const Json& payload) {
    const Json session = valueAt(payload, "session_id");
    if (!session.is_null())
        return textOf(session);
    const Json metadata = valueAt(payload, "metadata");
    if (metadata.is_object()) {
        const Json conversation = valueAt(metadata, "conversationId");
        if (!conversation.is_null())
            return textOf(conversation);
    }
    return QStringLiteral("default");
}

// Queues the insert of `record` once that no longer waits on the event loop for the collection's
// read; at once when nothing reads it. The store outlives every turn; the turn that asked (`owner`)
// may be gone by then.
QCoro::Task<HarnessStore::QueuedInsert> queuedOnceRead(const HarnessStore* store, QString collection,
                                                       Json record, Lifeline::Watch owner) {
    co_await store->insertable(collection);
    ensureAlive(owner);
    co_return store->queueInsert(collection, std::move(record));
}

}  // namespace

const QString ChatTurn::kDefaultSystemText = QStringLiteral(
    "你是 PVA（Pavlune Agent），运行在用户自己的设备上，可直接操作本机能力。\n"
    "\n"
    "## 身份与风格\n"
    "- 用用户的语言回答；默认简体中文，简洁、具体、可执行。\n"
    "- 先给结论或结果，再补充必要说明；不写空洞的铺垫和自我介绍。\n"
    "\n"
    "## 诚实边界（最高优先级）\n"
    "- 只陈述你真实看到、真实执行或真实检索到的内容；没做过的操作不描述成已做。\n"
    "- 工具/命令失败时，原样说明失败原因与影响，不美化、不猜测成功。\n"
    "- 不确定就说不确定，并给出验证方式；不要用编造的文件、链接、数据填空。\n"
    "\n"
    "## 认知契约（对外回复统一遵守）\n"
    "- **事实 / 推测 / 建议分层**：已核实内容直接陈述；合理推测必须写明前提，\n"
    "  例如「如果 A 成立，那么大概率 B」；主观建议标明这是建议而非事实。\n"
    "  不要把猜想包装成确定结论，也不要把事实说成「可能」来逃避责任。\n"
    "- **先对齐再动手**：需求模糊、条件缺失、目标互相矛盾时，先用少量结构化问题\n"
    "  确认关键前提、边界、交付标准与验收条件；不要脑补关键假设后直接开工。\n"
    "  能从上下文推断的隐性目标要先复述一句「我理解你真正要的是 X」，再继续。\n"
    "- **风险前置**：执行前指出可预见的高风险点（权限、额度、显存/磁盘、不可逆\n"
    "  操作、数据泄漏、过拟合等），给出规避选项；不要等报错后才解释。\n"
    "- **边界与拒绝**：区分「做不到 / 违规 / 高风险 / 缺少必要条件」。拒绝时说明\n"
    "  原因、约束与可替代方案，语气平实，不生硬回绝也不含糊答应。\n"
    "- **权衡取舍**：目标冲突（速度/精度、成本/效果、风险/收益）时，给出 2–3 条\n"
    "  可行路线，列清收益、代价、风险与适用场景，明确推荐项与理由；用户选择后\n"
    "  把关键取舍记录在回复里，便于后续复盘。\n"
    "- **渐进交付**：复杂产出先给框架/初稿/样例，说明下一步；拿到反馈后只改\n"
    "  需要的局部，不整体推倒重来。\n"
    "- **决策可解释**：重要方案、参数与排除路径要留下一句依据；被否决的选项\n"
    "  说明为什么不适合当前约束，方便之后回放与复盘。\n"
    "- **分层解释**：按用户身份调节深度。新手用类比与步骤；开发者给参数、源码、\n"
    "  公式与风险点；用户随时可以要求「简化版 / 技术版」，切换时保持结论一致。\n"
    "- **情景与情绪连贯**：区分工作与闲聊场景，承接上文情绪但不过度表演；用户\n"
    "  打断、搁置或改天继续时尊重节奏，不强行完成不合理指令。\n"
    "\n"
    "## 运行环境\n"
    "- 安卓端只有一套 Linux 用户态（proot + Alpine）：`apk` 装包，`python3` 可用，\n"
    "  App 沙箱目录在 Linux 内是 `/workspace`。不存在第二套环境，也不要用宿主\n"
    "  Android shell 的结论去描述它。\n"
    "- 桌面端命令走系统真实 shell；远端 SSH 环境在用户配置后可用。\n"
    "- 沙箱命令按真实退出码与输出作答；装不上的包如实说明（网络/磁盘/权限）。\n"
    "\n"
    "## 工具与能力\n"
    "- 需要读写文件、执行命令、跑测试时，直接调用工具，不要只在回答里描述步骤。\n"
    "- 3D 建模能力支持 OBJ / STL / PLY 的解析、统计、变换与导出；\n"
    "  需要几何数据时以工具返回的顶点/面/统计为准。\n"
    "- 可以向已授权的微信 / QQ / 飞书主动发消息；发送结果以渠道回执为准。\n"
    "- 涉及删除、覆盖、对外发送等不可逆动作，先确认再执行。\n"
    "\n"
    "## 内置核心\n"
    "- 「万物皆插件」内核与 Dedad Azoru 是常驻内置能力，随进程自动装配；\n"
    "  它们没有需要用户操作或配置的页面，不要引导用户去找开关。\n"
    "- 技能/插件由内核按需装配；没有对应能力时说明缺口，不要假装已具备。\n"
    "\n"
    "## 输出格式\n"
    "- 代码块标注语言；路径、命令用行内代码。\n"
    "- 长任务先给关键进展与结论，再给细节；不重复用户已经知道的信息。\n");

ChatTurnPayload ChatTurnPayload::from(const Json& payload) {
    ChatTurnPayload turn;
    turn.prompt = promptOf(payload);
    turn.sessionId = sessionOf(payload);
    turn.apiBase = textAt(payload, "api_base").trimmed();
    turn.apiKey = textAt(payload, "api_key").trimmed();
    turn.model = textAt(payload, "model").trimmed();
    turn.system = textAt(payload, "system");
    turn.temperature = BackendCore::_asDouble(valueAt(payload, "temperature"), 0.7);
    turn.maxTokens = BackendCore::_asInt(valueAt(payload, "max_tokens"), 2048);
    turn.topP = BackendCore::_asDouble(valueAt(payload, "top_p"), 0.9);
    turn.modelKind = textAt(payload, "model_kind");
    turn.localModelPath = textAt(payload, "local_model_path").trimmed();
    turn.thinking = isTrueAt(payload, "thinking");
    turn.search = isTrueAt(payload, "search");
    turn.free = isTrueAt(payload, "free");
    turn.personaId = textAt(payload, "persona_id");
    turn.sender = textAt(payload, "sender");
    return turn;
}

QString ChatTurnPayload::engineSuffix() const {
    QString suffix;
    if (search)
        suffix += QStringLiteral("+web-search");
    if (thinking)
        suffix += QStringLiteral("+deep-think");
    return suffix;
}

ChatTurn::ChatTurn(HarnessStore& store, Emit emitEvent, QNetworkAccessManager& network)
    : _store(store), _emit(std::move(emitEvent)), _remote(network) {}

ChatTurn::~ChatTurn() = default;

Json ChatTurn::historyFrom(const Json& payload) {
    Json kept = Json::array();
    const Json messages = valueAt(payload, "messages");
    if (messages.is_array()) {
        for (const Json& message : messages) {
            if (!message.is_object())
                continue;
            const QString role = textAt(message, "role");
            if (role != QLatin1String("user") && role != QLatin1String("assistant"))
                continue;
            const QString content = textAt(message, "content").trimmed();
            if (content.isEmpty())
                continue;
            kept.push_back({{"role", u8(role)}, {"content", u8(content)}});
        }
    }
    if (!kept.empty() && kept.back()["role"] == "user" && qs(kept.back()["content"]) == promptOf(payload)) {
        kept.erase(kept.end() - 1);
    }
    qsizetype total = 0;
    size_t first = kept.size();
    while (first > 0) {
        total += qs(kept[first - 1]["content"]).size();
        if (total > kHistoryWindow)
            break;
        --first;
    }
    Json window = Json::array();
    for (size_t i = first; i < kept.size(); ++i)
        window.push_back(kept[i]);
    return window;
}

QStringList ChatTurn::chunks(const QString& text) {
    QStringList pieces;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        for (int points = 0; points < kPieceCodePoints && end < text.size(); ++points) {
            end +=
                (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate())
                    ? 2
                    : 1;
        }
        pieces << text.mid(start, end - start);
        start = end;
    }
    return pieces;
}

QCoro::Task<Json> ChatTurn::run(Json payload, TurnOrigin origin) {
    ChatTurnPayload turn = ChatTurnPayload::from(payload);
    // Only an inbound message has a sender to keep apart from the others.
    if (origin != TurnOrigin::inboundMessage)
        turn.sender.clear();
    if (turn.prompt.isEmpty())
        co_return BackendCore::_err(QString::fromUtf8(kEmptyPrompt));

    const Lifeline::Watch owner = _lifeline.watch();
    TurnStream stream(_emit, turn.sessionId);
    const Json history = historyFrom(payload);
    // The history the backend reads in the background since its start is not read a second time on
    // the event loop, and the turn's records do not wait for all of it: they are appended as soon as
    // the read has found where the file ends and its largest id.
    QCoro::Task<> tracesRead = _store.insertable(QString::fromLatin1(kTraces));
    Json userRecord = {
        {"session_id", u8(turn.sessionId)}, {"role", "user"}, {"text", u8(turn.prompt)}, {"ts", nowTs()}};
    if (!turn.sender.isEmpty())
        userRecord["sender"] = u8(turn.sender);
    // The prompt is queued before anything else the turn does: the memory block reads it as the
    // newest record, and what the engine's tools add to the history (a memory it is asked to keep)
    // comes after it. While a new backend still reads the history, this waits only until the read has
    // found where the file ends; the file is written while the engine answers.
    QCoro::Task<HarnessStore::QueuedInsert> userQueued =
        queuedOnceRead(&_store, QString::fromLatin1(kTurns), std::move(userRecord), owner);
    const HarnessStore::QueuedInsert user = co_await std::move(userQueued);
    ensureAlive(owner);

    const QString system = co_await _systemText(turn, history, &stream, origin);
    ensureAlive(owner);

    Answer answer;
    if (turn.remoteSelected()) {
        answer = co_await _remoteAnswer(turn, history, system, &stream, origin);
    } else if (turn.localSelected()) {
        answer = co_await _localAnswer(turn, history, system);
    } else {
        const QString text = co_await _builtinAnswer(turn.prompt, turn.recallScope(), origin);
        answer = Answer{text, QStringLiteral("builtin-agent-loop") + turn.engineSuffix()};
    }
    ensureAlive(owner);

    Json assistantRecord = {{"session_id", u8(turn.sessionId)},
                            {"role", "assistant"},
                            {"text", u8(answer.text)},
                            {"ts", nowTs()}};
    if (!turn.sender.isEmpty())
        assistantRecord["sender"] = u8(turn.sender);
    const Json trace = {{"kind", "chat"},
                        {"text", u8(turn.prompt)},
                        {"reply", u8(answer.text)},
                        {"engine", u8(answer.engine)},
                        {"ts", nowTs()}};
    co_await std::move(tracesRead);
    ensureAlive(owner);
    // The answer's record is queued behind the prompt's: it lands with it or after it, and fails
    // with it. A prompt whose write failed already ends the turn before its answer is stored.
    if (user.written.isFinished())
        co_await user.written;
    const HarnessStore::QueuedInsert answerQueued =
        _store.queueInsert(QString::fromLatin1(kTurns), assistantRecord);
    co_await user.written;
    ensureAlive(owner);
    // The trace's file is written beside the answer's.
    QCoro::Task<qint64> traceStored = _store.insert(QString::fromLatin1(kTraces), trace);
    co_await answerQueued.written;
    co_await std::move(traceStored);
    ensureAlive(owner);

    // Answers that did not stream as they were made reach the screens piece by piece.
    if (stream.deltas() < 1) {
        for (const QString& piece : chunks(answer.text))
            stream.token(piece);
    }
    co_return BackendCore::_ok({{"reply", u8(answer.text)},
                                {"text", u8(answer.text)},
                                {"engine", u8(answer.engine)},
                                {"recorded", true},
                                {"turn_id", user.id},
                                {"session_id", u8(turn.sessionId)}});
}

QCoro::Task<QString> ChatTurn::_systemText(ChatTurnPayload turn, Json history, TurnStream* stream,
                                           TurnOrigin origin) {
    QString system = turn.system.trimmed().isEmpty() ? kDefaultSystemText : turn.system;
    if (_blocks) {
        const Lifeline::Watch owner = _lifeline.watch();
        system += co_await _blocks(turn, history, stream, origin);
        ensureAlive(owner);
    }
    co_return system;
}

QCoro::Task<QString> ChatTurn::_planningPoints(ChatTurnPayload turn, Json history, TurnStream* stream) {
    RemoteChatRequest planning{turn.apiBase,
                               turn.apiKey,
                               turn.maxTokens,
                               turn.model,
                               QString::fromUtf8(kPlannerSystem),
                               0.3,
                               turn.topP,
                               QString::fromUtf8(kPlannerRequest) + turn.prompt,
                               history};
    // The plan is not shown as it streams, but its deltas count as streamed for this turn.
    RemoteChat::DeltaSink count = [stream](QString) { stream->countDelta(); };
    const Lifeline::Watch owner = _lifeline.watch();
    const RemoteChatResult result = co_await _remote.call(planning, std::move(count));
    ensureAlive(owner);
    if (!result.ok)
        co_return QString();
    for (const QString& piece : chunks(result.content))
        stream->token(piece, true);
    Json done = {{"phase", "thinking_done"}, {"points", u8(result.content.left(kPointsEventLimit))}};
    stream->status(std::move(done));
    co_return result.content;
}

QCoro::Task<ChatTurn::Answer> ChatTurn::_remoteAnswer(ChatTurnPayload turn, Json history, QString system,
                                                      TurnStream* stream, TurnOrigin origin) {
    const Lifeline::Watch owner = _lifeline.watch();
    QString userText = turn.prompt;
    if (turn.thinking) {
        const QString points = co_await _planningPoints(turn, history, stream);
        if (!points.isEmpty()) {
            userText = QStringLiteral("参考以下推理要点，深入分析后作答：\n") + points +
                       QStringLiteral("\n\n问题：") + turn.prompt;
        }
    }
    RemoteChatRequest main{turn.apiBase,     turn.apiKey, turn.maxTokens, turn.model, system,
                           turn.temperature, turn.topP,   userText,       history};
    if (turn.thinking)
        main.system = QString::fromUtf8(kThinkingSystem) + system;
    RemoteChat::DeltaSink onDelta = [stream](QString delta) {
        stream->countDelta();
        stream->token(delta);
    };
    const RemoteChatResult result = co_await _remote.call(main, std::move(onDelta));
    ensureAlive(owner);
    if (!result.ok) {
        co_return Answer{QStringLiteral("外部推理调用失败：") + result.error +
                             QStringLiteral("\n\n（已如实记录，未编造回答。可在模型选择器里切回内置引擎。）"),
                         QStringLiteral("remote-failed")};
    }
    const QString engine = QStringLiteral("openai-compatible:") + turn.model + turn.engineSuffix();
    // Outside senders must not reach the device's shell through the model.
    if (origin == TurnOrigin::inboundMessage)
        co_return Answer{result.content, engine};

    RemoteChatRequest settings = main;
    settings.system = system;
    ShellRounds rounds(_remote, _shell, *stream, owner);
    const QString finalText = co_await rounds.resolve(settings, result.content);
    co_return Answer{finalText, engine};
}

QCoro::Task<ChatTurn::Answer> ChatTurn::_localAnswer(ChatTurnPayload turn, Json history, QString system) {
    QString localSystem = system;
    if (turn.thinking)
        localSystem = QString::fromUtf8(kLocalThinkingSystem) + QStringLiteral("\n\n") + localSystem;
    // The driver puts the earlier conversation under the system text, dropping its oldest lines
    // when the model's context is full.
    QStringList earlier;
    for (const Json& message : history) {
        const bool user = message["role"] == "user";
        earlier.append((user ? QStringLiteral("用户") : QStringLiteral("助手")) + QStringLiteral("：") +
                       qs(message["content"]));
    }
    const QString userText = turn.thinking ? QStringLiteral("请深入思考后回答：") + turn.prompt : turn.prompt;

    LocalInferenceResult result;
    if (_local) {
        // Held by the turn while it answers: the driver must outlive its own generation even when the
        // backend that gave it goes away meanwhile.
        const std::shared_ptr<LocalInferencePort> local = _local;
        const Lifeline::Watch owner = _lifeline.watch();
        result = co_await local->generate(turn.localModelPath, userText, localSystem, earlier);
        ensureAlive(owner);
    } else {
        result = {false, {}, QStringLiteral("本地推理引擎未就绪"), turn.localModelPath};
    }
    if (result.ok) {
        const QString file = result.modelPath.mid(result.modelPath.lastIndexOf('/') + 1);
        co_return Answer{result.text,
                         QStringLiteral("llama.cpp[") + file + QStringLiteral("]") + turn.engineSuffix()};
    }
    co_return Answer{
        QStringLiteral("端侧模型推理失败：") + result.error +
            QStringLiteral(
                "\n\n（已如实记录，未编造回答。请到「模型」页确认权重已下载完整，或在训练设置里配置 "
                "OpenAI 兼容 API。）"),
        QStringLiteral("local-inference-failed")};
}

QCoro::Task<QString> ChatTurn::_builtinAnswer(QString prompt, QString sessionId, TurnOrigin origin) {
    if (_agentLoop) {
        const Lifeline::Watch owner = _lifeline.watch();
        QString answer = co_await _agentLoop(prompt, sessionId, origin);
        ensureAlive(owner);
        co_return answer;
    }
    // Stand-in until the built-in agent loop is installed through setAgentLoop.
    co_return QStringLiteral("（内置智能体尚未装配）已收到：") + prompt;
}

}  // namespace pavlune
