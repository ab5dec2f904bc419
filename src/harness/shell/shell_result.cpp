/*
 * Builds the results that shell runs and refusals answer with, and turns them into maps: ofExit
 * and ofMessage fill the shared fields, and toJson writes them out.
 */
#include "harness/shell/shell_result.h"

namespace pavlune {

ShellResult ShellResult::ofExit(const QString& output, int code, const QString& cwd) {
    ShellResult r;
    r.ok = code == 0;
    r.stdoutText = output;
    r.error = code == 0 ? QString() : QStringLiteral("exit ") + QString::number(code);
    r.exitCode = code;
    r.cwd = cwd;
    // ofMessage leaves this and exitCode unset, so its map has neither key.
    r.real = true;
    return r;
}

ShellResult ShellResult::ofMessage(bool ok, const QString& output, const QString& cwd) {
    ShellResult r;
    r.ok = ok;
    r.stdoutText = output;
    r.error = ok ? QString() : output;
    r.cwd = cwd;
    return r;
}

Json ShellResult::toJson() const {
    Json map = {{"ok", ok}, {"stdout", u8(stdoutText)}, {"error", u8(error)}};
    // Tests for presence, not value, so a success still writes exit code 0.
    if (exitCode)
        map["exit_code"] = *exitCode;
    map["cwd"] = u8(cwd);
    map["cube"] = "shell";
    if (real)
        map["real"] = true;
    if (remote)
        map["remote"] = true;
    if (remoteTarget)
        map["remote_target"] = u8(*remoteTarget);
    if (debian)
        map["debian"] = true;
    return map;
}

}  // namespace pavlune
