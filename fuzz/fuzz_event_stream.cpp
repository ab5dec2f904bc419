// The event stream of a chat answer: the input is cut into two pieces at a point its first byte
// chooses, as the network may cut it anywhere.
#include <stdexcept>

#include "harness/chat/event_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype cut = body.isEmpty() ? 0 : data[0] % (body.size() + 1);
    pavlune::EventStream events([](const QString&) {});
    try {
        events.feed(body.left(cut));
        events.feed(body.mid(cut));
        events.finish();
    } catch (const std::exception&) {
        // Malformed events end the call with a failure text; that is the expected outcome.
    }
    return 0;
}
