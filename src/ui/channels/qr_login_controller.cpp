/*
 * Runs a channel login as a state machine kept in _phase, driven by coroutines that send requests
 * on one topic and by two timers. requestQrNow resets the state and sorts the first answer into
 * candidate, guide, confirmed, waiting or error. A login to wait for starts both timers; pollNow
 * and countdownTick then move the state on or end the wait. Each coroutine copies _attempt before
 * it waits and gives up if the number has changed since, so whatever replaces a running request
 * must raise it.
 */
#include "ui/channels/qr_login_controller.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>

#include "design/qr_code.h"

namespace pavlune {

namespace {

const QString kTopic = QStringLiteral("im_event");
// In seconds. Used for a sandbox login and for a normal one whose answer gives no usable number.
constexpr int kDefaultValidity = 300;
const QString kExpiredText = QStringLiteral("真码 5 分钟已到期，点「要新码」重新取一张");

}  // namespace

// Only sets the timers up; requestQrNow starts them once there is a login to wait for. The
// countdown counts ticks, not clock time: at a 10 ms tick, 300 seconds are over in about 3.
QrLoginController::QrLoginController(ChannelInfo channel, Mode mode, PageRequest request, QObject* parent,
                                     std::chrono::milliseconds tick)
    : PageController(std::move(request), parent), _channel(std::move(channel)), _mode(mode) {
    _pollTimer.setInterval(tick);
    _countdownTimer.setInterval(tick);
    connect(&_pollTimer, &QTimer::timeout, this, [this] { pollNow(); });
    connect(&_countdownTimer, &QTimer::timeout, this, &QrLoginController::countdownTick);
}

QString QrLoginController::qrImage() const {
    if (_qrBytes.isEmpty())
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(_qrBytes.toBase64());
}

bool QrLoginController::qrImageBroken() const {
    // Valid base64 need not be a picture. Without any bytes this is false, so "broken" and "none
    // sent" stay apart.
    return !_qrBytes.isEmpty() && QImage::fromData(_qrBytes).isNull();
}

QString QrLoginController::friendlyError(const QString& text) {
    if (text.contains(QLatin1String("404")) || text.contains(QLatin1String("not found")))
        return QStringLiteral("该渠道暂不支持扫码授权（网关未提供对应登录端点）");
    return text;
}

// The order of the tests decides what the user reads: the guide text wins over everything, then
// the candidate question. A failed phase skips the scanning texts of both modes, so that _message
// is shown.
QString QrLoginController::hint() const {
    const QString seconds = QString::number(_secondsLeft);
    if (_guideMode)
        return _guideText;
    const bool failed = _phase == QLatin1String("error");
    if (_phase == QLatin1String("candidate"))
        return QStringLiteral("在局域网发现一个网关。确认它是你自己的网关后再使用：确认前不会保存它的地址，也不会向它发送任何凭据");
    if (_mode == Mode::qqSandbox && !failed) {
        if (_phase == QLatin1String("confirmed"))
            return QStringLiteral("QQ 沙箱直连已绑定成功");
        return QStringLiteral("正在我们的沙箱里运行官方 dud-qqbot，请使用手机 QQ 扫描上方二维码完成绑定（真码有效 ") +
               seconds + QStringLiteral("s）");
    }
    if (_mode == Mode::normal) {
        // Tested before the phase, because countdownTick leaves that at waiting or scanned when
        // the time runs out; the hint would otherwise go on asking for a scan with 0 seconds left.
        if (_expired)
            return _message.isEmpty() ? kExpiredText : _message;
        if (_phase == QLatin1String("scanned"))
            return QStringLiteral("已扫码，请在手机上确认授权");
        if (_phase == QLatin1String("confirmed"))
            return QStringLiteral("授权成功，连接已建立");
        if (!failed) {
            if (_channel.id == QLatin1String("wechat"))
                return QStringLiteral("腾讯 iLink 刚发的真码，有效 ") + seconds +
                       QStringLiteral("s；扫完在微信里发条消息就是真链路");
            if (_channel.id == QLatin1String("feishu"))
                return QStringLiteral("请用飞书 App 扫码并确认——官方设备授权，扫码即自动创建 bot 应用");
            return QStringLiteral("请使用") + _channel.name + QStringLiteral("扫码并确认授权（真码有效 ") + seconds +
                   QStringLiteral("s）");
        }
    }
    return _message.isEmpty() ? QStringLiteral("暂时拿不到二维码") : _message;
}

void QrLoginController::_stopTimers() {
    _pollTimer.stop();
    _countdownTimer.stop();
}

// Stops no timer and leaves _expired alone, so a caller settles both first. The error phase alone
// makes the sheet renewable.
void QrLoginController::_fail(const QString& message) {
    _phase = QStringLiteral("error");
    _message = message;
    emit changed();
}

void QrLoginController::requestQr(const QString& address) {
    requestQrNow(address);
}

// The address is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<> QrLoginController::requestQrNow(QString address) {
    const QString typed = address.trimmed();
    // Stored before any answer, so a typed address is kept even when the gateway then fails.
    if (!typed.isEmpty())
        QSettings().setValue(QString::fromLatin1(kGatewaySetting), typed);
    _stopTimers();
    // Whatever the earlier attempts still answer is dropped from here on.
    const quint64 attempt = ++_attempt;
    _phase = QStringLiteral("loading");
    _message.clear();
    _guideMode = false;
    _guideText.clear();
    _candidateUrl.clear();
    _candidateName.clear();
    _expired = false;
    _secondsLeft = 0;
    emit changed();

