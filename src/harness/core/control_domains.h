#pragma once

#include <QStringList>

namespace pavlune {

// The 31 control topics of the bridge in their published order.
const QStringList& controlDomains();

}  // namespace pavlune
