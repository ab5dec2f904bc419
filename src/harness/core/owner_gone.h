#pragma once

#include <stdexcept>

#include "harness/core/async.h"

namespace pavlune {

// Thrown by a coroutine that finds its owner gone after a wait: it ends without touching the owner.
class OwnerGone : public std::runtime_error {
public:
    OwnerGone() : std::runtime_error("后端已关闭，本次操作未完成") {}
};

// Throws OwnerGone when the owner that `watch` looks at is gone.
inline void ensureAlive(const Lifeline::Watch& watch) {
    if (!watch.alive())
        throw OwnerGone();
}

}  // namespace pavlune
