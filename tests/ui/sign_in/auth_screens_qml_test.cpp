/*
 * Runs the sign-in pages in a probe window with the real controller and a local auth provider
 * behind them. Input enters as key presses, as tapped calls on named items or as text set
 * directly; results are read from item properties, from the controller and from the list of
 * signed-in addresses. The secret store can be slowed down, which keeps an operation pending long
 * enough to look at the page meanwhile. The splash screen is tested on its own at the end, with a
 * probe but no controller.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>
#include <QQmlContext>
#include <QTest>

#include "harness/core/secret_store.h"
#include "services/account/pavlune_local_auth_provider.h"
#include "ui/sign_in/auth_controller.h"
#include "support/qml_probe.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;
using Screen = AuthController::Screen;

namespace {

// A key store that answers every read a little later, so an operation is seen running.
class SlowSecretStore : public MemorySecretStore {
public:
    // Waits on a timer without blocking the event loop, so the page keeps working during the
    // delay. The reference is taken by value because it is needed again after the suspension.
    QCoro::Task<std::optional<QString>> read(QString reference) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        co_return co_await MemorySecretStore::read(reference);
    }
    // Used afresh by each read, so a test can raise it in the middle of a flow.
    int delayMs = 0;
};

// The probe is declared last and destroyed first, so the pages disappear before the controller,
// the provider and the store they depend on.
class AuthScreens : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<AuthController>([this](const AuthUser& user) { signedIn << user.email; }, auth);
        // Must come before the load, because the QML text binds the page's controller to auth.
        probe.engine().rootContext()->setContextProperty("auth", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Design
import Pavlune.SignIn
Item { RudoAuthFlowPage { objectName: "page"; anchors.fill: parent; controller: auth; typingInterval: 5 } }
)qml")) << probe.warnings().join('\n').toStdString();
    }
    // Searches from the window's content item at each call and may give null. Call it again after
    // a change of screen instead of keeping the pointer.
    QQuickItem* item(const QString& name) {
        return test::findItem(probe.window().contentItem(), name);
    }
    // Types into the input of the field `name` and presses Enter there.
    void submit(const QString& name, const QString& text) {
        QQuickItem* input = test::findItem(item(name), "authInput");
        ASSERT_TRUE(input) << name.toStdString();
        // The key clicks below are sent to the window and land in whichever item has the active
        // focus.
        input->forceActiveFocus();
        // The keys add to whatever the field already holds, so a test empties the field before it
        // submits a second text. The texts must be Latin-1, since toLatin1() gives 0 for other
        // characters.
        for (const QChar c : text)
            QTest::keyClick(&probe.window(), c.toLatin1());
        QTest::keyClick(&probe.window(), Qt::Key_Return);
    }

    std::shared_ptr<SlowSecretStore> secrets = std::make_shared<SlowSecretStore>();
    PavluneLocalAuthProvider auth{secrets};
    std::unique_ptr<AuthController> controller;
    QStringList signedIn;
    test::QmlProbe probe;
};

}  // namespace

TEST_F(AuthScreens, EveryScreenLoadsWithoutWarnings) {
    for (const Screen screen : {Screen::LoginLanding, Screen::EmailEntry, Screen::PasswordEntry,
                                Screen::ForgotPassword, Screen::VerificationCode, Screen::ResetPassword}) {
        controller->goTo(screen);
        // Waits for the layout of each screen before moving on, so that warnings raised while it
        // is built are collected too.
        ASSERT_TRUE(probe.laidOut());
    }
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(AuthScreens, TheTaglineTypesItsPhrases) {
    QQuickItem* text = item("taglineText");
    ASSERT_TRUE(text);
    // The text grows letter by letter, so equality holds only once the phrase is complete. The
    // short typingInterval set in SetUp keeps this wait brief.
    ASSERT_TRUE(test::spinUntil([&] { return text->property("text").toString() == "Let's brainstorm"; }));
}

TEST_F(AuthScreens, SignUpByKeyboard) {
    QMetaObject::invokeMethod(item("registerButton"), "tapped");
    ASSERT_EQ(controller->screen(), Screen::EmailEntry);
    submit("emailField", "no-at-sign");
    EXPECT_EQ(controller->screen(), Screen::EmailEntry);
    QQuickItem* input = test::findItem(item("emailField"), "authInput");
    input->setProperty("text", "");
    submit("emailField", " ann@example.com");
    ASSERT_EQ(controller->screen(), Screen::PasswordEntry);
    EXPECT_EQ(item("screenTitle")->property("text").toString(), "Create a password");
    // During sign-up there is no password to recover, so the link stays hidden.
    EXPECT_FALSE(item("forgotPassword")->isVisible());

    // Five characters, below the minimum of eight named in the message.
    submit("passwordField", "short");
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    EXPECT_EQ(test::findItem(item("passwordField"), "errorLine")->property("text").toString(),
              "口令至少 8 位。");

    // Set only now, so that just the next sign-up is slow enough to be seen running.
    secrets->delayMs = 100;
    QQuickItem* password = test::findItem(item("passwordField"), "authInput");
    password->setProperty("text", "");
    submit("passwordField", "long enough");
    ASSERT_TRUE(controller->isLoading());
    EXPECT_FALSE(item("primaryButton")->property("tappable").toBool());
    // The old error must be gone as soon as the new attempt starts, not only when it succeeds.
    EXPECT_EQ(test::findItem(item("passwordField"), "errorLine")->property("text").toString(), "");
    ASSERT_TRUE(test::spinUntil([&] { return !signedIn.isEmpty(); }));
    // The address was typed with a leading blank, which has been removed.
    EXPECT_EQ(signedIn, QStringList({"ann@example.com"}));
}

TEST_F(AuthScreens, RecoveryShowsTheCodeAndGuardsTheNewPassword) {
    // Registers directly with the provider, past the controller, so signedIn stays empty until the
    // recovery signs in.
    ASSERT_TRUE(run(auth.signUp("ann@example.com", "correct horse")).ok());
    controller->goToEmailEntry(false);
    controller->enterEmail("ann@example.com");
    QMetaObject::invokeMethod(item("forgotPassword"), "tapped");
    ASSERT_EQ(controller->screen(), Screen::ForgotPassword);
    QMetaObject::invokeMethod(item("primaryButton"), "tapped");
    ASSERT_TRUE(test::spinUntil([&] { return controller->screen() == Screen::VerificationCode; }));
    // The box may not exist yet just after the screen changes, so the null test guards
    // isVisible().
    ASSERT_TRUE(test::spinUntil([&] { return item("deliveryBox") && item("deliveryBox")->isVisible(); }));
    const QString notice = item("deliveryText")->property("text").toString();
    EXPECT_TRUE(notice.startsWith("PVA 本机找回口令验证码："));
    // Takes the six characters after the full-width colon: a notice with "：123456" in it gives
    // 123456.
    const QString code = notice.mid(notice.indexOf("：") + 1, 6);

    submit("codeField", "000000");
    ASSERT_TRUE(test::spinUntil([&] { return !controller->errorMessage().isEmpty(); }));
    // A wrong code must leave the notice on screen, as the user still needs the right one.
    EXPECT_EQ(item("deliveryText")->property("text").toString(), notice);
    QQuickItem* codeInput = test::findItem(item("codeField"), "authInput");
    codeInput->setProperty("text", "");
    submit("codeField", code);
    ASSERT_TRUE(test::spinUntil([&] { return controller->screen() == Screen::ResetPassword; }));

    // Both fields are still empty here, and the message appears under the confirm field.
    QMetaObject::invokeMethod(item("primaryButton"), "tapped");
    EXPECT_EQ(test::findItem(item("confirmField"), "errorLine")->property("text").toString(),
              "Password is required");
    // Set as a property, so no Enter is pressed in this field; the submit comes from the confirm
    // field below.
    test::findItem(item("newPasswordField"), "authInput")->setProperty("text", "new password");
    submit("confirmField", "other words");
    EXPECT_EQ(test::findItem(item("confirmField"), "errorLine")->property("text").toString(),
              "Passwords do not match");
    test::findItem(item("confirmField"), "authInput")->setProperty("text", "");
    submit("confirmField", "new password");
    // The reset itself signs in; no separate sign-in step follows.
    ASSERT_TRUE(test::spinUntil([&] { return !signedIn.isEmpty(); }));
}

// Two splash screens share one counter, and their different steps tell them apart: the early one
// adds 1, the late one 100. A total of 1 therefore means that the early one fired once and the
// late one never; 2 would be a repeat and 101 both.
TEST(SplashScreen, CompletesOnceAfterItsDelayAndNotWhenRemovedBefore) {
    test::QmlProbe probe;
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Design
import Pavlune.SignIn
Item {
    property int completed: 0
    RudoSplashScreen { objectName: "early"; anchors.fill: parent; completeDelay: 50; onComplete: parent.completed++ }
    Loader {
        objectName: "late"
        sourceComponent: RudoSplashScreen { completeDelay: 200; onComplete: parent.parent.completed += 100 }
    }
}
)qml")) << probe.warnings().join('\n').toStdString();
    // Unloads the late screen right after the load, before its delay of 200 has run out.
    probe.find("late")->setProperty("active", false);
    ASSERT_TRUE(test::spinUntil([&] { return probe.root()->property("completed").toInt() == 1; }));
    // A window past the unloaded screen's delay: it must never complete.
    test::spin(400ms);
    EXPECT_EQ(probe.root()->property("completed").toInt(), 1);
}
