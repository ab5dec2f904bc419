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
    const auto answer = co_await valueWithin(SecretServiceClient::lookup(textItemOf(reference)), _limit);
    const std::optional<QByteArray> secret = answer.value_or(std::nullopt);
    co_return secret ? std::optional<QString>(QString::fromUtf8(*secret)) : std::nullopt;
}

QCoro::Task<bool> KeychainSecretStore::write(QString reference, QString secret) {
    co_await waitTurn(reference);
    SecretServiceClient::Attributes attributes = textItemOf(reference);
    // What libsecret adds to every item it stores for a schema, and qtkeychain's items carry.
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    const auto stored = co_await valueWithin(
        SecretServiceClient::store(QString::fromLatin1(kService), attributes, secret.toUtf8()), _limit);
    const bool ok = stored.value_or(false);
    endTurn(reference);
    co_return ok;
}

QCoro::Task<bool> KeychainSecretStore::remove(QString reference) {
    co_await waitTurn(reference);
    const auto cleared = co_await valueWithin(SecretServiceClient::clear(itemOf(reference)), _limit);
    const bool ok = cleared.value_or(false);
    endTurn(reference);
    co_return ok;
}

}  // namespace pavlune
