#pragma once

#include <QString>
#include <chrono>
#include <memory>

class QNetworkReply;

namespace pavlune {

// How long a request may take to connect, to answer and, once answering, to stay silent.
// Injectable so that tests need not wait the real limits.
struct TransferLimits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds response;
    std::chrono::milliseconds stall;
};

// Aborts `reply` when it does not connect, answer or keep its body flowing within `limits`. The
// returned text names the limit that ran out and stays empty while none did.
std::shared_ptr<QString> watchTransfer(QNetworkReply* reply, const TransferLimits& limits);

}  // namespace pavlune
