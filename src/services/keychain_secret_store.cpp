#include "services/keychain_secret_store.h"

#include <qt6keychain/keychain.h>
#include <QHash>

#include "harness/core/async.h"
#include "harness/core/signal_wait.h"

namespace pavlune {

namespace {

// The queue of one reference: tickets handed out and tickets served.
struct Lane {
    qint64 issued = 0;
    qint64 served = 0;
};

QHash<QString, Lane>& lanes() {
    static QHash<QString, Lane> all;
    return all;
}

// Wakes the waiting operations whenever one ends; never deleted, as waiters may outlive statics.
detail::Settled& laneAdvanced() {
    static auto* signal = new detail::Settled;
    return *signal;
}

// A job that ran past the limit deletes itself when it ends (see `finish`); the others go now.
void release(QKeychain::Job* job) {
    if (!job->autoDelete())
        job->deleteLater();
}

}  // namespace

QCoro::Task<> KeychainSecretStore::waitTurn(QString reference) {
    const qint64 ticket = lanes()[reference].issued++;
    while (lanes().value(reference).served != ticket)
        co_await signalWithin(&laneAdvanced(), &detail::Settled::done);
}

void KeychainSecretStore::endTurn(const QString& reference) {
    Lane& lane = lanes()[reference];
    if (++lane.served == lane.issued)
        lanes().remove(reference);
    emit laneAdvanced().done();
}

QCoro::Task<bool> KeychainSecretStore::finish(QKeychain::Job* job) const {
    job->setAutoDelete(false);
    bool done = false;
    const auto watch = QObject::connect(job, &QKeychain::Job::finished, job, [&done] { done = true; });
    job->start();
    if (!done)
        co_await signalWithin(job, &QKeychain::Job::finished, _limit);
    QObject::disconnect(watch);  // a late finish must not touch this frame
    if (!done) {
        // The key store still calls the job back when it ends, however late: it must live until then.
        job->setAutoDelete(true);
        co_return false;
    }
    co_return job->error() == QKeychain::NoError;
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString reference) {
    // Owned by the heap so that a job still running after the limit outlives this frame.
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
    job->setKey(reference);
    const bool ok = co_await finish(job);
    const std::optional<QString> secret = ok ? std::optional<QString>(job->textData()) : std::nullopt;
    release(job);
    co_return secret;
}

QCoro::Task<bool> KeychainSecretStore::write(QString reference, QString secret) {
    co_await waitTurn(reference);
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService));
    job->setKey(reference);
    job->setTextData(secret);
    const bool ok = co_await finish(job);
    release(job);
    endTurn(reference);
    co_return ok;
}

QCoro::Task<bool> KeychainSecretStore::remove(QString reference) {
    co_await waitTurn(reference);
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kService));
    job->setKey(reference);
    const bool ok = co_await finish(job) || job->error() == QKeychain::EntryNotFound;
    release(job);
    endTurn(reference);
    co_return ok;
}

}  // namespace pavlune
