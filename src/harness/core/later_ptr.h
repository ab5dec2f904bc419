#pragma once

#include <QObject>
#include <memory>

namespace pavlune {

// Owns a QObject that may be in the middle of emitting a signal when its owner lets go: a
// coroutine resumed by a reply's signal can finish and drop the reply, or the network manager that
// parents it, before the emission has returned. Deleting on the next turn of the loop keeps the
// emitter alive until then.
struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

template <typename T>
using LaterPtr = std::unique_ptr<T, LaterDeleter>;

}  // namespace pavlune
