#include "support/secret_service.h"

#include <QProcess>
#include <csignal>

namespace pavlune::test {

void SecretServiceTest::SetUp() {
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"});
    ASSERT_TRUE(bus.waitForFinished(10000)) << "dbus-daemon did not start";
    const QList<QByteArray> lines = bus.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    _busPid = lines[1].trimmed().toLongLong();
    qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed());

    QProcess keyring;
    keyring.start("gnome-keyring-daemon", {"--unlock", "--components=secrets"});
    keyring.write("test-pass");
    keyring.closeWriteChannel();
    ASSERT_TRUE(keyring.waitForFinished(10000)) << "gnome-keyring-daemon did not start";
}

void SecretServiceTest::TearDown() {
    // The key ring daemon leaves when its bus goes away.
    if (_busPid > 0)
        ::kill(pid_t(_busPid), SIGTERM);
}

}  // namespace pavlune::test
