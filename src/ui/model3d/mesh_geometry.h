#pragma once

#include <QMetaType>
#include <memory>
#include <vector>

namespace pavlune {

// The view copy of a mesh as the mesh view draws it: flat x, y, z of each vertex and flat triangle
// corner indices. Immutable and shared: a new mesh is a new geometry, so the view tells a new mesh
// from the one it drew by identity, never by walking the lists.
class MeshGeometry {
public:
    MeshGeometry() = default;
    MeshGeometry(std::vector<double> vertices, std::vector<int> faces)
        : _data(std::make_shared<const Data>(Data{std::move(vertices), std::move(faces)})) {}

    const std::vector<double>& vertices() const { return _data ? _data->vertices : empty().vertices; }
    const std::vector<int>& faces() const { return _data ? _data->faces : empty().faces; }
    bool isEmpty() const { return vertices().empty(); }
    // The same lists, not equal ones.
    bool sameAs(const MeshGeometry& other) const { return _data == other._data; }

private:
    struct Data {
        std::vector<double> vertices;
        std::vector<int> faces;
    };
    static const Data& empty() {
        static const Data none;
        return none;
    }
    std::shared_ptr<const Data> _data;
};

}  // namespace pavlune

Q_DECLARE_METATYPE(pavlune::MeshGeometry)
