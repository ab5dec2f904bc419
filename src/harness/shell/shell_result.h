#pragma once

#include <QString>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// The map every shell runner answers. Keys appear in this order: "ok", "stdout", "error",
// "exit_code", "cwd", "cube" (always "shell"), "real", "remote", "remote_target", "debian"; the
// optional ones only when set.
struct ShellResult {
    bool ok = false;
    QString stdoutText;
    QString error;
    std::optional<int> exitCode;
    QString cwd = QStringLiteral(".");
    bool real = false;
    bool remote = false;
    std::optional<QString> remoteTarget;
    bool debian = false;

    // A command that a real shell ran to its end: ok exactly when `code` is 0, else "exit " + code.
    static ShellResult ofExit(const QString& output, int code, const QString& cwd);

    // An answer that no real shell gave (the built-in shell, a refusal): the error repeats the
    // output when it failed.
    static ShellResult ofMessage(bool ok, const QString& output, const QString& cwd);

    Json toJson() const;
};

}  // namespace pavlune
