#pragma once

#include <QString>

namespace pavlune {

// Seconds since the epoch with millisecond resolution: the "ts" of every stored record.
double nowTs();

// Microseconds since the epoch: the numeric part of message ids and prefixed record ids.
qint64 nowMicros();

// The current local time as ISO-8601 text without an offset, with milliseconds.
QString localIsoNow();

// The current local time as ISO-8601 text without an offset: milliseconds, then three more digits of
// microseconds when those are not zero ("2026-03-01T09:15:02.123", "2026-03-01T09:15:02.123456").
QString localIsoMicrosNow();

// A record id: the prefix, "-" and the microseconds since the epoch ("kb-1765713912123456").
QString prefixedId(const QString& prefix);

}  // namespace pavlune
