#pragma once

#include <cmath>
#include <vector>

#include "harness/model3d/mesh3d.h"

namespace pavlune::test {

// A wavy height field of columns × rows quads (two triangles each), for round trips and benchmarks
// of meshes larger than the generators make.
inline Mesh3D gridMesh(int columns, int rows) {
    std::vector<Vec3> vertices;
    vertices.reserve(static_cast<std::size_t>(columns + 1) * (rows + 1));
    for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= columns; ++c)
            vertices.push_back({c * 0.01, r * 0.01, 0.05 * std::sin(c * 0.3) * std::cos(r * 0.2)});
    }
    std::vector<Tri3> triangles;
    triangles.reserve(static_cast<std::size_t>(columns) * rows * 2);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int i = r * (columns + 1) + c;
            triangles.push_back({i, i + 1, i + columns + 2});
            triangles.push_back({i, i + columns + 2, i + columns + 1});
        }
    }
    return Mesh3D(std::move(vertices), std::move(triangles));
}

}  // namespace pavlune::test
