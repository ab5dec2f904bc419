#pragma once

#include <memory>

#include "bridge/backend_client.h"
#include "harness/backend/embedded_backend.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"

namespace pavlune::test {

// A data folder of its own for each test.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<HarnessStore>(freshFolder("store") + "/pavlune_harness");
    }

    std::unique_ptr<HarnessStore> store;
};

// A backend over a data folder of its own, for tests that go through `dispatch`.
class BackendFixture : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        backend = run(EmbeddedBackend::create(*store));
    }

    Json dispatch(const QString& topic, const Json& payload = Json::object()) {
        return run(backend->dispatch(topic, payload)).reply;
    }

    // A bridge client connected to this backend, for tests that go through the bridge.
    std::unique_ptr<BackendClient> connectedClient() {
        auto client = std::make_unique<BackendClient>(
            [this]() -> QCoro::Task<EmbeddedBackend*> { co_return backend.get(); });
        run(client->connect());
        return client;
    }

    std::unique_ptr<EmbeddedBackend> backend;
};

}  // namespace pavlune::test
