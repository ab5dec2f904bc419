#pragma once

#include <QLoggingCategory>

// Messages of the client stores and online services.
Q_DECLARE_LOGGING_CATEGORY(lcServices)
