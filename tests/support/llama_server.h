#pragma once

#include <QString>

#include "support/server_process.h"

namespace pavlune::test {

// A real llama-server on 127.0.0.1 serving the tiny test model, for tests that need a real
// OpenAI-compatible peer. scripts/llama.sh builds both into a cache folder; the build passes that
// folder as PAVLUNE_LLAMA_DIR (the environment variable of the same name overrides it).
class LlamaServer {
public:
    // The cache folder, or "" when none was configured.
    static QString llamaDir();

    // Starts the server on a free port and waits until GET /health answers 200. Answers "" on
    // success, else what went wrong.
    QString start();
    // Stops the server started by this fixture (by its process id).
    void stop() { _process.stop(); }

    // The OpenAI-compatible base address: "http://127.0.0.1:<port>/v1".
    QString apiBase() const;
    QString log() const { return _process.log(); }

private:
    ServerProcess _process;
    int _port = 0;
};

}  // namespace pavlune::test
