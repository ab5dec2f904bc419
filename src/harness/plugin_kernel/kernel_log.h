#pragma once

#include <QLoggingCategory>

namespace pavlune {

// Failures the kernel swallows by design (a subscriber, an undo step, a log append) are noted here.
Q_DECLARE_LOGGING_CATEGORY(kernelLog)

}  // namespace pavlune
