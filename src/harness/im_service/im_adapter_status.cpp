/*
 * Describes messaging connectors for display: a status record becomes JSON, and three small
 * lookups give the known ids, their display names and the text for an unknown id.
 */
#include "harness/im_service/im_adapter_status.h"

#include <QLatin1String>

namespace pavlune {

Json ImAdapterStatus::toJson() const {
    Json json = {{"id", u8(id)},       {"name", u8(name)},     {"connected", connected},
                 {"state", u8(state)}, {"status", u8(detail)}, {"detail", u8(detail)},
                 {"url", u8(url)}};
    // The key is absent, not null, when there is no error, so readers must test for its presence.
    if (lastError)
        json["last_error"] = u8(*lastError);
    json["inbound"] = inbound;
    json["outbound"] = outbound;
    json["guid"] = u8(guid);
    json["configured"] = configured;
    return json;
}

const QList<QString>& imAdapterIds() {
    // Built once at the first call and kept until the program ends, so callers may hold the
    // returned reference.
    static const QList<QString> ids = {QStringLiteral("qq"), QStringLiteral("wechat"),
                                       QStringLiteral("feishu")};
    return ids;
}

QString unknownConnectorText(const QString& id) {
    return QStringLiteral("未知渠道：") + id + QStringLiteral("（支持 qq / wechat / feishu）");
}

QString imAdapterName(const QString& id) {
    if (id == QLatin1String("qq"))
        return QStringLiteral("QQ");
    if (id == QLatin1String("wechat"))
        return QStringLiteral("微信");
    if (id == QLatin1String("feishu"))
        return QStringLiteral("飞书");
    return id;
}

}  // namespace pavlune
