#include "services/secret_service_client.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QList>
#include <QVariant>

#include "harness/core/signal_wait.h"

namespace pavlune {

namespace {

constexpr const char* kService = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
// The path the service answers for "no object": no prompt needed, no collection under an alias.
constexpr const char* kNoObject = "/";

// A secret as the service carries it: the session it is encoded for, the encoding's parameters (none
// in a plain session), the value and its content type.
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& out, const Secret& secret) {
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Secret& secret) {
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<SecretServiceClient::Attributes>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The session bus through a connection of the key store's own, whose address is read again from the
// environment whenever the connection has gone: a bus that ended and came back has a new one.
QDBusConnection secretBus() {
    const QString name = QStringLiteral("pavlune.secrets");
    QDBusConnection bus(name);
    if (bus.isConnected())
        return bus;
    QDBusConnection::disconnectFromBus(name);
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                             : QDBusConnection::connectToBus(address, name);
}

QDBusMessage serviceCall(const char* method) {
    return QDBusMessage::createMethodCall(kService, kServicePath, kServiceInterface, method);
}

QDBusMessage objectCall(const QDBusObjectPath& object, const char* interface, const char* method) {
    return QDBusMessage::createMethodCall(kService, object.path(), interface, method);
}

// The answer's values, or nothing when the call failed (no bus, no service, an error reply).
QCoro::Task<std::optional<QList<QVariant>>> ask(QDBusMessage call) {
    registerTypes();
    QDBusPendingCallWatcher watcher(secretBus().asyncCall(call));
    if (!watcher.isFinished())
        co_await signalWithin(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return reply.arguments();
}

QDBusObjectPath pathIn(const QVariant& value) {
    return qdbus_cast<QDBusObjectPath>(value);
}

// Takes the `Completed` signal of one prompt.
class PromptAnswer : public QObject {
    Q_OBJECT
public:
    bool completed = false;
    bool dismissed = true;
    QVariant result;

signals:
    void answered();

public slots:
    void complete(bool wasDismissed, const QDBusVariant& value) {
        completed = true;
        dismissed = wasDismissed;
        result = value.variant();
        emit answered();
    }
};

// Shows the prompt `path` (a password dialogue of the key ring) and waits for the user, without a
// limit; the prompt's result, or nothing when it was dismissed or failed.
QCoro::Task<std::optional<QVariant>> prompt(QDBusObjectPath path) {
    PromptAnswer answer;
    // Connected first: the prompt may complete before the reply to `Prompt` is read.
    if (!secretBus().connect(kService, path.path(), kPromptInterface, QStringLiteral("Completed"), &answer,
                             SLOT(complete(bool, QDBusVariant))))
        co_return std::nullopt;
    const QDBusMessage show = objectCall(path, kPromptInterface, "Prompt") << QString();
    if (!co_await ask(show))
        co_return std::nullopt;
    if (!answer.completed)
        co_await signalWithin(&answer, &PromptAnswer::answered);
    if (answer.dismissed)
        co_return std::nullopt;
    co_return answer.result;
}

// True when the call's answer was done at once or through its prompt, which the user accepted.
QCoro::Task<bool> promptedIfNeeded(QDBusObjectPath promptPath) {
    co_return promptPath.path() == QLatin1String(kNoObject) || (co_await prompt(promptPath)).has_value();
}

// True when `objects` (items or collections) are unlocked, after asking the user where the service
// wants to.
QCoro::Task<bool> unlock(QList<QDBusObjectPath> objects) {
    const QDBusMessage call = serviceCall("Unlock") << QVariant::fromValue(objects);
    const auto reply = co_await ask(call);
    if (!reply)
        co_return false;
    co_return co_await promptedIfNeeded(pathIn(reply->value(1)));
}

// The collection behind the alias "default"; made when there is none (a session that never had a key
// ring), which may ask the user for its password.
QCoro::Task<std::optional<QDBusObjectPath>> defaultCollection() {
    const QDBusMessage read = serviceCall("ReadAlias") << QStringLiteral("default");
    const auto alias = co_await ask(read);
    if (!alias)
        co_return std::nullopt;
    if (pathIn(alias->value(0)).path() != QLatin1String(kNoObject))
        co_return pathIn(alias->value(0));
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Default keyring")}};
    const QDBusMessage create = serviceCall("CreateCollection") << properties << QStringLiteral("default");
    const auto made = co_await ask(create);
    if (!made)
        co_return std::nullopt;
    if (pathIn(made->value(0)).path() != QLatin1String(kNoObject))
        co_return pathIn(made->value(0));
    const auto prompted = co_await prompt(pathIn(made->value(1)));
    if (!prompted)
        co_return std::nullopt;
    co_return pathIn(*prompted);
}

struct Found {
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked;
};

QCoro::Task<std::optional<Found>> search(SecretServiceClient::Attributes attributes) {
    const QDBusMessage call = serviceCall("SearchItems") << QVariant::fromValue(attributes);
    const auto reply = co_await ask(call);
    if (!reply)
        co_return std::nullopt;
    co_return Found{qdbus_cast<QList<QDBusObjectPath>>(reply->value(0)),
                    qdbus_cast<QList<QDBusObjectPath>>(reply->value(1))};
}

QCoro::Task<std::optional<QDBusObjectPath>> openPlainSession() {
    const QDBusMessage call = serviceCall("OpenSession")
                              << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const auto reply = co_await ask(call);
    if (!reply)
        co_return std::nullopt;
    co_return pathIn(reply->value(1));
}

// An open session, closed when it goes; the service would otherwise keep it as long as the connection.
class SessionClose {
public:
    explicit SessionClose(QDBusObjectPath session) : _session(std::move(session)) {}
    ~SessionClose() { secretBus().send(objectCall(_session, kSessionInterface, "Close")); }
    SessionClose(const SessionClose&) = delete;
    SessionClose& operator=(const SessionClose&) = delete;

private:
    QDBusObjectPath _session;
};

}  // namespace

QCoro::Task<std::optional<QByteArray>> SecretServiceClient::lookup(Attributes attributes) {
    const auto found = co_await search(attributes);
    if (!found || (found->unlocked.isEmpty() && found->locked.isEmpty()))
        co_return std::nullopt;
    const QDBusObjectPath item = found->unlocked.isEmpty() ? found->locked.first() : found->unlocked.first();
    const QList<QDBusObjectPath> toUnlock{item};
    if (found->unlocked.isEmpty() && !co_await unlock(toUnlock))
        co_return std::nullopt;
    const auto session = co_await openPlainSession();
    if (!session)
        co_return std::nullopt;
    const SessionClose closing(*session);
    const QDBusMessage call = objectCall(item, kItemInterface, "GetSecret") << QVariant::fromValue(*session);
    const auto reply = co_await ask(call);
    if (!reply)
        co_return std::nullopt;
    co_return qdbus_cast<Secret>(reply->value(0)).value;
}

QCoro::Task<bool> SecretServiceClient::store(QString label, Attributes attributes, QByteArray secret) {
    const auto collection = co_await defaultCollection();
    if (!collection)
        co_return false;
    const QList<QDBusObjectPath> toUnlock{*collection};
    if (!co_await unlock(toUnlock))
        co_return false;
    const auto session = co_await openPlainSession();
    if (!session)
        co_return false;
    const SessionClose closing(*session);
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Item.Label"), label},
        {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
    const Secret value{*session, {}, secret, QStringLiteral("text/plain")};
    const QDBusMessage call = objectCall(*collection, kCollectionInterface, "CreateItem")
                              << properties << QVariant::fromValue(value) << true;
    const auto reply = co_await ask(call);
    if (!reply)
        co_return false;
    co_return co_await promptedIfNeeded(pathIn(reply->value(1)));
}

QCoro::Task<bool> SecretServiceClient::clear(Attributes attributes) {
    const auto found = co_await search(attributes);
    if (!found || (!found->locked.isEmpty() && !co_await unlock(found->locked)))
        co_return false;
    for (const QDBusObjectPath& item : found->unlocked + found->locked) {
        const QDBusMessage call = objectCall(item, kItemInterface, "Delete");
        const auto reply = co_await ask(call);
        if (!reply || !co_await promptedIfNeeded(pathIn(reply->value(0))))
            co_return false;
    }
    co_return true;
}

}  // namespace pavlune

#include "secret_service_client.moc"
