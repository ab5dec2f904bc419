#pragma once

#include <QObject>
#include <QVariant>

namespace pavlune {

// The active locale of the string table. The application root sets `locale` ("zh_CN", "zh_TW" or
// "en") from the language setting; until then it is empty and lookups follow the rule above the
// root. One per process; the QML singleton `PvaT` looks texts up through it, so every label that
// asks re-reads when the locale changes.
class PvaLanguage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY localeChanged)
public:
    static PvaLanguage& instance();

    const QString& locale() const { return _locale; }
    void setLocale(const QString& locale);
    QString fontFamily() const;

    // The text of `key` seen from `locale` ("" above the root); `zh` is an optional fallback
    // (undefined or null for none).
    Q_INVOKABLE static QString lookup(const QString& locale, const QString& key, const QVariant& zh = {});

signals:
    void localeChanged();

private:
    using QObject::QObject;
    QString _locale;
};

}  // namespace pavlune
