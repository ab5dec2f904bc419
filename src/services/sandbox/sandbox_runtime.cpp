/*
 * Carries the choice of sandbox environment between the screens, the backend and the settings
 * store. The value starts from the store and then changes only in adopt, with the name the backend
 * sent back. setEnvironment and probe both send a request, adopt the reply and emit changed even
 * when the request failed, while report only passes an answer on.
 */
#include "services/sandbox/sandbox_runtime.h"

#include <QPointer>

#include "bridge/backend_client.h"
#include "harness/core/error_text.h"
#include "services/persona_store.h"
#include "services/sandbox/ssh_sandbox.h"

namespace pavlune {

// Has to stay above kEnvironments: statics of one file are initialised in order, and the list
// copies this string.
const QString SandboxRuntime::kSshEnvironment = QStringLiteral("远端沙箱（SSH）");
const QStringList SandboxRuntime::kEnvironments = {QStringLiteral("内置沙箱"), kSshEnvironment,
                                                   QStringLiteral("TCP 桥"), QStringLiteral("仅本地")};

SandboxRuntime::SandboxRuntime(BackendClient& client, PersonaStore& settings, SshSandbox& ssh,
                               QObject* parent)
    : QObject(parent),
      _client(client),
      _settings(settings),
      _ssh(ssh),
      _environment(settings.sandboxEnvironment()) {}

void SandboxRuntime::adopt(const QString& environment) {
    // A reply that names no environment keeps the current value.
    if (environment.isEmpty())
        return;
    _environment = environment;
    // Writes to the store only on a difference, so confirming the same name costs no write.
    if (_settings.sandboxEnvironment() != environment)
        _settings.setSandboxEnvironment(environment);
}

QCoro::Task<> SandboxRuntime::setEnvironment(QString name) {
    if (!kEnvironments.contains(name))
        co_return;
    // Happens before the backend has agreed, so the connection stays dropped even if the request
    // fails.
    if (name != kSshEnvironment)
        _ssh.disconnect();
    // This object may be deleted while the reply is awaited; the pointer then turns null and no
    // member is touched.
    QPointer<SandboxRuntime> self(this);
    const Json request = {{"action", "sandbox_policy_set"}, {"environment", u8(name)}};
    try {
        const BridgeEnvelope reply = co_await _client.sendControl(QStringLiteral("rpc"), request);
        if (self && isTrueAt(reply.payload, "ok"))
            adopt(textAt(reply.payload, "environment"));
    } catch (const std::exception&) {
        // The previous value stays; the listeners hear of the attempt all the same.
    }
    if (self)
        emit changed();
}

QCoro::Task<> SandboxRuntime::probe() {
    QPointer<SandboxRuntime> self(this);
    const Json request = {{"action", "sandbox_policy"}};
    try {
        const BridgeEnvelope reply = co_await _client.sendControl(QStringLiteral("rpc"), request);
        if (self)
            adopt(textAt(reply.payload, "environment"));
    } catch (const std::exception&) {
    }
    if (self)
        emit changed();
}

QCoro::Task<Json> SandboxRuntime::report() {
    const Json request = {{"action", "env_report"}};
    try {
        const BridgeEnvelope reply = co_await _client.sendControl(QStringLiteral("code_task"), request);
        if (reply.payload.is_object())
            co_return reply.payload;
        // Shaped like a failure, so that the caller reads "ok" and "error" in the same way for
        // both.
        co_return Json{{"ok", false}, {"error", "后端返回了非预期结构"}};
    } catch (const std::exception& error) {
        co_return Json{{"ok", false}, {"error", error.what()}};
    }
}

}  // namespace pavlune
