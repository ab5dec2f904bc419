// Writes a llama-architecture GGUF model with random weights: by default a tiny one for tests that
// need a real model server or runtime (2 layers, 32-wide embeddings, f16), or, for benchmarks, one
// of a real small model's shape (random weights cost the same as trained ones). Always the phi-3
// tokenizer and a phi-3 style chat template. The seed is fixed, so every run writes the same file.
//
// Usage: tiny-model <vocab.gguf holding the tokenizer.* keys> <output.gguf>
//                   [<embd> <layers> <heads> <feed-forward> f16|q8_0]
#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Recorded only as the llama.context_length key. No tensor size depends on it, so changing it
// leaves the weights as they are.
constexpr int kContext = 2048;

struct Shape {
    int embd = 32;
    int layers = 2;
    int heads = 4;
    int feedForward = 64;
    ggml_type weights = GGML_TYPE_F16;

    // Upper bound for the ggml pool, counting every parameter as 4 bytes, which f16 and q8_0 stay
    // under. A layer has four square attention matrices, three feed-forward ones and two norms: by
    // default 4*32*32 + 3*32*64 + 2*32 = 10304 parameters. The extra 64 MiB covers the tensor
    // headers and the output norm, which the sum leaves out.
    size_t bytesBound(int64_t tokens) const {
        const int64_t params = embd * tokens + layers * (4LL * embd * embd + 3LL * embd * feedForward + 2LL * embd);
        return static_cast<size_t>(params) * 4 + 64 * 1024 * 1024;
    }
};

const char* kChatTemplate =
    "{% for message in messages %}"
    "{% if message['role'] == 'system' %}{{'<|system|>\n' + message['content'] + '<|end|>\n'}}"
    "{% elif message['role'] == 'user' %}{{'<|user|>\n' + message['content'] + '<|end|>\n'}}"
    "{% elif message['role'] == 'assistant' %}{{'<|assistant|>\n' + message['content'] + '<|end|>\n'}}"
    "{% endif %}{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|assistant|>\n' }}{% else %}{{ eos_token }}{% endif %}";

// Creates tensors in `tensors`, fills them and registers them in `out`; it owns neither, and main
// frees both. One random engine serves all the calls, so reordering the add() calls changes the
// weights in the file.
struct Writer {
    ggml_context* tensors;
    gguf_context* out;
    ggml_type weights;
    std::mt19937 random{20251214};

    // `ne0` is the row length and `ne1` the number of rows; an `ne1` of 0 makes a one-dimensional
    // tensor, which is F32 whatever `weights` says.
    void add(const std::string& name, int64_t ne0, int64_t ne1, bool norm) {
        ggml_tensor* t = ne1 > 0 ? ggml_new_tensor_2d(tensors, norm ? GGML_TYPE_F32 : weights, ne0, ne1)
                                 : ggml_new_tensor_1d(tensors, GGML_TYPE_F32, ne0);
        ggml_set_name(t, name.c_str());
        const int64_t n = ggml_nelements(t);
        if (t->type == GGML_TYPE_F32) {
            // Norm weights of one keep the activations in range.
            for (int64_t i = 0; i < n; ++i)
                static_cast<float*>(t->data)[i] = 1.0f;
        } else if (t->type == GGML_TYPE_F16) {
            std::normal_distribution<float> weight(0.0f, 0.5f);
            for (int64_t i = 0; i < n; ++i)
                static_cast<ggml_fp16_t*>(t->data)[i] = ggml_fp32_to_fp16(weight(random));
        } else {
            std::normal_distribution<float> weight(0.0f, 0.5f);
            std::vector<float> values(static_cast<size_t>(n));
            for (float& value : values)
                value = weight(random);
            // Quantizes all `ne1` rows of `ne0` values in one go, without an importance matrix.
            // Q8_0 packs 32 values to a block, so a row must be a multiple of 32 long; readShape
            // enforces that for both row lengths in use.
            ggml_quantize_chunk(t->type, values.data(), t->data, 0, ne1, ne0, nullptr);
        }
        // Registers the tensor with a pointer to its data, not a copy, so the ggml context has to
        // live until the file is written.
        gguf_add_tensor(out, t);
    }
};

