#include "runner/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>

namespace pavlune {

namespace {

// The process that holds the flock on `root`, from the kernel's table of locks (lines such as
// "1: FLOCK  ADVISORY  WRITE 4242 08:01:131074 0 EOF"); 0 when none is listed or it cannot be read.
qint64 folderLockHolder(const QString& root) {
    struct stat folder {};
    if (::stat(QFile::encodeName(root).constData(), &folder) != 0)
        return 0;
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Waiting requests are listed with "->" in front and hold nothing.
        if (fields.size() < 6 || fields[1] != "FLOCK")
            continue;
        const QList<QByteArray> id = fields[5].split(':');
        if (id.size() == 3 && id[0].toUInt(nullptr, 16) == major(folder.st_dev) &&
            id[1].toUInt(nullptr, 16) == minor(folder.st_dev) && id[2].toULongLong() == folder.st_ino)
            return fields[4].toLongLong();
    }
    return 0;
}

}  // namespace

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
    // The folder's hold is the truth: the lock file may have been removed or replaced meanwhile.
    if (const qint64 holding = folderLockHolder(_root); holding > 0)
        return holding;
    qint64 pid = 0;
    QString host;
    QString application;
    return _lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

}  // namespace pavlune