    const bool sandboxLogin = _mode == Mode::qqSandbox;
    if (sandboxLogin) {
        // A renewal stops the bot that runs, also one bound before; its answer is not shown.
        const Json cancelRequest = Json{{"action", "qq_sandbox_cancel"}};
        // Waits for the answer, so that the start request is not sent before the cancel is
        // answered. A cancel that failed does not hold the start back.
        if (!co_await send(kTopic, cancelRequest) || attempt != _attempt)
            co_return;
    }
    Json loginRequest = Json{{"action", sandboxLogin ? "qq_sandbox_start" : "login_qr"}, {"connector", u8(_channel.id)}};
    if (!typed.isEmpty())
        loginRequest["url"] = u8(typed);
    const auto reply = co_await send(kTopic, loginRequest);
    if (!reply || attempt != _attempt)
        co_return;
    if (reply->raised()) {
        _fail(QStringLiteral("无法连接网关：") + *reply->failure);
        co_return;
    }
    // A payload that is no map becomes an empty object; it has no "ok" and ends in the error
    // branch below.
    const Json answer = reply->isMap() ? reply->payload : Json::object();
    if (!isTrueAt(answer, "ok")) {
        _fail(friendlyError(textAt(answer, "error", QStringLiteral("网关未返回二维码"))));
        co_return;
    }
    if (isTrueAt(answer, "candidate") && isTrueAt(answer, "need_confirm")) {
        _candidateUrl = textAt(answer, "candidate_url").trimmed();
        _candidateName = textAt(answer, "candidate_name").trimmed();
        if (_candidateUrl.isEmpty()) {
            _fail(QStringLiteral("网关未返回二维码"));
            co_return;
        }
        // The code of an earlier attempt must not stay on screen while the user is asked about the
        // gateway.
        _qrContent.clear();
        _qrBytes.clear();
        _phase = QStringLiteral("candidate");
        emit changed();
        co_return;
    }
    // The guide's code leads to instructions, not to a login, so neither timer starts and nothing
    // is polled.
    if (isTrueAt(answer, "guide")) {
        _guideMode = true;
        _guideText = textAt(answer, "guide_text", QStringLiteral("未发现网关，扫码查看部署说明"));
        _qrContent = textAt(answer, "qr_content");
        _qrBytes.clear();
        _phase = QStringLiteral("waiting");
        emit changed();
        co_return;
    }
    // No code is needed here, and the timers are still stopped from the reset above.
    if (isTrueAt(answer, "already_logged_in") || textAt(answer, "status") == QLatin1String("confirmed")) {
        _confirm();
        co_return;
    }
    if (sandboxLogin) {
        // The code comes with the polls.
        _phase = QStringLiteral("waiting");
        _startCountdown(kDefaultValidity);
        _pollTimer.start();
        emit changed();
        co_return;
    }
    const QString code = textAt(answer, "qr_content");
    QByteArray bytes;
    const Json image = valueAt(answer, "qr_image_base64");
    if (image.is_string() && !image.get<std::string>().empty()) {
        // Decoding is strict: one bad character rejects the whole picture and leaves the bytes
        // empty. The login still goes on if qr_content came along; only when both are missing does
        // it fail.
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(image.get<std::string>()),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            bytes = *decoded;
    }
    if (code.isEmpty() && bytes.isEmpty()) {
        _fail(QStringLiteral("网关未返回二维码内容"));
        co_return;
    }
    _qrContent = code;
    _qrBytes = bytes;
    _phase = QStringLiteral("waiting");
    const Json expiresIn = valueAt(answer, "expires_in");
    // Fractions are cut, so 119.9 counts down from 119. Zero or less becomes 300 in
    // _startCountdown, just as a value that is not a number becomes 300 here.
    _startCountdown(expiresIn.is_number() ? int(expiresIn.get<double>()) : kDefaultValidity);
    _pollTimer.start();
    emit changed();
}

