#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <stdexcept>

#include "harness/core/json.h"

namespace pavlune {

// The state of a QR login, in the order of the wire names.
enum class QrLoginStatus { Idle, Waiting, Scanned, Confirmed, Expired, NeedVerify, Error };

// The status words gateways of different make answer with.
namespace QrLoginStatusWire {
QString name(QrLoginStatus status);
// Any value: its text form trimmed and lower-cased (a number by its decimal text); unknown words,
// the empty one included, read as Error.
QrLoginStatus parse(const Json& value);
}  // namespace QrLoginStatusWire

// A failure of the login exchange, its message shown to the user as it is.
class QrLoginException : public std::runtime_error {
public:
    explicit QrLoginException(const QString& message, std::optional<int> httpStatus = std::nullopt);
    QString message() const { return QString::fromStdString(what()); }
    std::optional<int> httpStatus() const { return _httpStatus; }

private:
    std::optional<int> _httpStatus;
};

// The gateway says this installation is logged in already; the login goes on with a status poll.
class QrLoginAlreadyLoggedIn : public std::runtime_error {
public:
    QrLoginAlreadyLoggedIn();
};

// One issued QR code.
struct QrLoginTicket {
    QString sessionId;
    QString connector;
    QString qrContent;
    std::optional<QByteArray> image;
    std::optional<QString> qrUrl;
    int expiresIn = 300;
    std::optional<QString> verifyUrl;

    bool hasRenderableQr() const { return !qrContent.isEmpty() || image.has_value(); }
    Json toJson() const;
    // A ticket from a gateway's JSON answer, read through the alias lists; nothing when the answer
    // holds neither QR content nor an image (a QR code is never made up).
    static std::optional<QrLoginTicket> fromJson(const Json& json, const QString& connector);
};

// One answer to a status poll.
struct QrLoginResult {
    QrLoginStatus status = QrLoginStatus::Waiting;
    std::optional<QString> wsUrl;
    std::optional<QString> guid;
    std::optional<QString> token;
    std::optional<QString> nickname;
    std::optional<QString> verifyUrl;
    std::optional<QString> code;
    std::optional<QString> error;

    // Every field present but the token: that goes to the key store and nowhere else, so no reply,
    // log or screen can show it.
    Json toJson() const;
    static QrLoginResult fromJson(const Json& json);
    static QrLoginResult withError(QrLoginStatus status, const QString& error);
};

namespace qr_login {

// The gateway's HTTP origin (scheme http for ws/http, https for wss/https, the host, the port only
// when stated). Throws QrLoginException for an address without a host or with another scheme.
QUrl originOf(const QString& gatewayUrl);

QString loginPathFor(const QString& connector, const QString& override);
QString statusPathFor(const QString& connector, const QString& override);
QString cancelPathFor(const QString& override);

// An image value: data-URL prefix and whitespace removed, then base64; nothing when that gives no
// bytes.
std::optional<QByteArray> decodeImage(const Json& value);

// The first of `keys` whose value is present, not null and not blank, trimmed.
std::optional<QString> firstString(const Json& json, std::initializer_list<const char*> keys);
// The first of `keys` that is an integer, a number (truncated) or a text of a decimal integer.
std::optional<qint64> firstInt(const Json& json, std::initializer_list<const char*> keys);
// The object with the entries of its first non-empty "data", "result", "payload" or "resp" object on
// top.
Json unwrap(const Json& json);

// Whether a body is a PNG picture by its signature.
bool looksLikePng(const QByteArray& body);

}  // namespace qr_login

}  // namespace pavlune
