#pragma once

#include <chrono>

#include "harness/core/secret_store.h"

namespace QKeychain {
class Job;
}

namespace pavlune {

// Secrets in the operating system's key store (the Secret Service here, the credential manager on
// Windows), under the service name "pavlune". Every job has a time limit: a locked key ring may
// open an unlock prompt that nobody answers.
class KeychainSecretStore : public SecretStore {
public:
    static constexpr const char* kService = "pavlune";

    explicit KeychainSecretStore(std::chrono::milliseconds limit = std::chrono::seconds(5)) : _limit(limit) {}

    QCoro::Task<std::optional<QString>> read(QString reference) override;
    QCoro::Task<bool> write(QString reference, QString secret) override;

private:
    // Starts `job` and waits for it within the limit; false when it failed or ran out of time.
    QCoro::Task<bool> finish(QKeychain::Job& job) const;

    std::chrono::milliseconds _limit;
};

}  // namespace pavlune
