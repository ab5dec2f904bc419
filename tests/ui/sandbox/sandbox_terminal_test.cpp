#include "ui/sandbox/sandbox_terminal_controller.h"

#include <QSignalSpy>
#include <memory>
#include <stdexcept>

#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/sandbox/ssh_dialog_controller.h"
#include "ui/sandbox/terminal_text.h"

using namespace pavlune;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

const QString kLogin = "Last login: 03 05 09:07 on in-app tty";

struct Terminal : ::testing::Test {
    void SetUp() override { store = std::make_unique<PersonaStore>(std::make_shared<MemorySecretStore>()); }
    std::unique_ptr<SandboxTerminalController> make(std::optional<SshConfig> saved = std::nullopt) {
        TerminalServices services;
        services.now = [] { return QDateTime(QDate(2026, 3, 5), QTime(9, 7)); };
        services.loadSsh = [saved]() -> QCoro::Task<std::optional<SshConfig>> { co_return saved; };
        services.setEnvironment = [this](QString name) -> QCoro::Task<> {
            environments << name;
            store->setSandboxEnvironment(name);
            co_return;
        };
        services.report = [this]() -> QCoro::Task<Json> { co_return report; };
        services.sshConnected = [] { return false; };
        services.saveSsh = [this](SshConfig config) -> QCoro::Task<bool> {
            savedSettings = config;
            co_return persisted;
        };
        services.testSsh = [](SshConfig config) -> QCoro::Task<QString> {
            if (config.password != "right")
                throw std::runtime_error("Authentication failed");
            co_return QStringLiteral("Linux box 6.1 x86_64\nubuntu");
        };
        services.disconnectSsh = [this] { ++disconnects; };
        services.clearSsh = [this]() -> QCoro::Task<> {
            ++clears;
            co_return;
        };
        auto terminal =
            std::make_unique<SandboxTerminalController>(*store, std::move(services), requests.request());
        return terminal;
    }
    static QStringList lines(SandboxTerminalController& terminal) {
        QStringList all;
        for (int i = 0; i < terminal.lines()->count(); ++i)
            all << terminal.lines()->lineAt(i);
        return all;
    }
    // Runs `command` and waits for its reply to be shown.
    void runCommand(SandboxTerminalController& terminal, const QString& command) {
        ASSERT_TRUE(terminal.submit(command));
        ASSERT_TRUE(spinUntil([&] { return !terminal.busy(); }));
    }

    std::unique_ptr<PersonaStore> store;
    ScriptedRequests requests;
    QStringList environments;
    Json report = Json{{"ok", true}};
    bool persisted = true;
    std::optional<SshConfig> savedSettings;
    int disconnects = 0;
    int clears = 0;
};

struct ReplyCase {
    const char* name;
    std::function<Json()> reply;  // throws like the bridge when it fails
    QStringList shown;           // after the login line and the echoed command
    QString prompt;              // after the reply
};

