/*
 * Drives the device-only sign-in through its whole life: sign-up, sign-in, delivered codes,
 * password recovery and session restore. Each test gets a fresh provider over an in-memory key
 * store and a clock that moves only when the test moves it, so expiry can be hit to the
 * millisecond. Tests act through the provider, then read the stored JSON records back to see what
 * was kept, replaced or erased. Refusals of sign-up, sign-in and code checks come back as messages
 * in the result, while the recovery calls raise an error, which the fixture turns into text.
 */
#include "services/account/pavlune_local_auth_provider.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>

#include "harness/core/error_text.h"
#include "harness/core/json.h"
#include "harness/core/secret_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// The in-memory key store, counting what is written.
class CountingSecretStore : public MemorySecretStore {
public:
    // This passes on the base class's task without being a coroutine itself, so the count rises at
    // the call, before the task is awaited.
    QCoro::Task<bool> write(QString reference, QString secret) override {
        ++writes;
        return MemorySecretStore::write(reference, secret);
    }
    QCoro::Task<bool> remove(QString reference) override {
        ++writes;
        return MemorySecretStore::remove(reference);
    }
    // Writes and removals both count, so an unchanged number means that nothing in the store was
    // altered.
    int writes = 0;
};

// Milliseconds on a whole second, so that dividing by 1000 gives a session expiry without a
// fraction.
constexpr qint64 kStart = 1'765'000'000'000;

class LocalAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        secrets = std::make_shared<CountingSecretStore>();
        PavluneLocalAuthProvider::Options options;
        // The lambda reads nowMs at each call, so a test that moves nowMs moves the provider's
        // time at once. It points into the fixture, which must therefore outlive the provider.
        options.clockMs = [this] { return nowMs; };
        auth = std::make_unique<PavluneLocalAuthProvider>(secrets, options);
    }

    std::optional<QString> stored(const char* key) { return run(secrets->read(QString::fromLatin1(key))); }
    // Gives a null Json when the key is absent; text that is no JSON throws and fails the test.
    Json storedJson(const char* key) {
        const auto text = stored(key);
        return text ? Json::parse(u8(*text)) : Json();
    }
    AuthResult signUp(const QString& email, const QString& password) { return run(auth->signUp(email, password)); }
    AuthResult signIn(const QString& email, const QString& password) {
        return run(auth->signInWithEmail(email, password));
    }
    AuthResult check(const QString& email, const QString& code) { return run(auth->checkCode(email, code)); }
    // The code of the last delivered notice.
    QString deliveredCode() const {
        // Reads the code out of the notice as a user would. Without a match, for example after a
        // reset has emptied the notice, the result is an empty string.
        const auto match = QRegularExpression("验证码：(\\d{6})").match(auth->localDelivery());
        return match.captured(1);
    }
    // The text form of the failure `task` raises, "" when it raises none.
    QString failureOf(QCoro::Task<> task) {
        // Only StateError is turned into text; another exception leaves the helper and fails the
        // test. The "Bad state: " part is added here, so the provider's own message is what
        // follows it.
        try {
            run(std::move(task));
        } catch (const StateError& error) {
            return QStringLiteral("Bad state: ") + QString::fromUtf8(error.what());
        }
        return {};
    }

    // Declared before the provider and so destroyed after it, which keeps the clock lambda valid
    // for the provider's whole life.
    qint64 nowMs = kStart;
    std::shared_ptr<CountingSecretStore> secrets;
    std::unique_ptr<PavluneLocalAuthProvider> auth;
};

const QString kPassword = QStringLiteral("correct horse");

}  // namespace

