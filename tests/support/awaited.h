#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QFuture>

namespace pavlune::test {

// `future` awaited on the event loop, as the code under test awaits it; its failure is rethrown.
inline QCoro::Task<> awaited(QFuture<void> future) {
    co_await future;
}

}  // namespace pavlune::test
