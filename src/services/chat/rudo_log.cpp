#include "services/chat/rudo_log.h"

Q_LOGGING_CATEGORY(lcRudo, "pavlune.rudo")
