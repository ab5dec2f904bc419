/*
 * Decodes each argument separately and appends one entry for it, whatever the decoding finds.
 */
#include "runner/launch_arguments.h"

#include <QStringDecoder>
#include <cstring>

namespace pavlune {

QStringList launchArguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 1; i < argc && argv; ++i) {
        const char* argument = argv[i] ? argv[i] : "";
        // A new decoder for each argument, since the error state of a reused one would carry over
        // to later arguments.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(QByteArrayView(argument, qsizetype(std::strlen(argument))));
        arguments.append(utf8.hasError() ? QString() : text);
    }
    return arguments;
}

}  // namespace pavlune
