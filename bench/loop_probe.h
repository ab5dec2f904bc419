/*
 * A repeating timer measures the gap between its own ticks and samples resident memory at each
 * one. The maxima stay in public fields, which the caller reads after letting the event loop run.
 */
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace pavlune::bench {

// The event loop's longest lateness (a 5 ms probe timer) and the process's largest resident memory
// while it watches.
class LoopProbe {
public:
    LoopProbe() {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            // The first tick has no earlier one to measure from. Later, a gap of 21 ms counts as
            // 16 ms late.
            if (_since.isValid())
                latestMs = std::max(latestMs, _since.nsecsElapsed() / 1e6 - 5);
            _since.start();
            peakRss = std::max(peakRss, residentBytes());
        });
        baseRss = residentBytes();
        _timer.start();
    }
    static qint64 residentBytes() {
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        // A line such as "VmRSS: 2048 kB" gives 2048 × 1024 = 2,097,152 bytes.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        return 0;
    }

    double latestMs = 0;
    qint64 baseRss = 0;
    qint64 peakRss = 0;

private:
    QTimer _timer;
    QElapsedTimer _since;
};

}  // namespace pavlune::bench
