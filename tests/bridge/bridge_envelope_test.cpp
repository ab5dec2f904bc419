/*
 * Pins the text form of a bridge envelope, with the names and order of its keys, and the wire
 * names of the channels.
 */
#include "bridge/bridge_envelope.h"

#include "support/test_support.h"

using namespace pavlune;

TEST(BridgeEnvelopeTest, JsonFormKeepsItsKeyOrder) {
    const auto envelope =
        BridgeEnvelope::hot("stream_token", Json{{"topic", "stream_token"}, {"token", "x"}}, "3-9");
    EXPECT_EQ(envelope.toString(), R"({"msg_id":"3-9","channel":"hotpath","topic":"stream_token",)"
                                   R"("payload":{"topic":"stream_token","token":"x"},"session_id":""})");
}

TEST(BridgeEnvelopeTest, ChannelWireNames) {
    // The wire names do not simply follow the enumerators: hotPath is written hotpath, and
    // asyncCallback is shortened to async_cb.
    const std::pair<BridgeChannel, const char*> cases[] = {
        {BridgeChannel::control, "control"},        {BridgeChannel::hotPath, "hotpath"},
        {BridgeChannel::multimodal, "multimodal"},  {BridgeChannel::realtime, "realtime"},
        {BridgeChannel::asyncCallback, "async_cb"},
    };
    for (const auto& [channel, name] : cases)
        EXPECT_EQ(channelWireName(channel), name);
}
