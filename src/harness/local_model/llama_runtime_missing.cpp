// Stands in for llama_runtime.cpp in a build configured without llama.cpp's folder: the library
// never opens, so no model is ever created.
#include "harness/local_model/llama_runtime.h"

namespace pavlune {

struct LlamaRuntime::Functions {};
struct LlamaModel::Handles {};

LlamaRuntime::LlamaRuntime(std::unique_ptr<Functions> functions) : _functions(std::move(functions)) {}
LlamaRuntime::~LlamaRuntime() = default;

std::shared_ptr<LlamaRuntime> LlamaRuntime::open(const QString&, QString* error) {
    *error = QStringLiteral("此版本构建时未包含 llama.cpp（请用 scripts/llama.sh 准备后重新构建）");
    return nullptr;
}

std::unique_ptr<LlamaModel> LlamaRuntime::load(const QString&, int, QString*) { return nullptr; }

LlamaModel::LlamaModel(std::shared_ptr<LlamaRuntime> runtime, QString path, std::unique_ptr<Handles> handles)
    : _runtime(std::move(runtime)), _path(std::move(path)), _handles(std::move(handles)) {}
LlamaModel::~LlamaModel() = default;

LlamaCompletion LlamaModel::complete(LlamaPrompt) { return {}; }

}  // namespace pavlune
