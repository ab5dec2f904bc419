#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// The state of one messaging connector as the user sees it.
struct ImAdapterStatus {
    QString id;
    QString name;
    bool connected = false;
    QString state;
    QString detail;
    QString url;
    std::optional<QString> lastError;
    qint64 inbound = 0;
    qint64 outbound = 0;
    QString guid;
    bool configured = false;

    // {id, name, connected, state, status, detail, url, last_error (only when there is one), inbound,
    // outbound, guid, configured}; "status" and "detail" both hold the detail text.
    Json toJson() const;
};

// The connector ids in their display order: "qq", "wechat", "feishu".
const QList<QString>& imAdapterIds();
// The refusal of a connector id that is none of `imAdapterIds`.
QString unknownConnectorText(const QString& id);
// "QQ", "微信", "飞书"; another id is named by itself.
QString imAdapterName(const QString& id);

}  // namespace pavlune