class ShellReply : public Terminal, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ShellReply, ShowsWhatTheReplySays) {
    requests.answer = [](const QString&, const Json&) { return GetParam().reply(); };
    auto terminal = make();
    runCommand(*terminal, "  ls -la  ");
    EXPECT_EQ(requests.calls, QStringList{R"(code_task {"action":"shell","command":"ls -la","cwd":"."})"});
    QStringList expected{kLogin, "pva@sandbox:~$ ls -la"};
    expected += GetParam().shown;
    EXPECT_EQ(lines(*terminal), expected);
    EXPECT_EQ(terminal->lines()->kindAt(1), SandboxTerminalController::CommandLine);
    EXPECT_EQ(terminal->prompt(), GetParam().prompt);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ShellReply,
    ::testing::Values(
        ReplyCase{"output", [] { return Json{{"ok", true}, {"stdout", "a\nb\n\n"}, {"cwd", "."}}; }, {"a", "b"}, "pva@sandbox:~$ "},
        ReplyCase{"emptyOutput", [] { return Json{{"ok", true}, {"stdout", " \n"}, {"cwd", "work"}}; }, {}, "pva@sandbox:~/work$ "},
        ReplyCase{"failedWithOutput", [] { return Json{{"ok", false}, {"stdout", "out"}, {"error", "boom"}, {"cwd", "/tmp"}}; },
                  {"out"}, "pva@sandbox:/tmp$ "},
        ReplyCase{"failedBlank", [] { return Json{{"ok", false}, {"stdout", ""}, {"error", "boom\n"}}; }, {"boom"}, "pva@sandbox:~$ "},
        ReplyCase{"failedSilent", [] { return Json{{"ok", false}}; }, {"执行失败"}, "pva@sandbox:~$ "},
        ReplyCase{"notAMap", [] { return Json::array({1}); }, {"sandbox: 后端返回了非预期结构"}, "pva@sandbox:~$ "},
        ReplyCase{"raised", []() -> Json { throw std::runtime_error("后端未连接"); }, {"sandbox: 后端未连接"}, "pva@sandbox:~$ "},
        ReplyCase{"escapes", [] { return Json{{"ok", true}, {"stdout", "\x1b[31mred\x1b[0m\x07"}}; },
                  {QString("red") + QChar(0x2407)}, "pva@sandbox:~$ "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Terminal, ClearEmptiesTheOutputButNotTheWelcome) {
    requests.answer = [](const QString&, const Json&) {
        return Json{{"ok", true}, {"stdout", u8(TerminalText::kClearMarker)}};
    };
    auto terminal = make();
    runCommand(*terminal, "clear");
    EXPECT_EQ(terminal->lines()->count(), 0);
    EXPECT_EQ(terminal->welcome().size(), 2);
}

TEST_F(Terminal, BlankInputAndASecondCommandWhileBusyDoNothing) {
    auto terminal = make();
    EXPECT_FALSE(terminal->submit("   "));
    requests.hold = true;
    EXPECT_TRUE(terminal->submit("sleep 1"));
    EXPECT_TRUE(terminal->busy());
    EXPECT_FALSE(terminal->submit("ls"));
    requests.release();
    ASSERT_TRUE(spinUntil([&] { return !terminal->busy(); }));
    EXPECT_EQ(requests.calls.size(), 1);
}

TEST_F(Terminal, AReplyAfterThePageClosedIsDropped) {
    auto terminal = make();
    requests.hold = true;
    terminal->submit("ls");
    terminal->close();
    requests.release();
    ASSERT_TRUE(spinUntil([&] { return requests.waiting == 0; }));
    EXPECT_EQ(lines(*terminal), (QStringList{kLogin, "pva@sandbox:~$ ls"}));
}

TEST_F(Terminal, HistoryStoresRepeatsOnceAndBrowsesBackToTheDraft) {
    auto terminal = make();
    for (const char* command : {"ls", "ls", "pwd"})
        runCommand(*terminal, command);
    EXPECT_EQ(terminal->history(), (QStringList{"ls", "pwd"}));
    EXPECT_EQ(terminal->historyUp("git st"), QVariant("pwd"));
    EXPECT_EQ(terminal->historyUp("pwd"), QVariant("ls"));
    EXPECT_FALSE(terminal->historyUp("ls").isValid());
    EXPECT_EQ(terminal->historyDown(), QVariant("pwd"));
    EXPECT_EQ(terminal->historyDown(), QVariant("git st"));
    EXPECT_FALSE(terminal->historyDown().isValid());
    runCommand(*terminal, "ls");
    EXPECT_EQ(terminal->history(), (QStringList{"ls", "pwd", "ls"}));
}

TEST_F(Terminal, TheViewKeepsTheNewestLinesAndOneReplyAtMostItsLimit) {
    requests.answer = [](const QString&, const Json& payload) {
        const int count = payload["command"] == "many" ? 12000 : 0;
        QString out;
        for (int i = 0; i < count; ++i)
            out += QString("line %1\n").arg(i);
        if (payload["command"] == "huge")
            out = QString(TerminalText::kReplyLimit + 100, u'y');
        return Json{{"ok", true}, {"stdout", u8(out)}};
    };
    auto terminal = make();
    runCommand(*terminal, "many");
    EXPECT_EQ(terminal->lines()->count(), SandboxTerminalController::kMaxLines);
    EXPECT_EQ(terminal->lines()->lineAt(0), TextLines::kDroppedText);
    EXPECT_EQ(terminal->lines()->lineAt(SandboxTerminalController::kMaxLines - 1), "line 11999");
    runCommand(*terminal, "huge");
    const int last = terminal->lines()->count() - 1;
    EXPECT_EQ(terminal->lines()->lineAt(last), TerminalText::kCutNote);
    EXPECT_EQ(terminal->lines()->lineAt(last - 1).size(), TerminalText::kReplyLimit);
    EXPECT_LE(terminal->lines()->bytes(), SandboxTerminalController::kMaxBytes);
}

TEST_F(Terminal, EnvironmentReportLinesAndItsFailure) {
    report = Json{{"ok", true}, {"kernel", "Linux 6.1"}, {"uid", 1000}, {"distro", "debian"}, {"disk_free_mb", 512},
                  {"package_manager", "apt"}, {"writable", true}, {"single_environment", true},
                  {"tools", {{"git", true}, {"gcc", false}}}};
    auto terminal = make();
    terminal->showEnvReport();
    ASSERT_TRUE(spinUntil([&] { return terminal->lines()->count() > 1; }));
    EXPECT_EQ(lines(*terminal).mid(1), (QStringList{"$ env-report（后端唯一真源）", "kernel : Linux 6.1",
                                                    "uid    : 1000  distro: debian", "disk   : 512 MB 可用 / ? MB",
                                                    "pkg    : apt  writable: yes", "single environment: yes",
                                                    "tools  : git=true, gcc=false"}));
    report = Json{{"ok", false}, {"note", "初始化"}, {"installing", true}};
    terminal->lines()->clear();
    terminal->showEnvReport();
    ASSERT_TRUE(spinUntil([&] { return terminal->lines()->count() > 0; }));
    EXPECT_EQ(lines(*terminal), (QStringList{"$ env-report（后端唯一真源）", "失败：初始化", "Linux 环境初始化中，可稍后重试。"}));
}

SshConfig remoteSettings() {
    SshConfig config;
    config.host = "build.example.org";
    config.user = "ubuntu";
    config.password = "right";
    return config;
}

TEST_F(Terminal, RemotePromptUsesTheSavedSettings) {
    store->setSandboxEnvironment("远端沙箱（SSH）");
    auto terminal = make(remoteSettings());
    ASSERT_TRUE(spinUntil([&] { return terminal->sshSettings().has_value(); }));
    EXPECT_EQ(terminal->title(), "沙箱终端 · 远端");
    EXPECT_EQ(terminal->hostShown(), "ubuntu@build");
    EXPECT_EQ(terminal->prompt(), "ubuntu@build:~$ ");
    EXPECT_EQ(terminal->status(), "ssh · 未连接");
}

// --- the SSH dialog ---

TEST_F(Terminal, DialogNeverShowsSavedSecretsAndKeepsThemWhenTheirFieldIsEmpty) {
    auto terminal = make(remoteSettings());
    ASSERT_TRUE(spinUntil([&] { return terminal->sshSettings().has_value(); }));
    auto* dialog = qobject_cast<SshDialogController*>(terminal->openSshDialog());
    EXPECT_EQ(dialog->host(), "build.example.org");
    EXPECT_EQ(dialog->passwordHint(), SshDialogController::kKeptSecret);
    for (int i = 0; i < dialog->metaObject()->propertyCount(); ++i)
        EXPECT_NE(dialog->metaObject()->property(i).read(dialog).toString(), "right")
            << dialog->metaObject()->property(i).name();
    const QVariantMap kept{{"host", " build.example.org "}, {"port", "x"}, {"user", "ubuntu"}, {"auth", "密码"}};
    const SshConfig config = dialog->collect(kept);
    EXPECT_EQ(config.password, "right");
    EXPECT_EQ(config.port, 22);
    EXPECT_EQ(config.host, "build.example.org");
    QVariantMap typed = kept;
    typed["password"] = "new";
    EXPECT_EQ(dialog->collect(typed).password, "new");
    // Only the credential of the method shown is carried.
    QVariantMap key = kept;
    key["auth"] = "私钥";
    key["password"] = "new";
    key["key"] = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const SshConfig byKey = dialog->collect(key);
    EXPECT_EQ(byKey.password, "");
    EXPECT_EQ(byKey.privateKey, "-----BEGIN OPENSSH PRIVATE KEY-----");
    EXPECT_EQ(byKey.passphrase, "");
}

struct FillInCase {
    const char* name;
    QVariantMap fields;
    QString message;
};

class DialogFillIn : public Terminal, public ::testing::WithParamInterface<FillInCase> {};

TEST_P(DialogFillIn, NothingIsSavedOrTestedUntilTheFieldsAreFilled) {
    auto terminal = make();
    auto* dialog = qobject_cast<SshDialogController*>(terminal->openSshDialog());
    dialog->save(GetParam().fields);
    dialog->test(GetParam().fields);
    EXPECT_EQ(dialog->message(), GetParam().message);
    EXPECT_FALSE(dialog->success());
    EXPECT_FALSE(dialog->testing());
    EXPECT_FALSE(savedSettings.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DialogFillIn,
    ::testing::Values(
        FillInCase{"noHost", {{"host", " "}, {"user", "u"}, {"password", "p"}}, "请填写主机、用户名与密码"},
        FillInCase{"noKey", {{"host", "h"}, {"user", "u"}, {"auth", "私钥"}, {"password", "p"}}, "请填写主机、用户名与私钥"},
        FillInCase{"portOutOfRange", {{"host", "h"}, {"port", "70000"}, {"user", "u"}, {"password", "p"}},
                   "请填写主机、用户名与密码"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Terminal, DialogTestsSavesAndSwitchesTheEnvironment) {
    auto terminal = make();
    QSignalSpy toast(terminal.get(), &SandboxTerminalController::toast);
    auto* dialog = qobject_cast<SshDialogController*>(terminal->openSshDialog());
    QSignalSpy done(dialog, &SshDialogController::done);
    QVariantMap fields{{"host", "build.example.org"}, {"port", "2222"}, {"user", "ubuntu"}, {"password", "wrong"}};
    dialog->test(fields);
    ASSERT_TRUE(spinUntil([&] { return !dialog->testing(); }));
    EXPECT_EQ(dialog->message(), "连接失败：Authentication failed");
    fields["password"] = "right";
    dialog->test(fields);
    ASSERT_TRUE(spinUntil([&] { return dialog->success(); }));
    EXPECT_EQ(dialog->message(), "握手+认证成功：Linux box 6.1 x86_64\nubuntu");
    EXPECT_TRUE(environments.isEmpty());  // a test switches nothing

    persisted = false;
    dialog->save(fields);
    ASSERT_TRUE(spinUntil([&] { return done.count() == 1; }));
    EXPECT_EQ(savedSettings->port, 2222);
    EXPECT_EQ(environments, QStringList{"远端沙箱（SSH）"});
    EXPECT_EQ(terminal->hostShown(), "ubuntu@build");
    ASSERT_EQ(toast.count(), 1);
    EXPECT_EQ(toast[0][0].toString(), "配置仅保存在内存：本机加密存储不可用（桌面缺少密钥环等）");
}

TEST_F(Terminal, ClearingSwitchesBackOnlyFromTheSshEnvironment) {
    auto terminal = make(remoteSettings());
    ASSERT_TRUE(spinUntil([&] { return terminal->sshSettings().has_value(); }));
    auto* dialog = qobject_cast<SshDialogController*>(terminal->openSshDialog());
    dialog->disconnect();
    EXPECT_EQ(dialog->message(), "已断开 SSH 会话。");
    EXPECT_EQ(disconnects, 1);
    QSignalSpy done(dialog, &SshDialogController::done);
    dialog->clear();
    ASSERT_TRUE(spinUntil([&] { return done.count() == 1; }));
    EXPECT_TRUE(environments.isEmpty());  // the environment was not SSH
    EXPECT_FALSE(terminal->sshSettings().has_value());

    store->setSandboxEnvironment("远端沙箱（SSH）");
    auto* again = qobject_cast<SshDialogController*>(terminal->openSshDialog());
    QSignalSpy doneAgain(again, &SshDialogController::done);
    again->clear();
    ASSERT_TRUE(spinUntil([&] { return doneAgain.count() == 1; }));
    EXPECT_EQ(environments, QStringList{"内置沙箱"});
    EXPECT_EQ(clears, 2);
}

}  // namespace
