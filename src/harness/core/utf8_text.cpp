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

}  // namespace pavlune
