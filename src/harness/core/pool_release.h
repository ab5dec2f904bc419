#pragma once

#include <QThreadPool>
#include <utility>

namespace pavlune {

// Destroys `value` on Qt's thread pool. A reply of thousands of entries that nobody reads any more
// is thousands of blocks to free, work the event loop need not wait for; the value shares nothing,
// so it may go on any thread. The application object waits for the pool when it goes, after
// everything it owns, so no value handed here outlives the process's orderly end.
template <typename Value>
void releaseOnPool(Value value) {
    QThreadPool::globalInstance()->start([held = std::move(value)]() mutable { Value gone = std::move(held); });
}

}  // namespace pavlune
