#pragma once

#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

#include "harness/core/async.h"
#include "services/chat/ai_provider.h"
#include "services/agents_store.h"
#include "services/model_registry.h"
#include "services/persona_store.h"

namespace pavlune {

class BackendClient;
struct BridgeEnvelope;

// The chat shell's AI back end over the bridge: one "agent_command" call per turn. The answer
// streams from the turn's own "stream_token" and "chat_status" events (those whose "session_id" is
// the turn's session), or, when no answer text streamed, from the reply replayed in pieces.
class PavluneAiProvider : public AiProvider {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kLimit{600};
    static constexpr int kReplayPiece = 24;  // code points
    static constexpr std::chrono::milliseconds kReplayPause{3};

    explicit PavluneAiProvider(BackendClient& client, std::chrono::milliseconds limit = kLimit,
                               QObject* parent = nullptr);
    ~PavluneAiProvider() override;

    void setPersonaStore(PersonaStore* store) { _persona = store; }
    void setModelRegistry(ModelRegistry* registry) { _registry = registry; }
    // The custom agents whose prompts join the system text; the process store when none is set.
    void setAgentsStore(AgentsStore* store) { _agents = store; }

    std::unique_ptr<ChatStream> streamChat(ChatRequest request) override;
    void cancel() override;
    void dispose() override { cancel(); }

    // The "agent_command" payload of a request; every call takes the next "seq".
    Json buildPayload(const ChatRequest& request);
    QString systemText() const;

    // The user-facing text of a failure's text.
    static QString friendlyError(const QString& failure);
    // A hot-path or reply payload's text: a text payload itself, else the first present of "token",
    // "text", "reply", "answer", "content" when it is text.
    static QString replyText(const Json& payload);
    // The failure a reply reports while its "ok" is true: the backend answers a failed model call
    // with its own failure text under the engine "remote-failed" or "local-inference-failed" and
    // streams that text like an answer. Answers the text's first line, else nothing.
    static std::optional<QString> engineFailure(const Json& payload);
    // The session the backend gives a turn of this request: its "conversationId", else "default".
    static QString sessionOf(const ChatRequest& request);

private:
    struct Turn;

    void _start(const std::shared_ptr<Turn>& turn);
    QCoro::Task<> _run(std::shared_ptr<Turn> turn);
    void _onHotPath(Turn& turn, const BridgeEnvelope& envelope);
    void _finish(Turn& turn);
    void _dropSubscription(Turn& turn);
    static void _emit(Turn& turn, const ChatEvent& event);

    BackendClient& _client;
    std::chrono::milliseconds _limit;
    QPointer<PersonaStore> _persona;
    QPointer<ModelRegistry> _registry;
    QPointer<AgentsStore> _agents;
    std::weak_ptr<Turn> _running;
    qint64 _seq = 0;
    bool _cancelled = false;
    // Turns still running watch it; a provider gone before them is seen by its turns.
    Lifeline _lifeline;
};

}  // namespace pavlune
