/*
 * Checks how a model record becomes the quantisation tag, strategy and one-line summary that
 * ModelState shows. The first two tests hand it paths and JSON directly. The last one sends a
 * record the whole way, from a store file through the backend and a BackendClient, where load()
 * changes nothing until connect() has run.
 */
#include "services/model_state.h"

#include <QSignalSpy>

#include "bridge/backend_client.h"
#include "support/backend_fixture.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

TEST(ModelStateTest, QuantisationComesFromTheFileName) {
    // The tag comes from the last path component alone, in upper case. A name without a tag gives
    // Q4_K_M, so "q8_0-dir/plain.gguf" does too, although its folder holds one.
    const std::pair<const char*, const char*> cases[] = {
        {"models/qwen2-7b-instruct-q5_k_m.gguf", "Q5_K_M"},
        {"plain.gguf", "Q4_K_M"},
        {"x/model-bf16.gguf", "BF16"},
        {"x/model-f32.gguf", "F32"},
        {"q8_0-dir/plain.gguf", "Q4_K_M"},
        {"a/b-Q8_0.gguf", "Q8_0"},
    };
    for (const auto& [path, tag] : cases)
        EXPECT_EQ(ModelState::quantizationFromPath(path), tag) << path;
}

TEST(ModelStateTest, TheBaseFileStandsInForAMissingChatFile) {
    ModelState state;
    QSignalSpy changed(&state, &ModelState::changed);
    state.loadFromJson({{"active", {{"base", "a/b-Q8_0.gguf"}, {"chat", nullptr}}}});
    EXPECT_EQ(state.quantization(), "Q8_0");
    EXPECT_EQ(state.summary(), "b-Q8_0.gguf · Q8_0 · 无 adapter · 路由 local_gguf");
    EXPECT_EQ(state.strategy(), "complexity_cost_latency_privacy");
    EXPECT_EQ(changed.count(), 1);

    state.loadFromJson({{"active", {{"chat", "c/chat-q4_k_s.gguf"}, {"adapter", "d/lora.gguf"}}},
                        {"router", {{"strategy", "cost"}}}});
    EXPECT_EQ(state.toString(),
              "ModelState(chat-q4_k_s.gguf · Q4_K_S · adapter lora.gguf · 路由 local_gguf)");
    EXPECT_EQ(state.strategy(), "cost");
}

class ModelStateBridgeTest : public test::BackendFixture {};

TEST_F(ModelStateBridgeTest, LoadsTheActiveModelOverTheBridgeAndKeepsItsStateOnFailure) {
    BackendClient client([this]() -> QCoro::Task<EmbeddedBackend*> { co_return backend.get(); });
    ModelState state;
    run(state.load(client));  // not connected: nothing changes
    EXPECT_EQ(state.quantization(), "Q4_K_M");
    EXPECT_EQ(state.chat(), "");

    // The two files carry different tags, so reading Q6_K_M and not F16 shows that the chat file
    // wins when both are present.
    store->writeJsonNow("active.json",
                        {{"active", {{"base", "/m/base-f16.gguf"}, {"chat", "/m/chat-Q6_K_M.gguf"}}}});
    run(client.connect());
    run(state.load(client));
    EXPECT_EQ(state.base(), "/m/base-f16.gguf");
    EXPECT_EQ(state.chat(), "/m/chat-Q6_K_M.gguf");
    EXPECT_EQ(state.quantization(), "Q6_K_M");
}

}  // namespace
