// A datagram that answers the gateway discovery probe.
#include "harness/net/gateway_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)pavlune::GatewayDiscovery::portOf(datagram);
    return 0;
}
