/*
 * Walks the sign-in controller through its screens against a local auth provider whose secrets
 * live in memory, with no QML involved. Typed input goes through the controller to the provider;
 * the outcome shows in the current screen, in the error message or in the user passed to the
 * signed-in callback. Asynchronous operations are run to their end with run(), so each check sees
 * a settled state. Codes are read from the provider's local delivery text, and a code has to be
 * requested before it can be read.
 */
#include "ui/sign_in/auth_controller.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include "harness/core/secret_store.h"
#include "services/account/pavlune_local_auth_provider.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;
using Screen = AuthController::Screen;

namespace {

// The provider is declared before the controller, which is built on it, and so is destroyed after
// it. The callback collects users in signedIn, where the tests count successful sign-ins.
class AuthControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<AuthController>([this](const AuthUser& user) { signedIn << user; }, auth);
    }

    // Finds the six digits after the label that sign-up and recovery notices share. It reads the
    // provider's present notice, so after a resend it gives the new code, and without a notice it
    // gives an empty string.
    QString deliveredCode() const {
        return QRegularExpression("验证码：(\\d{6})").match(auth.localDelivery()).captured(1);
    }
    // Creates the account through the normal sign-up path, which also signs in. That entry is then
    // cleared, so a test counts only the sign-ins it causes itself.
    void registerAnn() {
        controller->goToEmailEntry(true);
        controller->enterEmail("  Ann@Example.com ");
        run(controller->signUp("correct horse"));
        ASSERT_EQ(signedIn.size(), 1);
        signedIn.clear();
    }

    PavluneLocalAuthProvider auth{std::make_shared<MemorySecretStore>()};
    std::unique_ptr<AuthController> controller;
    QList<AuthUser> signedIn;
};

}  // namespace

TEST_F(AuthControllerTest, GoBackFromEveryScreen) {
    struct Case {
        Screen from;
        bool recovering;
        Screen to;
    };
    const QList<Case> cases{{Screen::LoginLanding, false, Screen::LoginLanding},
                            {Screen::EmailEntry, false, Screen::LoginLanding},
                            {Screen::PasswordEntry, false, Screen::EmailEntry},
                            {Screen::ForgotPassword, false, Screen::PasswordEntry},
                            {Screen::VerificationCode, false, Screen::EmailEntry},
                            {Screen::ResetPassword, false, Screen::VerificationCode}};
    QSignalSpy changed(controller.get(), &AuthController::changed);
    for (const Case& c : cases) {
        controller->goTo(c.from);
        // Drops the signals caused by goTo(), so that the count below belongs to goBack() alone.
        // Going back from the landing screen stays there but still has to emit changed once.
        changed.clear();
        controller->goBack();
        EXPECT_EQ(controller->screen(), c.to) << int(c.from);
        EXPECT_EQ(changed.count(), 1);
    }
}

TEST_F(AuthControllerTest, EmailEntryGoesOnOnlyWithAnAddress) {
    controller->goToEmailEntry(false);
    // Nothing, only blanks, and a text without an @ all leave the screen as it is.
    for (const QString& text : {QString(), QStringLiteral("   "), QStringLiteral("ann.example.com")}) {
        controller->enterEmail(text);
        EXPECT_EQ(controller->screen(), Screen::EmailEntry);
    }
    controller->enterEmail("  Ann@Example.com ");
    EXPECT_EQ(controller->screen(), Screen::PasswordEntry);
    // The blanks around the address are removed, but its capitals are kept.
    EXPECT_EQ(controller->email(), "Ann@Example.com");
    EXPECT_FALSE(controller->isSignUp());
}

TEST_F(AuthControllerTest, FailuresShowUntilTheNextNavigation) {
    controller->goToEmailEntry(false);
    controller->enterEmail("ann@example.com");
    QList<bool> loading;
    QObject::connect(controller.get(), &AuthController::changed, [&] { loading << controller->isLoading(); });
    run(controller->signInWithEmail("whatever1"));
    // One signal at the start and one at the end, each with the matching state. The list is
    // compared before goTo(), which could add to it.
    EXPECT_EQ(loading, QList<bool>({true, false}));
    EXPECT_EQ(controller->errorMessage(), "本机还没有账号，请先注册（数据只保存在这台设备）。");
    // Going to the screen that is already shown counts as navigation too and clears the message.
    controller->goTo(Screen::PasswordEntry);
    EXPECT_EQ(controller->errorMessage(), "");
    EXPECT_TRUE(signedIn.isEmpty());
}

TEST_F(AuthControllerTest, SignUpThenSignIn) {
    registerAnn();
    controller->goToEmailEntry(false);
    controller->enterEmail("ann@example.com");
    controller->submitPassword("");  // an empty password does nothing
    EXPECT_FALSE(controller->isLoading());
    run(controller->signInWithEmail("correct horse"));
    ASSERT_EQ(signedIn.size(), 1);
    EXPECT_EQ(signedIn[0].email, "ann@example.com");
}

