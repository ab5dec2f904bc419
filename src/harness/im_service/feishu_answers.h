#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

#include "harness/core/json.h"

namespace pavlune {

// A failure of the Feishu registration or bot interface: a message for the user and a code.
class FeishuDirectException : public std::runtime_error {
public:
    FeishuDirectException(const QString& message, const QString& code = {});

    QString message() const { return _message; }
    QString code() const { return _code; }
    // code + ": " + message, or the message alone when there is no code.
    QString text() const;

private:
    QString _message;
    QString _code;
};

enum class FeishuPollOutcome { pending, slowDown, domainSwitched, success, accessDenied, expired, error };
QString feishuPollOutcomeText(FeishuPollOutcome outcome);

struct FeishuDirectTicket {
    QString deviceCode;
    QString qrContent;
    int interval = 5;
    int expiresIn = 600;
};

struct FeishuPollResult {
    FeishuPollOutcome outcome = FeishuPollOutcome::pending;
    QString clientId;
    QString clientSecret;
    std::optional<Json> userInfo;
    QString error;
    QString errorDescription;
};

struct FeishuSendResult {
    bool ok = false;
    QString messageId;
    QString error;

    // {"ok"}, then "message_id" and "error" when not empty.
    Json toJson() const;
};

// `value` read as whole seconds: an integer as it is, another number truncated, a text trimmed
// and parsed; `fallback` when absent, unreadable, zero or negative.
int feishuWholeSeconds(const Json& value, int fallback);

// Whether an init answer offers the client-secret method.
bool feishuOffersClientSecret(const Json& answer);
// The ticket of a begin answer, its QR content the verification address with the registration's
// parameters set. Throws FeishuDirectException when the answer has no real device code or address.
FeishuDirectTicket feishuTicketOf(const Json& answer, const QString& source, const QString& name,
                                  const QString& description, const QString& addons);
// A poll answer judged; `canSwitchToLark` while the flow still talks to Feishu's own service.
FeishuPollResult feishuPollResultOf(const Json& answer, bool canSwitchToLark);
// The tenant token of an answer. Throws FeishuDirectException when there is none.
QString feishuTenantTokenOf(const Json& answer);
// A message post's answer as a send result.
FeishuSendResult feishuSendResultOf(int status, const Json& answer);

}  // namespace pavlune
