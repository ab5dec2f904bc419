/*
 * Reads a mesh from ASCII PLY text. The header is read first and tells how many vertex and face
 * lines to expect and in which column x, y and z stand. The same line reader then goes on behind
 * "end_header", taking the vertex lines first and the face lines after them. Lines that do not fit
 * are dropped one by one, and the read fails only when the header is unusable or no vertex or no
 * triangle is left.
 */
#include <algorithm>

#include "harness/model3d/mesh3d.h"
#include "harness/model3d/mesh_text.h"
#include "harness/model3d/triangle_fan.h"

namespace pavlune {

namespace {

using namespace mesh_text;

// What the header declares. The counts only bound how many lines are read; they never size memory.
struct PlyHeader {
    bool ascii = false;
    bool complete = false;  // an "end_header" line was seen
    qint64 vertexCount = 0;
    qint64 faceCount = 0;
    bool faceLists = false;
    // Views, not copies: the characters they point to must live as long as the header. The order
    // is that of the columns in a vertex line.
    std::vector<std::string_view> vertexProperties;
};

std::string_view lastToken(std::string_view line) {
    Tokens tokens(line);
    std::string_view token, last;
    while (tokens.next(token))
        last = token;
    return last;
}

qint64 countOf(std::string_view line) {
    // An unreadable count becomes 0, which fromPly() refuses for vertices and which yields no
    // faces.
    return readInteger(lastToken(line)).value_or(0);
}

PlyHeader readHeader(Lines& lines) {
    PlyHeader header;
    bool collecting = false;
    std::string_view line;
    while (lines.next(line)) {
        if (line == "end_header") {
            header.complete = true;
            break;
        }
        if (line == "format ascii 1.0")
            header.ascii = true;
        if (line.starts_with("element vertex")) {
            header.vertexCount = countOf(line);
            collecting = true;
        } else if (line.starts_with("element face")) {
            header.faceCount = countOf(line);
            // Ends the vertex columns, so that the list property of the faces reaches the last
            // branch instead of being taken for a column.
            collecting = false;
        } else if (line.starts_with("property") && collecting) {
            header.vertexProperties.push_back(lastToken(line));
        } else if (line.starts_with("property list")) {
            header.faceLists = true;
        }
    }
    return header;
}

std::optional<std::size_t> positionOf(const std::vector<std::string_view>& names, std::string_view name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - names.begin());
}

// The coordinates of one vertex line, read by the positions of x, y and z; nothing when the line
// is too short.
std::optional<Vec3> vertexOf(std::string_view line, const std::size_t position[3]) {
    // Reading stops at the last column needed. For the properties x, y, z, red this is 2 and the
    // colour is not looked at; for nx, ny, nz, x, y, z it is 5 and the first three tokens are
    // skipped.
    const std::size_t last = std::max({position[0], position[1], position[2]});
    double value[3] = {0, 0, 0};
    Tokens tokens(line);
    std::string_view token;
    for (std::size_t i = 0; i <= last; ++i) {
        if (!tokens.next(token))
            return std::nullopt;
        for (int axis = 0; axis < 3; ++axis) {
            if (position[axis] == i)
                value[axis] = readCoordinate(token);
        }
    }
    return Vec3{value[0], value[1], value[2]};
}

// A face line: a corner count, then up to that many indices; those that name no vertex are left out.
void addFace(std::string_view line, qint64 vertexCount, std::vector<Tri3>& triangles) {
    Tokens tokens(line);
    std::string_view token;
    if (!tokens.next(token))
        return;
    const qint64 corners = readInteger(token).value_or(0);
    TriangleFan fan(triangles);
    // The corner count ends the loop before any further values on the line: "3 0 1 2 255" gives
    // the corners 0, 1 and 2. A count larger than the line stops at its last token.
    for (qint64 i = 0; i < corners && tokens.next(token); ++i) {
        const std::optional<qint64> index = readInteger(token);
        if (index && *index >= 0 && *index < vertexCount)
            fan.add(static_cast<int>(*index));
    }
}

}  // namespace

Mesh3D Mesh3D::fromPly(std::string_view text) {
    Lines lines(text);
    const PlyHeader header = readHeader(lines);
    // Tested before completeness, so a file in another encoding gets the message about its format.
    if (!header.ascii)
        throw MeshFormatException(QStringLiteral("PLY 仅支持 ASCII 格式（binary 暂未实现）"));
    if (!header.complete || header.vertexCount < 1)
        throw MeshFormatException(QStringLiteral("PLY 头不完整：缺少 end_header 或 vertex 元素"));
    const auto x = positionOf(header.vertexProperties, "x");
    const auto y = positionOf(header.vertexProperties, "y");
    const auto z = positionOf(header.vertexProperties, "z");
    if (!x || !y || !z)
        throw MeshFormatException(QStringLiteral("PLY 顶点缺少 x/y/z 属性"));
    const std::size_t position[3] = {*x, *y, *z};

    std::vector<Vec3> vertices;
    std::vector<Tri3> triangles;
    std::string_view line;
    // The count is tested before next(), so the first face line is not consumed here. A vertex
    // line that is too short still uses up one of the count.
    for (qint64 i = 0; i < header.vertexCount && lines.next(line); ++i) {
        if (const std::optional<Vec3> v = vertexOf(line, position))
            vertices.push_back(*v);
    }
    // The limit passed on is the number of vertices kept, not the number declared, so the indices
    // handed to the constructor are in range.
    for (qint64 i = 0; header.faceLists && i < header.faceCount && lines.next(line); ++i)
        addFace(line, static_cast<qint64>(vertices.size()), triangles);
    if (vertices.empty() || triangles.empty())
        throw MeshFormatException(QStringLiteral("PLY 没有解析出可用面"));
    return Mesh3D(std::move(vertices), std::move(triangles));
}

}  // namespace pavlune
