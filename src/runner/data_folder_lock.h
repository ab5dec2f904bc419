#pragma once

#include <QLockFile>
#include <QString>

namespace pavlune {

// One program per data folder. Two programs writing one folder lose each other's records, so the
// first takes a lock file in the folder and keeps it for its lifetime; a lock left behind by a
// program that has ended (crash, power cut) is taken over.
class DataFolderLock {
public:
    static constexpr const char* kFileName = "pavlune.lock";

    // The lock of the data folder `root` (an existing folder); not taken yet.
    explicit DataFolderLock(const QString& root);

    // True when this program now holds the folder. Writes nothing when another program holds it.
    bool acquire();

    // The process id of the program that holds the folder, 0 when unknown.
    qint64 holder() const;

private:
    QLockFile _lock;
};

}  // namespace pavlune
