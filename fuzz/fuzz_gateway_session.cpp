// Frames from the messaging gateway, one per line, fed to a gateway connection in turn: the
// duplicate filter, the merging of a prompt's parts, cancels, the bounded batches, answered prompts
// sent again and the outbox of a link that is down.
#include <QCoreApplication>

#include "harness/im_service/im_gateway.h"

namespace {

QCoro::Task<pavlune::PromptAnswer> echo(pavlune::InboundPrompt prompt) {
    co_return pavlune::PromptAnswer{prompt.prompt.text().left(64), prompt.userId == QLatin1String("r")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_gateway_session";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    pavlune::ImGatewayTimings timings;
    timings.quiet = std::chrono::milliseconds(0);
    timings.maxBatches = 8;
    timings.outboxLimit = 16;
    timings.answeredMemory = 8;
    pavlune::ImGateway gateway(pavlune::ImGatewayConfig{}, echo, timings);
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& frame : input.split('\n')) {
        if (frame.startsWith('b'))
            gateway.receiveFrame(frame.mid(1));
        else
            gateway.receiveFrame(QString::fromUtf8(frame));
        QCoreApplication::processEvents();
    }
    (void)gateway.status().dump();
    return 0;
}
