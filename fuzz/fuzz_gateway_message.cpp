// A frame from the messaging gateway, decoded and read as each of its payloads.
#include "harness/net/zar_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray frame(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<pavlune::ZarEnvelope> envelope = pavlune::ZarEnvelope::decodeText(frame);
    if (!envelope)
        return 0;
    const pavlune::PromptPayload prompt = pavlune::PromptPayload::fromMap(envelope->payload);
    (void)prompt.text();
    (void)pavlune::CancelPayload::fromMap(envelope->payload);
    (void)envelope->toJson().dump();
    pavlune::MsgIdCache seen;
    seen.checkAndAdd(envelope->msgId);
    return 0;
}
