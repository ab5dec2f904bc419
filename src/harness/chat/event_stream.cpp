/*
 * Turns the raw bytes of a streamed answer into text, one line at a time. Each piece fed in joins
 * a pending buffer, and every closed line goes to _handle, which appends the text it finds and
 * passes it to the sink. When the body has ended, finish does the same for what is still pending,
 * so it must follow the last feed. Both size limits throw before the bytes concerned are decoded.
 */
#include "harness/chat/event_stream.h"

#include <algorithm>
#include <stdexcept>

#include "harness/core/json.h"
#include "harness/core/utf8_text.h"

namespace pavlune {

namespace {

const char* const kUnexpectedShape = "响应结构不符合预期";

std::string lineTooLong() {
    return u8(QStringLiteral("流式事件超过 %1 MiB 上限").arg(kEventLineLimit >> 20));
}

}  // namespace

QString strictUtf8(const QByteArray& bytes) {
    std::optional<QString> text = utf8TextOf(bytes);
    if (!text)
        throw std::runtime_error("响应不是有效的 UTF-8 文本");
    return *std::move(text);
}

// Counted before the piece is buffered: a body of exactly 32 MiB passes, one byte more throws.
void EventStream::_countBody(qsizetype bytes) {
    _bodyBytes += bytes;
    if (_bodyBytes > kAnswerBodyLimit)
        throw std::runtime_error(u8(QStringLiteral("响应超过 %1 MiB 上限").arg(kAnswerBodyLimit >> 20)));
}

void EventStream::feed(const QByteArray& piece) {
    _countBody(piece.size());
    _pending += piece;
    qsizetype start = 0;
    qsizetype cut;
    bool stopped = false;
    // With 10 bytes pending and no break, _scanned is 10. If 5 more arrive with the break at index
    // 12, the search starts at 10, the line is bytes 0 to 11, and 2 bytes stay pending.
    while ((cut = _pending.indexOf('\n', std::max(start, _scanned))) >= 0) {
        const QByteArray line = _pending.sliced(start, cut - start);
        start = cut + 1;
        if (!_handle(line)) {
            stopped = true;
            break;
        }
    }
    // Handled lines leave the buffer once per piece, and the open line is never searched twice.
    _pending.remove(0, start);
    // After a stop the remainder may still hold line breaks, so the next search must start at 0.
    _scanned = stopped ? 0 : _pending.size();
    if (!stopped && _pending.size() > kEventLineLimit)
        throw std::runtime_error(lineTooLong());
}

void EventStream::finish() {
    // Split again, because a stop in feed can leave several lines pending.
    const QList<QByteArray> lines = _pending.split('\n');
    _pending.clear();
    _scanned = 0;
    for (const QByteArray& line : lines) {
        if (!_handle(line))
            break;
    }
}

bool EventStream::_handle(const QByteArray& raw) {
    // Catches a long line whose break has already arrived; the check at the end of feed sees only
    // the open line.
    if (raw.size() > kEventLineLimit)
        throw std::runtime_error(lineTooLong());
    const QString line = strictUtf8(raw).trimmed();
    if (line.isEmpty() || !line.startsWith(QLatin1String("data:")))
        return true;
    const QString data = line.mid(5).trimmed();
    if (data == QLatin1String("[DONE]")) {
        _complete = true;
        return false;
    }
    Json event;
    try {
        event = parseJson(u8(data));  // a cut-off event fails the whole call
    } catch (const JsonTooDeep&) {
        throw std::runtime_error(kUnexpectedShape);
    }
    if (!event.is_object())
        return true;
    const Json choices = valueAt(event, "choices");
    if (!choices.is_array() || choices.empty() || !choices[0].is_object())
        return true;
    // Read before the delta, since an event that gives a finish reason may carry no text and
    // return early below.
    if (!valueAt(choices[0], "finish_reason").is_null())
        _complete = true;
    const Json delta = valueAt(choices[0], "delta");
    if (!delta.is_object())
        return true;
    const QString text = textAt(delta, "content");
    if (text.isEmpty())
        return true;
    _answer += text;
    if (_onDelta)
        _onDelta(text);
    return true;
}

}  // namespace pavlune
