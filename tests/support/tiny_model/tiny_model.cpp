// Writes a tiny llama-architecture GGUF model with random weights for tests that need a real model
// server or runtime: 2 layers, 32-wide embeddings, the phi-3 tokenizer and a phi-3 style chat
// template. The seed is fixed, so every build writes the same file.
//
// Usage: tiny-model <vocab.gguf holding the tokenizer.* keys> <output.gguf>
#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kEmbd = 32;
constexpr int kLayers = 2;
constexpr int kHeads = 4;
constexpr int kFeedForward = 64;
constexpr int kContext = 2048;

const char* kChatTemplate =
    "{% for message in messages %}"
    "{% if message['role'] == 'system' %}{{'<|system|>\n' + message['content'] + '<|end|>\n'}}"
    "{% elif message['role'] == 'user' %}{{'<|user|>\n' + message['content'] + '<|end|>\n'}}"
    "{% elif message['role'] == 'assistant' %}{{'<|assistant|>\n' + message['content'] + '<|end|>\n'}}"
    "{% endif %}{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|assistant|>\n' }}{% else %}{{ eos_token }}{% endif %}";

struct Writer {
    ggml_context* tensors;
    gguf_context* out;
    std::mt19937 random{20251214};

    void add(const std::string& name, int64_t ne0, int64_t ne1, bool norm) {
        ggml_tensor* t = ne1 > 0 ? ggml_new_tensor_2d(tensors, norm ? GGML_TYPE_F32 : GGML_TYPE_F16, ne0, ne1)
                                 : ggml_new_tensor_1d(tensors, GGML_TYPE_F32, ne0);
        ggml_set_name(t, name.c_str());
        const int64_t n = ggml_nelements(t);
        if (t->type == GGML_TYPE_F32) {
            // Norm weights of one keep the activations in range.
            for (int64_t i = 0; i < n; ++i)
                static_cast<float*>(t->data)[i] = 1.0f;
        } else {
            std::normal_distribution<float> weight(0.0f, 0.5f);
            for (int64_t i = 0; i < n; ++i)
                static_cast<ggml_fp16_t*>(t->data)[i] = ggml_fp32_to_fp16(weight(random));
        }
        gguf_add_tensor(out, t);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <vocab.gguf> <output.gguf>\n", argv[0]);
        return 2;
    }
    gguf_init_params params{true, nullptr};
    gguf_context* vocab = gguf_init_from_file(argv[1], params);
    if (!vocab) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    gguf_context* out = gguf_init_empty();
    gguf_set_kv(out, vocab);
    // Keep only the tokenizer; the architecture keys are ours.
    std::vector<std::string> foreign;
    for (int64_t i = 0; i < gguf_get_n_kv(out); ++i) {
        const std::string key = gguf_get_key(out, i);
        if (key.rfind("tokenizer.", 0) != 0)
            foreign.push_back(key);
    }
    for (const auto& key : foreign)
        gguf_remove_key(out, key.c_str());
    const int64_t tokens = gguf_get_arr_n(vocab, gguf_find_key(vocab, "tokenizer.ggml.tokens"));

    gguf_set_val_str(out, "general.architecture", "llama");
    gguf_set_val_str(out, "general.name", "pavlune-tiny");
    gguf_set_val_u32(out, "general.file_type", 1);
    gguf_set_val_u32(out, "llama.context_length", kContext);
    gguf_set_val_u32(out, "llama.embedding_length", kEmbd);
    gguf_set_val_u32(out, "llama.block_count", kLayers);
    gguf_set_val_u32(out, "llama.feed_forward_length", kFeedForward);
    gguf_set_val_u32(out, "llama.attention.head_count", kHeads);
    gguf_set_val_u32(out, "llama.attention.head_count_kv", kHeads);
    gguf_set_val_u32(out, "llama.rope.dimension_count", kEmbd / kHeads);
    gguf_set_val_f32(out, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(out, "llama.vocab_size", static_cast<uint32_t>(tokens));
    gguf_set_val_str(out, "tokenizer.chat_template", kChatTemplate);

    ggml_init_params memory{64 * 1024 * 1024, nullptr, false};
    Writer writer{ggml_init(memory), out};
    // output.weight is left out: the output ties to the token embeddings.
    writer.add("token_embd.weight", kEmbd, tokens, false);
    writer.add("output_norm.weight", kEmbd, 0, true);
    for (int layer = 0; layer < kLayers; ++layer) {
        const std::string p = "blk." + std::to_string(layer) + ".";
        writer.add(p + "attn_norm.weight", kEmbd, 0, true);
        writer.add(p + "attn_q.weight", kEmbd, kEmbd, false);
        writer.add(p + "attn_k.weight", kEmbd, kEmbd, false);
        writer.add(p + "attn_v.weight", kEmbd, kEmbd, false);
        writer.add(p + "attn_output.weight", kEmbd, kEmbd, false);
        writer.add(p + "ffn_norm.weight", kEmbd, 0, true);
        writer.add(p + "ffn_gate.weight", kEmbd, kFeedForward, false);
        writer.add(p + "ffn_down.weight", kFeedForward, kEmbd, false);
        writer.add(p + "ffn_up.weight", kEmbd, kFeedForward, false);
    }

    const bool written = gguf_write_to_file(out, argv[2], false);
    ggml_free(writer.tensors);
    gguf_free(out);
    gguf_free(vocab);
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
