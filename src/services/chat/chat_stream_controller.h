#pragma once

#include <QObject>
#include <QString>
#include <deque>

namespace pavlune {

class BackendClient;
struct BridgeEnvelope;

// Collects the text of the backend's "stream_token" events, one message per chat session in
// arrival order. Only the newest messages are kept, each up to a size limit, so the collector
// stays small for the life of the process.
class ChatStreamController : public QObject {
    Q_OBJECT
    // A token changes a message's text (`changed`); the count changes only with a new message.
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    struct ChatMessage {
        QString sessionId;
        QString text;
        bool streaming = true;
    };

    static constexpr size_t kMaxMessages = 20;
    static constexpr qsizetype kMaxMessageUnits = 32 * 1024;  // UTF-16 units: 64 KiB

    explicit ChatStreamController(BackendClient& client, QObject* parent = nullptr);

    // Subscribes to the hot path; each call adds one more subscription, so the start-up root makes
    // exactly one.
    void init();
    // Appends a token to the current message, starting a new one when the session changes or the
    // current message is full. An empty token changes nothing.
    void appendToken(const QString& token, const QString& sessionId = {});
    // Forgets the current message.
    void dispose();

    const std::deque<ChatMessage>& messages() const { return _messages; }
    int count() const { return static_cast<int>(_messages.size()); }

signals:
    void changed();
    void countChanged();

private:
    void _onEnvelope(const BridgeEnvelope& envelope);

    BackendClient& _client;
    std::deque<ChatMessage> _messages;
    bool _hasCurrent = false;  // the newest message still takes tokens
};

// A queue of raw audio chunks from "stream_audio" events; no sound is produced here.
class AudioStreamController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(int queued READ queued NOTIFY changed)
public:
    explicit AudioStreamController(BackendClient& client, QObject* parent = nullptr);

    void init();
    void enqueuePcm(const QByteArray& chunk);
    void playNext();
    void dispose();

    bool playing() const { return _playing; }
    int queued() const { return static_cast<int>(_queue.size()); }

signals:
    void changed();

private:
    BackendClient& _client;
    std::deque<QByteArray> _queue;
    bool _playing = false;
};

// The image list of the screens; it holds nothing yet.
class ImageController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void dispose() {}
};

}  // namespace pavlune
