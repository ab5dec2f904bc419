/*
 * Carries one chat turn from provider to listener: listen() runs the start callback once, events
 * pass until close(), and destruction cancels a turn begun but not closed.
 */
#include "services/chat/ai_provider.h"

namespace pavlune {

ChatStream::ChatStream(Start start, Cancel cancel, QObject* parent)
    : QObject(parent), _start(std::move(start)), _cancel(std::move(cancel)) {}

ChatStream::~ChatStream() {
    if (_listening && !_closed && _cancel)
        _cancel();
}

void ChatStream::listen() {
    if (_listening)
        return;
    _listening = true;
    _start(this);
}

void ChatStream::deliver(const ChatEvent& e) {
    if (!_closed)
        emit chatEvent(e);
}

void ChatStream::close() {
    if (_closed)
        return;
    // Set before the signal, so a slot that calls close() again returns at once.
    _closed = true;
    emit closed();
}

}  // namespace pavlune
