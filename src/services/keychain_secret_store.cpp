#include "services/keychain_secret_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace pavlune {

QCoro::Task<bool> KeychainSecretStore::finish(QKeychain::Job& job) const {
    job.setAutoDelete(false);
    bool done = false;
    const auto watch = QObject::connect(&job, &QKeychain::Job::finished, &job, [&done] { done = true; });
    job.start();
    if (!done)
        co_await qCoro(&job, &QKeychain::Job::finished, _limit);
    QObject::disconnect(watch);  // a late finish must not touch this frame
    co_return done&& job.error() == QKeychain::NoError;
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString reference) {
    // Owned by the heap so that a job still running after the limit outlives this frame safely.
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
    job->setKey(reference);
    const bool ok = co_await finish(*job);
    const std::optional<QString> secret = ok ? std::optional<QString>(job->textData()) : std::nullopt;
    job->deleteLater();
    co_return secret;
}

QCoro::Task<bool> KeychainSecretStore::write(QString reference, QString secret) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService));
    job->setKey(reference);
    job->setTextData(secret);
    const bool ok = co_await finish(*job);
    job->deleteLater();
    co_return ok;
}

}  // namespace pavlune
