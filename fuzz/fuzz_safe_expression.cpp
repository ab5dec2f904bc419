// The agent tools' safe expressions.
#include <stdexcept>

#include "harness/tools/safe_expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)pavlune::SafeExpression::eval(text);
    } catch (const std::exception&) {
        // Refusals are the expected outcome of bad input.
    }
    return 0;
}
