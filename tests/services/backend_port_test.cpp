/*
 * Checks the capability summary of a backend and the life of the port that connects to it: start
 * gets a backend from the given factory, connects the client and negotiates the capabilities, and
 * stop takes both back. The test keeps ownership of the embedded backend and the port gets a raw
 * pointer, so the backend is declared first and outlives the port.
 */
#include "services/backend_port.h"

#include "harness/backend/embedded_backend.h"
#include "harness/core/version.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

TEST(BackendCapabilitiesTest, DefaultSummaryCountsNothingAndIsNotReady) {
    EXPECT_EQ(BackendCapabilities{}.summary(),
              QStringLiteral("unknown v") + kVersion +
                  QStringLiteral(" via unknown（control 0 域 / hot-path 0 主题，未就绪）"));
}

TEST(BackendCapabilitiesTest, FromJsonIsLenient) {
    const Json map = {{"name", "pavlune-embedded"},
                      {"version", 12},
                      {"control_domains", {"a", 1, true}},
                      {"hot_path_topics", "not a list"},
                      {"ready", "true"}};
    // Values are converted where possible: 12 becomes "12", and the list entries become text. The
    // missing transport and the list of the wrong type fall back to the defaults, and the string
    // "true" does not count as ready, only the boolean does.
    const auto caps = BackendCapabilities::fromJson(map);
    EXPECT_EQ(caps.name, "pavlune-embedded");
    EXPECT_EQ(caps.version, "12");
    EXPECT_EQ(caps.transport, "unknown");
    EXPECT_EQ(caps.controlDomains, (QStringList{"a", "1", "true"}));
    EXPECT_TRUE(caps.hotPathTopics.isEmpty());
    EXPECT_FALSE(caps.ready);
    EXPECT_TRUE(BackendCapabilities::fromJson(Json{{"ready", true}}).ready);
    EXPECT_EQ(caps.copyWith(true).summary(),
              "pavlune-embedded v12 via unknown（control 3 域 / hot-path 0 主题，已就绪）");
}

TEST(BridgeBackendPortTest, StartConnectsAndNegotiates) {
    HarnessStore store(test::freshFolder("port") + "/pavlune_harness");
    auto backend = run(EmbeddedBackend::create(store));
    BridgeBackendPort port([&]() -> QCoro::Task<EmbeddedBackend*> { co_return backend.get(); });
    run(port.start());
    EXPECT_TRUE(port.client().isConnected());
    EXPECT_TRUE(port.capabilities().ready);
    EXPECT_TRUE(port.capabilities().summary().startsWith(QStringLiteral("pavlune-in-process-harness v") +
                                                         kVersion + QStringLiteral(" via ")));
    // The counts are the embedded backend's own, so adding a domain or a topic there means
    // changing them here.
    EXPECT_TRUE(port.capabilities().summary().endsWith("（control 31 域 / hot-path 4 主题，已就绪）"));
    run(port.stop());
    EXPECT_FALSE(port.capabilities().ready);
    EXPECT_FALSE(port.client().isConnected());
}

TEST(BridgeBackendPortTest, AFailedNegotiationKeepsTheDefaultsWithTheConnectionsReadyFlag) {
    HarnessStore store(test::freshFolder("port") + "/pavlune_harness");
    auto backend = run(EmbeddedBackend::create(store));
    // An array is no usable capability answer. The handler has to be replaced before start, which
    // negotiates as part of its work.
    backend->_handle("capability_negotiation", [](Json) -> QCoro::Task<Json> { co_return Json::array(); });
    BridgeBackendPort port([&]() -> QCoro::Task<EmbeddedBackend*> { co_return backend.get(); });
    run(port.start());
    EXPECT_EQ(port.capabilities().summary(),
              "unknown v0.0.11 via unknown（control 0 域 / hot-path 0 主题，已就绪）");
}

TEST(BridgeBackendPortTest, AFailedConnectReachesTheCaller) {
    BridgeBackendPort port([]() -> QCoro::Task<EmbeddedBackend*> {
        throw std::runtime_error("cannot create");
        // Never reached, but co_return makes the lambda a coroutine, so the exception comes out of
        // the awaited task and not out of the call to the factory.
        co_return nullptr;
    });
    EXPECT_THROW(run(port.start()), std::runtime_error);
    EXPECT_FALSE(port.capabilities().ready);
}