QString QrLoginController::candidateText() const {
    if (_candidateUrl.isEmpty())
        return {};
    return _candidateName.isEmpty() ? _candidateUrl : _candidateName + QLatin1Char('\n') + _candidateUrl;
}

void QrLoginController::acceptCandidate() {
    acceptCandidateNow();
}

QCoro::Task<> QrLoginController::acceptCandidateNow() {
    // Only the address the user saw, once: a second tap finds the sheet loading already.
    if (_phase != QLatin1String("candidate"))
        co_return;
    // Copied before the members are cleared, since the confirm request still needs it.
    const QString url = _candidateUrl;
    _candidateUrl.clear();
    _candidateName.clear();
    // requestQrNow raises the number again at the end, so accepting a candidate uses up two: from
    // 3 it goes to 4 for the confirmation and 5 for the login.
    const quint64 attempt = ++_attempt;
    _phase = QStringLiteral("loading");
    emit changed();
    const Json confirmRequest = Json{{"action", "gateway_confirm"}, {"connector", u8(_channel.id)}, {"url", u8(url)}};
    const auto reply = co_await send(kTopic, confirmRequest);
    if (!reply || attempt != _attempt)
        co_return;
    if (reply->raised()) {
        _fail(QStringLiteral("无法连接网关：") + *reply->failure);
        co_return;
    }
    if (!reply->ok()) {
        _fail(textAt(reply->payload, "error", QStringLiteral("网关确认失败")));
        co_return;
    }
    // The address is stored now; the login goes through it.
    co_await requestQrNow(QString());
}

void QrLoginController::declineCandidate() {
    if (_phase != QLatin1String("candidate"))
        return;
    _candidateUrl.clear();
    _candidateName.clear();
    _fail(QStringLiteral("未使用局域网发现的网关（地址未保存，未向它发送任何内容）；可点「要新码」重新搜索"));
}

void QrLoginController::retryWithGateway(const QString& address) {
    if (!address.trimmed().isEmpty()) {
        requestQr(address);
        return;
    }
    // hint returns the guide text before anything else, so guide mode has to end first or the
    // message would stay hidden.
    _guideMode = false;
    _fail(QStringLiteral("请先填写网关地址（ws:// 或 http:// 开头，im.serve 默认端口 50432）"));
}

void QrLoginController::_startCountdown(int seconds) {
    _countdownTimer.stop();
    _expired = false;
    _secondsLeft = seconds > 0 ? seconds : kDefaultValidity;
    _countdownTimer.start();
}

void QrLoginController::countdownTick() {
    if (!shown()) {
        _countdownTimer.stop();
        return;
    }
    // Going from 1 to 0 expires the code, and the first test keeps the number from falling below
    // zero. The phase is left as it is, so a poll already under way can still confirm the login.
    if (_secondsLeft > 0 && --_secondsLeft == 0) {
        _expired = true;
        _pollTimer.stop();
        _countdownTimer.stop();
        _message = kExpiredText;
    }
    emit changed();
}

