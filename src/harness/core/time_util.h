#pragma once

#include <QString>

namespace pavlune {

// Seconds since the epoch with millisecond resolution: the "ts" of every stored record.
double nowTs();

// Microseconds since the epoch, as the clock says (two calls may give the same value).
qint64 nowMicros();

// The current local time as ISO-8601 text without an offset, with milliseconds.
QString localIsoNow();

// The local time `millis` milliseconds after the epoch as ISO-8601 text without an offset, with
// milliseconds (a file's modification time, for instance).
QString localIsoAt(qint64 millis);

// The current local time as ISO-8601 text without an offset: milliseconds, then three more digits of
// microseconds when those are not zero ("2026-03-01T09:15:02.123", "2026-03-01T09:15:02.123456").
QString localIsoMicrosNow();

// Microseconds since the epoch, but strictly greater than every earlier answer in this process: the
// numeric part of ids made from the clock.
qint64 uniqueMicros();

// A record id, unique within the process: the prefix, "-" and `uniqueMicros()` ("kb-1765713912123456").
QString prefixedId(const QString& prefix);

}  // namespace pavlune
