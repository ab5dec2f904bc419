// One reader of mesh files, chosen by the extension of `path`, on arbitrary bytes: a read either
// gives a mesh whose statistics, view and exports can be taken, or fails with MeshFormatException.
// Anything else escaping is a finding.
#include <cstdint>
#include <string_view>

#include "harness/model3d/mesh3d.h"

inline int readMeshFile(const char* path, const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const pavlune::Mesh3D mesh = pavlune::Mesh3D::parseBytes(path, bytes).mesh;
        (void)mesh.stats().toJson();
        (void)mesh.toJson();
        (void)mesh.toStlBinary("fuzz");
        (void)mesh.toObj("fuzz");
    } catch (const pavlune::MeshFormatException&) {
        // A refusal with its message is the expected outcome of bad input.
    }
    return 0;
}
