#pragma once

#include <QString>
#include <QStringList>

namespace pavlune {

// The API keys of one request. A server may echo a key back (in an error body, or a hostile one in
// its answer); every text that leaves the exchange has them blanked, so that no key reaches a reply,
// an event or a stored record.
class KeyMask {
public:
    KeyMask() = default;
    explicit KeyMask(const QString& key) { add(key); }

    void add(const QString& key);
    QString apply(QString text) const;

private:
    QStringList _keys;
};

}  // namespace pavlune
