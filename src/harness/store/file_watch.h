#pragma once

#include <QString>

#include "harness/store/durable_file.h"

namespace pavlune {

class ConfinedFolder;

// The identity of the file `path` below `folder` as it is now, links inside followed; one that does
// not exist when nothing is there or it cannot be reached. A service that keeps a file's content in
// memory compares it with the identity it read or wrote, so that a file replaced by anything else (a
// snapshot's restore above all) is read again before the service acts on it or writes over it.
FileIdentity identityAt(const ConfinedFolder& folder, const QString& path);

}  // namespace pavlune
