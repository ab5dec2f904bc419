#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

namespace pavlune {

// A named set of the program's colour roles as QML reads it: each token is a typed property, so
// the QML tools see every name and its type, and all of them are notified together when the set's
// brightness turns.
class ThemeSet : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    bool isDark() const { return _dark; }
    // Takes `dark` and tells the readers when the colours change.
    void setDark(bool dark);
    // The colour of the program's role `role` in the set's brightness.
    QColor roleColor(const char* role) const;

signals:
    void changed();

protected:
    // Every set tells its readers when the user's accent changes.
    explicit ThemeSet(QObject* parent);
    // The set takes the application's brightness now and each time it turns.
    void followTheApplication();

private:
    bool _dark = false;
};

}  // namespace pavlune

// One colour token of a `ThemeSet`: the property `name`, the colour of the role `role`. Used in a
// public section of the set's class.
#define PAVLUNE_THEME_COLOR(name, role)                  \
    Q_PROPERTY(QColor name READ name NOTIFY changed FINAL) \
    QColor name() const { return roleColor(role); }