TEST_F(LocalAuthTest, SignUpWritesTheAccountAndASessionAndAnnouncesIt) {
    // The spies are attached before the sign-up, since a signal sent earlier would go uncounted.
    QSignalSpy users(auth.get(), &AuthProvider::authStateChanged);
    QSignalSpy tokens(auth.get(), &AuthProvider::tokensChanged);
    // Blanks and capitals show that the address is normalised; the password has exactly the 8
    // characters that are the minimum.
    const AuthResult result = signUp("  Ann@Example.COM ", "12345678");
    ASSERT_TRUE(result.ok()) << result.message.toStdString();
    EXPECT_EQ(result.user->id, "local:ann@example.com");
    EXPECT_EQ(result.user->displayName, "个人");
    EXPECT_EQ(auth->currentUser(), *result.user);

    const Json account = storedJson(PavluneLocalAuthProvider::kAccountKey);
    QStringList keys;
    for (const auto& [key, value] : account.items())
        keys << qs(key);
    // Lists compare in order, so this fixes the order of the keys as well as their names.
    EXPECT_EQ(keys, QStringList({"email", "display_name", "salt", "rounds", "hash", "created_at"}));
    EXPECT_EQ(account["email"], "ann@example.com");
    EXPECT_EQ(account["rounds"], 60000);
    // 32 hex digits, that is 16 salt bytes.
    EXPECT_EQ(qs(account["salt"]).size(), 32);
    // Three or six digits after the seconds, and no time zone at the end.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$")
                    .match(qs(account["created_at"]))
                    .hasMatch());

    const Json session = storedJson(PavluneLocalAuthProvider::kSessionKey);
    EXPECT_EQ(qs(session["token"]).size(), 64);
    // The expiry is kept in seconds while the clock runs in milliseconds: 1765000000 + 2592000 =
    // 1767592000, thirty days on.
    EXPECT_EQ(session["expires"].get<double>(), kStart / 1000.0 + 30 * 24 * 3600);
    EXPECT_EQ(session["email"], "ann@example.com");
    // The key names are spelled out here, so storing the tokens under other names fails even if
    // the constants change along.
    EXPECT_EQ(stored("rudo_access_token"), qs(session["token"]));
    EXPECT_EQ(stored("rudo_refresh_token"), qs(session["refresh"]));

    // Listeners hear of it on a later turn of the loop.
    EXPECT_EQ(users.count(), 0);
    // Only the token signal is waited for. The next line checks the account signal without
    // waiting, so that one must have been sent by then.
    ASSERT_TRUE(test::spinUntil([&] { return tokens.count() == 1; }));
    EXPECT_EQ(users.count(), 1);
    EXPECT_EQ(tokens[0][0].value<AuthTokens>().accessToken, qs(session["token"]));
}

TEST_F(LocalAuthTest, SignUpRefusals) {
    struct Case {
        QString email, password, message;
    };
    // "a@b" has an at sign and is still no valid address; "1234567" is one character short.
    for (const Case& c : {Case{"not-an-address", kPassword, "邮箱格式不正确。"},
                          Case{"a@b", kPassword, "邮箱格式不正确。"},
                          Case{"ann@example.com", "1234567", "口令至少 8 位。"}}) {
        const AuthResult result = signUp(c.email, c.password);
        EXPECT_EQ(result.message, c.message) << c.email.toStdString();
    }
    // A refusal comes before the store is touched, with neither a write nor a removal.
    EXPECT_EQ(secrets->writes, 0);
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    // The address is normalised before it is compared, and even the right password does not turn a
    // second sign-up into a sign-in.
    EXPECT_EQ(signUp(" ANN@example.com", kPassword).message, "该邮箱已在本机注册，请直接登录。");
}

TEST_F(LocalAuthTest, SignInFailureTable) {
    EXPECT_EQ(signIn("ann@example.com", kPassword).message, "本机还没有账号，请先注册（数据只保存在这台设备）。");
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    struct Case {
        QString email, password, message;
    };
    // Another address is refused although the password is right, a blank password has its own
    // message, and a trailing blank makes a different password because passwords are not trimmed.
    for (const Case& c : {Case{"bob@example.com", kPassword, "邮箱与本机账号不一致。"},
                          Case{"ann@example.com", "", "请输入口令。"},
                          Case{"ann@example.com", "correct horse ", "口令不正确。"}})
        EXPECT_EQ(signIn(c.email, c.password).message, c.message) << c.password.toStdString();
    EXPECT_TRUE(signIn("  ANN@Example.com ", kPassword).ok());
}

TEST_F(LocalAuthTest, StoredRoundsAreReadLeniently) {
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    Json account = storedJson(PavluneLocalAuthProvider::kAccountKey);
    // The count as text instead of a number must still be read as 60000.
    account["rounds"] = "60000";
    run(secrets->write("pva_local_account_v1", qs(account.dump())));
    EXPECT_TRUE(signIn("ann@example.com", kPassword).ok());
    // The stored hash was made with 60000 rounds, so signing in without the field works only if a
    // missing count is taken as that same number.
    account.erase("rounds");
    run(secrets->write("pva_local_account_v1", qs(account.dump())));
    EXPECT_TRUE(signIn("ann@example.com", kPassword).ok());
    // An account written elsewhere with 1 round keeps working.
    account["rounds"] = 1;
    // This is the one-round digest of "passwd" with the salt bytes 73 61 6c 74, so the stored
    // count of 1 must be used instead of the usual 60000.
    account["hash"] = "825ec7366d92a5b300671fb8417216f9239dbcd8bd1f8aafbe5a733f76e2acc4";
    account["salt"] = "73616c74";
    run(secrets->write("pva_local_account_v1", qs(account.dump())));
    EXPECT_TRUE(signIn("ann@example.com", "passwd").ok());
}

