#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQmlEngine>
#include <QColor>
#include <QObject>
#include <QQmlPropertyMap>
#include <functional>
#include <span>

#include "design/color_roles.h"

namespace pavlune {

class SystemColorScheme;

// The application's brightness: the theme mode from the settings ("light", "dark" or "system") and,
// for "system", the brightness the desktop reports. Every token set of the screens follows
// `isDark`. One per process; the screens reach it as the QML singleton `PavluneTheme`.
class PavluneTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY changed)
    Q_PROPERTY(QQmlPropertyMap* colors READ colors CONSTANT)
public:
    static PavluneTheme& instance();
    // The QML singleton is the process's one instance, which no engine owns.
    static PavluneTheme* create(QQmlEngine*, QJSEngine*);

    const QString& mode() const { return _mode; }
    void setMode(const QString& mode);
    bool isDark() const;
    bool systemDark() const;
    // The active application theme's colours by the names the standard controls take (names of
    // the program's colour roles), and `iconSize`.
    QQmlPropertyMap* colors() { return &_colors; }
    // Those names with the roles they name.
    static std::span<const ColorAlias> colorNames();

    // Calls `refill` with the brightness now, and again each time it turns between light and dark,
    // for as long as `receiver` lives: token sets refill themselves only when their colours change.
    void followBrightness(QObject* receiver, std::function<void(bool dark)> refill);

signals:
    void changed();

private:
    explicit PavluneTheme(QObject* parent);
    void _refresh();

    QString _mode = QStringLiteral("light");
    SystemColorScheme* _system = nullptr;
    QQmlPropertyMap _colors;
    bool _lastDark = false;
};

}  // namespace pavlune
