#pragma once

#include <QString>
#include <span>

namespace pavlune {

// One messaging channel as the channel screens show it: the connector id of every "im_event"
// request, its display name and the glyph shown when its brand image is missing.
struct ChannelInfo {
    QString id;
    QString name;
    QString glyph;
};

// Feishu, WeChat and QQ, in the order the channels page lists them.
std::span<const ChannelInfo> channelList();
// The channel of connector `id`; null for any other id.
const ChannelInfo* findChannel(const QString& id);

}  // namespace pavlune
