#pragma once

#include <QLockFile>
#include <QString>

namespace pavlune {

// One program per data folder. Two programs writing one folder lose each other's records, so the
// first takes the folder for its lifetime; a lock left behind by a program that has ended (crash,
// power cut) is taken over.
//
// The hold is an flock on the data folder's own descriptor, kept open for the process's life: the
// kernel drops it when the process ends, however it ends, and deleting a file cannot take it away.
// The lock file "pavlune.lock" beside it names the holder's process and keeps out a program that
// knows only the file.
class DataFolderLock {
public:
    static constexpr const char* kFileName = "pavlune.lock";

    // The lock of the data folder `root` (an existing folder); not taken yet.
    explicit DataFolderLock(const QString& root);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // True when this program now holds the folder. Writes nothing when another program holds it.
    bool acquire();

    // The process id of the program that holds the folder (the one the kernel lists, else the one
    // the lock file names), 0 when unknown.
    qint64 holder() const;

private:
    bool _holdFolder();

    QString _root;
    int _folder = -1;
    QLockFile _lock;
};

}  // namespace pavlune
