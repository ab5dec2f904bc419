#pragma once

#include <QDir>
#include <QFile>
#include <QString>

namespace pavlune::test {

// Points every outside address of a program started over the home folder `home` at a closed
// loopback port (tests/support/loopback_addresses.conf), unless the home has preferences already.
// The target that includes this defines PAVLUNE_LOOPBACK_PREFERENCES as that file's path.
inline void pointOutsideAddressesAtLoopback(const QString& home) {
    const QString folder = home + "/.config/Unknown Organization";
    const QString preferences = folder + "/pavlune.conf";
    if (QFile::exists(preferences))
        return;
    QDir().mkpath(folder);
    QFile::copy(QStringLiteral(PAVLUNE_LOOPBACK_PREFERENCES), preferences);
}

}  // namespace pavlune::test
