#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>

#include "harness/core/json.h"
#include "harness/proot_sandbox/userland_layout.h"
#include "harness/shell/shell_result.h"

namespace pavlune {

// Runs one shell command inside the Linux userland: proot starts the root file system's "/bin/sh" as a
// fake root user, with the sandbox folder bound in as "/workspace", and the end-marker wrapper reports
// the command's exit status and final folder.
class ProotRunner {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit = std::chrono::seconds(60);

    // `linkEmulation`: whether the proot in use understands "-l".
    ProotRunner(UserlandLayout layout, bool linkEmulation)
        : _layout(std::move(layout)), _linkEmulation(linkEmulation) {}

    // Runs `command` starting in `cwd` ("." is "/root", a relative folder counts from "/root"). At
    // `limit` proot's whole process group is killed and the exit code is 124, unless the shell had
    // already reported its own status. Output that is not UTF-8 is decoded with replacement
    // characters. When proot cannot start the result has no exit code and names the failure.
    QCoro::Task<ShellResult> run(QString command, QString cwd,
                                 std::chrono::milliseconds limit = kDefaultLimit) const;

    // Makes Node.js with npm available in the userland with its package manager: {"ok", "detail"}
    // and "error" when it did not work.
    QCoro::Task<Json> provisionJs() const;

    // The arguments proot gets for the wrapped `script`.
    QStringList arguments(const QString& script) const;

private:
    UserlandLayout _layout;
    bool _linkEmulation;
};

}  // namespace pavlune
