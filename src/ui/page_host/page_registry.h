#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace pavlune {

// What opens one page: its view, a QML document whose root is a `PvaPage` with a `controller`
// property, and the factory of the controller it is handed (none: the view needs no controller).
// Factories are bound to the services they take when the registry is filled.
struct PageEntry {
    QUrl view;
    std::function<QObject*()> controller;
};

// The pages the drawer opens, by the page name of their navigation item. A name without an entry
// opens the titled empty page, so the drawer works while pages are still to come.
class PageRegistry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the start-up services hold the page registry")
public:
    using QObject::QObject;

    void add(const QString& name, PageEntry entry);
    bool contains(const QString& name) const { return _entries.contains(name); }
    QStringList names() const;

    // The page's view; empty for a name without a page.
    Q_INVOKABLE QUrl viewOf(const QString& name) const;
    // A new controller for the page, owned by `owner` (the page's host, so it goes when the page
    // closes); null when the page has none.
    Q_INVOKABLE QObject* createController(const QString& name, QObject* owner) const;

private:
    QHash<QString, PageEntry> _entries;
};

}  // namespace pavlune
