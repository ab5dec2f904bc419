#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace pavlune {

// The freedesktop Secret Service (gnome-keyring, KeePassXC and the like) over the session bus: items
// found, stored and deleted by their attributes, secrets carried in a "plain" session (the bus never
// leaves the user's session). Every operation runs to its end, however long the key ring takes or
// the user takes to unlock it; a caller that cannot wait that long stops waiting (`withTimeout`).
class SecretServiceClient {
public:
    using Attributes = QMap<QString, QString>;

    // The secret of the first item with `attributes`, an unlocked one first (a locked one is unlocked,
    // which may ask the user), or nothing when there is none or the service fails.
    static QCoro::Task<std::optional<QByteArray>> lookup(Attributes attributes);
    // Stores `secret` as text in the default collection, made when there is none, in place of its
    // item with the same attributes. True when the service took it.
    static QCoro::Task<bool> store(QString label, Attributes attributes, QByteArray secret);
    // Deletes every item with `attributes`; true when none is left, also when there was none.
    static QCoro::Task<bool> clear(Attributes attributes);
};

}  // namespace pavlune
