#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

#include "harness/core/json.h"

namespace pavlune {

// The one backend this build runs sandbox operations on: the default backend of a declared
// operation, the only one the runner accepts, and the backend the code-task description names.
inline constexpr const char* kBuiltinBackend = "isolate";

// A malformed capability contract. Its text (`what`) is "CubeContractError: " + message.
class CubeContractError : public std::runtime_error {
public:
    explicit CubeContractError(const QString& message);
    const QString& message() const { return _message; }

private:
    QString _message;
};

// One declared operation ("cube") of the contract.
struct CubeSpec {
    QString name;
    QString backend;
    QStringList requirements;  // "requires" in the document (a C++ keyword)
    bool allowDegrade = false;
};

// The capability contract: which operations the sandbox may run, on which backend, with which
// capabilities. Shipped in the application's resources and loaded once per process.
struct CubeContract {
    static constexpr const char* kAssetPath = ":/assets/schema/cube_schema.json";

    bool allowDegrade = false;
    std::vector<CubeSpec> cubes;  // in document order

    // Reads and parses the asset. Fails with CubeContractError for a malformed contract, and with
    // the reader's or the JSON decoder's error when the asset is missing or is not JSON.
    static QCoro::Task<CubeContract> load();

    // Parses a decoded document; the first error ends the parse.
    static CubeContract parse(const Json& root);

    const CubeSpec* find(const QString& name) const;
    QStringList names() const;
};

}  // namespace pavlune
