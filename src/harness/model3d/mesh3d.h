#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <string_view>
#include <vector>

#include "harness/core/json.h"
#include "harness/model3d/mesh_format_exception.h"
#include "harness/model3d/mesh_stats.h"
#include "harness/model3d/vec3.h"

namespace pavlune {

// The optional arguments of `Mesh3D::transformed`, applied as scale, rotation about x, rotation
// about z, translation.
struct MeshTransform {
    double rotateXDeg = 0;
    double rotateZDeg = 0;
    double scale = 1;
    Vec3 translate;
};

struct MeshLoadResult;

// An immutable triangle mesh. Copies share the vertex and triangle arrays; every operation that
// changes geometry answers a new mesh. Every triangle index is a valid vertex position.
class Mesh3D {
public:
    static constexpr int kDefaultMaxTriangles = 20000;

    // The empty mesh.
    Mesh3D();
    // Throws std::invalid_argument when a triangle names a vertex that is not in the list.
    Mesh3D(std::vector<Vec3> vertices, std::vector<Tri3> triangles);

    const std::vector<Vec3>& vertices() const { return *_vertices; }
    const std::vector<Tri3>& triangles() const { return *_triangles; }
    // True when there is no vertex or no triangle.
    bool isEmpty() const { return _vertices->empty() || _triangles->empty(); }

    // A box centred at the origin with the edge lengths along z, y and x, in this argument order.
    // Its triangles wind so that their right-hand normals point into the box.
    static Mesh3D box(double lz, double ly, double lx);
    // The low-polygon deer of thirteen boxes, scaled about the origin.
    static Mesh3D deer(double scale);
    // All meshes in one, vertices concatenated and indices shifted; equal vertices stay apart.
    static Mesh3D merge(const std::vector<Mesh3D>& meshes);

    Mesh3D transformed(const MeshTransform& transform) const;
    MeshStats stats() const;
    // The view drawn by the screen: every vertex, and the faces of the first `maxTriangles`
    // triangles.
    Json toJson(int maxTriangles = kDefaultMaxTriangles) const;

    // Reading and writing files (the bytes are the whole file; nothing touches the disk). Readers
    // raise MeshFormatException when the file holds nothing usable or a vertex that cannot be welded.
    static MeshLoadResult parseBytes(const QString& path, std::string_view bytes);
    static Mesh3D fromObj(std::string_view text);
    static MeshLoadResult fromStl(std::string_view bytes);
    static Mesh3D fromPly(std::string_view text);
    // OBJ text (UTF-8) of the welded mesh; raises MeshFormatException for a vertex that cannot be
    // welded.
    QByteArray toObj(const QString& name) const;
    // Binary STL of the mesh's own triangles, normals from their winding.
    QByteArray toStlBinary(const QString& name) const;

private:
    std::shared_ptr<const std::vector<Vec3>> _vertices;
    std::shared_ptr<const std::vector<Tri3>> _triangles;
};

// What a read gives: the mesh and the format tag ("obj", "stl-binary", "stl-ascii" or "ply"). The
// readers here leave the warning empty.
struct MeshLoadResult {
    Mesh3D mesh;
    QString format;
    QString warning;
};

}  // namespace pavlune
