#include "runner/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>

namespace pavlune {

DataFolderLock::DataFolderLock(const QString& root) : _root(root), _lock(root + "/" + kFileName) {
    // Only a holder that is no longer running makes a lock stale, however long it has been held.
    _lock.setStaleLockTime(0);
}

DataFolderLock::~DataFolderLock() {
    if (_folder >= 0)
        ::close(_folder);
}

bool DataFolderLock::_holdFolder() {
    if (_folder < 0)
        _folder = ::open(QFile::encodeName(_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only a holder says no: a folder that cannot be opened or a file system without flock leaves
    // the lock file alone to keep the order.
    return _folder < 0 || ::flock(_folder, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

bool DataFolderLock::acquire() {
    // The folder first: while another program holds it, nothing is written, not even a stale lock
    // file taken over.
    if (!_holdFolder())
        return false;
    if (_lock.tryLock(0))
        return true;
    if (_folder >= 0)
        ::flock(_folder, LOCK_UN);
    return false;
}

qint64 DataFolderLock::holder() const {
    qint64 pid = 0;
    QString host;
    QString application;
    return _lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

}  // namespace pavlune
