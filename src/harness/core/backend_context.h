#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "harness/core/json.h"

class QNetworkAccessManager;

namespace pavlune {

class HarnessStore;
class SandboxedShell;
class ShellRunner;
class ToolRegistry;

// What a backend subsystem may use of the backend. Subsystems receive this at construction instead
// of the backend itself, so none of them depends on the class that assembles them.
struct BackendContext {
    using Emit = std::function<void(const QString& topic, const Json& data)>;
    using Chat = std::function<QCoro::Task<Json>(Json payload)>;
    using Sandbox = std::function<SandboxedShell&()>;

    HarnessStore& store;
    // The backend's one HTTP client.
    QNetworkAccessManager& network;
    ToolRegistry& tools;
    ShellRunner& shell;
    // Puts {"topic": topic, ...data} on the backend's event stream.
    Emit emitEvent;
    // One chat turn, as the "chat" topic runs it.
    Chat chat;
    // The contract-gated sandbox runner; asked on each use because tests swap it.
    Sandbox sandbox;
};

}  // namespace pavlune
