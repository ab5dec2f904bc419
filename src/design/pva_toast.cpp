/*
 * Runs the toast from one current message, a queue and a single-shot timer. `show` presents a
 * message or queues it. The timer's end and `dismiss` both lead to `_next`, which presents the
 * next message or hides the toast.
 */
#include "design/pva_toast.h"

#include <algorithm>

namespace pavlune {

PvaToast::PvaToast(QObject* parent) : QObject(parent) {
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &PvaToast::_next);
}

void PvaToast::setDuration(int ms) {
    ms = std::max(ms, 1);
    if (ms == _duration)
        return;
    _duration = ms;
    emit modeChanged();
}

void PvaToast::setReplace(bool replace) {
    if (replace == _replace)
        return;
    _replace = replace;
    emit modeChanged();
}

void PvaToast::show(const QString& text, bool error, int durationMs) {
    if (text.isEmpty())
        return;
    // The duration is settled now, so a later `setDuration` does not alter a queued message.
    const Message message{text, error, durationMs > 0 ? durationMs : _duration};
    if (_showing && !_replace) {
        _queue.enqueue(message);
        emit changed();
        return;
    }
    _queue.clear();
    _present(message);
}

void PvaToast::dismiss() {
    if (_showing)
        _next();
}

void PvaToast::clear() {
    _timer.stop();
    _queue.clear();
    _showing = false;
    emit changed();
}

void PvaToast::_present(const Message& message) {
    _current = message;
    _showing = true;
    // Starting a running timer restarts it, so a replacing message gets its full time.
    _timer.start(message.duration);
    emit changed();
}

void PvaToast::_next() {
    if (_queue.isEmpty()) {
        _timer.stop();
        _showing = false;
        emit changed();
        return;
    }
    _present(_queue.dequeue());
}

}  // namespace pavlune
