#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>
#include <optional>

namespace pavlune {

// The operating system's credential store as the backend sees it: secrets by reference name, so
// that files only ever hold the reference.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret stored under `reference`, or nothing when there is none or the store fails.
    virtual QCoro::Task<std::optional<QString>> read(QString reference) = 0;
    // Writes and removals of one reference take effect in the order they were issued.
    virtual QCoro::Task<bool> write(QString reference, QString secret) = 0;
    // True when nothing is stored under `reference` any more (also when nothing was).
    virtual QCoro::Task<bool> remove(QString reference) = 0;
};

// A store that keeps secrets in memory only, for the time the process runs.
class MemorySecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString reference) override {
        const auto it = _secrets.constFind(reference);
        if (it == _secrets.constEnd())
            co_return std::nullopt;
        co_return *it;
    }
    QCoro::Task<bool> write(QString reference, QString secret) override {
        _secrets.insert(reference, secret);
        co_return true;
    }
    QCoro::Task<bool> remove(QString reference) override {
        _secrets.remove(reference);
        co_return true;
    }

private:
    QHash<QString, QString> _secrets;
};

}  // namespace pavlune
