#pragma once

#include <QColor>
#include <QObject>
#include <QQmlPropertyMap>
#include <functional>

namespace pavlune {

class SystemColorScheme;

// The colours of one application theme: the roles the Controls palette and the shell's standard
// controls (drawers, sheets, dividers, text fields, switches) take.
struct ApplicationTheme {
    QColor seed;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer, tertiary;
    QColor surface, onSurface, onSurfaceVariant, outline, outlineVariant, error;
    QColor page;  // scaffold background
    QColor text;  // body and display text
    QColor icon;
    int iconSize = 20;
    QColor appBar, divider, drawer, bottomSheet;
    QColor cursor, selection, hint;
    QColor switchThumbOn, switchThumbOff, switchTrackOn, switchTrackOff;

    static const ApplicationTheme& light();
    static const ApplicationTheme& dark();
};

// The application's brightness: the theme mode from the settings ("light", "dark" or "system") and,
// for "system", the brightness the desktop reports. Every token set of the screens follows
// `isDark`. One per process; the screens reach it as the QML singleton `PavluneTheme`.
class PavluneTheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY changed)
    Q_PROPERTY(QQmlPropertyMap* colors READ colors CONSTANT)
public:
    static PavluneTheme& instance();

    const QString& mode() const { return _mode; }
    void setMode(const QString& mode);
    bool isDark() const;
    bool systemDark() const;
    // The active application theme's colours by role name (the fields of `ApplicationTheme`).
    QQmlPropertyMap* colors() { return &_colors; }
    const ApplicationTheme& current() const;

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
