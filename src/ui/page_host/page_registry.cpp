/*
 * Keeps page names with their view and controller factory and answers lookups by name. The view
 * and the controller are asked for separately, so a page can have the first without the second.
 */
#include "ui/page_host/page_registry.h"

#include <QQmlEngine>
#include <algorithm>

namespace pavlune {

// A second entry under the same name replaces the first.
void PageRegistry::add(const QString& name, PageEntry entry) {
    _entries.insert(name, std::move(entry));
}

QStringList PageRegistry::names() const {
    // QHash gives its keys in no fixed order; sorting makes the answer repeatable.
    QStringList names = _entries.keys();
    std::sort(names.begin(), names.end());
    return names;
}

QUrl PageRegistry::viewOf(const QString& name) const {
    const auto it = _entries.constFind(name);
    return it == _entries.constEnd() ? QUrl() : it->view;
}

QObject* PageRegistry::createController(const QString& name, QObject* owner) const {
    const auto it = _entries.constFind(name);
    // Calling an empty std::function would throw, so a missing factory ends here.
    if (it == _entries.constEnd() || !it->controller)
        return nullptr;
    QObject* controller = it->controller();
    if (!controller)
        return nullptr;
    controller->setParent(owner);
    // The host owns it; the engine must not collect it while the page still shows it.
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

}  // namespace pavlune
