// A model's answer searched for "pva-shell" blocks, and a shell's result read back for the model.
#include <stdexcept>

#include "harness/chat/shell_rounds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)pavlune::ShellRounds::blocksOf(reply);
    const pavlune::Json result =
        pavlune::parseJsonOrDiscarded(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        (void)pavlune::ShellRounds::toolOutcome(result);
    } catch (const std::exception&) {
        // Too deep a value is refused; that is the expected outcome.
    }
    return 0;
}