TEST_F(LocalAuthTest, SignUpReplacesAnotherAccountOnlyWithThatAccountsPassword) {
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    const QString before = *stored(PavluneLocalAuthProvider::kAccountKey);
    // There is room for one account. A new address with a password that does not match the present
    // account is turned away, and the stored record stays exactly as it was.
    EXPECT_EQ(signUp("bob@example.com", "another password").message, "邮箱与本机账号不一致。");
    EXPECT_EQ(stored(PavluneLocalAuthProvider::kAccountKey), before);

    // The same call with Ann's password proves ownership of the account, so Bob takes its place
    // and Ann's address stops working.
    ASSERT_TRUE(signUp("bob@example.com", kPassword).ok());
    EXPECT_EQ(storedJson(PavluneLocalAuthProvider::kAccountKey)["email"], "bob@example.com");
    EXPECT_EQ(signIn("ann@example.com", kPassword).message, "邮箱与本机账号不一致。");
    EXPECT_TRUE(signIn("bob@example.com", kPassword).ok());
}

TEST_F(LocalAuthTest, ADeliveredCodeSignsInOnceAndIsStoredOnlyAsItsHash) {
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    run(auth->sendVerificationCode("  Ann@Example.com "));
    const QString code = deliveredCode();
    ASSERT_EQ(code.size(), 6);
    const QStringList lines = auth->localDelivery().split('\n');
    // The notice shows the address trimmed but in the case it was typed, whereas the stored record
    // below holds it in lower case.
    EXPECT_EQ(lines, QStringList({"PVA 本机注册验证码：" + code, "邮箱：Ann@Example.com", "有效期：10 分钟",
                                  "本应用没有邮件服务端，验证码只保存在本机，不会发送给任何第三方。"}));
    const QString record = *stored(PavluneLocalAuthProvider::kCodeKey);
    EXPECT_FALSE(record.contains(code));
    const Json pending = Json::parse(u8(record));
    QStringList keys;
    for (const auto& [key, value] : pending.items())
        keys << qs(key);
    EXPECT_EQ(keys, QStringList({"email", "purpose", "hash", "expires", "attempts"}));
    EXPECT_EQ(pending["email"], "ann@example.com");
    EXPECT_EQ(pending["purpose"], "注册");

    // Blanks around a pasted code are ignored.
    const AuthResult result = check("ann@example.com", " " + code + " ");
    ASSERT_TRUE(result.ok()) << result.message.toStdString();
    // An accepted code is erased, so the same code finds nothing pending the second time.
    EXPECT_FALSE(stored(PavluneLocalAuthProvider::kCodeKey));
    EXPECT_EQ(check("ann@example.com", code).message, "没有待验证的验证码，请先点「重新获取」。");
}

TEST_F(LocalAuthTest, FiveWrongCodesThenTheCodeIsVoid) {
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    run(auth->sendVerificationCode("ann@example.com"));
    const QString code = deliveredCode();
    // Codes are random, so the wrong one is chosen to differ from whichever was delivered.
    const QString wrong = code == "123456" ? "654321" : "123456";
    // The right code for another address is wrong too, and counts.
    EXPECT_EQ(check("bob@example.com", code).message, "验证码不正确。");
    // With the attempt for Bob's address before, these four bring the count to the limit of 5.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(check("ann@example.com", wrong).message, "验证码不正确。");
    EXPECT_EQ(storedJson(PavluneLocalAuthProvider::kCodeKey)["attempts"], 5);
    // The sixth check is refused even with the right code and erases the record, so the one after
    // it finds no code pending.
    EXPECT_EQ(check("ann@example.com", code).message, "尝试次数过多，验证码已作废，请重新获取。");
    EXPECT_EQ(check("ann@example.com", code).message, "没有待验证的验证码，请先点「重新获取」。");
}

TEST_F(LocalAuthTest, CodesExpireAfterTenMinutesAndANewDeliveryReplacesTheOld) {
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    run(auth->sendVerificationCode("ann@example.com"));
    const QString first = deliveredCode();
    // One millisecond short of ten minutes, so the first code has not run out yet; what makes it
    // fail is the second delivery replacing it.
    nowMs += 599'999;
    run(auth->sendVerificationCode("ann@example.com"));
    const QString second = deliveredCode();
    // Two random codes may happen to be equal, and then the old text would rightly be accepted.
    if (first != second)
        EXPECT_EQ(check("ann@example.com", first).message, "验证码不正确。");
    // Exactly ten minutes after the second delivery already counts as expired, and the refused
    // check removes the record.
    nowMs += 600'000;
    EXPECT_EQ(check("ann@example.com", second).message, "验证码已过期，请重新获取。");
    EXPECT_FALSE(stored(PavluneLocalAuthProvider::kCodeKey));
}

