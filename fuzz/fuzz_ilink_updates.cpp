// An answer of WeChat iLink's update poll, read into its messages.
#include "harness/im_service/ilink_updates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const pavlune::Json answer = pavlune::parseJsonOrDiscarded(text);
    for (const pavlune::IlinkInboundMessage& message : pavlune::ilinkMessagesOf(answer))
        (void)(message.fromUserId.size() + message.text.size() + message.contextToken.size());
    (void)pavlune::textAt(answer, "get_updates_buf");
    return 0;
}
