/*
 * Fetches announcements over HTTP from a local server and checks which entries are kept, how
 * failures read and how read marks are stored. A fetch raises its errors, while the unread count
 * turns a failure into 0. Read marks live in a file of their own, which outlasts a failed fetch
 * and can be shared by several objects.
 */
#include "services/announcements.h"

#include <QFile>
#include <QSignalSpy>

#include "support/loopback_http_server.h"
#include "support/nginx_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::NginxServer;
using pavlune::test::run;

namespace {

class AnnouncementsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nginx.start()) << nginx.error().toStdString(); }

    // Returned directly as a temporary, since a QObject can be neither copied nor moved.
    Announcements at(const QString& path) { return Announcements(nginx.url(path), marks); }

    QString fetchError(Announcements& announcements) {
        try {
            run(announcements.fetch());
        } catch (const AnnouncementsError& error) {
            return QString::fromUtf8(error.what());
        }
        // A fetch that succeeds by mistake shows up as this text in the comparison.
        return "no error";
    }

    QByteArray marksFile() const {
        QFile file(marks);
        // "missing" keeps a file that was never made apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
    }

    NginxServer nginx;
    QString marks = test::freshFolder("marks") + "/read_messages.json";
};

TEST_F(AnnouncementsTest, FetchReadsTheMessagesInFileOrder) {
    nginx.putFile(
        "announcements.json",
        R"({"messages":[{"id":"a","title":"标题","body":"正文","time":"2026-12-01"},3,{"title":"无 id"}],
                      "other":1})");
    Announcements announcements = at("/announcements.json");
    const QList<PvaMessage> messages = run(announcements.fetch());
    // The bare 3 is skipped, while the object without an id is kept with an empty one.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].title, "标题");
    EXPECT_EQ(messages[0].time, "2026-12-01");
    EXPECT_EQ(messages[1].id, "");

    QSignalSpy unread(&announcements, &Announcements::unreadChanged);
    EXPECT_EQ(run(announcements.unreadCount()), 2);
    announcements.markRead("a");
    EXPECT_EQ(announcements.unread(), 1);
    EXPECT_EQ(run(announcements.unreadCount()), 1);
    // The count goes to 2 and then to 1; the recount that finds 1 again sends no signal.
    EXPECT_EQ(unread.count(), 2);
}

TEST_F(AnnouncementsTest, FailuresCarryTheirTexts) {
    nginx.putFile("list.json", "[1,2]");
    nginx.putFile("null.json", R"({"messages":null})");
    // Named objects, because the helper takes a reference that a temporary cannot bind to.
    Announcements missing = at("/none.json");
    Announcements list = at("/list.json");
    EXPECT_EQ(fetchError(missing), "HTTP 404");
    EXPECT_EQ(fetchError(list), "公告格式错误");
    // Null in place of the list means no messages, not a format error.
    EXPECT_TRUE(run(at("/null.json").fetch()).isEmpty());
    // The same 404 that fetch raises is swallowed here.
    EXPECT_EQ(run(missing.unreadCount()), 0);
}

TEST_F(AnnouncementsTest, TheRequestAsksForJson) {
    test::LoopbackHttpServer server;
    server.respond(200, R"({"messages":[]})");
    Announcements announcements(QUrl(server.url("/a.json")), marks);
    EXPECT_TRUE(run(announcements.fetch()).isEmpty());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].header("accept"), "application/json");
}

TEST_F(AnnouncementsTest, ReadMarksAreWrittenOncePerIdAndSurviveAFailedFetch) {
    Announcements announcements = at("/none.json");
    EXPECT_TRUE(announcements.readIds().isEmpty());
    // A message without an id cannot be marked, and the file is not even created.
    announcements.markRead("");
    EXPECT_EQ(marksFile(), "missing");
    announcements.markRead("x");
    announcements.markRead("y");
    const QByteArray written = marksFile();
    EXPECT_EQ(written, R"(["x","y"])");
    {
        // The same marks with extra blanks: a rewrite would bring back the compact form and so
        // betray itself.
        QFile spaced(marks);
        ASSERT_TRUE(spaced.open(QIODevice::WriteOnly));
        spaced.write(R"([ "x", "y" ])");
    }
    announcements.markRead("x");  // already read: nothing is written
    EXPECT_EQ(marksFile(), R"([ "x", "y" ])");

    // No server at all: nothing unread, the marks unchanged.
    const quint16 port = test::freePort();  // nothing listens there
    Announcements offline(QUrl(QString("http://127.0.0.1:%1/a.json").arg(port)), marks);
    EXPECT_EQ(run(offline.unreadCount()), 0);
    EXPECT_EQ(marksFile(), R"([ "x", "y" ])");
    // A new object on the same path reads the marks without having fetched anything.
    EXPECT_EQ(offline.readIds(), (QStringList{"x", "y"}));

    QFile file(marks);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"x":1})");
    // Closing flushes the text, which must be on disk before the next read.
    file.close();
    // An object instead of a list counts as no marks. This object returned none although it had
    // marked x and y itself, so the file is read anew.
    EXPECT_TRUE(announcements.readIds().isEmpty());
}

TEST(AnnouncementsAddressTest, TheAddressIsASettingBesideTheReleaseRepository) {
    // Only the end is compared, since the part before it can be set differently.
    EXPECT_TRUE(Announcements::defaultAddress().toString().endsWith("/main/announcements.json"));
    EXPECT_TRUE(Announcements::defaultReadMarksPath().endsWith("/read_messages.json"));
}

}  // namespace
