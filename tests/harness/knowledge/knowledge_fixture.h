#pragma once

#include <memory>

#include "bridge/backend_client.h"
#include "harness/knowledge/knowledge_base.h"
#include "support/backend_fixture.h"

namespace pavlune::test {

// A backend over a data folder of its own, its knowledge libraries reached the way the screens
// reach them: "knowledge_base" requests through a connected BackendClient.
class KnowledgeFixture : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        client = connectedClient();
    }

    Json kb(const Json& payload) {
        return run(client->sendControl("knowledge_base", payload), std::chrono::seconds(60)).payload;
    }

    // Creates a library and answers its id.
    QString createLibrary(const QString& name, const Json& extra = Json::object()) {
        Json payload = extra;
        payload["action"] = "create";
        payload["name"] = u8(name);
        const Json reply = kb(payload);
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return qs(reply["library"]["id"].get<std::string>());
    }

    Json ingestText(const QString& library, const QString& text, const QString& name = "doc") {
        return kb({{"action", "ingest_text"}, {"library_id", u8(library)}, {"text", u8(text)}, {"name", u8(name)}});
    }

    Json storedFile() const { return store->readJsonNow(KnowledgeFile::kFileName, Json()); }

    std::unique_ptr<BackendClient> client;
};

}  // namespace pavlune::test