// Two arguments keep the default shape; otherwise all five shape arguments must be given.
// std::atoi yields 0 for text that is no number, which the checks for positive values then refuse.
bool readShape(int argc, char** argv, Shape& shape) {
    if (argc == 3)
        return true;
    if (argc != 8)
        return false;
    shape.embd = std::atoi(argv[3]);
    shape.layers = std::atoi(argv[4]);
    shape.heads = std::atoi(argv[5]);
    shape.feedForward = std::atoi(argv[6]);
    const std::string type = argv[7];
    shape.weights = type == "q8_0" ? GGML_TYPE_Q8_0 : GGML_TYPE_F16;
    const bool known = type == "q8_0" || type == "f16";
    // The heads split the embedding evenly, as 32 / 4 = 8 by default, hence the remainder check.
    return known && shape.embd > 0 && shape.layers > 0 && shape.heads > 0 && shape.embd % shape.heads == 0 &&
           shape.feedForward > 0 && shape.embd % 32 == 0 && shape.feedForward % 32 == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Shape shape;
    if (!readShape(argc, argv, shape)) {
        std::fprintf(stderr, "usage: %s <vocab.gguf> <output.gguf> [<embd> <layers> <heads> <ff> f16|q8_0]\n",
                     argv[0]);
        return 2;
    }
    // no_alloc with a null context reads the metadata alone; the tensor data of the vocabulary
    // file is not loaded.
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
    // Removal is a separate pass because taking a key out during the indexed walk would shift the
    // later ones and skip some.
    for (const auto& key : foreign)
        gguf_remove_key(out, key.c_str());
    // Sets both the rows of the embedding table and llama.vocab_size, so the two agree.
    const int64_t tokens = gguf_get_arr_n(vocab, gguf_find_key(vocab, "tokenizer.ggml.tokens"));

    gguf_set_val_str(out, "general.architecture", "llama");
    gguf_set_val_str(out, "general.name", "pavlune-tiny");
    // 1 = mostly f16, 7 = mostly q8_0.
    gguf_set_val_u32(out, "general.file_type", shape.weights == GGML_TYPE_Q8_0 ? 7 : 1);
    gguf_set_val_u32(out, "llama.context_length", kContext);
    gguf_set_val_u32(out, "llama.embedding_length", shape.embd);
    gguf_set_val_u32(out, "llama.block_count", shape.layers);
    gguf_set_val_u32(out, "llama.feed_forward_length", shape.feedForward);
    gguf_set_val_u32(out, "llama.attention.head_count", shape.heads);
    // As many key/value heads as query heads, so the k and v projections below are square like q.
    gguf_set_val_u32(out, "llama.attention.head_count_kv", shape.heads);
    gguf_set_val_u32(out, "llama.rope.dimension_count", shape.embd / shape.heads);
    gguf_set_val_f32(out, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(out, "llama.vocab_size", static_cast<uint32_t>(tokens));
    // Set after the copy from the vocabulary file, so it replaces any template that came with it.
    gguf_set_val_str(out, "tokenizer.chat_template", kChatTemplate);

    ggml_init_params memory{shape.bytesBound(tokens), nullptr, false};
    Writer writer{ggml_init(memory), out, shape.weights};
    // output.weight is left out: the output ties to the token embeddings.
    writer.add("token_embd.weight", shape.embd, tokens, false);
    writer.add("output_norm.weight", shape.embd, 0, true);
    for (int layer = 0; layer < shape.layers; ++layer) {
        const std::string p = "blk." + std::to_string(layer) + ".";
        writer.add(p + "attn_norm.weight", shape.embd, 0, true);
        writer.add(p + "attn_q.weight", shape.embd, shape.embd, false);
        writer.add(p + "attn_k.weight", shape.embd, shape.embd, false);
        writer.add(p + "attn_v.weight", shape.embd, shape.embd, false);
        writer.add(p + "attn_output.weight", shape.embd, shape.embd, false);
        writer.add(p + "ffn_norm.weight", shape.embd, 0, true);
        writer.add(p + "ffn_gate.weight", shape.embd, shape.feedForward, false);
        // The down projection maps back from the feed-forward width, so its dimensions are the
        // reverse of gate and up.
        writer.add(p + "ffn_down.weight", shape.feedForward, shape.embd, false);
        writer.add(p + "ffn_up.weight", shape.embd, shape.feedForward, false);
    }

    // The false asks for the tensor data too, not just the metadata. The data is read from the
    // ggml context here, so this must come before ggml_free.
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
