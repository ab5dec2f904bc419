/*
 * Defines the logging category that the header declares, named "pavlune.services".
 */
#include "services/services_log.h"

Q_LOGGING_CATEGORY(lcServices, "pavlune.services")
