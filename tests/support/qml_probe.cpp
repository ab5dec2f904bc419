#include "support/qml_probe.h"

namespace pavlune::test {

namespace {

QStringList* gCollector = nullptr;
QtMessageHandler gPrevious = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (gCollector && type != QtDebugMsg && type != QtInfoMsg)
        gCollector->append(message);
    if (gPrevious)
        gPrevious(type, context, message);
}

}  // namespace

QmlProbe::QmlProbe() : _window(std::make_unique<QQuickWindow>()) {
    gCollector = &_warnings;
    gPrevious = qInstallMessageHandler(collect);
    QObject::connect(&_engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors)
            _warnings.append(error.toString());
    });
    _window->resize(1000, 700);
}

QmlProbe::~QmlProbe() {
    delete _root;
    _window.reset();
    qInstallMessageHandler(gPrevious);
    gCollector = nullptr;
}

bool QmlProbe::load(const QByteArray& qml) {
    QQmlComponent component(&_engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/probe/Probe.qml")));
    QObject* object = component.create();
    if (!object) {
        for (const QQmlError& error : component.errors())
            _warnings.append(error.toString());
        return false;
    }
    _root = qobject_cast<QQuickItem*>(object);
    if (!_root) {
        delete object;
        return false;
    }
    _root->setParentItem(_window->contentItem());
    _root->setSize(_window->size());
    _window->show();
    return true;
}

QQuickItem* QmlProbe::find(const QString& name) const {
    return _root ? _root->findChild<QQuickItem*>(name) : nullptr;
}

}  // namespace pavlune::test
