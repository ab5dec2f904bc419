/*
 * Runs SystemOpener against a shell script named xdg-open that the fixture puts first on PATH. The
 * script writes down what it was given, and the behaviour passed to install() decides whether it
 * succeeds, fails, hangs or complains on stderr. install() must come before the call under test,
 * and TearDown puts the old PATH back.
 */
#include "ui/page_host/system_opener.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// A fake `xdg-open` first on PATH: it writes how many arguments it got and the first, then acts as
// `behaviour` says.
class FakeXdgOpen : public ::testing::Test {
protected:
    void install(const QByteArray& behaviour) {
        ASSERT_TRUE(dir.isValid());
        QFile script(dir.filePath("xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // No newline follows the argument, so called() splits the file into exactly two entries,
        // the count and the path.
        script.write("#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > \"" + dir.filePath("called").toUtf8() + "\"\n" +
                     behaviour + "\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Saved by the first install only: a second one would save a PATH that already holds the
        // fake, and TearDown would restore that.
        if (savedPath.isNull())
            savedPath = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ":" + savedPath);  // once, before the saved one
    }
    void TearDown() override {
        if (!savedPath.isNull())
            qputenv("PATH", savedPath);
    }
    QStringList called() const {
        QFile file(dir.filePath("called"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n');
    }

    QTemporaryDir dir;
    QByteArray savedPath;
};

TEST_F(FakeXdgOpen, HandsThePathAsOneAbsoluteArgumentNoShellReads) {
    install("exit 0");
    // Blanks, quotes and shell words stay one argument; a leading dash cannot pass for an option.
    const QString name = QStringLiteral("-a b; rm -rf x $(id) '\".txt");
    EXPECT_TRUE(run(SystemOpener::openPath(name)));
    EXPECT_EQ(called(), (QStringList{"1", QDir::current().absoluteFilePath(name)}));
}

TEST_F(FakeXdgOpen, AFailingOrHangingOpenerIsAFailureWithinItsLimit) {
    install("exit 3");
    EXPECT_FALSE(run(SystemOpener::openPath("/tmp/file.pdf")));

    // With exec the sleep replaces the shell, so there is one process and no child of it.
    install("exec sleep 30");
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(run(SystemOpener::openPath("/tmp/file.pdf", std::chrono::milliseconds(300))));
    // Far above the 300 ms limit and far below the 30 s sleep, so a slow machine passes but an
    // ignored limit does not.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(run(SystemOpener::openPath("")));
}

TEST(SystemOpenerTest, OffersOnlyAbsoluteLinks) {
    EXPECT_FALSE(SystemOpener::openUrl(QUrl()));
    EXPECT_FALSE(SystemOpener::openUrl(QUrl("relative/link")));
}

}  // namespace

TEST_F(FakeXdgOpen, ToldOutcomeCarriesTheExitCodeAndWhatTheOpenerSaid) {
    install("echo 'no handler for text/html' >&2; exit 1");
    const OpenOutcome failed = run(SystemOpener::openPathTold("/tmp/page.html"));
    EXPECT_TRUE(failed.started);
    EXPECT_TRUE(failed.finished);
    EXPECT_EQ(failed.exitCode, 1);
    // echo ends its line with a newline, which the outcome no longer carries.
    EXPECT_EQ(failed.standardError, "no handler for text/html");
    EXPECT_FALSE(failed.opened());

    install("exit 0");
    EXPECT_TRUE(run(SystemOpener::openPathTold("/tmp/page.html")).opened());
}
