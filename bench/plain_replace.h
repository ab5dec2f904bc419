#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace pavlune::bench {

// The floor of this file format: the same bytes written to a new file, synced and renamed over a
// file of the same folder; with `syncFolder` the rename itself is made durable too, as the store
// does.
inline void plainReplace(const QString& folder, const QByteArray& bytes, bool syncFolder) {
    const QByteArray temporary = QFile::encodeName(folder + "/anchor.json.tmp");
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
    if (std::rename(temporary.constData(), QFile::encodeName(folder + "/anchor.json").constData()) != 0)
        std::abort();
    if (syncFolder) {
        const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::fsync(dir) != 0)
            std::abort();
        ::close(dir);
    }
}

}  // namespace pavlune::bench
