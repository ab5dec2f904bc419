#pragma once

#include <QtGlobal>
#include <vector>

#include "harness/model3d/vec3.h"

namespace pavlune {

// Joins vertices that coincide to a millionth of a unit. The key of a vertex is its three
// coordinates in millionths, rounded half away from zero; the first vertex seen with a key stands
// for every later one. One welder serves one read or one write.
class VertexWelder {
public:
    // Welded vertices are appended to `vertices`, which must outlive the welder.
    explicit VertexWelder(std::vector<Vec3>& vertices);

    // The index of the vertex standing for `v`, appending `v` when its key is new. Raises
    // MeshFormatException when a coordinate is NaN, infinite or too large for a key (beyond about
    // 9.2e12 units).
    int weld(const Vec3& v);

private:
    struct Slot {
        qint64 key[3];
        int index;  // -1 while free
    };

    quint64 hash(const qint64 key[3]) const;
    void grow();

    std::vector<Vec3>& _vertices;
    std::vector<Slot> _slots;
    std::size_t _used = 0;
    // Files come from outside; a per-welder seed keeps crafted coordinates from piling into one
    // probe chain.
    quint64 _seed;
};

}  // namespace pavlune
