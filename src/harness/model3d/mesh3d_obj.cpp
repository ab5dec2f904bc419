/*
 * Reads a mesh from OBJ text and writes one back. Reading goes line by line: "v" records extend
 * the vertex list, "f" records are resolved at once against the vertices read so far, and other
 * records are passed over. Writing first welds the corners of the triangles into a new vertex list
 * and then prints that list and the renumbered faces.
 */
#include <charconv>

#include "harness/core/time_util.h"
#include "harness/model3d/mesh3d.h"
#include "harness/model3d/mesh_text.h"
#include "harness/model3d/triangle_fan.h"
#include "harness/model3d/vertex_welder.h"

namespace pavlune {

namespace {

using namespace mesh_text;

// A face reference is the part of its token before the first "/": 1-based, or negative counting
// back from the latest vertex. Nothing when it does not read or names no vertex read so far.
std::optional<int> faceReference(std::string_view token, qint64 vertexCount) {
    const std::optional<qint64> ref = readInteger(token.substr(0, token.find('/')));
    if (!ref)
        return std::nullopt;
    // With 4 vertices read, "-1" gives 3 and "3/1/2" gives 2. "0" gives -1 and is refused by the
    // range test.
    const qint64 index = *ref < 0 ? vertexCount + *ref : *ref - 1;
    if (index < 0 || index >= vertexCount)
        return std::nullopt;
    return static_cast<int>(index);
}

void appendFixed6(QByteArray& out, double v) {
    // The longest finite double needs 317 characters here: a sign, 309 digits, the point and 6
    // decimals. The result of to_chars can therefore go unchecked.
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
    out.append(buffer, written.ptr - buffer);
}

void appendInt(QByteArray& out, qint64 v) {
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, written.ptr - buffer);
}

}  // namespace

Mesh3D Mesh3D::fromObj(std::string_view text) {
    std::vector<Vec3> vertices;
    std::vector<Tri3> triangles;
    Lines lines(text);
    std::string_view line, kind;
    while (lines.next(line)) {
        if (line.empty() || line.front() == '#')
            continue;
        Tokens tokens(line);
        tokens.next(kind);
        if (kind == "v") {
            std::string_view x, y, z;
            if (tokens.next(x) && tokens.next(y) && tokens.next(z))
                vertices.push_back({readCoordinate(x), readCoordinate(y), readCoordinate(z)});
        } else if (kind == "f") {
            // A line of fewer than three references makes no triangle, so it needs no test of its own.
            TriangleFan fan(triangles);
            // The fan is made anew for each line, so the corners of one face never join those of
            // the next. A reference that does not resolve is left out and the other corners still
            // count.
            std::string_view token;
            while (tokens.next(token)) {
                if (const std::optional<int> index =
                        faceReference(token, static_cast<qint64>(vertices.size())))
                    fan.add(*index);
            }
        }
    }
    if (vertices.empty() || triangles.empty())
        throw MeshFormatException(QStringLiteral("OBJ 里没有可用的顶点/面（需要 v + f 记录）"));
    return Mesh3D(std::move(vertices), std::move(triangles));
}

QByteArray Mesh3D::toObj(const QString& name) const {
    std::vector<Vec3> written;
    std::vector<Tri3> welded;
    welded.reserve(_triangles->size());
    VertexWelder welder(written);
    const std::vector<Vec3>& vs = *_vertices;
    // Has to finish before any "v" line is printed, because welding is what fills `written`.
    // Vertices that no triangle uses are not written.
    for (const Tri3& t : *_triangles) {
        const int a = welder.weld(vs[t.a]);
        const int b = welder.weld(vs[t.b]);
        welded.push_back({a, b, welder.weld(vs[t.c])});
    }
    QByteArray out;
    out.reserve(static_cast<qsizetype>(written.size() * 40 + welded.size() * 24 + 128));
    out += "# PVA 3D Studio\n# exported " + localIsoNow().toUtf8() + "\no " + name.toUtf8() + "\n";
    for (const Vec3& v : written) {
        out += "v ";
        appendFixed6(out, v.x);
        out += ' ';
        appendFixed6(out, v.y);
        out += ' ';
        appendFixed6(out, v.z);
        out += '\n';
    }
    for (const Tri3& t : welded) {
        out += "f ";
        // OBJ counts vertices from 1; adding 1LL does the sum in 64 bits, so the largest int
        // cannot overflow.
        appendInt(out, t.a + 1LL);
        out += ' ';
        appendInt(out, t.b + 1LL);
        out += ' ';
        appendInt(out, t.c + 1LL);
        out += '\n';
    }
    return out;
}

}  // namespace pavlune
