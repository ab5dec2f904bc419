#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "bridge/backend_client.h"
#include "harness/backend/embedded_backend.h"
#include "harness/store/harness_store.h"
#include "support/held_pool.h"
#include "support/test_support.h"

namespace pavlune::test {

// A backend source that hands out `backend`, which the caller keeps alive while the source is used.
// A plain function, so that a test or benchmark body holds no coroutine of its own.
inline std::function<QCoro::Task<EmbeddedBackend*>()> sourceOf(EmbeddedBackend* backend) {
    return [backend]() -> QCoro::Task<EmbeddedBackend*> { co_return backend; };
}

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
        auto client = std::make_unique<BackendClient>(sourceOf(backend.get()));
        run(client->connect());
        return client;
    }

    std::unique_ptr<EmbeddedBackend> backend;
};

// A backend whose plug-in kernel may still be booting when the test starts. Creation waits for the
// write of the rule it seeds in an empty data folder, and the boot may end meanwhile; here the
// folder already holds that rule, so creation writes and waits for nothing. The boot's first step
// runs on Qt's global pool and may still end before creation returns: when the pool is done before
// the boot awaits it, the whole boot runs inside creation.
class BootingBackendFixture : public BackendFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        const Json seeded = {
            {"id", 1}, {"title", "每日工作回顾"}, {"enabled", 1}, {"ts", 0}, {"name", "每日工作回顾"}};
        store->writeJsonNow("proactive_rules.json", Json::array({seeded}));
        backend = run(EmbeddedBackend::create(*store));
    }
};

// A backend whose plug-in kernel is still booting when the test starts, however fast the machine
// is: Qt's global pool, where the boot's first step runs, is held until the test releases `held`.
class BeforeBootBackendFixture : public BootingBackendFixture {
protected:
    void SetUp() override {
        held.emplace();
        BootingBackendFixture::SetUp();
    }
    void TearDown() override { held.reset(); }

    std::optional<HeldPool> held;
};

}  // namespace pavlune::test
