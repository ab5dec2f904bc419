#include "support/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <csignal>

namespace pavlune::test {

namespace {

// An exclusive lock on `path` that lasts while its descriptor is open, or -1 when another process
// or descriptor holds it. No child inherits the descriptor.
int lockFile(const QString& path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Whether a server could take `port` now: stricter than !listensOn, as a port bound by a socket
// that does not accept connections (yet) cannot be taken either.
bool canListenOn(quint16 port) {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

// Where the test processes of a run reserve their ports: $PAVLUNE_TEST_PORTS, which the suite's
// scripts set, or a folder of this user's under the temporary folder.
QString portReservationFolder() {
    const QString configured = qEnvironmentVariable("PAVLUNE_TEST_PORTS");
    return configured.isEmpty() ? QDir::tempPath() + QStringLiteral("/pavlune-test-ports-") + QString::number(::getuid())
                                : configured;
}

}  // namespace

quint16 freePort() {
    // A port the kernel picks for bind(0) is free again the moment the probe closes, so two test
    // processes starting servers at once were given the same one: the second server failed to bind
    // while its test, finding the first one listening, talked to it. Ports come instead from below
    // Linux's default ephemeral range (32768-60999), where nothing takes a port unasked, and each
    // is reserved by a lock file shared by every test process of the run.
    constexpr int kFirst = 20000;
    constexpr int kLast = 32767;
    const QString folder = portReservationFolder();
    if (!QDir().mkpath(folder))
        return 0;
    const int start = QRandomGenerator::global()->bounded(kFirst, kLast + 1);
    for (int step = 0; step <= kLast - kFirst; ++step) {
        const auto port = static_cast<quint16>(kFirst + (start - kFirst + step) % (kLast - kFirst + 1));
        const int lock = lockFile(folder + QLatin1Char('/') + QString::number(port));
        if (lock < 0)
            continue;
        if (canListenOn(port))
            return port;  // reserved until this process ends: the lock's descriptor stays open
        ::close(lock);
    }
    return 0;
}

bool listensOn(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void spin(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool processGone(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QString fields = QString::fromLatin1(stat.readAll());
    return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";  // reaped soon by whoever adopted it
}

QString testHome() {
    return QDir::homePath();
}

QString freshFolder(const QString& hint) {
    const QString path =
        testHome() + "/tmp/" + hint + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(path);
    return path;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FileSizeLimit::FileSizeLimit(qint64 bytes) {
    // Past the limit a write fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    _previous = limit.rlim_cur;
    limit.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(_previous);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace pavlune::test
