#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

namespace pavlune {

// A page's one toast: a floating message shown for a while. A page picks its mode: `replace`
// hides the message on screen at once for the new one; otherwise the new one waits behind it.
// Error messages are drawn red.
class PvaToast : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool showing READ showing NOTIFY changed)
    Q_PROPERTY(bool error READ error NOTIFY changed)
    Q_PROPERTY(int pending READ pending NOTIFY changed)
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY modeChanged)
    Q_PROPERTY(bool replace READ replace WRITE setReplace NOTIFY modeChanged)
public:
    static constexpr int kDefaultDuration = 4000;

    explicit PvaToast(QObject* parent = nullptr);

    const QString& text() const { return _current.text; }
    bool showing() const { return _showing; }
    bool error() const { return _current.error; }
    int pending() const { return int(_queue.size()); }
    // Milliseconds a message stays; at least 1.
    int duration() const { return _duration; }
    void setDuration(int ms);
    bool replace() const { return _replace; }
    void setReplace(bool replace);

    // Shows `text`, or queues it behind the message on screen. `durationMs` above 0 overrides the
    // toast's duration for this message. An empty text shows nothing.
    Q_INVOKABLE void show(const QString& text, bool error = false, int durationMs = 0);
    // Hides the message on screen; the next queued one follows.
    Q_INVOKABLE void dismiss();
    // Hides the message on screen and drops the queue.
    Q_INVOKABLE void clear();

signals:
    void changed();
    void modeChanged();

private:
    struct Message {
        QString text;
        bool error = false;
        int duration = 0;
    };
    void _present(const Message& message);
    void _next();

    Message _current;
    QQueue<Message> _queue;
    QTimer _timer;
    int _duration = kDefaultDuration;
    bool _replace = true;
    bool _showing = false;
};

}  // namespace pavlune
