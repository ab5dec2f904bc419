// The output of a command run behind the end-marker wrapper: the report is cut off and read. The
// first byte splits the input into standard output and standard error.
#include "harness/shell/shell_end_marker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype cut = text.isEmpty() ? 0 : data[0] % (text.size() + 1);
    static const QString marker = QStringLiteral("__PVA_END_1_00__");
    const pavlune::ShellResult result =
        pavlune::ShellEndMarker::unwrap(text.left(cut), text.mid(cut), 255, QStringLiteral("."), marker);
    (void)result.toJson().dump();
    return 0;
}
