#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "harness/im_service/feishu_direct.h"
#include "harness/im_service/qr_login_protocol.h"
#include "harness/tools/cancel_token.h"

namespace pavlune {

// One QR login of a connector: a gateway login, an iLink login ("ilink") or a Feishu registration
// (with its flow). Its loop ends at the next wait once `cancel` is cancelled.
struct ImLoginSession {
    QrLoginTicket ticket;
    CancelTokenSource cancel;
    QString connector;
    QrLoginResult result;
    bool autoConnected = false;
    std::optional<QString> pollError;
    std::unique_ptr<FeishuDirectFlow> feishuFlow;
    QString deviceCode;
    int interval = 5;
    QString kind;
    // The gateway that issued the QR code, where its cancel goes.
    QString gatewayUrl;

    bool cancelled() const { return cancel.token().cancelled(); }
};

}  // namespace pavlune
