/*
 * Pins down the text helpers of TerminalText: escape sequences vanish from command output, other
 * control characters turn into visible marks, and a long reply is cut with a note. Further tests
 * check the host label of the prompt, the first welcome line, the shown working directory and the
 * login line. The helpers are called as static functions with plain values, so the tests need no
 * fixture and share no state.
 */
#include "ui/sandbox/terminal_text.h"

#include "support/test_support.h"

using namespace pavlune;

namespace {

struct PlainCase {
    const char* name;
    QString output;
    QString shown;
};

class PlainOutput : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainOutput, StripsControlSequencesAndShowsOtherControlsVisibly) {
    EXPECT_EQ(TerminalText::plain(GetParam().output), GetParam().shown);
}

// In the charset case the literal is split before the 7 because a hex escape takes every hex digit
// that follows: "\x1b7" would be one character, not ESC and 7.
INSTANTIATE_TEST_SUITE_P(
    Outputs, PlainOutput,
    ::testing::Values(PlainCase{"colours", "\x1b[1;31mred\x1b[0m ok", "red ok"},
                      PlainCase{"cursorMoves", "a\x1b[2J\x1b[H\x1b[10;5Hb", "ab"},
                      PlainCase{"windowTitle", "\x1b]0;owned\x07x\x1b]2;t\x1b\\y", "xy"},
                      PlainCase{"charset", "\x1b(Bz\x1b" "7", "z"},
                      PlainCase{"lineEnds", "a\r\nb\nc", "a\nb\nc"},
                      PlainCase{"loneReturn", "10%\r20%", QString("10%") + QChar(0x240d) + "20%"},
                      PlainCase{"bellAndBackspace", "x\x07y\x08", QString("x") + QChar(0x2407) + "y" + QChar(0x2408)},
                      PlainCase{"tabAndDelete", "a\tb\x7f", QString("a\tb") + QChar(0x2421)},
                      PlainCase{"c1Control", QString("a") + QChar(0x9b) + "31m", "a\\x9b31m"},
                      PlainCase{"cutEscape", "end\x1b[", "end"},
                      PlainCase{"unicode", "你好 ✓", "你好 ✓"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalTextTest, OneReplyIsCutAtItsLimitWithANote) {
    // Ten characters over the limit: exactly kReplyLimit of them stay, and the newline and note
    // come on top, so the result is longer than the limit.
    const QString big(TerminalText::kReplyLimit + 10, u'x');
    const QString shown = TerminalText::capped(big);
    EXPECT_EQ(shown, QString(TerminalText::kReplyLimit, u'x') + "\n" + TerminalText::kCutNote);
    EXPECT_EQ(TerminalText::capped("short"), "short");
}

struct HostCase {
    const char* name;
    bool remote;
    std::optional<SshConfig> settings;
    QString host;
    QString firstWelcome;
};

// Sets no port; the :22 in the expected welcome lines is what an untouched SshConfig gives.
SshConfig settings(QString user, QString host) {
    SshConfig config;
    config.user = std::move(user);
    config.host = std::move(host);
    return config;
}

class PromptHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(PromptHost, ShowsTheHostsFirstLabel) {
    EXPECT_EQ(TerminalText::hostShown(GetParam().remote, GetParam().settings), GetParam().host);
    EXPECT_EQ(TerminalText::welcome(GetParam().remote, GetParam().settings).first(), GetParam().firstWelcome);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, PromptHost,
    ::testing::Values(
        HostCase{"local", false, settings("ubuntu", "a.b.c"), "pva@sandbox",
                 "system shell bash/sh · apt · pkg · pip · curl · gcc 全部真实执行"},
        HostCase{"remoteNoSettings", true, std::nullopt, "pva@remote", "remote linux via ssh · 未配置"},
        HostCase{"remoteNoHost", true, settings("ubuntu", ""), "pva@remote", "remote linux via ssh · 未配置"},
        HostCase{"threeLabels", true, settings("ubuntu", "build.example.org"), "ubuntu@build",
                 "remote linux via ssh · ubuntu@build.example.org:22"},
        HostCase{"numeric", true, settings("root", "10.0.0.7"), "root@10", "remote linux via ssh · root@10.0.0.7:22"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalTextTest, PathsAndTheLoginLine) {
    EXPECT_EQ(TerminalText::cwdShown("."), "~");
    EXPECT_EQ(TerminalText::cwdShown("/tmp/x"), "/tmp/x");
    // A relative path is shown below ~, while the absolute one above stays as it is.
    EXPECT_EQ(TerminalText::cwdShown("work/src"), "~/work/src");
    EXPECT_EQ(TerminalText::lastLogin(QDateTime(QDate(2026, 3, 5), QTime(9, 7))),
              "Last login: 03 05 09:07 on in-app tty");
}

}  // namespace
