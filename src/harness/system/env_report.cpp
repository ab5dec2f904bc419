/*
 * Runs a short shell probe on the host and turns its output into a JSON report. _envReport starts
 * the script from probeScript, waits for it without blocking the event loop, hands the output to
 * _parseEnvReport and then adds the fields that do not come from the probe. A probe that fails to
 * start or runs out of time gives a short answer with an error in place of the report.
 */
#include "harness/system/env_report.h"

#include <qcoro/qcoroprocess.h>

#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <cmath>
#include "harness/core/platform.h"

namespace pavlune {

namespace {

const char* const kNodeHint =
    "沙箱未检测到 Node.js；QQ 沙箱直连（dud-qqbot）依赖 node/npm，扫码前会尝试在 Linux 用户态用 apk "
    "真实补装。";

#ifdef Q_OS_WIN
const char* const kProfile = "windows-host";
#else
const char* const kProfile = "linux-host";
#endif

// Rounds to the nearest megabyte: 1536 KiB gives 2 and 500 KiB gives 0. Text that is not a whole
// number gives null, so an unknown size is not mistaken for 0.
Json kibToMb(const QString& piece) {
    bool ok = false;
    const qint64 kib = piece.toLongLong(&ok);
    if (!ok)
        return nullptr;
    return static_cast<qint64>(std::round(double(kib) / 1024.0));
}

bool present(const QString& value) {
    // Covers both ways a tool can be missing: "-" printed by the script, and an empty value when
    // the line never came.
    return !value.isEmpty() && value != QLatin1String("-");
}

}  // namespace

QString EnvReport::probeScript() {
#ifdef Q_OS_WIN
    // Prints a version banner and no "key: value" lines, so on Windows the probed texts stay
    // empty, the disk sizes null and the flags false.
    return QStringLiteral("ver");
#else
    // Each line is "key: value"; a missing tool prints "-".
    return QStringLiteral(
        "echo \"kernel: $(uname -sr 2>/dev/null)\"\n"
        "echo \"uid: $(id -un 2>/dev/null)($(id -u 2>/dev/null))\"\n"
        "echo \"distro: $( (. /etc/os-release 2>/dev/null && echo \"$PRETTY_NAME\") )\"\n"
        "echo \"disk: $(df -Pk \"$HOME\" 2>/dev/null | tail -n 1)\"\n"
        "for t in apk apt-get python3 node gcc; do p=$(command -v $t 2>/dev/null || echo -); "
        "k=$t; [ $t = python3 ] && k=python; echo \"$k: $p\"; done\n"
        "if [ -w \"$HOME\" ]; then echo 'writable: yes'; else echo 'writable: no'; fi\n");
#endif
}

Json EnvReport::_parseEnvReport(const QString& text) {
    QHash<QString, QString> values;
    for (const QString& raw : text.split('\n')) {
        const QString line = raw.trimmed();
        const int colon = line.indexOf(':');
        // Skips blank lines, lines without a colon and lines that start with one. Splitting at the
        // first colon keeps later ones in the value: "distro: A: B" gives "A: B". A repeated key
        // keeps its last value.
        if (colon <= 0)
            continue;
        values.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The columns of a `df -P` row are filesystem, total, used, available, capacity and mount
    // point, so 1 is the total and 3 the free space. "/dev/sda1 2048000 1024000 1024000 50% /"
    // gives 2000 and 1000 MB.
    const QStringList disk = values.value("disk").split(blanks, Qt::SkipEmptyParts);
    const bool hasDisk = disk.size() >= 4;
    // apk wins when both are found, and apt-get is reported under the name "apt".
    const QString manager = present(values.value("apk"))       ? QStringLiteral("apk")
                            : present(values.value("apt-get")) ? QStringLiteral("apt")
                                                               : QString();
    // Turns the "-" of a missing tool into an empty text. The script prints python3 under the key
    // "python", hence the different names below.
    auto tool = [&](const char* key) { return present(values.value(key)) ? values.value(key) : QString(); };
    Json report = {
        {"kernel", u8(values.value("kernel"))},
        {"uid", u8(values.value("uid"))},
        {"distro", u8(values.value("distro"))},
        {"disk_total_mb", hasDisk ? kibToMb(disk[1]) : Json(nullptr)},
        {"disk_free_mb", hasDisk ? kibToMb(disk[3]) : Json(nullptr)},
        {"package_manager", u8(manager)},
        {"tools", {{"python3", u8(tool("python"))}, {"node", u8(tool("node"))}, {"gcc", u8(tool("gcc"))}}},
        {"node_ready", present(values.value("node"))},
    };
    if (!present(values.value("node")))
        report["node_hint"] = kNodeHint;
    report["writable"] = values.value("writable") == QLatin1String("yes");
    return report;
}

QCoro::Task<Json> EnvReport::_envReport(QString environment, std::chrono::milliseconds limit) {
    QProcess process;
#ifdef Q_OS_WIN
    const QString program = QStringLiteral("cmd");
    const QStringList arguments{"/c", probeScript()};
#else
    const QString program = QStringLiteral("/bin/sh");
    const QStringList arguments{"-c", probeScript()};
#endif
    // Capturing by reference works because `environment` is taken by value and so lives in the
    // coroutine's frame across each wait.
    auto failure = [&environment](QString error) {
        return Json{{"ok", false},
                    {"single_environment", true},
                    {"platform", kHostPlatform},
                    {"environment", u8(environment)},
                    {"error", u8(error)}};
    };
    const bool started = co_await qCoro(process).start(program, arguments);
    if (!started)
        co_return failure(process.errorString());
    const bool finished = co_await qCoro(process).waitForFinished(limit);
    if (!finished) {
        process.kill();
        // Reaped without blocking the event loop; a kill ends the probe at once.
        co_await qCoro(process).waitForFinished(std::chrono::seconds(1));
        co_return failure(QStringLiteral("环境探测超时"));
    }
    Json report = _parseEnvReport(QString::fromUtf8(process.readAllStandardOutput()));
    // Tells whether the probe itself ran cleanly, not whether tools were found: missing ones only
    // print "-". After a bad exit the parsed fields are still returned.
    report["ok"] = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    report["single_environment"] = true;
    report["platform"] = kHostPlatform;
    report["environment"] = u8(environment);
    report["linux_installed"] = false;
    report["profile"] = kProfile;
    co_return report;
}

}  // namespace pavlune
