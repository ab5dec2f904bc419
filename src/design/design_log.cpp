/*
 * Defines the logging category that the header declares, named pavlune.design.
 */
#include "design/design_log.h"

Q_LOGGING_CATEGORY(lcDesign, "pavlune.design")
