#include "services/keychain_secret_store.h"
#include "services/sandbox/ssh_sandbox.h"
#include "services/sandbox/ssh_workspace.h"
#include "support/secret_service.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

using SshSettingsKeyringTest = test::SecretServiceTest;

TEST_F(SshSettingsKeyringTest, SandboxSettingsRoundTripAndClearingRemovesThem) {
    auto secrets = std::make_shared<KeychainSecretStore>(test::kKeyRingLimit);
    SshConfig config;
    config.host = "example.org";
    config.port = 2222;
    config.user = "dev";
    config.password = "s3cret";
    ASSERT_TRUE(run(SshSandbox(secrets, "known_hosts").saveConfig(config)));

    SshSandbox fresh(std::make_shared<KeychainSecretStore>(test::kKeyRingLimit), "known_hosts");
    const std::optional<SshConfig> loaded = run(fresh.loadConfig());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->toJson(), config.toJson());

    run(fresh.clearConfig());
    EXPECT_EQ(run(secrets->read(SshSandbox::kSecretKey)), std::nullopt);
    EXPECT_FALSE(run(SshSandbox(secrets, "known_hosts").loadConfig()));
}

TEST_F(SshSettingsKeyringTest, WorkspaceSettingsRoundTripAndDeletingRemovesThem) {
    auto secrets = std::make_shared<KeychainSecretStore>(test::kKeyRingLimit);
    SshWorkspace workspace(secrets, "known_hosts");
    SshWorkspaceConfig config;
    config.host = "example.org";
    config.user = "dev";
    config.secret = "s3cret";
    run(workspace.save(config.copyWith("2025-01-31T09:15:00", "Linux example 6.1")));

    const std::optional<SshWorkspaceConfig> loaded =
        run(SshWorkspace(std::make_shared<KeychainSecretStore>(test::kKeyRingLimit), "known_hosts").load());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->toJson(), config.copyWith("2025-01-31T09:15:00", "Linux example 6.1").toJson());

    run(workspace.remove());
    EXPECT_FALSE(run(workspace.load()));
}

TEST_F(SshSettingsKeyringTest, StoredTextThatIsNoObjectReadsAsNoSettings) {
    auto secrets = std::make_shared<KeychainSecretStore>(test::kKeyRingLimit);
    ASSERT_TRUE(run(secrets->write(SshWorkspace::kSecretKey, "not json")));
    ASSERT_TRUE(run(secrets->write(SshSandbox::kSecretKey, "[1, 2]")));
    EXPECT_FALSE(run(SshWorkspace(secrets, "known_hosts").load()));
    EXPECT_FALSE(run(SshSandbox(secrets, "known_hosts").loadConfig()));
}

}  // namespace