QCoro::Task<> QrLoginController::pollNow() {
    // One poll at a time: a tick that comes while the last one waits is skipped.
    if (_polling || !shown())
        co_return;
    _polling = true;
    // Taken at sending time; a renewal during the wait makes the two numbers differ.
    const quint64 attempt = _attempt;
    const Json pollRequest = Json{{"action", _mode == Mode::qqSandbox ? "qq_sandbox_status" : "login_status"},
                                  {"connector", u8(_channel.id)}};
    const auto reply = co_await send(kTopic, pollRequest);
    if (!reply)
        co_return;
    // Cleared before the attempt is compared, so that a stale answer also frees the way for the
    // current attempt's next poll.
    _polling = false;
    // A failed poll changes nothing; the next tick asks again. An older attempt's answer is stale.
    if (reply->raised() || attempt != _attempt)
        co_return;
    const Json answer = reply->isMap() ? reply->payload : Json::object();
    const QString code = textAt(answer, "qr_content");
    // This is how a sandbox login gets its code, and how a code that changes during the wait
    // replaces the shown one. An answer without a code keeps the old one.
    if (!code.isEmpty() && code != _qrContent)
        _qrContent = code;
    const QString status = textAt(answer, "status", QStringLiteral("waiting"));
    if (status == QLatin1String("confirmed")) {
        _stopTimers();
        _confirm();
        co_return;
    }
    if (status == QLatin1String("expired") || status == QLatin1String("error")) {
        _stopTimers();
        // Set before _fail, which emits changed: whoever reads hint or renewable then must already
        // see the final state.
        _expired = status == QLatin1String("expired");
        _fail(_expired ? QStringLiteral("真码已过期，点「要新码」重新获取")
                       : friendlyError(textAt(answer, "error", _message)));
        co_return;
    }
    // The phase only moves forward here: a later "waiting" answer does not take "scanned" back.
    if (status == QLatin1String("scanned"))
        _phase = QStringLiteral("scanned");
    emit changed();
}

void QrLoginController::_confirm() {
    _phase = QStringLiteral("confirmed");
    emit changed();
    // A renewed login may be confirmed again on the same sheet. The phase is shown each time, but
    // the signal goes out only the first time.
    if (_confirmedOnce)
        return;
    _confirmedOnce = true;
    emit confirmed(_channel.id);
}

// Needs a valid error pointer, as it is written through without a test. The gateway's own picture
// is preferred; the text is encoded only when no bytes came.
QString QrLoginController::writeImage(QString* error) const {
    QImage picture;
    if (!_qrBytes.isEmpty()) {
        picture = QImage::fromData(_qrBytes);
    } else if (const auto matrix = QrMatrix::encode(_qrContent)) {
        picture = matrix->image(12);
    }
    if (picture.isNull()) {
        *error = QStringLiteral("二维码渲染失败");
        return {};
    }
    // The time in milliseconds keeps repeated saves apart: channel wechat at 1700000000000 gives
    // pva_wechat_qr_1700000000000.png.
    const QString path = QDir::tempPath() + QStringLiteral("/pva_") + _channel.id + QStringLiteral("_qr_") +
                         QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".png");
    // A new file only: a name someone placed in the shared temporary folder first is not written through.
    QFile file(path);
    // The flush brings out write errors that buffering would hide, so a path is returned only
    // after the data has left Qt's buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !picture.save(&file, "PNG") || !file.flush()) {
        *error = file.errorString();
        file.remove();
        return {};
    }
    return path;
}

void QrLoginController::saveImage() {
    if (!hasQr())
        return;
    QString error;
    const QString path = writeImage(&error);
    _noteError = path.isEmpty();
    _note = _noteError ? QStringLiteral("保存失败：") + error : QStringLiteral("已保存：") + path;
    emit changed();
}

void QrLoginController::dismiss() {
    if (!shown())
        return;
    _stopTimers();
    // A bot whose login is confirmed has to keep running, so only an unfinished sandbox login is
    // cancelled.
    const bool cancelSandbox = _mode == Mode::qqSandbox && _phase != QLatin1String("confirmed");
    // Raised before the close, so an answer that still arrives finds its attempt outdated.
    ++_attempt;
    close();
    if (cancelSandbox) {
        // Not awaited: the page is gone, the bot is stopped all the same.
        const Json cancelRequest = Json{{"action", "qq_sandbox_cancel"}};
        send(kTopic, cancelRequest);
    }
}

}  // namespace pavlune
