// A frame of the QQ bot event gateway, or an answer of its HTTP interface, read as the client
// reads each.
#include "harness/im_service/qq_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<pavlune::QqFrame> frame = pavlune::parseQqFrame(text)) {
        if (const std::optional<pavlune::QqInboundMessage> message = pavlune::qqInboundOf(*frame))
            (void)message->text.size();
        (void)pavlune::textAt(frame->data, "session_id");
        (void)pavlune::valueAt(frame->data, "heartbeat_interval");
    }
    (void)pavlune::qqPlatformError(text);
    (void)pavlune::qqTokenLifetime(pavlune::parseJsonOrDiscarded(text));
    return 0;
}
