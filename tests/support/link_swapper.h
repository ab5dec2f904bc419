#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <thread>

namespace pavlune::test {

// Swaps two entries of one folder, atomically and over and over, until it is destroyed: the way to
// show that a check made before an open is no confinement.
class LinkSwapper {
public:
    LinkSwapper(const QString& a, const QString& b)
        : _a(QFile::encodeName(a)), _b(QFile::encodeName(b)), _thread([this] { loop(); }) {}
    ~LinkSwapper() {
        _stop = true;
        _thread.join();
    }
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;

    long swaps() const { return _swaps; }

private:
    void loop() {
        while (!_stop) {
            if (::syscall(SYS_renameat2, AT_FDCWD, _a.constData(), AT_FDCWD, _b.constData(),
                          RENAME_EXCHANGE) == 0)
                ++_swaps;
        }
    }

    QByteArray _a;
    QByteArray _b;
    std::atomic<bool> _stop{false};
    std::atomic<long> _swaps{0};
    std::thread _thread;
};

}  // namespace pavlune::test
