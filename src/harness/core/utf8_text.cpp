#include "harness/core/utf8_text.h"

#include <QStringDecoder>

namespace pavlune {

std::optional<QString> utf8TextOf(const QByteArray& bytes) {
    // Stateless: a sequence cut off at the end is an error, not a start kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool decodesAsWritten(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return false;
    // Ids and names are mostly ASCII, which is passed without decoding.
    size_t ascii = 0;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80)
        ++ascii;
    for (size_t at = ascii; at < bytes.size();) {
        const size_t length = utf8CharAt(bytes, at).bytes;
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

}  // namespace pavlune
