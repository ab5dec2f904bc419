#pragma once

#include <QLoggingCategory>

// Messages of the design system.
Q_DECLARE_LOGGING_CATEGORY(lcDesign)
