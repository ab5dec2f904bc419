#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QStringList>

namespace pavlune {

// The chat shell's routes: "/splash", "/auth", "/onboarding" and the home "/". The sign-in screens
// are kept away: "/auth" and "/splash" lead to the home.
class AppRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QString routeName READ routeName NOTIFY locationChanged)
public:
    struct Route {
        QString path;
        QString name;
    };
    static const QList<Route> kRoutes;

    explicit AppRouter(QObject* parent = nullptr) : QObject(parent) {}

    // Where a request for `path` ends.
    static QString redirect(const QString& path);
    // The name of the route at `path`, "" for an unknown path.
    static QString nameOf(const QString& path);

    Q_INVOKABLE void go(const QString& path);
    const QString& location() const { return _location; }
    QString routeName() const { return nameOf(_location); }

signals:
    void locationChanged();

private:
    QString _location = QStringLiteral("/");
};

}  // namespace pavlune
