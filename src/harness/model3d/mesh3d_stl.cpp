/*
 * Reads binary and ASCII STL and writes the binary form. Both readers weld the loose corners into
 * shared vertices, since STL repeats the coordinates for every triangle, and ignore the stored
 * normals. The writer goes the other way: it spells out three corners per triangle and computes
 * the normal from them.
 */
#include <bit>
#include <cstring>

#include "harness/model3d/mesh3d.h"
#include "harness/model3d/mesh_text.h"
#include "harness/model3d/vertex_welder.h"

namespace pavlune {

namespace {

using namespace mesh_text;

constexpr std::size_t kHeaderBytes = 80;
constexpr std::size_t kRecordsStart = 84;
constexpr std::size_t kRecordBytes = 50;

quint32 uint32At(std::string_view bytes, std::size_t offset) {
    // Putting the bytes together by shifts reads little-endian on any host and at any alignment;
    // unsigned char keeps bytes from 0x80 up from being sign-extended. The caller must make sure
    // that four bytes follow `offset`.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

Vec3 cornerAt(std::string_view bytes, std::size_t offset) {
    const auto f = [&](std::size_t at) { return double(std::bit_cast<float>(uint32At(bytes, offset + at))); };
    return {f(0), f(4), f(8)};
}

void appendUint32(QByteArray& out, quint32 v) {
    const char le[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(le, 4);
}

void appendFloat(QByteArray& out, double v) {
    appendUint32(out, std::bit_cast<quint32>(static_cast<float>(v)));
}

void appendVec3(QByteArray& out, const Vec3& v) {
    appendFloat(out, v.x);
    appendFloat(out, v.y);
    appendFloat(out, v.z);
}

// The binary layout holds when the declared count is not 0 and accounts for every byte; the test is
// done in 64 bits so that no count can wrap around to a matching length.
bool isBinaryStl(std::string_view bytes) {
    if (bytes.size() < kRecordsStart)
        return false;
    const quint64 count = uint32At(bytes, kHeaderBytes);
    // A file of 12 triangles must have exactly 84 + 50 * 12 = 684 bytes.
    return count != 0 && kRecordsStart + kRecordBytes * count == bytes.size();
}

MeshLoadResult readBinary(std::string_view bytes) {
    // Equals the declared count, because isBinaryStl() has matched that count against the length;
    // readBinary() must not be called without that test.
    const std::size_t count = (bytes.size() - kRecordsStart) / kRecordBytes;
    std::vector<Vec3> vertices;
    std::vector<Tri3> triangles;
    triangles.reserve(count);
    VertexWelder welder(vertices);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = kRecordsStart + kRecordBytes * i;
        // The first 12 bytes of a record hold the normal, the corners start at 12, 24 and 36, and
        // the last two bytes are not read.
        const int a = welder.weld(cornerAt(bytes, record + 12));
        const int b = welder.weld(cornerAt(bytes, record + 24));
        triangles.push_back({a, b, welder.weld(cornerAt(bytes, record + 36))});
    }
    return {Mesh3D(std::move(vertices), std::move(triangles)), QStringLiteral("stl-binary"), {}};
}

// Corners come from the "vertex" lines in groups of three, whatever the facet and loop lines say.
std::optional<MeshLoadResult> readAscii(std::string_view text) {
    if (text.find("vertex") == std::string_view::npos)
        return std::nullopt;
    std::vector<Vec3> vertices;
    std::vector<Tri3> triangles;
    VertexWelder welder(vertices);
    Vec3 group[3];
    int filled = 0;
    Lines lines(text);
    std::string_view line, first, x, y, z;
    while (lines.next(line)) {
        if (!line.starts_with("vertex"))
            continue;
        Tokens tokens(line);
        if (!(tokens.next(first) && tokens.next(x) && tokens.next(y) && tokens.next(z)))
            continue;
        // Corners are welded only once a group is full, so one or two left over at the end of the
        // text leave no unused vertex behind.
        group[filled++] = {readCoordinate(x), readCoordinate(y), readCoordinate(z)};
        if (filled == 3) {
            const int a = welder.weld(group[0]);
            const int b = welder.weld(group[1]);
            triangles.push_back({a, b, welder.weld(group[2])});
            filled = 0;
        }
    }
    if (triangles.empty())
        return std::nullopt;
    return MeshLoadResult{Mesh3D(std::move(vertices), std::move(triangles)), QStringLiteral("stl-ascii"), {}};
}

}  // namespace

MeshLoadResult Mesh3D::fromStl(std::string_view bytes) {
    // The length test comes first because the free text of a binary header may itself contain the
    // word "vertex".
    if (isBinaryStl(bytes))
        return readBinary(bytes);
    if (std::optional<MeshLoadResult> ascii = readAscii(bytes))
        return std::move(*ascii);
    throw MeshFormatException(QStringLiteral("STL 解析失败：既不是合法二进制 STL，也没有 vertex 记录"));
}

QByteArray Mesh3D::toStlBinary(const QString& name) const {
    // The limit counts UTF-8 bytes, not characters. Cutting and padding to exactly 80 puts the
    // triangle count where isBinaryStl() looks for it.
    QByteArray header = (QStringLiteral("PVA 3D Studio ") + name).toUtf8().left(kHeaderBytes);
    header.resize(kHeaderBytes, '\0');
    QByteArray out;
    out.reserve(static_cast<qsizetype>(kRecordsStart + kRecordBytes * _triangles->size()));
    out += header;
    appendUint32(out, static_cast<quint32>(_triangles->size()));
    const std::vector<Vec3>& vs = *_vertices;
    for (const Tri3& t : *_triangles) {
        const Vec3 &a = vs[t.a], &b = vs[t.b], &c = vs[t.c];
        const Vec3 normal = (b - a).cross(c - a);
        const double length = normal.length();
        // A triangle without area has no direction; it gets a zero normal instead of the NaN that
        // dividing by 0 would give.
        appendVec3(out, length == 0 ? Vec3{} : Vec3{normal.x / length, normal.y / length, normal.z / length});
        appendVec3(out, a);
        appendVec3(out, b);
        appendVec3(out, c);
        // Fills the record up to its 50 bytes: 12 for the normal, 36 for the corners and these 2.
        out.append(2, '\0');
    }
    return out;
}

}  // namespace pavlune
