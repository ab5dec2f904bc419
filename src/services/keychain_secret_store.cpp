#include "services/keychain_secret_store.h"

#include <QHash>

#include "harness/core/async.h"
#include "harness/core/signal_wait.h"
#include "services/secret_service_client.h"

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

// An item of qtkeychain's schema "org.qt.keychain", as earlier versions of the program stored them:
// the reference is the user, the service name the server. Removals take it whatever its type, as
// qtkeychain's did.
SecretServiceClient::Attributes itemOf(const QString& reference) {
    return {{QStringLiteral("user"), reference},
            {QStringLiteral("server"), QString::fromLatin1(KeychainSecretStore::kService)}};
}

// The same item holding a text secret, the only kind the program stores.
SecretServiceClient::Attributes textItemOf(const QString& reference) {
    SecretServiceClient::Attributes attributes = itemOf(reference);
    attributes.insert(QStringLiteral("type"), QStringLiteral("plaintext"));
    return attributes;
}

// The answer of `operation`, or `late` when it has not come within `limit`.
template <typename T>
QCoro::Task<T> answerWithin(QCoro::Task<T> operation, std::chrono::milliseconds limit, T late) {
    try {
        co_return co_await withTimeout(std::move(operation), limit);
    } catch (const TimeoutError&) {
        co_return late;
    }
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

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString reference) {
    const std::optional<QByteArray> secret = co_await answerWithin(
        SecretServiceClient::lookup(textItemOf(reference)), _limit, std::optional<QByteArray>());
    co_return secret ? std::optional<QString>(QString::fromUtf8(*secret)) : std::nullopt;
}

QCoro::Task<bool> KeychainSecretStore::write(QString reference, QString secret) {
    co_await waitTurn(reference);
    SecretServiceClient::Attributes attributes = textItemOf(reference);
    // What libsecret adds to every item it stores for a schema, and qtkeychain's items carry.
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    const bool ok = co_await answerWithin(
        SecretServiceClient::store(QString::fromLatin1(kService), attributes, secret.toUtf8()), _limit,
        false);
    endTurn(reference);
    co_return ok;
}

QCoro::Task<bool> KeychainSecretStore::remove(QString reference) {
    co_await waitTurn(reference);
    const bool ok = co_await answerWithin(SecretServiceClient::clear(itemOf(reference)), _limit, false);
    endTurn(reference);
    co_return ok;
}

}  // namespace pavlune
