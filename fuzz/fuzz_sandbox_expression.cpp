// The sandbox's expression language: tokenizer, parser and evaluator.
#include <stdexcept>

#include "agent/sandbox/safe_expr_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)pavlune::SafeExprParser::evaluate(text).dump();
    } catch (const std::exception&) {
        // Refusals and evaluation errors are the expected outcome of bad input.
    }
    return 0;
}
