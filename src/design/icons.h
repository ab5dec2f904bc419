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
    // Has the font's TrueType file draw the icons, once the system's fonts are known. The package
    // installs the same face as TrueType, WOFF and WOFF2 files, and Qt keeps the file fontconfig
    // lists last, the WOFF2 one, which FreeType unpacks into the heap; a font added after the
    // system's takes the place of the one it repeats, and a TrueType file is read where it is mapped.
    static void preferTrueTypeFile();
};

}  // namespace pavlune
