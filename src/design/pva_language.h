#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQmlEngine>
#include <QObject>
#include <QVariant>

namespace pavlune {

// The active locale of the string table. The application root sets `locale` ("zh_CN", "zh_TW" or
// "en") from the language setting; until then it is empty and lookups follow the rule above the
// root. Qt's own texts follow it (`QtTranslations`). One per process; the QML singleton `PvaT` looks texts up through it, so every label that
// asks re-reads when the locale changes.
class PvaLanguage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY localeChanged)
public:
    static PvaLanguage& instance();
    // The QML singleton is the process's one instance, which no engine owns.
    static PvaLanguage* create(QQmlEngine*, QJSEngine*);

    const QString& locale() const { return _locale; }
    void setLocale(const QString& locale);
    QString fontFamily() const;

    // The text of `key` seen from `locale` ("" above the root); `zh` is an optional fallback
    // (undefined or null for none).
    Q_INVOKABLE static QString lookup(const QString& locale, const QString& key, const QVariant& zh = {});

signals:
    void localeChanged();

private:
    // Not default-constructible, so QML takes the process's instance through `create`: an
    // inherited constructor would be public and let each engine make a language of its own.
    explicit PvaLanguage(QObject* parent) : QObject(parent) {}

    QString _locale;
};

}  // namespace pavlune
