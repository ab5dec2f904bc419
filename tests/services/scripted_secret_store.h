#pragma once

#include "harness/core/secret_store.h"

namespace pavlune::test {

// The in-memory store with a switch that makes it refuse writes, and a count of the writes made.
class ScriptedSecretStore : public MemorySecretStore {
public:
    QCoro::Task<bool> write(QString reference, QString secret) override {
        ++writes;
        if (refuse)
            co_return false;
        co_return co_await MemorySecretStore::write(reference, secret);
    }

    bool refuse = false;
    int writes = 0;
};

}  // namespace pavlune::test
