#pragma once

#include <QString>

#include "agent/sandbox/sandbox_result.h"
#include "harness/core/json.h"

namespace pavlune {

// The operations ("cubes") themselves, as the sandbox worker process runs them. The application
// never calls these directly: it checks the contract and sends the request to a worker.
class SandboxCubes {
public:
    // Answers one worker request {"cube", "args", "root"} ("root" is the folder "file_read" may read
    // below) with exactly one reply: the SandboxResult JSON, or the RefusalError JSON. Any other
    // failure of the cube becomes a result with ok false and an error beginning "执行异常: ".
    static Json reply(const Json& request);

    // Runs one cube by name. Throws RefusalError for every refusal.
    static SandboxResult run(const QString& cube, const Json& args, const QString& root);

    // Evaluates one expression of the sandbox's language; its value as indented JSON text.
    static QString _safeEval(const QString& text);

    // The seven built-in self-tests of the evaluator.
    static SandboxResult _runSelfTests();

private:
    static SandboxResult evalExpression(const Json& args);
    static SandboxResult fileRead(const Json& args, const QString& root);
};

}  // namespace pavlune
