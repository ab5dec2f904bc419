#pragma once

#include <chrono>

#include "harness/core/secret_store.h"

namespace pavlune {

// Secrets in the operating system's key store, the Secret Service, under the service name "pavlune",
// as items that earlier versions of the program wrote through qtkeychain and that they still read.
// Every operation has a time limit: a locked key ring may open an unlock prompt that nobody answers
// (the operation goes on; its caller stops waiting). The key store may finish operations in any
// order, so the writes and removals of one reference are queued across the process and run one at a
// time.
class KeychainSecretStore : public SecretStore {
public:
    static constexpr const char* kService = "pavlune";

    explicit KeychainSecretStore(std::chrono::milliseconds limit = std::chrono::seconds(5)) : _limit(limit) {}

    QCoro::Task<std::optional<QString>> read(QString reference) override;
    QCoro::Task<bool> write(QString reference, QString secret) override;
    QCoro::Task<bool> remove(QString reference) override;

private:
    // Waits until the operations issued earlier on `reference` are done.
    static QCoro::Task<> waitTurn(QString reference);
    // Lets the next operation on `reference` go.
    static void endTurn(const QString& reference);

    std::chrono::milliseconds _limit;
};

}  // namespace pavlune