TEST_F(LocalAuthTest, AnAcceptedCodeSignsInOnlyTheDeviceAccount) {
    EXPECT_TRUE(signUp("ann@example.com", kPassword).ok());
    run(auth->sendVerificationCode("bob@example.com"));
    // The code itself is right here. The refusal comes from the later step that looks for the
    // account, and it leaves Ann signed in.
    EXPECT_EQ(check("bob@example.com", deliveredCode()).message, "邮箱与本机账号不一致。");
    EXPECT_EQ(auth->currentUser().email, "ann@example.com");

    // The same step on a store without an account gives a different message.
    PavluneLocalAuthProvider empty(std::make_shared<MemorySecretStore>());
    run(empty.sendVerificationCode("bob@example.com"));
    const auto match = QRegularExpression("验证码：(\\d{6})").match(empty.localDelivery());
    EXPECT_EQ(run(empty.checkCode("bob@example.com", match.captured(1))).message, "本机还没有账号，请先注册。");
}

TEST_F(LocalAuthTest, RecoveryEndsInASignInWithTheNewPassword) {
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    // Asking for recovery of an unknown address raises an error instead of returning a result.
    EXPECT_EQ(failureOf(auth->sendResetEmail("bob@example.com")), "Bad state: 该邮箱没有在本机注册，无法重置口令。");
    run(auth->sendResetEmail("ANN@example.com"));
    EXPECT_TRUE(auth->localDelivery().startsWith("PVA 本机找回口令验证码："));
    // A recovery code has been delivered but not yet checked, so the reset stays shut.
    EXPECT_EQ(failureOf(auth->resetPassword("ann@example.com", "new password")), "Bad state: 尚未通过验证码校验。");
    ASSERT_TRUE(check("ann@example.com", deliveredCode()).ok());
    // The accepted recovery code opens the reset, and signs in no second time.
    EXPECT_EQ(check("ann@example.com", deliveredCode()).message, "没有待验证的验证码，请先点「重新获取」。");
    // A password that is too short and a wrong address are both refused without using up the
    // accepted code: the reset two steps on still works with it.
    EXPECT_EQ(failureOf(auth->resetPassword("ann@example.com", "1234567")), "Bad state: 新口令至少 8 位。");
    EXPECT_EQ(failureOf(auth->resetPassword("bob@example.com", "new password")), "Bad state: 尚未通过验证码校验。");
    const Json before = storedJson(PavluneLocalAuthProvider::kAccountKey);
    EXPECT_EQ(failureOf(auth->resetPassword("ann@example.com", "new password")), "");
    const Json after = storedJson(PavluneLocalAuthProvider::kAccountKey);
    EXPECT_EQ(after["created_at"], before["created_at"]);
    // The reset makes a new salt for the new password but keeps the day the account was created.
    EXPECT_NE(after["salt"], before["salt"]);
    // A finished reset clears both the notice and the pending record, which is why a second reset
    // at the end of the test needs a new code.
    EXPECT_EQ(auth->localDelivery(), "");
    EXPECT_FALSE(stored(PavluneLocalAuthProvider::kCodeKey));
    EXPECT_EQ(signIn("ann@example.com", kPassword).message, "口令不正确。");
    EXPECT_TRUE(signIn("ann@example.com", "new password").ok());
    EXPECT_EQ(failureOf(auth->resetPassword("ann@example.com", "other password")), "Bad state: 请先完成验证码校验。");
}

TEST_F(LocalAuthTest, ASignUpCodeNeverOpensAResetAndTheMarkExpires) {
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    run(auth->sendVerificationCode("ann@example.com"));
    ASSERT_TRUE(check("ann@example.com", deliveredCode()).ok());
    // The code was accepted, but for signing up. The purpose stored with a code decides whether it
    // may open a reset.
    EXPECT_EQ(failureOf(auth->resetPassword("ann@example.com", "new password")), "Bad state: 请先完成验证码校验。");

    run(auth->sendResetEmail("ann@example.com"));
    ASSERT_TRUE(check("ann@example.com", deliveredCode()).ok());
    // The clock stands still between delivery and check, so at ten minutes the permission has run
    // out counted from either.
    nowMs += 600'000;
    EXPECT_EQ(failureOf(auth->resetPassword("ann@example.com", "new password")), "Bad state: 尚未通过验证码校验。");
    // The refused resets left the old password in force.
    EXPECT_TRUE(signIn("ann@example.com", kPassword).ok());
}

