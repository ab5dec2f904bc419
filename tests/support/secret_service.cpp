/*
 * Starts a private D-Bus session and unlocks a key ring on it, publishing the bus address through
 * the process environment before the key ring daemon starts and inherits it. An early return
 * leaves _ready false, which makes SetUp fail.
 */
#include "support/secret_service.h"

#include <QProcess>
#include <csignal>

namespace pavlune::test {

void SecretServiceTest::SetUpTestSuite() {
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"});
    if (!bus.waitForFinished(10000))
        return;
    // Address first, process id second; the forked daemon's id is the one holdBus and teardown
    // signal.
    const QList<QByteArray> lines = bus.readAllStandardOutput().trimmed().split('\n');
    if (lines.size() != 2)
        return;
    _busPid = lines[1].trimmed().toLongLong();
    qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed());

    QProcess keyring;
    keyring.start("gnome-keyring-daemon", {"--unlock", "--components=secrets"});
    keyring.write("test-pass");
    keyring.closeWriteChannel();
    _ready = keyring.waitForFinished(10000);
}

void SecretServiceTest::holdBus(bool hold) {
    if (_busPid > 0)
        ::kill(pid_t(_busPid), hold ? SIGSTOP : SIGCONT);
}

void SecretServiceTest::TearDownTestSuite() {
    // The key ring daemon leaves when its bus goes away.
    if (_busPid > 0)
        ::kill(pid_t(_busPid), SIGTERM);
    _busPid = 0;
    _ready = false;
}

}  // namespace pavlune::test
