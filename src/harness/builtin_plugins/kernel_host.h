#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>

#include "harness/core/json.h"

namespace pavlune {

class ToolRegistry;

// What the built-in plug-ins may use of the backend: its tool registry and fourteen callbacks, fixed
// when the backend boots a kernel. The plug-ins share one host and never replace it.
struct KernelHost {
    // The registry that chat turns use and that `PluginContext::registerTool` writes to.
    ToolRegistry& tools;
    // One chat turn with the payload unchanged; answers the chat reply map.
    std::function<QCoro::Task<Json>(Json payload)> chat;
    // The backend's shell runner with {command, cwd}; answers the shell result map.
    std::function<QCoro::Task<Json>(QString command, QString cwd)> shellExec;
    // A contract-gated operation; answers {ok, stdout, error, cube, degraded} (a refusal included).
    std::function<QCoro::Task<Json>(QString cube, Json args)> cubeExec;
    // The ".md" and ".json" files of the data folder's "skills" as {name, path, size, modified}.
    std::function<QCoro::Task<Json>()> listSkills;
    // The MCP synchronisation's report {connected, failed, skipped, registered_tools}.
    std::function<QCoro::Task<Json>()> mcpSync;
    // {ok: true, adapters: the status map of each messaging adapter}.
    std::function<Json()> imStatus;
    std::function<QCoro::Task<Json>(QString collection)> readRecords;
    // Answers the new record's id.
    std::function<QCoro::Task<qint64>(QString collection, Json record)> insert;
    // The JSON object stored under the name, {} when missing or unreadable.
    std::function<QCoro::Task<Json>(QString name)> readJson;
    std::function<QCoro::Task<>(QString name, Json value)> writeJson;
    std::function<bool()> writable;
    std::function<QString()> dataDir;
    // The fixed navigation baseline of the workspace.
    std::function<QStringList()> navPages;
    // The sandbox policy's environment name, "内置沙箱" when unset or unreadable.
    std::function<QCoro::Task<QString>()> sandboxEnvironment;
};

}  // namespace pavlune
