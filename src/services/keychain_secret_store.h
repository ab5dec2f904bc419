#pragma once

#include <chrono>

#include "harness/core/secret_store.h"

namespace QKeychain {
class Job;
}

namespace pavlune {

// Secrets in the operating system's key store (the Secret Service here, the credential manager on
// Windows), under the service name "pavlune". Every job has a time limit: a locked key ring may
// open an unlock prompt that nobody answers. The key store may finish jobs in any order, so the
// writes and removals of one reference are queued across the process and run one at a time.
class KeychainSecretStore : public SecretStore {
public:
    static constexpr const char* kService = "pavlune";

    explicit KeychainSecretStore(std::chrono::milliseconds limit = std::chrono::seconds(5)) : _limit(limit) {}

    QCoro::Task<std::optional<QString>> read(QString reference) override;
    QCoro::Task<bool> write(QString reference, QString secret) override;
    QCoro::Task<bool> remove(QString reference) override;

private:
    // Starts `job` and waits for it within the limit; false when it failed or ran out of time.
    QCoro::Task<bool> finish(QKeychain::Job* job) const;
    // Waits until the operations issued earlier on `reference` are done.
    static QCoro::Task<> waitTurn(QString reference);
    // Lets the next operation on `reference` go.
    static void endTurn(const QString& reference);

    std::chrono::milliseconds _limit;
};

}  // namespace pavlune
