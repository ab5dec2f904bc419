#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace pavlune {

// The icon font of the screens: Debian's Material Icons font and its name → code-point list.
class Icons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)
public:
    using QObject::QObject;

    static QString family() { return QStringLiteral("Material Icons"); }
    // The glyph text of the icon `name` ("menu", "content_copy"); empty for an unknown name.
    Q_INVOKABLE static QString glyph(const QString& name);
    static int count();
};

}  // namespace pavlune
