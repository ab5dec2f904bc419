/*
 * Checks how the model selected in `model_registry.json` is turned into the parameters of a chat
 * turn, and how inbound messages are answered with them. Most tests write a registry into the
 * fixture's store and then ask the backend for the parameters, so the file has to be written
 * before the question. Keys may come from the entry itself or from a secret store set on the
 * backend. The inbound tests go one step further, to the loopback server or to a replaced agent
 * loop, and read the engine name back from the stored trace.
 */
#include "harness/chat/chat_params.h"

#include <QSettings>

#include <QDir>
#include <QFile>

#include "harness/chat/chat_fixture.h"
#include "harness/core/secret_store.h"
#include "harness/models/free_models.h"

using namespace pavlune;
using pavlune::test::ChatFixture;
using pavlune::test::run;

namespace {

class ChatParamsTest : public ChatFixture {
protected:
    // Replaces the registry file before asking, so several selections can be tried in one test on
    // the same store.
    Json selectedWith(const Json& registry) {
        store->writeJsonNow("model_registry.json", registry);
        return run(backend->_selectedChatParams());
    }

    // Four bytes are enough here, since the selection tests expect the path of the file and do not
    // load it. A failed ASSERT ends just this helper.
    static void touch(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("GGUF");
    }
};

TEST_F(ChatParamsTest, TheSelectionBecomesTheEngineKeys) {
    // One file lies in `downloads` and the other in `models`, so the local cases below show that
    // both folders are searched.
    touch(store->sub("downloads") + "/b.gguf");
    touch(store->sub("models") + "/only-in-models.gguf");
    // The string entry must be passed over without harm, and of the two entries with the id
    // `cloud:1` the first one wins. `cloud:2` has no key, which comes out as an empty string.
    const Json cloud = {
        "not an entry",
        {{"id", "cloud:1"}, {"api_base", "https://a"}, {"api_key", "k1"}, {"model_id", "m-a"}},
        {{"id", "cloud:1"}, {"api_base", "https://second"}, {"api_key", "k2"}, {"model_id", "m-b"}},
        {{"id", "cloud:2"}, {"api_base", "https://b"}, {"model_id", "m-c"}}};
    struct Case {
        Json selected;
        std::string expected;
    };
    // What cannot be resolved falls back to the builtin kind: an absent file, an empty file name,
    // an unknown id, a null, and `CLOUD:1`, because ids are matched with their case.
    const Case cases[] = {
        {"cloud:1", R"({"api_base":"https://a","api_key":"k1","model":"m-a","model_kind":"cloud"})"},
        {"cloud:2", R"({"api_base":"https://b","api_key":"","model":"m-c","model_kind":"cloud"})"},
        {"local:b.gguf",
         u8(R"({"model_kind":"local","local_model_path":")" + store->sub("downloads") + R"(/b.gguf"})")},
        {"local:only-in-models.gguf", u8(R"({"model_kind":"local","local_model_path":")" +
                                         store->sub("models") + R"(/only-in-models.gguf"})")},
        {"local:absent.gguf", R"({"model_kind":"builtin"})"},
        {"local:", R"({"model_kind":"builtin"})"},
        {"builtin-agent-loop", R"({"model_kind":"builtin"})"},
        {"CLOUD:1", R"({"model_kind":"builtin"})"},
        {nullptr, R"({"model_kind":"builtin"})"},
    };
    for (const Case& c : cases) {
        // Comparing the dumped text makes the order of the keys part of the check.
        EXPECT_EQ(selectedWith({{"selected_id", c.selected}, {"cloud", cloud}}).dump(), c.expected)
            << c.selected.dump();
    }
}

TEST_F(ChatParamsTest, AMissingOrMalformedRegistrySelectsTheBuiltinLoop) {
    // No registry has been written at this point; the second question below meets a file that does
    // not parse.
    EXPECT_EQ(run(backend->_selectedChatParams()).dump(), R"({"model_kind":"builtin"})");
    QFile file(store->file("model_registry.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    file.close();
    EXPECT_EQ(run(backend->_selectedChatParams()).dump(), R"({"model_kind":"builtin"})");
}

TEST_F(ChatParamsTest, AKeyIsTakenFromTheCredentialStoreByItsReference) {
    auto secrets = std::make_shared<MemorySecretStore>();
    // The name used here must equal the entry's `api_key_ref`; the entry has no `api_key` of its
    // own.
    run(secrets->write("pavlune.model.cloud:1", "sk-secret"));
    backend->setSecretStore(secrets);
    const Json registry = {{"selected_id", "cloud:1"},
                           {"cloud",
                            {{{"id", "cloud:1"},
                              {"api_base", "https://a"},
                              {"api_key_ref", "pavlune.model.cloud:1"},
                              {"model_id", "m"}}}}};
    EXPECT_EQ(selectedWith(registry)["api_key"], "sk-secret");
    // Reads the raw file after the lookup, to show that resolving the reference did not write the
    // key back into the registry.
    EXPECT_FALSE(QString::fromUtf8([&] {
                     QFile f(store->file("model_registry.json"));
                     f.open(QIODevice::ReadOnly);
                     return f.readAll();
                 }())
                     .contains("sk-secret"));
}

TEST_F(ChatParamsTest, AFreeModelIsAskedThroughTheGatewayWithoutAKey) {
    // The added slash at the end must be dropped when the gateway path is joined on, or the
    // expected address would hold a double slash.
    QSettings().setValue(kFreeGatewayHostSetting, server.url("") + "/");
    const BuiltinFreeModel& free = kBuiltinFreeModels[2];
    // No `cloud` list is given: a free model is found by its id alone. The `free` flag goes along
    // with the empty key.
    EXPECT_EQ(selectedWith({{"selected_id", u8(free.id())}}).dump(),
              Json({{"api_base", u8(server.url("/api/gateway"))},
                    {"api_key", ""},
                    {"model", free.model},
                    {"model_kind", "cloud"},
                    {"free", true}})
                  .dump());

    server.respond(streamed({"免费回答"}));
    // Uses the registry that `selectedWith` left in the store a few lines above.
    EXPECT_EQ(run(backend->_imInfer("你好")), "免费回答");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path, "/api/gateway/chat/completions");
    EXPECT_FALSE(server.requests()[0].headers.contains("authorization"));
    EXPECT_EQ(store->readRecordsNow("work_traces")[0]["engine"],
              std::string("openai-compatible:") + free.model);
    // QSettings is not part of the test's store, so the host is taken out again for the tests that
    // follow.
    QSettings().remove(kFreeGatewayHostSetting);
}

TEST_F(ChatParamsTest, AClearKeyInTheFileIsUsedBeforeTheCredentialStore) {
    auto secrets = std::make_shared<MemorySecretStore>();
    run(secrets->write("pavlune.model_key.cloud:1.v1", "sk-stored"));
    backend->setSecretStore(secrets);
    // Both sources hold a key, with different values, so the result tells which one was used.
    const Json registry = {{"selected_id", "cloud:1"},
                           {"cloud",
                            {{{"id", "cloud:1"},
                              {"api_base", "https://a"},
                              {"api_key", "sk-clear"},
                              {"api_key_ref", "pavlune.model_key.cloud:1.v1"},
                              {"model_id", "m"}}}}};
    EXPECT_EQ(selectedWith(registry)["api_key"], "sk-clear");
}

TEST_F(ChatParamsTest, InboundMessagesWithoutAUsableSelectionGetTheBuiltinAnswer) {
    // The entry is found but has neither a key nor the free flag, so it cannot be used. Its
    // address is the loopback server, where a stray request would show up.
    const Json registry = {
        {"selected_id", "cloud:1"},
        {"cloud", {{{"id", "cloud:1"}, {"api_base", u8(server.url("/v1"))}, {"model_id", "m"}}}}};
    store->writeJsonNow("model_registry.json", registry);
    backend->chatTurn().setAgentLoop(
        [](QString prompt, QString, TurnOrigin) -> QCoro::Task<QString> { co_return "内置：" + prompt; });
    EXPECT_EQ(run(backend->_imInfer("hi")), "内置：hi");
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(store->readRecordsNow("work_traces")[0]["engine"], "builtin-agent-loop");

    // An empty answer from the loop is replaced by a fixed notice, so the sender still gets a
    // text.
    backend->chatTurn().setAgentLoop(
        [](QString, QString, TurnOrigin) -> QCoro::Task<QString> { co_return QString(); });
    EXPECT_EQ(run(backend->_imInfer("hi")), "（本次推理未产生回复）");
}

}  // namespace
