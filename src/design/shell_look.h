#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <optional>

namespace pavlune {

// The look the user saved for the shell: a forced light or dark surface, an accent colour, the
// information density, the font scale, the corner radius and the navigation entries to hide. The
// defaults leave every screen as designed. One per process; the screens reach it as the QML
// singleton `ShellLook`, and the colour sets take its accent for their accent roles.
class ShellLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString surface READ surface NOTIFY changed)
    Q_PROPERTY(QString density READ density NOTIFY changed)
    Q_PROPERTY(double spacing READ spacing NOTIFY changed)
    Q_PROPERTY(double fontScale READ fontScale NOTIFY changed)
    Q_PROPERTY(double radiusScale READ radiusScale NOTIFY changed)
    Q_PROPERTY(QStringList hiddenNavKeys READ hiddenNavKeys NOTIFY changed)
public:
    struct Look {
        // "light", "dark", or empty to follow the colour mode of the settings.
        QString surface;
        // Invalid: the theme's own accent.
        QColor accent;
        // "compact", "comfortable" or "spacious".
        QString density = QStringLiteral("comfortable");
        double fontScale = 1.0;
        double radius = 16.0;
        QStringList hiddenNavKeys;

        bool operator==(const Look&) const = default;
    };
    static constexpr double kDesignedRadius = 16.0;

    static ShellLook& instance();
    static ShellLook* create(QQmlEngine*, QJSEngine*);

    void apply(const Look& look);
    const Look& look() const { return _look; }

    const QString& surface() const { return _look.surface; }
    const QString& density() const { return _look.density; }
    // The spacing of the density against the designed one: 0.6, 1 or 1.4.
    double spacing() const;
    double fontScale() const { return _look.fontScale; }
    // The corner radius against the designed one.
    double radiusScale() const { return _look.radius / kDesignedRadius; }
    const QStringList& hiddenNavKeys() const { return _look.hiddenNavKeys; }
    // The accent in the given brightness; none while the theme's own applies.
    std::optional<QColor> accent(bool dark) const;

signals:
    void changed();

private:
    explicit ShellLook(QObject* parent);

    Look _look;
};

}  // namespace pavlune
