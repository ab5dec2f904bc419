#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>

#include "harness/core/json.h"

namespace pavlune {

// The environment report of the host that commands run on: kernel, user, distribution, disk,
// package manager and tools, read by a small probe script of "key: value" lines.
class EnvReport {
public:
    // The probe that prints the report's lines on this platform.
    static QString probeScript();

    // Reads "key: value" lines into the report's fields, keys in their fixed order.
    static Json _parseEnvReport(const QString& text);

    // Runs the probe (at most `limit`) and answers the report with the environment name added;
    // never fails: a probe that cannot run answers {"ok": false, ..., "error"}.
    static QCoro::Task<Json> _envReport(QString environment,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20));
};

}  // namespace pavlune
