#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

namespace pavlune {

class LlamaModel;

// llama.cpp, opened at run time from the folder that holds libllama.so and resolved once against
// the headers it was built with. Nothing links the application to that folder: when the library or
// one of its functions is missing, only local models fail. Not thread-safe: the driver calls every
// member, and every member of the models it loads, from its one worker thread.
class LlamaRuntime : public std::enable_shared_from_this<LlamaRuntime> {
public:
    struct Functions;

    // Opens the library, sets up its back ends and routes its log; answers the runtime, or nullptr
    // with the reason in `error`.
    static std::shared_ptr<LlamaRuntime> open(const QString& libraryDir, QString* error);
    ~LlamaRuntime();

    // Loads a model file for a 2048-token context on the CPU with `threads` threads and a 16-bit
    // key/value cache; on failure answers nullptr and the reason llama.cpp logged in `error`.
    std::unique_ptr<LlamaModel> load(const QString& path, int threads, QString* error);

    const Functions& functions() const { return *_functions; }

private:
    explicit LlamaRuntime(std::unique_ptr<Functions> functions);
    std::unique_ptr<Functions> _functions;
};

// The conversation of one completion. The earlier lines are what may be dropped, oldest first,
// when the prompt does not fit.
struct LlamaPrompt {
    QString system;
    QStringList earlier;  // "用户：…" / "助手：…", oldest first
    QString user;
    int maxTokens = 0;
};

struct LlamaCompletion {
    QString text;
    QString error;  // non-empty when the completion failed
    int promptTokens = 0;
    int completionTokens = 0;
    double generationSeconds = 0;  // the token loop alone, after the prompt is decoded
};

// A loaded model with its one context.
class LlamaModel {
public:
    struct Handles;

    LlamaModel(std::shared_ptr<LlamaRuntime> runtime, QString path, std::unique_ptr<Handles> handles);
    ~LlamaModel();

    const QString& path() const { return _path; }
    // One answer from an empty cache, sampled with temperature 0.8, top-k 40, top-p 0.9, min-p 0 and
    // repeat penalty 1.1; ends at end of generation, `maxTokens` or a full context. A prompt that
    // does not fit loses its oldest earlier lines first, then the end of its system text.
    LlamaCompletion complete(LlamaPrompt prompt);

private:
    std::string _render(const QString& system, const QString& user) const;
    std::vector<int> _tokenize(const std::string& text, bool special) const;
    QString _fit(LlamaPrompt& prompt, std::vector<int>& tokens) const;
    LlamaCompletion _generate(const std::vector<int>& promptTokens, int maxTokens);

    std::shared_ptr<LlamaRuntime> _runtime;
    QString _path;
    std::unique_ptr<Handles> _handles;
};

}  // namespace pavlune
