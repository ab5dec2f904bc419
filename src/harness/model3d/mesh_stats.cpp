/*
 * Turns mesh statistics into JSON, working out the size of the bounds as max - min because only
 * the two corners are stored.
 */
#include "harness/model3d/mesh_stats.h"

namespace pavlune {

Json MeshStats::toJson() const {
    const Vec3 size = max - min;
    return {{"vertices", vertexCount},
            {"triangles", triangleCount},
            {"bounds", {{"min", min.toJson()}, {"max", max.toJson()}, {"size", size.toJson()}}},
            {"surface_area", surfaceArea},
            {"volume", volume},
            {"watertight", watertight}};
}

}  // namespace pavlune
