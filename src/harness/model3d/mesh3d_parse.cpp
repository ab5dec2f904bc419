#include "harness/model3d/mesh3d.h"

namespace pavlune {

// The extension alone chooses the reader; the content is never sniffed.
MeshLoadResult Mesh3D::parseBytes(const QString& path, std::string_view bytes) {
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".obj")))
        return {fromObj(bytes), QStringLiteral("obj"), {}};
    if (lower.endsWith(QLatin1String(".stl")))
        return fromStl(bytes);
    if (lower.endsWith(QLatin1String(".ply")))
        return {fromPly(bytes), QStringLiteral("ply"), {}};
    throw MeshFormatException(QStringLiteral("不支持的模型格式：") + path +
                              QStringLiteral("（仅支持 .obj/.stl/.ply）"));
}

}  // namespace pavlune
