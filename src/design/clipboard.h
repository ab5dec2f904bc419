#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace pavlune {

// The system clipboard for the screens' copy and paste actions.
class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // Puts `text` on the clipboard; false (and nothing copied) when it is empty.
    Q_INVOKABLE static bool copy(const QString& text);
    // The clipboard's plain text; "" when it holds none.
    Q_INVOKABLE static QString text();
};

}  // namespace pavlune
