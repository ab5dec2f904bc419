#pragma once

#include <QLoggingCategory>

// Messages of the chat shell.
Q_DECLARE_LOGGING_CATEGORY(lcRudo)
