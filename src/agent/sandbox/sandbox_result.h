#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

#include "harness/core/json.h"

namespace pavlune {

// The outcome of a sandbox operation that ran. A failure inside the operation is a result with
// `ok` false; a refusal is never a result (see RefusalError).
struct SandboxResult {
    bool ok = false;
    // "stdout" in JSON; not named so here because the C library may define stdout as a macro.
    QString stdoutText;
    std::optional<QString> error;
    std::optional<QString> cube;
    bool degraded = false;

    // {"ok", "stdout", "error", "cube", "degraded"} in this order; absent values are null.
    Json toJson() const;
    // Lenient reading: the flags are true only for the boolean true, texts take their text form.
    static SandboxResult fromJson(const Json& value);
    // "SandboxResult(ok=…, degraded=…, stdout=<n> chars)".
    QString toString() const;
};

// An operation the sandbox will not run. Its text (`what`) is the form callers show:
// "Refusal[" + code + "]: " + message.
class RefusalError : public std::runtime_error {
public:
    RefusalError(const QString& code, const QString& message, bool degraded = false);

    const QString& code() const { return _code; }
    const QString& message() const { return _message; }
    bool degraded() const { return _degraded; }

    // {"refusal": true, "code", "message", "degraded"} in this order.
    Json toJson() const;
    // Rebuilds a refusal sent as JSON; degraded only for the boolean true.
    static RefusalError fromJson(const Json& value);
    QString toString() const;

private:
    QString _code;
    QString _message;
    bool _degraded;
};

}  // namespace pavlune
