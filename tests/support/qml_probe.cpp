/*
 * Loads QML into a real window and records the warnings it causes. Live WarningLogs form a stack
 * through `gCollector` and `_outer`: a Qt message or engine warning goes to one log and to those
 * opened before it, so logs must be destroyed in the reverse order of their creation. The free
 * functions search a window's items and drive it by key events.
 */
#include "support/qml_probe.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include "support/test_support.h"

namespace pavlune::test {

namespace {

WarningLog* gCollector = nullptr;
QtMessageHandler gPrevious = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg)
        WarningLog::addToAll(gCollector, message);
    if (gPrevious)
        gPrevious(type, context, message);
}

}  // namespace

void WarningLog::addToAll(WarningLog* innermost, const QString& warning) {
    for (WarningLog* log = innermost; log; log = log->_outer)
        log->add(warning);
}

WarningLog::WarningLog() : _outer(gCollector) {
    gCollector = this;
    // Only the outermost log installs the handler, which passes every message on to the one before.
    if (!_outer)
        gPrevious = qInstallMessageHandler(collect);
}

WarningLog::~WarningLog() {
    gCollector = _outer;
    if (!_outer) {
        qInstallMessageHandler(gPrevious);
        gPrevious = nullptr;
    }
}

QmlProbe::QmlProbe() : _window(std::make_unique<QQuickWindow>()) {
    // Starts at the probe's own log, so logs opened after the probe do not get these warnings from
    // here.
    QObject::connect(&_engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors)
            WarningLog::addToAll(&_log, error.toString());
    });
    _window->resize(1000, 700);
}

QmlProbe::~QmlProbe() {
    // The window's item tree does not own the root, so it is deleted here, before the window and
    // the engine it came from.
    delete _root;
    _window.reset();
}

bool QmlProbe::load(const QByteArray& qml) {
    QQmlComponent component(&_engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/probe/Probe.qml")));
    QObject* object = component.create();
    if (!object) {
        for (const QQmlError& error : component.errors())
            WarningLog::addToAll(&_log, error.toString());
        return false;
    }
    _root = qobject_cast<QQuickItem*>(object);
    // A root that is not an item, such as a QtObject, fails the load without a log entry from
    // here.
    if (!_root) {
        delete object;
        return false;
    }
    _root->setParentItem(_window->contentItem());
    _root->setSize(_window->size());
    _window->show();
    return true;
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem* QmlProbe::find(const QString& name) const {
    if (!_root)
        return nullptr;
    if (QQuickItem* found = findItem(_window->contentItem(), name))
        return found;
    // Reaches items that are QObject children of the root but not in the visual tree.
    return _root->findChild<QQuickItem*>(name);
}

bool QmlProbe::laidOut(std::chrono::milliseconds limit) {
    return spinUntil([this] { return !QQuickTest::qIsPolishScheduled(_window.get()); }, limit);
}

QStringList tabChain(QQuickWindow& window) {
    QStringList names;
    QQuickItem* first = nullptr;
    for (int step = 0; step < 100; ++step) {
        QTest::keyClick(&window, Qt::Key_Tab);
        QQuickItem* item = window.activeFocusItem();
        // Focus coming back to the first item ends the walk: A, B, C, A gives three names. A cycle
        // that never returns to the first item is cut off at 100 steps.
        if (!item || item == first)
            break;
        if (!first)
            first = item;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        // An item without an accessible interface counts as unnamed, which expectNamedTabChain()
        // reports.
        names.append(accessible ? accessible->text(QAccessible::Name) : QString());
    }
    return names;
}

void expectNamedTabChain(QQuickWindow& window, const QStringList& expected) {
    const QStringList chain = tabChain(window);
    EXPECT_FALSE(chain.isEmpty());
    for (const QString& control : chain)
        EXPECT_FALSE(control.isEmpty()) << chain.join(" | ").toStdString();
    // Only presence is checked, not the order.
    for (const QString& control : expected)
        EXPECT_TRUE(chain.contains(control)) << control.toStdString() << " not in " << chain.join(" | ").toStdString();
}

void typeText(QQuickWindow& window, const QString& text) {
    // The event's text carries the character, so no key code is needed; a character outside the
    // basic plane goes as two events.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &window, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

}  // namespace pavlune::test
