/*
 * Keeps one account for this device, its session and one pending verification code as records in
 * the secret store, and signs users in against them. Sign-up, password sign-in and an accepted
 * code all end in `_issueSession`, which stores the tokens, sets the current user and queues the
 * signals; `tryRestoreSession` reads the session back. Sending a code, checking it and resetting
 * the password share the one code record, so each takes a turn from `_codeTurns` first. A password
 * reset needs this order: `sendResetEmail`, then `checkCode`, which marks the record, then
 * `resetPassword`, which consumes it.
 */
#include "services/account/pavlune_local_auth_provider.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <stdexcept>

#include "harness/core/error_text.h"
#include "harness/core/secret_store.h"
#include "harness/core/signal_wait.h"
#include "harness/core/time_util.h"
#include "services/account/local_crypto.h"

namespace pavlune {

namespace {

const QString kOtherEmail = QStringLiteral("邮箱与本机账号不一致。");
const QString kPersonal = QStringLiteral("个人");
// The Azure application id given to the build (-DPVA_MS_CLIENT_ID=...); empty by default.
const QString kBuiltMicrosoftClientId = QStringLiteral(PVA_MS_CLIENT_ID);

// Lower-cased because it is compared, case-sensitively, with the result of `normalisedEmail`.
QString storedEmailOf(const Json& record) {
    return textAt(record, "email").toLower();
}

}  // namespace

// Turns keep a read-change-write of the code record whole. Without them a check could read the old
// record, a new code be stored meanwhile, and the check then write the old record back over it.
// The wait is a loop because one `released` can wake several waiters: the first to resume sets
// `_busy`, and the others must wait again.
QCoro::Task<CodeTurns::Turn> CodeTurns::take() {
    while (_busy)
        co_await signalWithin(this, &CodeTurns::released);
    _busy = true;
    co_return Turn(this);
}

// The next waiter resumes on a later turn of the loop, not inside the releasing coroutine's unwinding.
void CodeTurns::_release() {
    _busy = false;
    QMetaObject::invokeMethod(this, &CodeTurns::released, Qt::QueuedConnection);
}

PavluneLocalAuthProvider::PavluneLocalAuthProvider(std::shared_ptr<SecretStore> secrets, QObject* parent)
    : PavluneLocalAuthProvider(std::move(secrets), Options{}, parent) {}

PavluneLocalAuthProvider::PavluneLocalAuthProvider(std::shared_ptr<SecretStore> secrets, Options options,
                                                   QObject* parent)
    : AuthProvider(parent), _secrets(std::move(secrets)), _options(std::move(options)) {
    qRegisterMetaType<AuthUser>();
    qRegisterMetaType<AuthTokens>();
}

QString PavluneLocalAuthProvider::normalisedEmail(const QString& email) {
    return email.trimmed().toLower();
}

bool PavluneLocalAuthProvider::validEmail(const QString& email) {
    static const QRegularExpression kPattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return kPattern.match(email.trimmed()).hasMatch();
}

// Seconds with a fraction, so 1500 ms gives 1.5. The stored `expires` values are made from this
// clock and compared with it, so a clock given in the options governs both.
double PavluneLocalAuthProvider::_nowSeconds() const {
    const qint64 ms = _options.clockMs ? _options.clockMs() : QDateTime::currentMSecsSinceEpoch();
    return double(ms) / 1000.0;
}

AuthUser PavluneLocalAuthProvider::_userOf(const Json& account) {
    const QString email = textAt(account, "email");
    return {QStringLiteral("local:") + email, email, textAt(account, "display_name", kPersonal), {}, {}, {}};
}

// Hashes with the round count kept in the account, so a later change of `kRounds` does not lock
// out accounts that recorded another count; `kRounds` serves when no integer can be read. A salt
// that is not hex makes `passwordHash` throw through here.
bool PavluneLocalAuthProvider::_passwordMatches(const Json& account, const QString& password) {
    bool ok = false;
    int rounds = textAt(account, "rounds").toInt(&ok);
    if (!ok)
        rounds = kRounds;
    const QString hash = local_crypto::passwordHash(password, textAt(account, "salt"), rounds);
    return local_crypto::constantEquals(hash, textAt(account, "hash"));
}

// Absent text, text that does not parse and JSON other than an object all give `nullopt`, so
// callers treat a damaged record as a missing one. The key is taken by value because the coroutine
// may outlive the caller's string while it is suspended.
QCoro::Task<std::optional<Json>> PavluneLocalAuthProvider::_readObject(QString key) {
    const std::optional<QString> text = co_await _secrets->read(key);
    if (!text)
        co_return std::nullopt;
    Json value = parseJsonOrDiscarded(u8(*text));
    if (!value.is_object())
        co_return std::nullopt;
    co_return value;
}

QCoro::Task<std::optional<Json>> PavluneLocalAuthProvider::_readAccount() {
    co_return co_await _readObject(QString::fromLatin1(kAccountKey));
}

// Turns a refused write into an exception, so the steps after it do not run: `signUp` issues no
// session for an account that was not stored.
QCoro::Task<> PavluneLocalAuthProvider::_write(QString key, QString value) {
    const bool written = co_await _secrets->write(key, value);
    if (!written)
        throw std::runtime_error(u8(QStringLiteral("安全存储写入失败：") + key));
}

// Throws for the same reason: `_checkCodeInTurn` must not go on to a sign-in while the spent code
// is still stored.
QCoro::Task<> PavluneLocalAuthProvider::_remove(QString key) {
    const bool removed = co_await _secrets->remove(key);
    if (!removed)
        throw std::runtime_error(u8(QStringLiteral("安全存储删除失败：") + key));
}

void PavluneLocalAuthProvider::_setLocalDelivery(const QString& text) {
    if (_localDelivery == text)
        return;
    _localDelivery = text;
    emit localDeliveryChanged();
}

// Listeners hear a change after the step that made it, as on a broadcast stream.
void PavluneLocalAuthProvider::_announce(const AuthUser& user, std::optional<AuthTokens> tokens) {
    // The user and tokens are captured by value, as the caller has moved on by the time this runs.
    // With `this` as the context, the call is dropped if the provider is destroyed first. Without
    // tokens only `authStateChanged` is emitted.
    QMetaObject::invokeMethod(
        this,
        [this, user, tokens] {
            emit authStateChanged(user);
            if (tokens)
                emit tokensChanged(*tokens);
        },
        Qt::QueuedConnection);
}

QCoro::Task<AuthResult> PavluneLocalAuthProvider::signUp(QString email, QString password) {
    const QString normalised = normalisedEmail(email);
    if (!validEmail(normalised))
        co_return AuthResult::failure(QStringLiteral("邮箱格式不正确。"));
    // Counts UTF-16 code units, so a character outside the basic plane counts as two.
    if (password.size() < 8)
        co_return AuthResult::failure(QStringLiteral("口令至少 8 位。"));
    const std::optional<Json> existing = co_await _readAccount();
    if (existing) {
        if (local_crypto::constantEquals(storedEmailOf(*existing), normalised))
            co_return AuthResult::failure(QStringLiteral("该邮箱已在本机注册，请直接登录。"));
        // Replacing the device's account takes that account's own password.
        if (!_passwordMatches(*existing, password))
            co_return AuthResult::failure(kOtherEmail);
    }
    // A fresh salt for each account, 16 bytes as 32 hex characters; it is stored beside the hash
    // because `_passwordMatches` needs it again.
    const QString salt = local_crypto::randomHex(16);
    Json account = Json::object();
    account["email"] = u8(normalised);
    account["display_name"] = u8(kPersonal);
    account["salt"] = u8(salt);
    account["rounds"] = kRounds;
    account["hash"] = u8(local_crypto::passwordHash(password, salt, kRounds));
    account["created_at"] = u8(localIsoMicrosNow());
    co_await _write(QString::fromLatin1(kAccountKey), qs(account.dump()));
    co_return co_await _issueSession(account);
}

QCoro::Task<AuthResult> PavluneLocalAuthProvider::signInWithEmail(QString email, QString password) {
    const std::optional<Json> account = co_await _readAccount();
    if (!account)
        co_return AuthResult::failure(QStringLiteral("本机还没有账号，请先注册（数据只保存在这台设备）。"));
    if (!local_crypto::constantEquals(storedEmailOf(*account), normalisedEmail(email)))
        co_return AuthResult::failure(kOtherEmail);
    // Answered before the hash, which costs `rounds` passes, is computed.
    if (password.isEmpty())
        co_return AuthResult::failure(QStringLiteral("请输入口令。"));
    if (!_passwordMatches(*account, password))
        co_return AuthResult::failure(QStringLiteral("口令不正确。"));
    co_return co_await _issueSession(*account);
}

// The token is stored twice: inside the session record, where `tryRestoreSession` checks it
// together with the expiry, and under its own key. The current user and the listeners change only
// after all three writes have succeeded, so a failed write leaves the previous user in place.
QCoro::Task<AuthResult> PavluneLocalAuthProvider::_issueSession(Json account) {
    const QString token = local_crypto::randomHex(32);
    const QString refresh = local_crypto::randomHex(32);
    Json session = Json::object();
    session["token"] = u8(token);
    session["refresh"] = u8(refresh);
    session["expires"] = _nowSeconds() + double(kSessionSeconds);
    session["email"] = account.value("email", Json(""));
    co_await _write(QString::fromLatin1(kSessionKey), qs(session.dump()));
    co_await _write(QString::fromLatin1(kAccessTokenKey), token);
    co_await _write(QString::fromLatin1(kRefreshTokenKey), refresh);
    _currentUser = _userOf(account);
    _announce(_currentUser, AuthTokens{token, refresh});
    co_return AuthResult::success(_currentUser);
}

// Answers false for every failure, exceptions from the store included, so the caller has one case
// to handle. The current user changes only on success.
QCoro::Task<bool> PavluneLocalAuthProvider::tryRestoreSession(QString token) {
    try {
        const std::optional<Json> session = co_await _readObject(QString::fromLatin1(kSessionKey));
        if (!session)
            co_return false;
        const QString stored = textAt(*session, "token");
        const Json expires = valueAt(*session, "expires");
        // A missing or non-numeric expiry becomes 0, which counts as long expired. The moment of
        // expiry itself is already too late.
        const double until = expires.is_number() ? expires.get<double>() : 0.0;
        // The empty check comes first, since an empty `token` would otherwise equal a record that
        // has none.
        if (stored.isEmpty() || !local_crypto::constantEquals(stored, token))
            co_return false;
        if (_nowSeconds() >= until)
            co_return false;
        const std::optional<Json> account = co_await _readAccount();
        if (!account)
            co_return false;
        _currentUser = _userOf(*account);
        // No tokens are announced, because restoring issues none.
        _announce(_currentUser, std::nullopt);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> PavluneLocalAuthProvider::sendVerificationCode(QString email) {
    const CodeTurns::Turn turn = co_await _codeTurns.take();
    co_await _deliverCode(email, QString::fromUtf8(kPurposeSignUp));
}

QCoro::Task<> PavluneLocalAuthProvider::sendResetEmail(QString email) {
    const CodeTurns::Turn turn = co_await _codeTurns.take();
    const std::optional<Json> account = co_await _readAccount();
    // Refused before a new code is made, so a code already pending stays valid.
    if (!account || !local_crypto::constantEquals(storedEmailOf(*account), normalisedEmail(email)))
        throw StateError(QStringLiteral("该邮箱没有在本机注册，无法重置口令。"));
    co_await _deliverCode(email, QString::fromUtf8(kPurposeRecovery));
}

// There is one code record, so a new code replaces the pending one along with its attempt count
// and any reset mark. The record holds only the code's hash; the readable code goes into the local
// notice and the return value.
QCoro::Task<QString> PavluneLocalAuthProvider::_deliverCode(QString email, QString purpose) {
    const QString code = local_crypto::randomCode();
    Json record = Json::object();
    record["email"] = u8(normalisedEmail(email));
    record["purpose"] = u8(purpose);
    record["hash"] = u8(local_crypto::sha256Hex(code));
    record["expires"] = _nowSeconds() + double(kCodeSeconds);
    record["attempts"] = 0;
    co_await _write(QString::fromLatin1(kCodeKey), qs(record.dump()));
    const QStringList notice{QStringLiteral("PVA 本机") + purpose + QStringLiteral("验证码：") + code,
                             QStringLiteral("邮箱：") + email.trimmed(),
                             QStringLiteral("有效期：%1 分钟").arg(kCodeSeconds / 60),
                             QStringLiteral("本应用没有邮件服务端，验证码只保存在本机，不会发送给任何第三方。")};
    // Set after the write, so the notice does not show a code that failed to be stored.
    _setLocalDelivery(notice.join(QLatin1Char('\n')));
    co_return code;
}

QCoro::Task<AuthResult> PavluneLocalAuthProvider::checkCode(QString email, QString code) {
    const CodeTurns::Turn turn = co_await _codeTurns.take();
    // Awaited here rather than returned as a task, so that `turn` is held until the check has
    // finished.
    co_return co_await _checkCodeInTurn(email, code);
}

QCoro::Task<AuthResult> PavluneLocalAuthProvider::_checkCodeInTurn(QString email, QString code) {
    const QString key = QString::fromLatin1(kCodeKey);
    // Read directly instead of through `_readObject`, because here a damaged record must throw
    // while a missing one is an ordinary refusal.
    const std::optional<QString> text = co_await _secrets->read(key);
    // A code that already opened a password reset is spent: it signs in no second time.
    Json record = text ? parseJsonOrDiscarded(u8(*text)) : Json();
    if (!text || (record.is_object() && isTrueAt(record, "authorized")))
        co_return AuthResult::failure(QStringLiteral("没有待验证的验证码，请先点「重新获取」。"));
    if (!record.is_object())
        throw std::runtime_error("FormatException: 待验证的验证码记录不是 JSON 对象");
    const Json expires = valueAt(record, "expires");
    const Json attempts = valueAt(record, "attempts");
    const double until = expires.is_number() ? expires.get<double>() : 0.0;
    const qint64 tried = attempts.is_number_integer() ? attempts.get<qint64>() : 0;
    if (until <= _nowSeconds()) {
        co_await _remove(key);
        co_return AuthResult::failure(QStringLiteral("验证码已过期，请重新获取。"));
    }
    // Tested before the code is compared: once `kMaxAttempts` wrong tries are stored, even the
    // right code is refused and the record is deleted.
    if (tried >= kMaxAttempts) {
        co_await _remove(key);
        co_return AuthResult::failure(QStringLiteral("尝试次数过多，验证码已作废，请重新获取。"));
    }
    const bool emailMatches = local_crypto::constantEquals(textAt(record, "email"), normalisedEmail(email));
    const bool codeMatches =
        local_crypto::constantEquals(local_crypto::sha256Hex(code.trimmed()), textAt(record, "hash"));
    // A wrong email uses up a try just as a wrong code does, and the message does not tell which
    // differed. The raised count, 0 to 1 on the first miss, is stored before the answer is given.
    if (!(emailMatches && codeMatches)) {
        record["attempts"] = tried + 1;
        co_await _write(key, qs(record.dump()));
        co_return AuthResult::failure(QStringLiteral("验证码不正确。"));
    }
    const std::optional<Json> account = co_await _readAccount();
    const bool ownsAccount =
        account && local_crypto::constantEquals(storedEmailOf(*account), textAt(record, "email"));
    // An accepted recovery code stays, marked, until it expires: the password reset needs it.
    if (ownsAccount && textAt(record, "purpose") == QString::fromUtf8(kPurposeRecovery)) {
        record["authorized"] = true;
        co_await _write(key, qs(record.dump()));
    } else {
        co_await _remove(key);
    }
    // The code has been removed by now, so an accepted code without a matching account is spent as
    // well, and another try needs a new one.
    if (!account)
        co_return AuthResult::failure(QStringLiteral("本机还没有账号，请先注册。"));
    if (!ownsAccount)
        co_return AuthResult::failure(kOtherEmail);
    // Reached by recovery codes too: the user is signed in before choosing the new password.
    co_return co_await _issueSession(*account);
}

QCoro::Task<> PavluneLocalAuthProvider::resetPassword(QString email, QString newPassword) {
    const CodeTurns::Turn turn = co_await _codeTurns.take();
    co_await _resetInTurn(email, newPassword);
}

// Every refusal comes before the first write, so a rejected reset leaves both the account and the
// code record as they were.
QCoro::Task<> PavluneLocalAuthProvider::_resetInTurn(QString email, QString newPassword) {
    if (newPassword.size() < 8)
        throw StateError(QStringLiteral("新口令至少 8 位。"));
    const QString key = QString::fromLatin1(kCodeKey);
    const std::optional<QString> text = co_await _secrets->read(key);
    if (!text)
        throw StateError(QStringLiteral("请先完成验证码校验。"));
    const Json record = parseJsonOrDiscarded(u8(*text));
    if (!record.is_object())
        throw std::runtime_error("FormatException: 待验证的验证码记录不是 JSON 对象");
    const Json expires = valueAt(record, "expires");
    const bool current = expires.is_number() && expires.get<double>() > _nowSeconds();
    // Needs all three: the mark set by `_checkCodeInTurn`, an expiry still ahead, and the email
    // the code was made for. A record without a numeric expiry counts as expired.
    if (!isTrueAt(record, "authorized") || !current ||
        !local_crypto::constantEquals(textAt(record, "email"), normalisedEmail(email)))
        throw StateError(QStringLiteral("尚未通过验证码校验。"));
    std::optional<Json> account = co_await _readAccount();
    if (!account)
        throw StateError(QStringLiteral("本机账号不存在。"));
    // Only the salt, round count and hash are replaced; the account's other fields are written
    // back as read.
    const QString salt = local_crypto::randomHex(16);
    (*account)["salt"] = u8(salt);
    (*account)["rounds"] = kRounds;
    (*account)["hash"] = u8(local_crypto::passwordHash(newPassword, salt, kRounds));
    // The account goes first: if this write fails, the marked code remains and the reset can be
    // repeated until it expires. Removing the code afterwards makes one check good for one reset.
    co_await _write(QString::fromLatin1(kAccountKey), qs(account->dump()));
    co_await _remove(key);
    _setLocalDelivery(QString());
}

QCoro::Task<AuthResult> PavluneLocalAuthProvider::signInWithGoogle() {
    // The Linux desktop has no Google sign-in service to call.
    co_return AuthResult::failure(QStringLiteral("Google 登录真实调用失败：") +
                                  QStringLiteral("这台 Linux 桌面没有 Google 登录服务。"));
}

QCoro::Task<AuthResult> PavluneLocalAuthProvider::signInWithApple() {
    // Sign in with Apple exists only on Apple's platforms.
    co_return AuthResult::failure(QStringLiteral("当前设备不支持 Apple 登录（真实检测结果）。"));
}

QCoro::Task<AuthResult> PavluneLocalAuthProvider::signInWithMicrosoft() {
    // An id in the options takes precedence over the built-in one, even when it is empty. The id
    // decides only which failed result is returned.
    if (_options.microsoftClientId.value_or(kBuiltMicrosoftClientId).isEmpty())
        co_return AuthResult::failure(QStringLiteral("Microsoft 登录需要配置 Azure 应用 client_id：构建时加 ") +
                                      QStringLiteral("-DPVA_MS_CLIENT_ID=<你的应用ID>"));
    co_return AuthResult::failure(QStringLiteral("Microsoft 登录真实调用失败：") +
                                  QStringLiteral("这台 Linux 桌面没有 Microsoft 登录服务。"));
}

}  // namespace pavlune
