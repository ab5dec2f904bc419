#include "services/sandbox/ssh_known_hosts.h"

#include <QFile>

#include "support/test_support.h"

using namespace pavlune;

namespace {

// An ed25519 public key blob and its fingerprint as `ssh-keygen -lf` prints it.
const char* kKey = "AAAAC3NzaC1lZDI1NTE5AAAAILl6SvjsDqmAadjpp/1VkRfMU7wp/rx16UNqFoDGn8Rn";
const char* kFingerprint = "SHA256:g0q0ybyVpuDBTDJj3OAJ6PGYd+Xj6RJsfCiNvNp92pg";

QString writeFile(const QString& text) {
    const QString path = test::freshFolder("known") + "/known_hosts";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
    return path;
}

QString readFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

TEST(KnownHostLineTest, ReadsHostsTypeAndKeyAndSkipsWhatIsNoEntry) {
    const auto entry =
        KnownHostLine::parse(QStringLiteral("[127.0.0.1]:2222,other ssh-ed25519 ") + kKey + " c");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->hosts, QStringList({"[127.0.0.1]:2222", "other"}));
    EXPECT_EQ(entry->keyType, "ssh-ed25519");
    EXPECT_EQ(SshKnownHosts::fingerprintOf(entry->key), kFingerprint);

    for (const char* line : {"", "   ", "# comment", "@revoked host ssh-ed25519 AAAA", "host ssh-ed25519",
                             "host ssh-ed25519 not*base64", "host ssh-ed25519 ===="})
        EXPECT_FALSE(KnownHostLine::parse(QString::fromUtf8(line))) << line;
}

TEST(SshKnownHostsTest, NamesAHostByPortAsOpenSshDoes) {
    EXPECT_EQ(SshKnownHosts::entryName("example.org", 22), "example.org");
    EXPECT_EQ(SshKnownHosts::entryName("127.0.0.1", 2222), "[127.0.0.1]:2222");
}

TEST(SshKnownHostsTest, FingerprintOfTheRecordedKeyAndForgettingItOnPurpose) {
    const QString other = QStringLiteral("other.example ssh-ed25519 ") + kKey + "\n";
    const SshKnownHosts hosts(
        writeFile(QStringLiteral("# kept\n[127.0.0.1]:2222 ssh-ed25519 ") + kKey + "\n" + other));
    EXPECT_EQ(hosts.fingerprint("127.0.0.1", 2222).value_or(""), kFingerprint);
    EXPECT_FALSE(hosts.fingerprint("127.0.0.1", 22));

    ASSERT_TRUE(hosts.forget("127.0.0.1", 2222));
    EXPECT_FALSE(hosts.fingerprint("127.0.0.1", 2222));
    EXPECT_EQ(readFile(hosts.path()), "# kept\n" + other) << "other hosts and comments stay";
}

TEST(SshKnownHostsTest, NoFileKnowsNoHost) {
    const SshKnownHosts hosts(test::freshFolder("none") + "/known_hosts");
    EXPECT_FALSE(hosts.fingerprint("127.0.0.1", 22));
}

}  // namespace
