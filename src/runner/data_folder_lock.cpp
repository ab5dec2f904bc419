#include "runner/data_folder_lock.h"

namespace pavlune {

DataFolderLock::DataFolderLock(const QString& root) : _lock(root + "/" + kFileName) {
    // Only a holder that is no longer running makes a lock stale, however long it has been held.
    _lock.setStaleLockTime(0);
}

bool DataFolderLock::acquire() {
    return _lock.tryLock(0);
}

qint64 DataFolderLock::holder() const {
    qint64 pid = 0;
    QString host;
    QString application;
    return _lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

}  // namespace pavlune
