#pragma once

#include "harness/core/json.h"
#include "harness/model3d/vec3.h"

namespace pavlune {

// The statistics of a mesh. An empty mesh has all fields zero and is not watertight.
struct MeshStats {
    qint64 vertexCount = 0;
    qint64 triangleCount = 0;
    Vec3 min;
    Vec3 max;
    double surfaceArea = 0;
    double volume = 0;
    bool watertight = false;

    // {vertices, triangles, bounds {min, max, size}, surface_area, volume, watertight}, in this order.
    Json toJson() const;
};

}  // namespace pavlune
