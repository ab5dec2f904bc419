#include "harness/core/time_util.h"

#include <QDateTime>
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

QString localIsoMicrosNow() {
    const qint64 micros = nowMicros();
    QString text = QDateTime::fromMSecsSinceEpoch(micros / 1000).toString(Qt::ISODateWithMs);
    const qint64 rest = micros % 1000;
    if (rest != 0)
        text += QString::number(rest).rightJustified(3, '0');
    return text;
}

QString prefixedId(const QString& prefix) {
    return prefix + "-" + QString::number(nowMicros());
}

}  // namespace pavlune
