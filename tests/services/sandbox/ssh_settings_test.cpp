#include <gtest/gtest.h>

#include <QDir>

#include "harness/core/async.h"
#include "harness/core/error_text.h"
#include "harness/core/secret_store.h"
#include "services/sandbox/ssh_config.h"
#include "services/sandbox/ssh_error.h"
#include "services/sandbox/ssh_sandbox.h"
#include "services/sandbox/ssh_workspace.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

Json parse(const char* text) {
    return Json::parse(text);
}

TEST(SshConfigTest, ReadsStoredSettingsLeniently) {
    struct Case {
        const char* json;
        int port;
    };
    for (const Case& c : {Case{R"({"port": 2222})", 2222}, Case{R"({"port": "2222"})", 2222},
                          Case{R"({"port": 2222.9})", 2222}, Case{R"({"port": "ssh"})", 22},
                          Case{R"({"port": null})", 22}, Case{R"({})", 22}})
        EXPECT_EQ(SshConfig::fromJson(parse(c.json)).port, c.port) << c.json;

    const SshConfig config = SshConfig::fromJson(parse(R"({"host": "h", "user": 7, "private_key": "k"})"));
    EXPECT_EQ(config.host, "h");
    EXPECT_EQ(config.user, "7");
    EXPECT_EQ(config.auth, "密码");
    EXPECT_EQ(config.privateKey, "k");
    EXPECT_EQ(config.password, "");
}

TEST(SshConfigTest, WritesTheSevenKeysInOrder) {
    SshConfig config;
    config.host = "example.org";
    config.port = 2200;
    config.user = "me";
    EXPECT_EQ(config.toJson().dump(),
              R"({"host":"example.org","port":2200,"user":"me","auth":"密码","password":"","private_key":"",)"
              R"("passphrase":""})");
    EXPECT_EQ(config.display(), "me@example.org:2200");
}

TEST(SshConfigTest, UsableOnlyWithHostUserPortAndTheChosenCredential) {
    SshConfig good;
    good.host = "h";
    good.user = "u";
    good.password = "p";
    EXPECT_TRUE(good.usable());

    auto with = [&](auto change) {
        SshConfig c = good;
        change(c);
        return c.usable();
    };
    EXPECT_FALSE(with([](SshConfig& c) { c.host.clear(); }));
    EXPECT_FALSE(with([](SshConfig& c) { c.user.clear(); }));
    EXPECT_FALSE(with([](SshConfig& c) { c.port = 0; }));
    EXPECT_FALSE(with([](SshConfig& c) { c.port = 70000; }));
    EXPECT_FALSE(with([](SshConfig& c) { c.auth = "私钥"; })) << "a key login without a key";
    EXPECT_TRUE(with([](SshConfig& c) {
        c.auth = "私钥";
        c.privateKey = "pem";
    }));
}

TEST(SshWorkspaceConfigTest, ReadsThePortAsIntegerTextAndWritesEightKeys) {
    struct Case {
        const char* json;
        int port;
    };
    for (const Case& c : {Case{R"({"port": "2222"})", 2222}, Case{R"({"port": 2200})", 2200},
                          Case{R"({"port": "x"})", 22}, Case{R"({"port": 2.5})", 22}, Case{R"({})", 22}})
        EXPECT_EQ(SshWorkspaceConfig::fromJson(parse(c.json)).port, c.port) << c.json;

    SshWorkspaceConfig config = SshWorkspaceConfig::fromJson(parse(R"({"host": "h", "auth": "私钥"})"));
    EXPECT_FALSE(config.isPasswordAuth());
    config = config.copyWith("2025-01-31T09:15:00", "Linux h");
    EXPECT_EQ(config.toJson().dump(),
              R"({"host":"h","port":22,"user":"","auth":"私钥","secret":"","passphrase":"",)"
              R"("verified_at":"2025-01-31T09:15:00","remote_info":"Linux h"})");
    EXPECT_TRUE(SshWorkspaceConfig().isPasswordAuth());
}

TEST(SshWorkspaceTextTest, ClipsLongTextWithAnEllipsis) {
    EXPECT_EQ(SshWorkspace::_clip(QString(120, 'a'), 80), QString(80, 'a') + "…");
    EXPECT_EQ(SshWorkspace::_clip("short", 80), "short");
    EXPECT_EQ(SshWorkspace::_clip(QString(40, 'b'), 40), QString(40, 'b'));
}

TEST(SshWorkspaceTextTest, DescribesEveryKindOfFailure) {
    using Kind = SshError::Kind;
    struct Case {
        SshError error;
        const char* text;
    };
    const Case cases[] = {
        {SshError(Kind::authDenied, "denied"), "认证失败：用户名/密码或私钥未被服务器接受"},
        {SshError(Kind::keyEncrypted, "x"), "私钥受口令保护：请填写密钥口令"},
        {SshError(Kind::keyUndecodable, "x"),
         "私钥解析失败：请粘贴 OpenSSH 私钥全文（-----BEGIN ... PRIVATE KEY-----）"},
        {SshError(Kind::channelRefused, "administratively prohibited"),
         "无法打开远端会话：administratively prohibited"},
        {SshError(Kind::sftpStatus, "No such file", 2), "sftp 错误：No such file（code 2）"},
        {SshError(Kind::authAborted, "Socket error"), "认证中断：Socket error"},
        {SshError(Kind::handshake, "Timeout connecting"), "SSH 握手失败/超时：Timeout connecting"},
        {SshError(Kind::sftp, "subsystem refused"), "sftp 错误：subsystem refused"},
        {SshError(Kind::network, "Connection refused"), "网络错误：Connection refused"},
        {SshError(Kind::timeout, "x"), "操作超时"},
        {SshError(Kind::hostKeyChanged, "主机密钥与已记录的不同"), "主机密钥与已记录的不同"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SshWorkspace::describeError(c.error), QString::fromUtf8(c.text)) << c.text;

    EXPECT_EQ(SshWorkspace::describeError(TimeoutError("late")), "操作超时");
    try {
        const Json broken = Json::parse("{");
        ADD_FAILURE() << broken.dump();
    } catch (const Json::exception& error) {
        EXPECT_TRUE(SshWorkspace::describeError(error).startsWith("数据格式错误：")) << error.what();
    }
    EXPECT_EQ(SshWorkspace::describeError(std::runtime_error("other")), "other");
}

}  // namespace

namespace {

// A key store that is there but refuses every change.
class RefusingSecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> write(QString, QString) override { co_return false; }
    QCoro::Task<bool> remove(QString) override { co_return false; }
};

TEST(SshSettingsStoreTest, RefusedSettingsStayInMemoryOnlyAndAreNeverWrittenElsewhere) {
    const QString home = test::freshFolder("home");
    SshSandbox sandbox(std::make_shared<RefusingSecretStore>(), home + "/known_hosts");
    SshConfig config;
    config.host = "example.org";
    config.user = "dev";
    config.password = "s3cret";
    EXPECT_FALSE(test::run(sandbox.saveConfig(config)));
    const std::optional<SshConfig> kept = test::run(sandbox.loadConfig());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->password, "s3cret");
    EXPECT_TRUE(QDir(home).isEmpty());

    SshWorkspace workspace(std::make_shared<RefusingSecretStore>(), home + "/known_hosts");
    SshWorkspaceConfig remote;
    remote.secret = "s3cret";
    EXPECT_THROW(test::run(workspace.save(remote)), StateError);
    EXPECT_NO_THROW(test::run(workspace.remove()));
}

}  // namespace
