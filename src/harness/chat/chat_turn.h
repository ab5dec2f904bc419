#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "harness/chat/remote_chat.h"
#include "harness/chat/shell_rounds.h"
#include "harness/core/async.h"
#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;
class LocalInferencePort;
class TurnStream;

// One user message with its settings, read leniently from the payload of "chat"/"agent_command".
struct ChatTurnPayload {
    QString prompt;     // "text", else "message", else "prompt"; trimmed
    QString sessionId;  // "session_id", else "metadata"."conversationId", else "default"
    QString apiBase;
    QString apiKey;
    QString model;
    QString system;  // not trimmed; blank means the default system text
    double temperature = 0.7;
    qint64 maxTokens = 2048;
    double topP = 0.9;
    QString modelKind;
    QString localModelPath;
    bool thinking = false;
    bool search = false;
    bool free = false;
    QString personaId;
    // Who sent an inbound message ("connector:sender id"); empty for the device's own user.
    QString sender;

    static ChatTurnPayload from(const Json& payload);
    // What the turn may recall: its session, narrowed to the sender's own turns when it has one.
    QString recallScope() const { return scopeOf(sessionId, sender); }
    static QString scopeOf(const QString& session, const QString& sender) {
        return sender.isEmpty() ? session : session + QLatin1Char('#') + sender;
    }

    bool remoteSelected() const {
        return !apiBase.isEmpty() && !model.isEmpty() && (!apiKey.isEmpty() || free);
    }
    bool localSelected() const { return modelKind == QLatin1String("local") && !localModelPath.isEmpty(); }
    // "", "+web-search", "+deep-think" or both, in that order.
    QString engineSuffix() const;
};

// Who started a turn. A turn started by an inbound messaging-platform message comes from outside the
// device: it answers with text only and never runs commands the model asks for.
enum class TurnOrigin { local, inboundMessage };

// The chat turn: stores the user message, assembles the system text, lets one engine answer (the
// remote OpenAI-compatible service, a local model file or the built-in agent loop), stores the
// answer and a work trace, streams the answer on the hot path and answers the reply map
// {ok, reply, text, engine, recorded, turn_id, session_id}.
class ChatTurn {
public:
    using Emit = std::function<void(const QString& topic, const Json& data)>;
    // The system-text blocks after the base text (search results, skills, workspace, memory,
    // knowledge); answers the text to append. Memory depends on who started the turn.
    using SystemBlocks = std::function<QCoro::Task<QString>(ChatTurnPayload turn, Json history,
                                                            TurnStream* stream, TurnOrigin origin)>;
    // The built-in agent loop, given the turn's session; a turn from an inbound message must not be
    // given exec or write tools.
    using AgentLoop =
        std::function<QCoro::Task<QString>(QString prompt, QString sessionId, TurnOrigin origin)>;

    static const QString kDefaultSystemText;
    static constexpr int kHistoryWindow = 12000;
    static constexpr int kPieceCodePoints = 24;

    ChatTurn(HarnessStore& store, Emit emitEvent, QNetworkAccessManager& network);
    ~ChatTurn();

    QCoro::Task<Json> run(Json payload, TurnOrigin origin = TurnOrigin::local);

    // The prior messages handed to the engines: user and assistant messages with content, without a
    // trailing copy of the prompt, the newest within 12,000 UTF-16 code units.
    static Json historyFrom(const Json& payload);
    // Pieces of at most 24 code points.
    static QStringList chunks(const QString& text);

    void setShellRunner(ShellRounds::ShellRunner shell) { _shell = std::move(shell); }
    void setLocalInference(std::shared_ptr<LocalInferencePort> local) { _local = std::move(local); }
    void setSystemBlocks(SystemBlocks blocks) { _blocks = std::move(blocks); }
    void setAgentLoop(AgentLoop loop) { _agentLoop = std::move(loop); }
    void setRemoteLimits(RemoteChat::Limits limits) { _remote.setLimits(limits); }

private:
    struct Answer {
        QString text;
        QString engine;
    };

    // The turn's stream belongs to `run`, which awaits each of these to its end.
    QCoro::Task<QString> _systemText(ChatTurnPayload turn, Json history, TurnStream* stream,
                                     TurnOrigin origin);
    QCoro::Task<Answer> _remoteAnswer(ChatTurnPayload turn, Json history, QString system, TurnStream* stream,
                                      TurnOrigin origin);
    QCoro::Task<QString> _planningPoints(ChatTurnPayload turn, Json history, TurnStream* stream);
    QCoro::Task<Answer> _localAnswer(ChatTurnPayload turn, Json history, QString system);
    QCoro::Task<QString> _builtinAnswer(QString prompt, QString sessionId, TurnOrigin origin);

    HarnessStore& _store;
    Emit _emit;
    RemoteChat _remote;
    ShellRounds::ShellRunner _shell;
    std::shared_ptr<LocalInferencePort> _local;
    SystemBlocks _blocks;
    AgentLoop _agentLoop;
    // Last: a turn still waiting for its engine when the backend is destroyed ends without touching
    // this after the wait.
    Lifeline _lifeline;
};

}  // namespace pavlune
