#pragma once

#include <QString>

namespace pavlune {

// Seconds since the epoch with millisecond resolution: the "ts" of every stored record.
double nowTs();

// Microseconds since the epoch: the numeric part of message ids and prefixed record ids.
qint64 nowMicros();

// The current local time as ISO-8601 text without an offset, with milliseconds.
QString localIsoNow();

// A record id: the prefix, "-" and the microseconds since the epoch ("kb-1765713912123456").
QString prefixedId(const QString& prefix);

}  // namespace pavlune
