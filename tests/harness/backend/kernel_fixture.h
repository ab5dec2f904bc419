#pragma once

#include <memory>

#include "bridge/backend_client.h"
#include "support/backend_fixture.h"

namespace pavlune::test {

// A backend over a data folder of its own, reached the way the screens reach it: through a
// connected BackendClient.
class KernelFixture : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        connectClient();
    }

    void connectClient() {
        client = std::make_unique<BackendClient>(
            [this]() -> QCoro::Task<EmbeddedBackend*> { co_return backend.get(); });
        run(client->connect());
    }

    Json send(const QString& topic, const Json& payload = Json::object()) {
        return run(client->sendControl(topic, payload), std::chrono::seconds(60)).payload;
    }

    // One "plugin_kernel" request.
    Json kernel(const Json& payload = Json::object()) { return send("plugin_kernel", payload); }

    // The "result" of an "invoke" of `method` on `seam`, after checking that the call went through.
    Json invoke(const char* seam, const char* method, const Json& args = Json::object()) {
        const Json reply = kernel({{"action", "invoke"}, {"seam", seam}, {"method", method}, {"args", args}});
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return reply.value("result", Json());
    }

    // A new backend over the same data folder, as after a restart.
    void restart() {
        client.reset();
        backend.reset();
        const QString root = store->root();
        store = std::make_unique<HarnessStore>(root);
        backend = run(EmbeddedBackend::create(*store));
        connectClient();
    }

    std::unique_ptr<BackendClient> client;
};

}  // namespace pavlune::test
