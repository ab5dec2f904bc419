#pragma once

#include <QString>
#include <QStringList>

#include "harness/core/json.h"
#include "ui/model3d/mesh_geometry.h"

namespace pavlune::model3dRules {

// A statistic as the page prints it: "—" for a value that is not a number, no decimals from a
// magnitude of 1000 on, else exactly `digits` decimals.
QString formatStat(const Json& value, int digits = 3);

// The three statistics lines of a reply's "stats"; the first notes a view copy that holds only part
// of the mesh's `triangleCount` triangles.
QStringList statsLines(const Json& stats, bool truncated, qint64 triangleCount);

// The view copy a reply's "mesh" carries: its numbers in order (faces cut to integers), anything
// else skipped; nothing when "mesh" is not a map. The vertices are moved so that the middle of
// their bounding box is the origin: the view turns the mesh about the origin and draws the origin
// in its centre, and an imported model rarely has it in its middle.
MeshGeometry geometryOf(const Json& mesh);
MeshGeometry geometryOf(const Json& mesh);

// The message of a successful export of `format`: name, size and the file's path on a second line.
QString exportedText(const Json& reply, const QString& format);

}  // namespace pavlune::model3dRules
