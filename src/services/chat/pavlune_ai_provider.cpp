/*
 * Runs one chat turn over the bridge and turns what comes back into chat events. streamChat ties a
 * shared Turn to a stream, whose start callback subscribes to hot-path events and then sends one
 * control call; the reply to that call ends the turn. Live events and the reply feed the same
 * stream through _emit, and textArrived decides whether the reply's own text still has to be
 * replayed. _finish closes a turn once, whichever path gets there. The remaining code builds the
 * request payload and maps failure texts to user-facing ones.
 */
#include "services/chat/pavlune_ai_provider.h"

#include <qcoro/qcorotimer.h>

#include "bridge/backend_client.h"
#include "harness/core/async.h"
#include "harness/core/error_text.h"
#include "services/agents_store.h"
#include "services/model_registry.h"
#include "services/persona_store.h"

namespace pavlune {

// State of one turn, owned by the stream's start callback and the running coroutine. The hot-path
// subscription, the cancel callback and _running hold it weakly, so none of them keeps a finished
// turn alive.
struct PavluneAiProvider::Turn {
    ChatRequest request;
    QString session;
    // Turns null when the stream is destroyed, so it is tested before each use.
    QPointer<ChatStream> out;
    QMetaObject::Connection subscription;
    // Set by answer text from the hot path, not by thinking text.
    bool textArrived = false;
    bool finished = false;
};

PavluneAiProvider::PavluneAiProvider(BackendClient& client, std::chrono::milliseconds limit, QObject* parent)
    : AiProvider(parent), _client(client), _limit(limit) {}

PavluneAiProvider::~PavluneAiProvider() {
    // Ended first: a coroutine that resumes later finds its watch dead and returns without
    // touching the members.
    _lifeline.end();
    cancel();
}

QString PavluneAiProvider::sessionOf(const ChatRequest& request) {
    // The result is compared with the "session_id" of each event in _onHotPath, so a different
    // fallback here would leave the turn deaf to its own events.
    const Json id = valueAt(request.metadata, "conversationId");
    return id.is_null() ? QStringLiteral("default") : textOf(id);
}

std::unique_ptr<ChatStream> PavluneAiProvider::streamChat(ChatRequest request) {
    auto turn = std::make_shared<Turn>();
    // Read before the next line moves the request away.
    turn->session = sessionOf(request);
    turn->request = std::move(request);
    std::weak_ptr<Turn> weak = turn;
    auto stream = std::make_unique<ChatStream>(
        [this, turn](ChatStream* out) {
            turn->out = out;
            _start(turn);
        },
        // The listener went away: stop hearing the hot path; the reply, when it comes, stops the
        // replay at the cancelled flag.
        [this, weak] {
            _cancelled = true;
            if (auto held = weak.lock())
                _dropSubscription(*held);
        });
    return stream;
}

void PavluneAiProvider::cancel() {
    // The pending call is not aborted. _run still waits for its reply or the limit, and closes the
    // turn then.
    _cancelled = true;
    if (auto running = _running.lock())
        _dropSubscription(*running);
}

void PavluneAiProvider::_dropSubscription(Turn& turn) {
    QObject::disconnect(turn.subscription);
    // A later turn may have taken the place in _running; only the turn's own entry is cleared.
    if (_running.lock().get() == &turn)
        _running.reset();
}

void PavluneAiProvider::_start(const std::shared_ptr<Turn>& turn) {
    _cancelled = false;
    // A delivery already queued when the subscription is dropped still arrives: it may outlive the turn.
    std::weak_ptr<Turn> weak = turn;
    // Subscribed before _run sends the call, so that tokens arriving ahead of the reply are heard.
    turn->subscription = _client.onHotPath(this, [this, weak](const BridgeEnvelope& envelope) {
        if (auto held = weak.lock())
            _onHotPath(*held, envelope);
    });
    _running = turn;
    // Not awaited: a QCoro task starts at once and goes on after its handle is dropped. Its
    // by-value pointer keeps the turn alive.
    _run(turn);
}

// Each path that still finds the provider alive ends in _finish; the others return silently. After
// each co_await the watch has to be asked before a member is used.
QCoro::Task<> PavluneAiProvider::_run(std::shared_ptr<Turn> turn) {
    const Lifeline::Watch watch = _lifeline.watch();
    QString failure;
    try {
        const Json payload = buildPayload(turn->request);
        // With the default limit this reads "agent_command timeout (600 s)". friendlyError matches
        // "timeout" in such a text and answers with its connection message.
        const QString timeoutText =
            QStringLiteral("agent_command timeout (%1 s)").arg(std::chrono::duration<double>(_limit).count());
        const BridgeEnvelope reply = co_await withTimeout(
            _client.sendControl(QStringLiteral("agent_command"), payload), _limit, timeoutText);
        if (!watch.alive())
            co_return;
        if (!turn->textArrived) {
            // Only a literal false is a refusal here; a reply without "ok" goes on to the replay.
            if (reply.payload.is_object() && valueAt(reply.payload, "ok") == Json(false)) {
                const Json error = valueAt(reply.payload, "error");
                _emit(*turn, ChatError{friendlyError(error.is_null() ? QStringLiteral("后端返回失败")
                                                                     : textOf(error))});
                _finish(*turn);
                co_return;
            }
            // Cut by code points, not UTF-16 units, so that no surrogate pair is split between two
            // deltas. A reply of 60 points gives pieces of 24, 24 and 12.
            const QList<uint> points = replyText(reply.payload).toUcs4();
            for (qsizetype at = 0; at < points.size(); at += kReplayPiece) {
                if (turn->finished || _cancelled)
                    break;
                const QList<uint> piece = points.mid(at, kReplayPiece);
                const QString text =
                    QString::fromUcs4(reinterpret_cast<const char32_t*>(piece.constData()), piece.size());
                _emit(*turn, TextDelta{text});
                // Also hands control back to the event loop, which is what lets cancel() take
                // effect between two pieces.
                co_await QCoro::sleepFor(kReplayPause);
                if (!watch.alive())
                    co_return;
            }
        }
        // The failure text has been shown as it came; the turn still ends as a failure, so that the
        // reply is marked failed, offers a retry and is not stored as an answer.
        if (const std::optional<QString> failed = engineFailure(reply.payload)) {
            _emit(*turn, ChatError{*failed});
            _finish(*turn);
            co_return;
        }
        _emit(*turn, TextDone{});
        _finish(*turn);
        co_return;
    } catch (...) {
        failure = currentErrorText();
    }
    // The failure may have come while the provider was going away, and _finish uses its members.
    if (!watch.alive())
        co_return;
    _emit(*turn, ChatError{friendlyError(failure)});
    _finish(*turn);
}

void PavluneAiProvider::_onHotPath(Turn& turn, const BridgeEnvelope& envelope) {
    const Json& payload = envelope.payload;
    // Events of other sessions (scheduled tasks, messaging replies, other conversations) are not
    // this turn's.
    if (!payload.is_object() || textAt(payload, "session_id") != turn.session)
        return;
    if (envelope.topic == QLatin1String("chat_status")) {
        const QString phase = textAt(payload, "phase");
        if (phase.isEmpty())
            return;
        SearchStatus status{phase, std::nullopt, {}, std::nullopt};
        if (!valueAt(payload, "query").is_null())
            status.query = textOf(payload["query"]);
        if (!valueAt(payload, "points").is_null())
            status.points = textOf(payload["points"]);
        const Json results = valueAt(payload, "results");
        // Results that are not an array count as an empty list, and entries that are not objects
        // are skipped.
        for (const Json& hit : results.is_array() ? results : Json::array()) {
            if (hit.is_object())
                status.results << SearchHit{textAt(hit, "title"), textAt(hit, "url")};
        }
        _emit(turn, status);
    } else if (envelope.topic == QLatin1String("stream_token")) {
        const QString text = replyText(payload);
        if (text.isEmpty())
            return;
        // Returns before textArrived is set: a turn that streamed only thinking still gets its
        // answer replayed from the reply.
        if (isTrueAt(payload, "thinking")) {
            _emit(turn, ThinkingDelta{text});
            return;
        }
        turn.textArrived = true;
        _emit(turn, TextDelta{text});
    }
}

void PavluneAiProvider::_emit(Turn& turn, const ChatEvent& event) {
    if (!turn.finished && turn.out)
        turn.out->deliver(event);
}

void PavluneAiProvider::_finish(Turn& turn) {
    if (turn.finished)
        return;
    _dropSubscription(turn);
    // Has to go out before the flag is set, because _emit drops the events of a finished turn.
    _emit(turn, ChatDone{});
    turn.finished = true;
    if (turn.out)
        turn.out->close();
}

Json PavluneAiProvider::buildPayload(const ChatRequest& request) {
    QString prompt;
    // The newest user message is the prompt: for user, assistant, user, assistant it is the third.
    // Without a user message the last message of any role serves.
    for (auto it = request.messages.crbegin(); it != request.messages.crend(); ++it) {
        if (it->role == MessageRole::user) {
            prompt = it->content;
            break;
        }
    }
    // Tests for null, not empty, so a user message that is empty but not null is kept as it is.
    if (prompt.isNull() && !request.messages.isEmpty())
        prompt = request.messages.last().content;
    Json messages = Json::array();
    for (const Message& m : request.messages) {
        messages.push_back({{"id", u8(m.id)},
                            {"role", u8(roleName(m.role))},
                            {"content", u8(m.content)},
                            {"timestamp", u8(m.timestamp.toIso())}});
    }
    // A copy, so the caller's metadata stays as it was; a "seq" already in it is overwritten.
    Json metadata = request.metadata.is_object() ? request.metadata : Json::object();
    metadata["seq"] = _seq++;
    Json payload = Json::object();
    payload["action"] = "chat";
    payload["text"] = u8(prompt);
    payload["model"] = "";
    payload["stream"] = true;
    payload["thinking"] = request.thinking;
    payload["search"] = request.search;
    payload["messages"] = std::move(messages);
    payload["tools"] = Json::array();
    payload["temperature"] = _persona ? _persona->temperature() : 0.7;
    payload["max_tokens"] = _persona ? _persona->maxTokens() : 2048;
    payload["top_p"] = _persona ? _persona->topP() : 0.9;
    payload["system"] = u8(systemText());
    payload["metadata"] = std::move(metadata);
    // Merged last, so a registry parameter replaces a key of the same name set above, such as
    // "model" or "temperature".
    if (_registry) {
        const Json params = _registry->chatParams();
        for (auto it = params.begin(); it != params.end(); ++it)
            payload[it.key()] = it.value();
    }
    return payload;
}

QString PavluneAiProvider::systemText() const {
    const QString base = _persona ? _persona->systemPrompt() : QString();
    const AgentsStore& agents = _agents ? *_agents : AgentsStore::instance();
    const QString block = agents.enabledSystemPromptBlock();
    if (block.isEmpty())
        return base;
    if (base.isEmpty())
        return block;
    // The blank line is added only when both parts have text.
    return base + "\n\n" + block;
}

// Looks for substrings in the lower-cased text, and the first group that matches wins: "401:
// connection closed" gives the key message, not the network one. A text without a match is shown
// itself, cut to 80 characters and an ellipsis when longer.
QString PavluneAiProvider::friendlyError(const QString& failure) {
    const QString lower = failure.toLower();
    const auto any = [&lower](std::initializer_list<const char*> parts) {
        for (const char* part : parts) {
            if (lower.contains(QLatin1String(part)))
                return true;
        }
        return false;
    };
    if (any({"401", "403", "unauthorized", "invalid api key", "incorrect api key"}))
        return QStringLiteral("API Key 无效或已过期，请到「训练设置」核对后重新保存");
    if (any({"404", "not found", "does not exist"}))
        return QStringLiteral("该模型在此 Base URL 下不存在，请核对模型名（如 deepseek-chat）");
    if (any({"connection", "socket", "timed out", "timeout", "enotfound", "econnrefused", "network"}))
        return QStringLiteral("无法连接该 API 地址，请检查网络或 Base URL 是否正确");
    const QString shown = failure.size() > 80 ? failure.left(80) + QStringLiteral("…") : failure;
    return QStringLiteral("云端调用失败：") + shown;
}

std::optional<QString> PavluneAiProvider::engineFailure(const Json& payload) {
    if (!payload.is_object())
        return std::nullopt;
    const QString engine = textAt(payload, "engine");
    if (engine != QLatin1String("remote-failed") && engine != QLatin1String("local-inference-failed"))
        return std::nullopt;
    // Trimmed before the first line is taken, so leading blank lines do not hide the message:
    // "\n\nModel failed\nretry" gives "Model failed".
    const QString text = replyText(payload).trimmed();
    const QString line = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    return line.isEmpty() ? QStringLiteral("后端返回失败") : line;
}

QString PavluneAiProvider::replyText(const Json& payload) {
    if (payload.is_string())
        return qs(payload.get<std::string>());
    if (!payload.is_object())
        return {};
    for (const char* key : {"token", "text", "reply", "answer", "content"}) {
        const Json value = valueAt(payload, key);
        // The first key that is not null decides, even when it is not text:
        // {"token":null,"text":"hi"} gives "hi", but {"token":5,"text":"hi"} gives an empty text.
        if (!value.is_null())
            return value.is_string() ? qs(value.get<std::string>()) : QString();
    }
    return {};
}

}  // namespace pavlune
