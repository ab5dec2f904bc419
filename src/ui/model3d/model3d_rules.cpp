/*
 * Turns the JSON of a 3D model reply into what the page shows: lines of statistics, a centred mesh
 * and an export message. The functions keep no state, so each result depends on its arguments
 * alone. Missing or oddly typed fields become placeholders or empty lists instead of errors, which
 * lets the page show a partial reply.
 */
#include "ui/model3d/model3d_rules.h"

#include <algorithm>
#include <cmath>

namespace pavlune::model3dRules {

namespace {

// Gives an empty map for anything that is not a map, so lookups can be chained without a check at
// each level.
Json mapAt(const Json& object, const char* key) {
    const Json value = valueAt(object, key);
    return value.is_object() ? value : Json::object();
}

// A count as the reply gives it; 0 when it is absent.
QString countText(const Json& object, const char* key) {
    return textAt(object, key, QStringLiteral("0"));
}

// Moves flat x, y, z triples so that the middle of their bounding box is the origin (numbers past
// the last whole triple stay as they are).
void centreOnOrigin(std::vector<double>& vertices) {
    const std::size_t count = vertices.size() / 3 * 3;
    if (count == 0)
        return;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        double least = vertices[axis];
        double most = vertices[axis];
        for (std::size_t i = axis; i < count; i += 3) {
            least = std::min(least, vertices[i]);
            most = std::max(most, vertices[i]);
        }
        // Each bound is halved before the sum, so two very large bounds cannot overflow. Bounds 2
        // and 6 give 1 + 3 = 4, and the axis then runs from -2 to 2.
        const double middle = least / 2 + most / 2;
        // Subtracting a middle that is not finite would spoil every coordinate of the axis, so the
        // axis stays as it is.
        if (!std::isfinite(middle) || middle == 0)
            continue;
        for (std::size_t i = axis; i < count; i += 3)
            vertices[i] -= middle;
    }
}

}  // namespace

QString formatStat(const Json& value, int digits) {
    if (!value.is_number())
        return QStringLiteral("—");
    const double number = value.get<double>();
    // The size is tested before rounding: 1234.56 prints as "1235", but 999.996 with two digits
    // still prints as "1000.00".
    if (std::isfinite(number) && std::abs(number) >= 1000)
        return QString::number(number, 'f', 0);
    return QString::number(number, 'f', digits);
}

QStringList statsLines(const Json& stats, bool truncated, qint64 triangleCount) {
    const Json size = mapAt(mapAt(stats, "bounds"), "size");
    QString first = QStringLiteral("顶点 ") + countText(stats, "vertices") + QStringLiteral(" · 三角面 ") +
                    countText(stats, "triangles");
    if (truncated)
        first += QStringLiteral("（显示前 ") + QString::number(triangleCount) + QStringLiteral(" 中的一部分）");
    const QString second = QStringLiteral("尺寸 ") + formatStat(valueAt(size, "x"), 2) + QStringLiteral(" × ") +
                           formatStat(valueAt(size, "y"), 2) + QStringLiteral(" × ") +
                           formatStat(valueAt(size, "z"), 2) + QStringLiteral(" · 表面积 ") +
                           formatStat(valueAt(stats, "surface_area"), 2);
    const QString third = QStringLiteral("体积 ") + formatStat(valueAt(stats, "volume"), 3) + QStringLiteral(" · ") +
                          (isTrueAt(stats, "watertight") ? QStringLiteral("闭合（可打印）")
                                                         : QStringLiteral("非闭合"));
    return {first, second, third};
}

MeshGeometry geometryOf(const Json& mesh) {
    if (!mesh.is_object())
        return {};
    std::vector<double> vertices;
    std::vector<int> faces;
    if (const auto it = mesh.find("vertices"); it != mesh.end() && it->is_array()) {
        vertices.reserve(it->size());
        for (const Json& value : *it)
            if (value.is_number())
                vertices.push_back(value.get<double>());
    }
    if (const auto it = mesh.find("faces"); it != mesh.end() && it->is_array()) {
        faces.reserve(it->size());
        for (const Json& value : *it) {
            if (!value.is_number())
                continue;
            // Cut towards zero; a number no int holds becomes an index the view leaves out.
            const double number = value.get<double>();
            // The comparison keeps the cast defined, as a double beyond int's range may not be
            // converted. It is false for NaN too, which therefore becomes -1; 2.9 becomes 2.
            faces.push_back(std::abs(number) < 2147483647.0 ? static_cast<int>(number) : -1);
        }
    }
    // Only positions change, not their order, so the face indices still point at the same
    // vertices.
    centreOnOrigin(vertices);
    return {std::move(vertices), std::move(faces)};
}

QString exportedText(const Json& reply, const QString& format) {
    return QStringLiteral("已导出 ") + textAt(reply, "name") + QLatin1Char('.') + format + QStringLiteral("（") +
           textAt(reply, "bytes") + QStringLiteral(" 字节）\n") + textAt(reply, "path");
}

}  // namespace pavlune::model3dRules
