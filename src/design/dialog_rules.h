#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace pavlune {

// The rules of the pages' small dialogs that are worth testing without a window.
class DialogRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // What the text prompt gives for its field: the text without surrounding white space (the
    // ideographic space and the byte-order mark included).
    Q_INVOKABLE static QString promptResult(const QString& text);
};

}  // namespace pavlune
