#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <deque>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// The messages exchanged with the self-hosted messaging gateway, one compact JSON object per
// WebSocket frame.

enum class ZarMethod { sessionPrompt, sessionCancel, sessionUpdate, sessionPromptResponse, ping };
enum class UpdateType { messageChunk };
enum class StopReason { endTurn, cancelled, refusal, error };

QString wireName(ZarMethod method);
QString wireName(UpdateType type);
QString wireName(StopReason reason);

// The method with exactly this wire name (case-sensitive), or nothing.
std::optional<ZarMethod> parseZarMethod(const QString& name);

struct ContentBlock {
    QString type = QStringLiteral("text");
    QString text;

    // Nothing for a value that is not an object; missing fields read as "text" and "".
    static std::optional<ContentBlock> fromJson(const Json& value);
    Json toJson() const;
};

struct PromptPayload {
    QString sessionId;
    QString promptId;
    QString agentApp;
    QList<ContentBlock> content;

    // Missing fields read as ""; content that is not a list becomes one text block of its text.
    static PromptPayload fromMap(const Json& payload);
    // The texts of all blocks joined, whatever their type.
    QString text() const;
};

struct CancelPayload {
    QString sessionId;
    QString promptId;

    static CancelPayload fromMap(const Json& payload);
};

struct UpdatePayload {
    QString sessionId;
    QString promptId;
    UpdateType updateType = UpdateType::messageChunk;
    ContentBlock content;

    Json toJson() const;
};

struct PromptResponsePayload {
    QString sessionId;
    QString promptId;
    StopReason stopReason = StopReason::endTurn;
    std::optional<QList<ContentBlock>> content;
    std::optional<QString> error;

    // "content" and "error" are written only when present.
    Json toJson() const;
};

struct ZarEnvelope {
    QString msgId;
    std::optional<QString> guid;
    std::optional<QString> userId;
    ZarMethod method = ZarMethod::ping;
    Json payload = Json::object();

    // {"msg_id", "guid"?, "user_id"?, "method", "payload"}.
    Json toJson() const;

    // An envelope from a decoded value, or nothing when it is not an object or names no known
    // method. Never throws.
    static std::optional<ZarEnvelope> decode(const Json& value);
    // The same from a text frame, or a byte frame read as strict UTF-8; invalid JSON gives nothing.
    static std::optional<ZarEnvelope> decodeText(const QString& text);
    static std::optional<ZarEnvelope> decodeText(const QByteArray& utf8);

    // A version-4 UUID in lower-case hexadecimal, drawn from the system's secure random source.
    static QString newId();
};

// Remembers the last 1000 message ids so that a message delivered twice is handled once.
class MsgIdCache {
public:
    static constexpr int kCapacity = 1000;

    // True when the message is to be handled; false for an id seen among the last 1000. The empty
    // id always passes and is not remembered.
    bool checkAndAdd(const QString& msgId);

private:
    QSet<QString> _seen;
    std::deque<QString> _order;
};

}  // namespace pavlune
