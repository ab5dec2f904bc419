/*
 * Holds the fixed channel table and looks entries up by id. The table is a function-local static,
 * so spans and pointers into it outlive the call.
 */
#include "ui/channels/channel_list.h"

#include <array>

namespace pavlune {

std::span<const ChannelInfo> channelList() {
    static const std::array<ChannelInfo, 3> channels = {
        ChannelInfo{QStringLiteral("feishu"), QStringLiteral("飞书"), QStringLiteral("flutter_dash")},
        ChannelInfo{QStringLiteral("wechat"), QStringLiteral("微信"), QStringLiteral("chat")},
        ChannelInfo{QStringLiteral("qq"), QStringLiteral("QQ"), QStringLiteral("chat_bubble_outline")},
    };
    return channels;
}

const ChannelInfo* findChannel(const QString& id) {
    for (const ChannelInfo& channel : channelList()) {
        // The match is exact and case-sensitive: "QQ" finds nothing.
        if (channel.id == id)
            return &channel;
    }
    return nullptr;
}

}  // namespace pavlune
