#include "harness/core/time_util.h"

#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <chrono>

namespace pavlune {

double nowTs() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

qint64 nowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QString localIsoNow() {
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

QString localIsoAt(qint64 millis) {
    return QDateTime::fromMSecsSinceEpoch(millis).toString(Qt::ISODateWithMs);
}

QString localIsoMicrosNow() {
    const qint64 micros = nowMicros();
    QString text = QDateTime::fromMSecsSinceEpoch(micros / 1000).toString(Qt::ISODateWithMs);
    const qint64 rest = micros % 1000;
    if (rest != 0)
        text += QString::number(rest).rightJustified(3, '0');
    return text;
}

qint64 uniqueMicros() {
    // Two records made within one microsecond (or after the clock stepped back) would otherwise share
    // an id; ids are also made on pool threads, hence the atomic rather than a plain static.
    static std::atomic<qint64> last{0};
    qint64 previous = last.load(std::memory_order_relaxed);
    qint64 next = 0;
    do {
        next = std::max(nowMicros(), previous + 1);
    } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
    return next;
}

QString prefixedId(const QString& prefix) {
    return prefix + "-" + QString::number(uniqueMicros());
}

}  // namespace pavlune
