/*
 * Runs a local model through a llama.cpp library that is loaded at run time and called only
 * through a table of function pointers. LlamaRuntime::open fills the table and readies the back
 * ends, and load turns a model file into a LlamaModel holding model, context and an optional
 * thread pool. LlamaModel::complete first trims the prompt until it fits the context, then decodes
 * it and samples token by token. Completions on one model share its context, so they must not
 * overlap. Errors that llama.cpp only logs are caught per thread and returned as text.
 */
#include "harness/local_model/llama_runtime.h"

#include "harness/chat/local_inference_port.h"
#include "harness/core/log_categories.h"
#include "harness/local_model/likeliest_tokens.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <llama.h>

#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <chrono>
#include <vector>

namespace pavlune {

// The one list of library functions in use, expanded twice: once into the members of Functions and
// once into the symbol lookups in open. A name added here is therefore declared, typed and
// required in one step; X(llama_free) yields a pointer member llama_free and a lookup of the
// symbol "llama_free".
#define PAVLUNE_LLAMA_FUNCTIONS(X)        \
    X(llama_backend_init)                 \
    X(llama_log_set)                      \
    X(ggml_backend_dev_count)             \
    X(ggml_backend_load_all_from_path)    \
    X(ggml_backend_dev_by_type)           \
    X(ggml_backend_dev_backend_reg)       \
    X(ggml_backend_reg_get_proc_address)  \
    X(ggml_threadpool_params_default)     \
    X(llama_model_default_params)         \
    X(llama_context_default_params)       \
    X(llama_model_load_from_file)         \
    X(llama_model_free)                   \
    X(llama_init_from_model)              \
    X(llama_free)                         \
    X(llama_attach_threadpool)            \
    X(llama_n_ctx)                        \
    X(llama_n_batch)                      \
    X(llama_model_get_vocab)              \
    X(llama_vocab_n_tokens)               \
    X(llama_model_chat_template)          \
    X(llama_chat_apply_template)          \
    X(llama_tokenize)                     \
    X(llama_token_to_piece)               \
    X(llama_vocab_is_eog)                 \
    X(llama_batch_get_one)                \
    X(llama_decode)                       \
    X(llama_get_memory)                   \
    X(llama_memory_clear)                 \
    X(llama_sampler_chain_default_params) \
    X(llama_sampler_chain_init)           \
    X(llama_sampler_chain_add)            \
    X(llama_sampler_init_top_k)           \
    X(llama_sampler_init_penalties)       \
    X(llama_sampler_init_top_p)           \
    X(llama_sampler_init_min_p)           \
    X(llama_sampler_init_temp)            \
    X(llama_sampler_init_dist)            \
    X(llama_get_logits_ith)               \
    X(llama_sampler_apply)                \
    X(llama_sampler_accept)               \
    X(llama_sampler_free)

// Typed by the headers of the build the library comes from, so a call can never disagree with the
// library about a parameter struct passed by value.
struct LlamaRuntime::Functions {
#define PAVLUNE_LLAMA_MEMBER(name) decltype(&::name) name = nullptr;
    PAVLUNE_LLAMA_FUNCTIONS(PAVLUNE_LLAMA_MEMBER)
#undef PAVLUNE_LLAMA_MEMBER
    // The CPU back end's own thread pool, asked of its registry because a build with loadable back
    // ends does not export it; null when the back end does not offer one.
    decltype(&::ggml_threadpool_new) threadpoolNew = nullptr;
    decltype(&::ggml_threadpool_free) threadpoolFree = nullptr;
};

// Plain pointers without a destructor: LlamaModel's destructor releases them, and load has to free
// the model by hand when it fails before a LlamaModel exists.
struct LlamaModel::Handles {
    llama_model* model = nullptr;
    llama_context* context = nullptr;
    ggml_threadpool* threadpool = nullptr;
};

namespace {

// Used both to create the context and to budget the prompt in _fit; the two must agree, or a
// prompt that was found to fit could overrun the context.
constexpr int kContextSize = 2048;
constexpr size_t kTopK = 40;

// llama.cpp reports why a load failed only in its log. The worker thread collects the error lines
// of the call it is in; other lines go to the debug log.
thread_local QString* tlsErrors = nullptr;
// A continuation line carries no level of its own, so the kind of the line before it is remembered
// here.
thread_local bool tlsLastWasError = false;

void logLine(ggml_log_level level, const char* text, void*) {
    // After an error line, a continuation is collected with it; after an info line, it is not.
    const bool error = level == GGML_LOG_LEVEL_ERROR || (level == GGML_LOG_LEVEL_CONT && tlsLastWasError);
    if (level != GGML_LOG_LEVEL_CONT)
        tlsLastWasError = level == GGML_LOG_LEVEL_ERROR;
    // An error logged while no ErrorCapture lives on this thread falls through to the debug log.
    if (error && tlsErrors) {
        tlsErrors->append(QString::fromUtf8(text));
        return;
    }
    if (level >= GGML_LOG_LEVEL_WARN)
        qCDebug(lcLocalModel).noquote() << QString::fromUtf8(text).trimmed();
}

// Collects the error lines logged while it lives.
class ErrorCapture {
public:
    ErrorCapture() { tlsErrors = &_text; }
    // Resets to null rather than to a previous capture, so two captures must not be nested on one
    // thread.
    ~ErrorCapture() { tlsErrors = nullptr; }
    // The last error line, without llama.cpp's "func: " prefix.
    QString reason() const {
        const QStringList lines = _text.split('\n', Qt::SkipEmptyParts);
        if (lines.isEmpty())
            return {};
        QString last = lines.constLast().trimmed();
        const qsizetype colon = last.indexOf(QStringLiteral(": "));
        // Only a prefix without blanks is taken for a function name: "load_model: bad magic"
        // becomes "bad magic", while "error loading model: bad magic" stays whole.
        if (colon > 0 && !last.left(colon).contains(' '))
            last = last.mid(colon + 2);
        return last;
    }

private:
    QString _text;
};

void resolveThreadpool(LlamaRuntime::Functions& f) {
    ggml_backend_dev_t cpu = f.ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    ggml_backend_reg_t reg = cpu ? f.ggml_backend_dev_backend_reg(cpu) : nullptr;
    if (!reg)
        return;
    f.threadpoolNew = reinterpret_cast<decltype(&::ggml_threadpool_new)>(
        f.ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_new"));
    f.threadpoolFree = reinterpret_cast<decltype(&::ggml_threadpool_free)>(
        f.ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_free"));
    // Both functions or neither: the model's destructor calls threadpoolFree on whatever pool was
    // created, so a pool that could not be freed is not offered.
    if (!f.threadpoolFree)
        f.threadpoolNew = nullptr;
}

// Without a pool of its own, the CPU back end starts and joins its threads for every decode: for a
// small model that costs about as much as the decode itself. The pool's threads wait for the next
// token instead.
void attachThreadpool(const LlamaRuntime::Functions& f, LlamaModel::Handles& handles, int threads) {
    if (!f.threadpoolNew)
        return;
    ggml_threadpool_params params = f.ggml_threadpool_params_default(threads);
    handles.threadpool = f.threadpoolNew(&params);
    // The same pool serves single-token and batch decoding. When creation failed, the context
    // simply stays without a pool, which is not an error for load.
    if (handles.threadpool)
        f.llama_attach_threadpool(handles.context, handles.threadpool, handles.threadpool);
}

}  // namespace

LlamaRuntime::LlamaRuntime(std::unique_ptr<Functions> functions) : _functions(std::move(functions)) {}
LlamaRuntime::~LlamaRuntime() = default;

std::shared_ptr<LlamaRuntime> LlamaRuntime::open(const QString& libraryDir, QString* error) {
    const QString file = libraryDir + QStringLiteral("/libllama.so");
    // Kept open for the life of the process: llama.cpp's back ends hold threads and globals.
    void* library = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    // `error` is written without a null check here and in load, so callers must pass a valid
    // pointer.
    if (!library) {
        *error = QStringLiteral("无法载入 llama.cpp 库 ") + file + QStringLiteral("：") +
                 QString::fromLocal8Bit(dlerror());
        return nullptr;
    }
    auto functions = std::make_unique<Functions>();
#define PAVLUNE_LLAMA_RESOLVE(name)                                                                \
    functions->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                  \
    if (!functions->name) {                                                                        \
        *error = QStringLiteral("llama.cpp 库缺少函数 " #name "（") + file + QStringLiteral("）"); \
        return nullptr;                                                                            \
    }
    // One missing symbol refuses the whole library, which is why the rest of the code calls these
    // members without checking them. The thread pool pair is the exception, as it is looked up
    // separately.
    PAVLUNE_LLAMA_FUNCTIONS(PAVLUNE_LLAMA_RESOLVE)
#undef PAVLUNE_LLAMA_RESOLVE
    functions->llama_log_set(logLine, nullptr);
    // The log callback is already set at this point, so what the initialization logs reaches
    // logLine as well.
    functions->llama_backend_init();
    // A build with loadable back ends registers no device until they are loaded from its folder.
    if (functions->ggml_backend_dev_count() == 0)
        functions->ggml_backend_load_all_from_path(QFile::encodeName(libraryDir).constData());
    if (functions->ggml_backend_dev_count() == 0) {
        *error = QStringLiteral("llama.cpp 没有可用的计算后端（") + libraryDir + QStringLiteral("）");
        return nullptr;
    }
    // Has to follow the loading of the back ends: the pool functions are found through the CPU
    // device, which may not be registered before.
    resolveThreadpool(*functions);
    return std::shared_ptr<LlamaRuntime>(new LlamaRuntime(std::move(functions)));
}

std::unique_ptr<LlamaModel> LlamaRuntime::load(const QString& path, int threads, QString* error) {
    const Functions& f = *_functions;
    ErrorCapture capture;
    llama_model_params modelParams = f.llama_model_default_params();
    // Keeps all layers on the CPU, the device whose thread pool is attached below.
    modelParams.n_gpu_layers = 0;
    auto handles = std::make_unique<LlamaModel::Handles>();
    handles->model = f.llama_model_load_from_file(QFile::encodeName(path).constData(), modelParams);
    if (!handles->model) {
        *error = capture.reason();
        // A load can fail without logging an error line; the caller still gets a message.
        if (error->isEmpty())
            *error = QStringLiteral("llama.cpp 无法读取该文件");
        return nullptr;
    }
    llama_context_params contextParams = f.llama_context_default_params();
    contextParams.n_ctx = kContextSize;
    contextParams.n_threads = threads;
    contextParams.n_threads_batch = threads;
    contextParams.type_k = GGML_TYPE_F16;
    contextParams.type_v = GGML_TYPE_F16;
    handles->context = f.llama_init_from_model(handles->model, contextParams);
    if (!handles->context) {
        *error = capture.reason();
        if (error->isEmpty())
            *error = QStringLiteral("无法为模型创建推理上下文");
        // The capture's text was read above; the model has no owner yet, so returning without this
        // call would leak it.
        f.llama_model_free(handles->model);
        return nullptr;
    }
    attachThreadpool(f, *handles, threads);
    // The model shares ownership of the runtime because its destructor still needs the function
    // table. shared_from_this requires that the runtime is itself held by a shared_ptr, as open
    // returns it.
    return std::make_unique<LlamaModel>(shared_from_this(), path, std::move(handles));
}

LlamaModel::LlamaModel(std::shared_ptr<LlamaRuntime> runtime, QString path, std::unique_ptr<Handles> handles)
    : _runtime(std::move(runtime)), _path(std::move(path)), _handles(std::move(handles)) {}

LlamaModel::~LlamaModel() {
    const LlamaRuntime::Functions& f = _runtime->functions();
    // The context goes first, since it uses both the pool and the model; the pool may go only once
    // no context is attached to it, and the model comes last.
    f.llama_free(_handles->context);
    if (_handles->threadpool)
        f.threadpoolFree(_handles->threadpool);
    f.llama_model_free(_handles->model);
}

std::string LlamaModel::_render(const QString& system, const QString& user) const {
    const LlamaRuntime::Functions& f = _runtime->functions();
    const QByteArray systemBytes = system.toUtf8();
    const QByteArray userBytes = user.toUtf8();
    // These messages point into the two byte arrays above, which must stay alive and unchanged
    // until the template has been applied.
    const llama_chat_message messages[] = {{"system", systemBytes.constData()},
                                           {"user", userBytes.constData()}};
    if (const char* tmpl = f.llama_model_chat_template(_handles->model, nullptr)) {
        std::string out(2 * static_cast<size_t>(systemBytes.size() + userBytes.size()) + 256, '\0');
        // The return value is the full length needed, even when the buffer is too small, so one
        // retry at that size is enough. The `true` asks for the opening of the assistant's turn at
        // the end, so that the model goes on with an answer.
        int32_t length = f.llama_chat_apply_template(tmpl, messages, 2, true, out.data(),
                                                     static_cast<int32_t>(out.size()));
        if (length > static_cast<int32_t>(out.size())) {
            out.resize(static_cast<size_t>(length));
            length = f.llama_chat_apply_template(tmpl, messages, 2, true, out.data(), length);
        }
        // -1: a template format llama.cpp does not know; the plain form below serves instead.
        if (length >= 0) {
            // Cuts the unused rest of the buffer, which would otherwise be tokenized as zero
            // bytes.
            out.resize(static_cast<size_t>(length));
            return out;
        }
    }
    const QString plain = system.isEmpty() ? user : system + QStringLiteral("\n\n") + user;
    return (plain + QStringLiteral("\n")).toStdString();
}

// `special` does two things at once: it lets the tokenizer add the model's own start or end
// tokens, and it reads control tokens written in the text as such. _fit passes true for the
// rendered prompt and false when it only weighs a piece of text.
std::vector<int> LlamaModel::_tokenize(const std::string& text, bool special) const {
    const LlamaRuntime::Functions& f = _runtime->functions();
    const llama_vocab* vocab = f.llama_model_get_vocab(_handles->model);
    std::vector<llama_token> tokens(text.size() + 8);
    int32_t count = f.llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                                     static_cast<int32_t>(tokens.size()), special, special);
    // A negative count means that the buffer was too small and gives the size needed: -300 asks
    // for room for 300 tokens.
    if (count < 0) {
        tokens.resize(static_cast<size_t>(-count));
        count = f.llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                                 static_cast<int32_t>(tokens.size()), special, special);
    }
    tokens.resize(static_cast<size_t>(std::max(count, 0)));
    return tokens;
}

// Shortens `prompt` in place and leaves the tokens of the last rendering in `tokens`. Earlier
// lines go first, then the system text; the user's text is never cut. Each round removes at least
// one line or one character, so the loop ends either with a prompt that fits or with both used up
// and an error.
QString LlamaModel::_fit(LlamaPrompt& prompt, std::vector<int>& tokens) const {
    // The answer's share is set aside first: with maxTokens 512 the prompt may take 1536 tokens.
    const int room = kContextSize - prompt.maxTokens;
    for (;;) {
        const std::string rendered = _render(localSystemText(prompt.system, prompt.earlier), prompt.user);
        tokens = _tokenize(rendered, true);
        int excess = static_cast<int>(tokens.size()) - room;
        if (excess <= 0)
            return {};
        if (!prompt.earlier.isEmpty()) {
            // Drop the oldest lines that together weigh at least the excess, then measure again.
            while (!prompt.earlier.isEmpty() && excess > 0) {
                // With an excess of 64, lines of 30 and 40 tokens bring it to 33 and then to -8,
                // so two lines go. The added 1 makes even an empty line count. Pieces tokenized
                // alone need not add up to the count of the whole, hence the new measurement.
                excess -=
                    static_cast<int>(_tokenize(prompt.earlier.constFirst().toStdString(), false).size()) + 1;
                prompt.earlier.removeFirst();
            }
            continue;
        }
        if (prompt.system.isEmpty())
            return QStringLiteral("提问过长：单条消息已超出模型的 %1 token 上下文").arg(kContextSize);
        // Shorten the system text in proportion to the excess; each round cuts at least one character.
        const int systemTokens =
            std::max<int>(1, static_cast<int>(_tokenize(prompt.system.toStdString(), false).size()));
        // 1000 characters holding 250 tokens, with an excess of 49, keep 1000 * (250 - 49 - 1) /
        // 250 = 800 characters. The lower limit of 1 on systemTokens keeps this division valid.
        const qsizetype keep = prompt.system.size() * std::max(0, systemTokens - excess - 1) / systemTokens;
        prompt.system.truncate(std::min(keep, prompt.system.size() - 1));
    }
}

// Takes the prompt by value, so the trimming in _fit does not reach the caller's copy. A prompt
// that cannot fit returns before the context is touched.
LlamaCompletion LlamaModel::complete(LlamaPrompt prompt) {
    std::vector<int> tokens;
    const QString tooLong = _fit(prompt, tokens);
    if (!tooLong.isEmpty())
        return {{}, tooLong, 0, 0};
    return _generate(tokens, prompt.maxTokens);
}

LlamaCompletion LlamaModel::_generate(const std::vector<int>& promptTokens, int maxTokens) {
    const LlamaRuntime::Functions& f = _runtime->functions();
    llama_context* context = _handles->context;
    const llama_vocab* vocab = f.llama_model_get_vocab(_handles->model);
    ErrorCapture capture;
    LlamaCompletion out;
    out.promptTokens = static_cast<int>(promptTokens.size());
    // Forgets the previous completion. Batches made by llama_batch_get_one continue at the
    // position the memory has reached, so without this the new prompt would be appended to the old
    // conversation.
    f.llama_memory_clear(f.llama_get_memory(context), true);

    // A copy, because llama_batch_get_one takes a pointer to non-const tokens.
    std::vector<llama_token> input(promptTokens.begin(), promptTokens.end());
    const int batch = static_cast<int>(f.llama_n_batch(context));
    // A single decode accepts at most `batch` tokens: with 512, a prompt of 1200 goes in as 512,
    // 512 and 176.
    for (size_t at = 0; at < input.size(); at += static_cast<size_t>(batch)) {
        const int count = std::min<int>(batch, static_cast<int>(input.size() - at));
        if (f.llama_decode(context, f.llama_batch_get_one(input.data() + at, count)) != 0) {
            out.error = QStringLiteral("提示词解码失败：") + capture.reason();
            return out;
        }
    }

    // Top-k runs first, outside the chain (see LikeliestTokens); the repeat penalty over the whole
    // vocabulary would be slow.
    const int vocabSize = f.llama_vocab_n_tokens(vocab);
    // A new chain for each completion, so the penalty's history starts empty. It takes in only the
    // tokens accepted in the loop below, not those of the prompt.
    llama_sampler* chain = f.llama_sampler_chain_init(f.llama_sampler_chain_default_params());
    f.llama_sampler_chain_add(chain, f.llama_sampler_init_penalties(vocabSize, 64, 1.1f, 0.0f, 0.0f));
    f.llama_sampler_chain_add(chain, f.llama_sampler_init_top_p(0.9f, 1));
    f.llama_sampler_chain_add(chain, f.llama_sampler_init_min_p(0.0f, 1));
    f.llama_sampler_chain_add(chain, f.llama_sampler_init_temp(0.8f));
    // Must be the last in the chain: it draws the token from what the samplers before it have
    // left.
    f.llama_sampler_chain_add(chain, f.llama_sampler_init_dist(LLAMA_DEFAULT_SEED));

    LikeliestTokens likeliest(kTopK);
    std::vector<llama_token_data> candidates;
    candidates.reserve(kTopK);
    std::string text;
    char piece[256];
    // Started after the prompt is decoded, so generationSeconds covers the generation loop alone.
    const auto started = std::chrono::steady_clock::now();
    int position = static_cast<int>(input.size());
    const int contextSize = static_cast<int>(f.llama_n_ctx(context));
    for (;;) {
        // -1 means the last output: that of the final prompt token in the first round, then that
        // of the token decoded at the end of the round before.
        const float* logits = f.llama_get_logits_ith(context, -1);
        if (!logits) {
            out.error = QStringLiteral("生成时解码失败：") + capture.reason();
            break;
        }
        candidates.clear();
        for (const TokenLogit& token : likeliest.of(logits, vocabSize))
            candidates.push_back({token.id, token.logit, 0.0f});
        // Rebuilt for each token, as the samplers may reorder or shorten the array. The -1 says
        // that nothing is selected yet, and `true` that the candidates are sorted, which holds
        // because LikeliestTokens returns the highest first.
        llama_token_data_array choices{candidates.data(), candidates.size(), -1, true};
        f.llama_sampler_apply(chain, &choices);
        llama_token token = choices.data[choices.selected].id;
        // Enters the token into the penalty's history, so that repeating it becomes less likely in
        // later rounds.
        f.llama_sampler_accept(chain, token);
        // The end token is neither counted nor added to the text.
        if (f.llama_vocab_is_eog(vocab, token))
            break;
        ++out.completionTokens;
        // A token may hold only part of a multi-byte UTF-8 character, so raw bytes are gathered in
        // `text` and converted once, after the loop.
        const int32_t length = f.llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
        if (length > 0)
            text.append(piece, static_cast<size_t>(length));
        // Tested before the decode, because the logits that follow the last wanted token would go
        // unused, and at contextSize there is no room for another token.
        if (out.completionTokens >= maxTokens || position >= contextSize)
            break;
        if (f.llama_decode(context, f.llama_batch_get_one(&token, 1)) != 0) {
            out.error = QStringLiteral("生成时解码失败：") + capture.reason();
            break;
        }
        ++position;
    }
    out.generationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The loop is left only by break, so the chain is freed on errors too. The text generated
    // before an error is returned along with it.
    f.llama_sampler_free(chain);
    out.text = QString::fromStdString(text);
    return out;
}

}  // namespace pavlune
