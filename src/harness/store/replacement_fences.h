#pragma once

#include <QString>
#include <functional>

namespace pavlune {

class HarnessStore;

// Writers that replace a file of a store's data folder on a thread of their own (the coordinator's
// ticket file) and the store's own replacements of that file (a restored snapshot) meet here. Before
// the store replaces or removes the file it settles every writer registered for it, so a write of
// theirs that already runs lands first and none of their older content lands afterwards.
//
// Event-loop thread only. A registration ends with its `Fence`, which lives no longer than the store.
class ReplacementFences {
public:
    class Fence {
    public:
        Fence(const HarnessStore& store, const QString& name, std::function<void()> settle);
        ~Fence();
        Fence(const Fence&) = delete;
        Fence& operator=(const Fence&) = delete;

    private:
        unsigned long long _key;
    };

    // Settles the writers registered for the file `name` of `store`.
    static void settle(const HarnessStore& store, const QString& name);
};

}  // namespace pavlune
