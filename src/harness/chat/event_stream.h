#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace pavlune {

// The most one server-sent event line may hold, and the most a whole answer body may hold. A
// server past them is refused instead of being buffered without end.
constexpr qsizetype kEventLineLimit = qsizetype(8) << 20;
constexpr qsizetype kAnswerBodyLimit = qsizetype(32) << 20;

// The text of `bytes`, which must be valid UTF-8; throws std::runtime_error otherwise.
QString strictUtf8(const QByteArray& bytes);

// Reads the server-sent events of a streamed chat answer as its pieces arrive: cuts them into lines
// at "\n", decodes each "data:" line as JSON and collects "choices"[0]."delta"."content". Every byte
// is looked at a bounded number of times, so the work grows with the input's size and no more.
// Throws std::runtime_error on a line that is not UTF-8 or not JSON, on an event nested too deep
// ("响应结构不符合预期"), and past kEventLineLimit or kAnswerBodyLimit.
class EventStream {
public:
    using DeltaSink = std::function<void(const QString& delta)>;

    explicit EventStream(DeltaSink onDelta) : _onDelta(std::move(onDelta)) {}

    // Handles every complete line received so far; a "[DONE]" line leaves the rest of this piece
    // pending.
    void feed(const QByteArray& piece);

    // The body has ended: a last line without a closing line break is still an event.
    void finish();

    const QString& answer() const { return _answer; }
    // Whether the server said the answer was over ("[DONE]" or a finish reason).
    bool complete() const { return _complete; }

private:
    // Answers false at "[DONE]".
    bool _handle(const QByteArray& raw);
    void _countBody(qsizetype bytes);

    DeltaSink _onDelta;
    QByteArray _pending;
    // Where the search for the next line break goes on: the bytes before it hold none.
    qsizetype _scanned = 0;
    qsizetype _bodyBytes = 0;
    QString _answer;
    bool _complete = false;
};

}  // namespace pavlune