TEST_F(LocalAuthTest, ChecksStartedTogetherCountEachAttempt) {
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    run(auth->sendVerificationCode("ann@example.com"));
    const QString wrong = deliveredCode() == "123456" ? "654321" : "123456";
    // QCoro tasks start running when they are created, so both checks are under way before either
    // is awaited. If both read the count 0 before one of them stored 1, an attempt would be lost
    // and the count would end at 1 instead of 2.
    auto first = auth->checkCode("ann@example.com", wrong);
    auto second = auth->checkCode("ann@example.com", wrong);
    EXPECT_EQ(run(std::move(first)).message, "验证码不正确。");
    EXPECT_EQ(run(std::move(second)).message, "验证码不正确。");
    EXPECT_EQ(storedJson(PavluneLocalAuthProvider::kCodeKey)["attempts"], 2);
}

TEST_F(LocalAuthTest, DeliveriesWriteNoFile) {
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    const auto files = [] {
        QStringList found;
        // Hidden files and subfolders are listed too, so a file left in a settings or cache folder
        // would also show.
        QDirIterator it(test::testHome(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    const QStringList before = files();
    run(auth->sendVerificationCode("ann@example.com"));
    run(auth->sendResetEmail("ann@example.com"));
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(QFile::exists(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                               "/pva_local_auth_outbox.txt"));
}

TEST_F(LocalAuthTest, SessionRestore) {
    // Without a stored session no token can match.
    EXPECT_FALSE(run(auth->tryRestoreSession("anything")));
    ASSERT_TRUE(signUp("ann@example.com", kPassword).ok());
    const QString token = *stored("rudo_access_token");

    PavluneLocalAuthProvider::Options options;
    options.clockMs = [this] { return nowMs; };
    // Shares the store and the clock with the first provider but none of its memory, like the next
    // start of the program.
    PavluneLocalAuthProvider next(secrets, options);
    EXPECT_EQ(next.currentUser(), AuthUser::offline());
    EXPECT_FALSE(run(next.tryRestoreSession("")));
    // Changes only the last of the 64 characters, so a comparison that stopped early or looked at
    // the length alone would let it through.
    const QString other = token.left(63) + (token.endsWith('0') ? "1" : "0");
    EXPECT_FALSE(run(next.tryRestoreSession(other)));
    const int writes = secrets->writes;
    QSignalSpy users(&next, &AuthProvider::authStateChanged);
    EXPECT_TRUE(run(next.tryRestoreSession(token)));
    // Restoring only reads; it does not renew the session or its expiry.
    EXPECT_EQ(secrets->writes, writes);
    EXPECT_EQ(next.currentUser().id, "local:ann@example.com");
    EXPECT_TRUE(test::spinUntil([&] { return users.count() == 1; }));

    // Thirty days are 2592000000 ms, more than an int holds, hence the LL. The session has ended
    // at exactly that moment.
    nowMs += 30LL * 24 * 3600 * 1000;
    EXPECT_FALSE(run(next.tryRestoreSession(token)));
    // The clock goes back so that the missing account, and not the age of the session, causes the
    // next refusal.
    nowMs = kStart;
    run(secrets->remove("pva_local_account_v1"));
    EXPECT_FALSE(run(next.tryRestoreSession(token)));
    // Unreadable session text must give false; an exception would fail the test.
    run(secrets->write("pva_local_session_v1", "not json"));
    EXPECT_FALSE(run(next.tryRestoreSession(token)));
}

TEST_F(LocalAuthTest, OutsideSignInsOnThisDesktop) {
    EXPECT_EQ(run(auth->signInWithApple()).message, "当前设备不支持 Apple 登录（真实检测结果）。");
    // Only the start of the message is fixed here, since the rest tells what went wrong in the
    // call.
    EXPECT_TRUE(run(auth->signInWithGoogle()).message.startsWith("Google 登录真实调用失败："));
    EXPECT_EQ(run(auth->signInWithMicrosoft()).message,
              "Microsoft 登录需要配置 Azure 应用 client_id：构建时加 -DPVA_MS_CLIENT_ID=<你的应用ID>");
    // None of the three failures may write to the store or change who is signed in.
    EXPECT_EQ(secrets->writes, 0);
    EXPECT_EQ(auth->currentUser(), AuthUser::offline());
}
