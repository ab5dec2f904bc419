#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "services/chat/chat_records.h"

namespace pavlune {

// The events of one chat turn for one listener. Nothing starts before `listen()`; the last event is
// ChatDone, after which the stream is closed. A listener that drops the stream cancels the turn.
class ChatStream : public QObject {
    Q_OBJECT
public:
    using Start = std::function<void(ChatStream*)>;
    using Cancel = std::function<void()>;

    ChatStream(Start start, Cancel cancel, QObject* parent = nullptr);
    ~ChatStream() override;

    // Starts the turn; a second call does nothing.
    void listen();
    bool isClosed() const { return _closed; }

    // For the provider: an event reaches the listener only while the stream is open.
    void deliver(const ChatEvent& event);
    void close();

signals:
    void chatEvent(const pavlune::ChatEvent& event);
    void closed();

private:
    Start _start;
    Cancel _cancel;
    bool _listening = false;
    bool _closed = false;
};

// The chat shell's AI back end.
class AiProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::unique_ptr<ChatStream> streamChat(ChatRequest request) = 0;
    virtual void cancel() = 0;
    virtual void dispose() = 0;
};

}  // namespace pavlune
