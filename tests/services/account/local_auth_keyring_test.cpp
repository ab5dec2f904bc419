#include "services/account/pavlune_local_auth_provider.h"

#include <QRegularExpression>

#include "services/keychain_secret_store.h"
#include "support/secret_service.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

using LocalAuthKeyringTest = test::SecretServiceTest;

// The account and its session live in the operating system's key store: a provider made later (the
// next start of the program) signs in, restores the session and recovers the password from there.
TEST_F(LocalAuthKeyringTest, AccountSessionAndRecoveryThroughTheKeyRing) {
    {
        PavluneLocalAuthProvider first(std::make_shared<KeychainSecretStore>(test::kKeyRingLimit));
        const AuthResult result = run(first.signUp("keyring@example.com", "correct horse"));
        ASSERT_TRUE(result.ok()) << result.message.toStdString();
    }
    PavluneLocalAuthProvider next(std::make_shared<KeychainSecretStore>(test::kKeyRingLimit));
    const std::optional<QString> token =
        run(KeychainSecretStore(test::kKeyRingLimit)
                .read(QString::fromLatin1(PavluneLocalAuthProvider::kAccessTokenKey)));
    ASSERT_TRUE(token);
    EXPECT_TRUE(run(next.tryRestoreSession(*token)));
    EXPECT_EQ(next.currentUser().email, "keyring@example.com");

    run(next.sendResetEmail("keyring@example.com"));
    const QString code = QRegularExpression("验证码：(\\d{6})").match(next.localDelivery()).captured(1);
    ASSERT_TRUE(run(next.checkCode("keyring@example.com", code)).ok());
    run(next.resetPassword("keyring@example.com", "battery staple"));
    EXPECT_EQ(run(next.signInWithEmail("keyring@example.com", "correct horse")).message, "口令不正确。");
    EXPECT_TRUE(run(next.signInWithEmail("keyring@example.com", "battery staple")).ok());
}
