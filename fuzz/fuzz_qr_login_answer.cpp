// A gateway's answer to a QR request or a status poll, read as the login client reads it.
#include "harness/im_service/qr_login_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const pavlune::Json answer = pavlune::parseJsonOrDiscarded(text);
    if (const auto ticket = pavlune::QrLoginTicket::fromJson(answer, QStringLiteral("qq")))
        (void)ticket->toJson().dump();
    (void)pavlune::QrLoginResult::fromJson(answer).toJson().dump();
    (void)pavlune::QrLoginStatusWire::parse(answer);
    (void)pavlune::qr_login::looksLikePng(text);
    try {
        (void)pavlune::qr_login::originOf(QString::fromUtf8(text));
    } catch (const pavlune::QrLoginException&) {
    }
    return 0;
}
