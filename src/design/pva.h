#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQmlPropertyMap>
#include <span>

#include "design/color_roles.h"

namespace pavlune {

// The design tokens of the feature pages as the screens read them: every colour token by name
// (names of the program's colour roles), `sphereNodes`, the text styles `h1`, `h2`, `body`, `sub`
// and `caption` (maps of color, size, weight, height) and `softShadow` (color with its opacity, dx,
// dy, blur), all in the application's brightness. It follows `PavluneTheme` by itself, so no page
// has to sync it.
class Pva : public QQmlPropertyMap {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit Pva(QObject* parent = nullptr);

    // The tokens' names with the roles they name.
    static std::span<const ColorAlias> colorNames();
    // The knowledge-graph sphere's node colours, in order.
    static std::span<const char* const> sphereNodeRoles();

private:
    void _fill(bool dark);
};

}  // namespace pavlune
