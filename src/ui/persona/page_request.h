#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>

#include "harness/core/json.h"

namespace pavlune {

class BackendClient;

// Sends one control topic and answers the reply payload; throws when the bridge fails (not
// connected, time-out). Pages take one so that tests script the replies and their timing.
using PageRequest = std::function<QCoro::Task<Json>(QString topic, Json payload)>;

// The bridge's `sendControl`, reading only the reply payload. A client gone before the call counts
// as not connected.
PageRequest requestThrough(QPointer<BackendClient> client);

// A load that ended with a reply it cannot use; its text form is "Bad state: " and the message.
class BadState : public std::runtime_error {
public:
    explicit BadState(const QString& message);
};

// The message of a reply of the wrong shape.
inline constexpr const char* kUnexpectedShape = "后端返回了非预期结构";

// The text a page shows for a failed request: the failure's own text.
QString failureText(const std::exception_ptr& error);

}  // namespace pavlune
