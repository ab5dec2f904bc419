#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "harness/core/json.h"

namespace pavlune {

class ActionTable;
class HarnessStore;

// "sandbox_policy.json": the resource quota shown and edited by the screens, and the chosen
// execution environment that the shell runner reads before every command. The quota is stored and
// shown, not enforced, and the policy reply says so.
class SandboxPolicy {
public:
    static constexpr const char* kFile = "sandbox_policy.json";
    static constexpr const char* kDefaultEnvironment = "内置沙箱";
    // The longest environment name kept; the names in use are a few words.
    static constexpr qsizetype kEnvironmentNameLimit = 64;

    explicit SandboxPolicy(const HarnessStore& store) : _store(store) {}

    // Installs the rpc actions "sandbox_policy", "sandbox_policy_set" and "sandbox_check".
    void registerRpc(ActionTable& rpc) const;

    static Json defaultQuota();

    // The stored environment name; "内置沙箱" when the file or the key is missing. Never fails.
    QCoro::Task<QString> environment() const;
    // The default quota overlaid with the stored one's four known keys. Never fails.
    QCoro::Task<Json> _quota() const;
    // The "sandbox_policy" reply.
    QCoro::Task<Json> _sandboxPolicy() const;
    // Checks and stores a new quota and environment; answers the reply map.
    QCoro::Task<Json> _sandboxPolicySet(Json payload) const;
    // One policy check ("module", "url" or a path-like value).
    static Json check(const Json& payload);

private:
    const HarnessStore& _store;
};

}  // namespace pavlune