TEST_F(AuthControllerTest, RecoveryFlowEndsSignedInWithTheNewPassword) {
    registerAnn();
    controller->goToEmailEntry(false);
    controller->enterEmail("ann@example.com");
    controller->goTo(Screen::ForgotPassword);
    run(controller->sendResetEmail());
    EXPECT_EQ(controller->screen(), Screen::VerificationCode);
    EXPECT_TRUE(controller->recovering());
    EXPECT_TRUE(controller->localDelivery().contains("找回口令"));

    // A new code asked for while recovering is a recovery code too.
    run(controller->resendCode());
    EXPECT_TRUE(controller->localDelivery().startsWith("PVA 本机找回口令验证码："));
    run(controller->verifyCode(deliveredCode()));
    EXPECT_EQ(controller->screen(), Screen::ResetPassword);
    // While recovering, a correct code only opens the reset screen; the sign-in comes with the new
    // password.
    EXPECT_TRUE(signedIn.isEmpty());

    // The missing password is reported first, although "" and "x" also differ. Both refusals come
    // back as text and start no reset, as the single sign-in counted below confirms.
    EXPECT_EQ(controller->submitNewPassword("", "x"), "Password is required");
    EXPECT_EQ(controller->submitNewPassword("new password", "new passw0rd"), "Passwords do not match");
    run(controller->resetPassword("new password"));
    ASSERT_EQ(signedIn.size(), 1) << controller->errorMessage().toStdString();
    // Asks the provider directly with the old password, to show that the stored one was really
    // replaced.
    EXPECT_EQ(run(auth.signInWithEmail("ann@example.com", "correct horse")).message, "口令不正确。");
}

TEST_F(AuthControllerTest, ARefusedResetIsShownAsAStateErrorAndSignsNothingIn) {
    registerAnn();
    controller->goToEmailEntry(false);
    controller->enterEmail("bob@example.com");
    run(controller->sendResetEmail());
    EXPECT_EQ(controller->errorMessage(), "Bad state: 该邮箱没有在本机注册，无法重置口令。");
    // The request failed, so no recovery began, and going back from the code screen leads to the
    // email entry as in the normal flow.
    EXPECT_FALSE(controller->recovering());
    controller->goTo(Screen::VerificationCode);
    controller->goBack();
    EXPECT_EQ(controller->screen(), Screen::EmailEntry);

    controller->submitEmail("ann@example.com");
    // Without a verified code the reset is refused, even for a registered address.
    run(controller->resetPassword("new password"));
    EXPECT_EQ(controller->errorMessage(), "Bad state: 请先完成验证码校验。");
    EXPECT_TRUE(signedIn.isEmpty());
}

TEST_F(AuthControllerTest, SignUpCodeSignsIn) {
    registerAnn();
    controller->goToEmailEntry(false);
    controller->enterEmail("ann@example.com");
    controller->goTo(Screen::VerificationCode);
    // No recovery was started, so the same call that sends recovery codes elsewhere sends a
    // sign-up code here.
    run(controller->resendCode());
    EXPECT_TRUE(controller->localDelivery().startsWith("PVA 本机注册验证码："));
    run(controller->verifyCode("000000"));
    EXPECT_EQ(controller->errorMessage(), "验证码不正确。");
    // The wrong attempt before has not used up the delivered code, which still signs in.
    run(controller->verifyCode(deliveredCode()));
    EXPECT_EQ(signedIn.size(), 1);
}

TEST_F(AuthControllerTest, SocialSignInsFailWithTheirTexts) {
    // No social sign-in is enabled, yet calling one must still end with a clear message.
    EXPECT_TRUE(AuthController::enabledSocialAuth().isEmpty());
    struct Case {
        AuthController::SocialAuthType type;
        QString prefix;
    };
    for (const Case& c : {Case{AuthController::SocialAuthType::Phone, "本应用无短信服务端，不支持手机号登录；"},
                          Case{AuthController::SocialAuthType::Apple, "当前设备不支持 Apple 登录"},
                          Case{AuthController::SocialAuthType::Google, "Google 登录真实调用失败："},
                          Case{AuthController::SocialAuthType::Microsoft, "Microsoft 登录需要配置"}}) {
        run(controller->signInWithSocial(c.type));
        // Only the beginning is compared, because what follows can carry details of the failure.
        EXPECT_TRUE(controller->errorMessage().startsWith(c.prefix)) << controller->errorMessage().toStdString();
        EXPECT_FALSE(controller->isLoading());
    }
    EXPECT_TRUE(signedIn.isEmpty());
}
