/*
 * Keeps one process-wide table of callbacks, each filed with a store's address and a cleaned file
 * name. A Fence enters its callback when built and erases it when destroyed; settle() runs those
 * that match both.
 */
#include "harness/store/replacement_fences.h"

#include <QDir>
#include <map>
#include <utility>

#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

struct Registration {
    const HarnessStore* store;
    QString name;
    std::function<void()> settle;
};

// Few entries (one per coordinator file), looked through at each replacement by the store.
std::map<unsigned long long, Registration>& registrations() {
    static std::map<unsigned long long, Registration> all;
    return all;
}

}  // namespace

ReplacementFences::Fence::Fence(const HarnessStore& store, const QString& name, std::function<void()> settle) {
    static unsigned long long last = 0;
    _key = ++last;
    // "a//b.json" and "a/./b.json" both clean to "a/b.json", so settle() finds either spelling.
    registrations().emplace(_key, Registration{&store, QDir::cleanPath(name), std::move(settle)});
}

ReplacementFences::Fence::~Fence() {
    registrations().erase(_key);
}

void ReplacementFences::settle(const HarnessStore& store, const QString& name) {
    const QString cleaned = QDir::cleanPath(name);
    // A callback must not destroy its own Fence: that erases the entry the loop stands on.
    for (const auto& [key, registration] : registrations()) {
        if (registration.store == &store && registration.name == cleaned)
            registration.settle();
    }
}

}  // namespace pavlune
