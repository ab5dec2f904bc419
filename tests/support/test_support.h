#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <optional>
#include <ostream>

#include "harness/core/async.h"

using namespace std::chrono_literals;

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pavlune::test {

namespace detail {

// QCoro::waitFor never returns when the awaited task throws, so failures are caught here and
// rethrown on the test's side.
template <typename T>
QCoro::Task<bool> capture(QCoro::Task<T> task, std::optional<T>* value, std::exception_ptr* error) {
    try {
        value->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
    co_return true;
}

inline QCoro::Task<bool> captureVoid(QCoro::Task<> task, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    co_return true;
}

}  // namespace detail

// Runs `task` on a nested event loop and returns its result or rethrows its failure; a task still
// running after `limit` fails with TimeoutError instead of hanging the suite.
template <typename T>
T run(QCoro::Task<T> task, std::chrono::milliseconds limit = 20s) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(
            detail::captureVoid(withTimeout(std::move(task), limit, "test task timed out"), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        QCoro::waitFor(
            detail::capture(withTimeout(std::move(task), limit, "test task timed out"), &value, &error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}

// A TCP port on 127.0.0.1 that nothing listens on now and that no other test process of the run
// is given while this one lives (0 if none could be found).
quint16 freePort();

// Whether something accepts connections on `port` of 127.0.0.1: a server a test started is up.
bool listensOn(quint16 port);

// Spins the event loop until `done()` holds or `limit` passes; answers whether it held.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s);

// Spins the event loop for `duration` (lets queued deliveries arrive).
void spin(std::chrono::milliseconds duration = 20ms);

// Whether the process `pid` has ended (a zombie waiting to be reaped counts as ended).
bool processGone(qint64 pid);

// The home folder that the test main made for this process.
QString testHome();

// A fresh empty folder under the test home, unique per call.
QString freshFolder(const QString& hint = QStringLiteral("case"));

// Writes `bytes` to the file `path`, making its folder first.
void writeFile(const QString& path, const QByteArray& bytes);

// The file at `path`, read whole (empty when it cannot be read).
QByteArray fileBytes(const QString& path);

// While it lives, no file of this process grows past `bytes`: a write beyond fails as on a full
// disk. (Tests run as root, whom file permissions do not stop.)
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    quint64 _previous = 0;
};

}  // namespace pavlune::test
