/*
 * Gathers facts about the machine and the models folder into one JSON object. Memory travels
 * separately: physicalMemoryGb reads the kernel's text, memoryGbFrom parses it, and of takes the
 * figure as an argument instead of measuring it.
 */
#include "harness/models/hardware_summary.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>

#include "harness/store/harness_store.h"

namespace pavlune {

// The kernel's figure is in KiB, so two divisions by 1024 give GiB: 16384000 kB becomes 15.625.
std::optional<double> HardwareSummary::memoryGbFrom(const QString& meminfo) {
    static const QRegularExpression line(QStringLiteral("^MemTotal:\\s*(\\d+)\\s*kB"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(meminfo);
    const qint64 kib = match.hasMatch() ? match.captured(1).toLongLong() : 0;
    // No match leaves 0, and toLongLong also gives 0 for digits that overflow, so both end here.
    if (kib <= 0)
        return std::nullopt;
    return double(kib) / 1024.0 / 1024.0;
}

std::optional<double> HardwareSummary::physicalMemoryGb() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A small kernel file: one read, no event-loop wait worth avoiding.
    return memoryGbFrom(QString::fromLatin1(meminfo.read(64 * 1024)));
}

Json HardwareSummary::of(const HarnessStore& store, std::optional<double> memoryGb) {
    Json summary = {
        {"ok", true},
        {"platform", "linux"},
        {"platform_version", u8(QSysInfo::prettyProductName())},
        {"qt_version", qVersion()},
        {"processors", QThread::idealThreadCount()},
        {"locale", u8(QLocale::system().name())},
        {"models_dir", u8(store.sub(QStringLiteral("models")))},
        {"model_bytes_on_disk", store.totalModelBytes()},
    };
    if (memoryGb)
        summary["memory_gb"] = *memoryGb;
    summary["note"] = "后端在应用进程内运行，不依赖外部解释器；磁盘与内存数字均来自本机真实文件系统。";
    return summary;
}

}  // namespace pavlune
