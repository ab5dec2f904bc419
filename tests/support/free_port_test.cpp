#include <QCoreApplication>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <iostream>
#include <memory>
#include <vector>

#include "support/test_support.h"

namespace pavlune::test {
namespace {

constexpr int kPortsEach = 200;

// The child's half: takes its ports, says which, and keeps them until the parent closes its input.
TEST(FreePortChild, HoldsItsPorts) {
    for (int i = 0; i < kPortsEach; ++i)
        std::cout << "port " << freePort() << std::endl;
    std::cout << "held" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

// Test processes that start together each take ports for their servers; no two may be given the
// same one, or one test's client talks to the other test's server.
TEST(FreePortTest, ProcessesStartingTogetherAreNeverGivenOnePort) {
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < 4; ++i) {
        children.push_back(std::make_unique<QProcess>());
        children.back()->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=FreePortChild.HoldsItsPorts"});
    }
    QSet<quint16> given;
    int count = 0;
    const auto take = [&](quint16 port) {
        EXPECT_NE(port, 0);
        given.insert(port);
        ++count;
    };
    for (int i = 0; i < kPortsEach; ++i)
        take(freePort());
    for (const auto& child : children) {
        bool held = false;
        while (!held && (child->canReadLine() || child->waitForReadyRead(30000))) {
            while (child->canReadLine()) {
                const QByteArray line = child->readLine().trimmed();
                if (line.startsWith("port "))
                    take(line.mid(5).toUShort());
                held = held || line == "held";
            }
        }
        EXPECT_TRUE(held) << child->readAllStandardError().toStdString();
    }
    EXPECT_EQ(given.size(), count) << "a port was given twice";
    EXPECT_EQ(count, 5 * kPortsEach);
    for (const auto& child : children) {
        child->closeWriteChannel();
        EXPECT_TRUE(child->waitForFinished(30000));
    }
}

// A server a test starts on its port can bind it: nothing of this run listens there.
TEST(FreePortTest, AGivenPortCanBeListenedOn) {
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, port)) << server.errorString().toStdString();
}

}  // namespace
}  // namespace pavlune::test
