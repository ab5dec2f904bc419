/*
 * Checks the OBJ, STL and PLY readers, the OBJ and binary STL writers, and the choice of reader by
 * file extension. Reader inputs are literal text or bytes assembled by binaryStl, and failures are
 * compared through failureOf, mostly as whole messages. Writer output is checked byte by byte or
 * line by line, then passed through view back into the readers to see that the triangles survive.
 * The closing test gives each malformed input to all three readers and tolerates no exception but
 * MeshFormatException.
 */
#include <gtest/gtest.h>
#include <QtEndian>
#include <cstring>
#include <limits>

#include "harness/model3d/mesh3d.h"
#include "support/mesh_grid.h"

using namespace pavlune;

namespace {

// The tests compare these messages whole, so a change of wording in a reader has to be repeated
// here.
const QString kObjEmpty = QStringLiteral("OBJ 里没有可用的顶点/面（需要 v + f 记录）");
const QString kStlNeither = QStringLiteral("STL 解析失败：既不是合法二进制 STL，也没有 vertex 记录");
const QString kPlyAscii = QStringLiteral("PLY 仅支持 ASCII 格式（binary 暂未实现）");
const QString kPlyHeader = QStringLiteral("PLY 头不完整：缺少 end_header 或 vertex 元素");
const QString kPlyXyz = QStringLiteral("PLY 顶点缺少 x/y/z 属性");
const QString kPlyNoFaces = QStringLiteral("PLY 没有解析出可用面");

// Borrows the bytes without copying, so the array must outlive the view; a temporary lasts until
// the end of the full expression, which covers a reader call. The explicit size keeps zero bytes
// inside the data.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The message of the MeshFormatException that `read` raises, or "" when it raises none.
template <typename Read>
QString failureOf(Read read) {
    // An exception of another type is not caught here and fails the test that called.
    try {
        read();
    } catch (const MeshFormatException& e) {
        return e.message();
    }
    return {};
}

// A binary STL of the given triangles, each three corners; `count` overrides the declared count.
std::string binaryStl(const std::vector<std::array<Vec3, 3>>& triangles, std::optional<quint32> count = {}) {
    // The layout is an 80-byte header, a 4-byte count at offset 80, then 50 bytes per triangle: 12
    // floats and a 2-byte attribute. One triangle thus makes 84 + 50 = 134 bytes.
    std::string bytes(80, 'h');
    const auto putU32 = [&bytes](quint32 v) {
        // The file order is little-endian whatever the host, and append copies the bytes as they
        // lie in memory, so the swap has to come first.
        const quint32 le = qToLittleEndian(v);
        bytes.append(reinterpret_cast<const char*>(&le), 4);
    };
    const auto putFloat = [&](double v) {
        const float f = static_cast<float>(v);
        quint32 bits;
        // Copies the bit pattern of the float; a cast to quint32 would convert the value, and
        // reading through a cast pointer would break the aliasing rules.
        std::memcpy(&bits, &f, 4);
        putU32(bits);
    };
    // An overridden count changes only this field. The triangles written below stay the same,
    // which lets a test make count and length disagree.
    putU32(count.value_or(static_cast<quint32>(triangles.size())));
    for (const auto& t : triangles) {
        for (int i = 0; i < 3; ++i)
            putFloat(9);  // a normal that the reader must ignore
        for (const Vec3& v : t) {
            putFloat(v.x);
            putFloat(v.y);
            putFloat(v.z);
        }
        bytes.append(2, '\0');
    }
    return bytes;
}

// Returns a copy, so the list outlives a mesh that is only a temporary in the caller's expression.
std::vector<Tri3> trianglesOf(const Mesh3D& mesh) {
    return mesh.triangles();
}

// A face is resolved when its line is read, against the vertices seen so far. References that name
// none of them are dropped, and the rest form a fan around the first one left; fewer than three
// make no triangle.
TEST(ObjReaderTest, FacesBecomeFansOfTheReferencesThatNameEarlierVertices) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<Tri3> triangles;
    };
    // In "slash parts" only the number before the first slash counts, so 3/1/2 1//7 2/4 is 3 1 2,
    // or (2, 0, 1) from zero. In "negative", -3 with three vertices is index 0. In "forward and
    // zero", 0 and 4 drop out of 1 0 2 3 4, although a fourth vertex follows later. A vertex line
    // with two coordinates adds no vertex; otherwise the numbers after it would shift.
    const Case cases[] = {
        {"quad", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", {{0, 1, 2}, {0, 2, 3}}},
        {"slash parts", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nf 3/1/2 1//7 2/4\n", {{2, 0, 1}}},
        {"negative", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf -3 -2 -1\n", {{0, 1, 2}}},
        {"forward and zero", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 0 2 3 4\nv 5 5 5\n", {{0, 1, 2}}},
        {"past the end", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\nf 1 2 9\n", {{0, 1, 2}}},
        {"unreadable and huge refs",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nf x 1 99999999999999999999 2 -99999999999999999999 3\n",
         {{0, 1, 2}}},
        {"plus sign", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf +1 +2 +3\n", {{0, 1, 2}}},
        {"comments, short lines, other records",
         "# v 9 9 9\nv 0 0 0\nv 1 0\nvn 0 0 1\nv 1 0 0 1.0 0.5 0.5 0.5\no thing\nv 1 1 0\ng g\nf 1 2\nl 1 "
         "2\nf 1 2 3\n",
         {{0, 1, 2}}},
        {"line breaks and wide spaces",
         "\xEF\xBB\xBFv 0 0 0\r\nv\xC2\xA0"
         "1 0 0\rv\t1\xE3\x80\x80"
         "1 0  \r\n\r\n  f 1 2 3\xE2\x80\x83",
         {{0, 1, 2}}},
    };
    for (const Case& c : cases) {
        // The case name is printed on a mismatch, since the line number is the same for the whole
        // table.
        EXPECT_EQ(trianglesOf(Mesh3D::fromObj(c.text)), c.triangles) << c.name;
    }
}

// A word that is not a number reads as 0 and so does an underflow, while an overflow such as 1e400
// becomes infinity. None of these fails the read.
TEST(ObjReaderTest, VerticesAreTakenAsWrittenAndBadNumbersReadAsZero) {
    const Mesh3D mesh = Mesh3D::fromObj("v 1.5 -2e3 +.25\nv abc 1e400 -1e-400\nv 1 1 1\nv 1 1 1\nf 1 2 3\n");
    ASSERT_EQ(mesh.vertices().size(), 4u);  // equal vertices stay apart
    EXPECT_EQ(mesh.vertices()[0], (Vec3{1.5, -2000, 0.25}));
    EXPECT_EQ(mesh.vertices()[1].x, 0);
    EXPECT_EQ(mesh.vertices()[1].y, std::numeric_limits<double>::infinity());
    EXPECT_EQ(mesh.vertices()[1].z, 0);
}

TEST(ObjReaderTest, NothingUsableFailsWithTheObjMessage) {
    // The third text has its face before the vertices, so -3 -2 -1 find nothing to count back
    // from, although the same vertices would do if they came first.
    for (const char* text : {"", "v 0 0 0\nv 1 0 0\nv 1 1 0\n", "f -3 -2 -1\nv 0 0 0\nv 1 0 0\nv 1 1 0\n",
                             "f\nf\n", "f 1 2 3\n"}) {
        EXPECT_EQ(failureOf([&] { Mesh3D::fromObj(text); }), kObjEmpty) << text;
    }
}

// Six corners hold four distinct points. The second triangle reuses 1 and 2 from the first and
// adds (1, 1, 0) as 3, which gives (1, 3, 2).
TEST(StlReaderTest, BinaryWeldsCornersAcrossTheFile) {
    const std::string bytes =
        binaryStl({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}});
    const MeshLoadResult result = Mesh3D::fromStl(bytes);
    EXPECT_EQ(result.format, "stl-binary");
    EXPECT_TRUE(result.warning.isEmpty());
    EXPECT_EQ(result.mesh.vertices().size(), 4u);
    EXPECT_EQ(trianglesOf(result.mesh), (std::vector<Tri3>{{0, 1, 2}, {1, 3, 2}}));
}

// Bytes count as binary only if the length is exactly 84 + 50 * count and the count is not 0.
// Everything else is tried as text, and with no vertex lines there it fails with the message for
// both forms.
TEST(StlReaderTest, ALengthThatDoesNotMatchTheCountIsNotBinary) {
    const std::vector<std::array<Vec3, 3>> one = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};
    struct Case {
        const char* name;
        std::string bytes;
    };
    // "count 0 alone" is 84 bytes long and so fits the length formula; it is the zero count that
    // rules it out. "one byte short" cuts the 134 bytes to 133.
    const Case cases[] = {
        {"one byte too long", binaryStl(one) + "x"},
        {"one byte short", binaryStl(one).substr(0, 133)},
        {"count 0", binaryStl(one, 0)},
        {"count 0 alone", binaryStl({}, 0)},
        {"huge count", binaryStl(one, 0xFFFFFFFFu)},
        // 84 + 50 × count wraps to the real length in 32 bits, not in 64.
        {"count wrapping in 32 bits", binaryStl(one, 85899347u)},
        {"under 84 bytes", "solid x\nendsolid x\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { Mesh3D::fromStl(c.bytes); }), kStlNeither) << c.name;
    }
}

// Only the vertex lines matter: the first facet holds two, and the third comes from outside it.
// The line with two numbers is skipped, and (5, 5, 5) is left without partners, so it is not among
// the four vertices.
TEST(StlReaderTest, AsciiGroupsVertexLinesInThreesWhateverTheFacetsSay) {
    const char* text =
        "solid s\nfacet normal 0 0 1\nouter loop\n vertex 0 0 0\n vertex 1 0 0\nendloop\nendfacet\n"
        "  vertex 0 1 0\nvertex 1 1 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 5 5 5\nvertex 1 2\nendsolid\n";
    const MeshLoadResult result = Mesh3D::fromStl(text);
    EXPECT_EQ(result.format, "stl-ascii");
    EXPECT_EQ(trianglesOf(result.mesh), (std::vector<Tri3>{{0, 1, 2}, {3, 1, 2}}));
    EXPECT_EQ(result.mesh.vertices().size(), 4u);
}

TEST(StlReaderTest, WeldingRoundsMillionthsHalfAwayFromZero) {
    // 2.5e-6 and 3.4e-6 are both 3 millionths; 2.4e-6 is 2. So are the negatives, mirrored.
    const char* text =
        "vertex 2.5e-6 0 0\nvertex 3.4e-6 0 0\nvertex 2.4e-6 0 0\n"
        "vertex -2.5e-6 0 0\nvertex -3.4e-6 0 0\nvertex -0.0000004 0 0\n"
        "vertex 0 0 0\nvertex -0 0 0\nvertex 0.0000004 0 0\n";
    const Mesh3D mesh = Mesh3D::fromStl(text).mesh;
    // The keys along x are 3, 3, 2, then -3, -3, 0, then 0, 0, 0. New keys get the next index, so
    // -3 is vertex 2 and 0 is vertex 3; negative zero shares the key of zero.
    EXPECT_EQ(trianglesOf(mesh), (std::vector<Tri3>{{0, 0, 1}, {2, 2, 3}, {3, 3, 3}}));
    EXPECT_EQ(mesh.vertices()[0].x, 2.5e-6);  // the first vertex of a key keeps its own coordinates
}

// Welding counts in millionths, so 1e13 would need the key 1e19, beyond 2^63 (about 9.22e18),
// while 9.2e12 needs 9.2e18 and fits. NaN and infinity have no such number at all.
TEST(StlReaderTest, AVertexWithoutAWeldKeyFailsTheRead) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const QString binaryNan = failureOf([&] {
        Mesh3D::fromStl(binaryStl({{{{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}}}));
    });
    EXPECT_TRUE(binaryNan.contains("NaN")) << binaryNan.toStdString();
    // These values still fit in a 32-bit float or are infinite to begin with, so they reach the
    // reader as huge or infinite numbers. Only the presence of a message is checked.
    for (const double bad : {inf, 1e13, -1e13, 3e38}) {
        EXPECT_FALSE(failureOf([&] {
                         Mesh3D::fromStl(binaryStl({{{{0, 0, 0}, {bad, 0, 0}, {0, 1, 0}}}}));
                     }).isEmpty());
    }
    // The text form has to fail with the very message of the binary form.
    EXPECT_EQ(failureOf([] { Mesh3D::fromStl("vertex nan 0 0\nvertex 0 0 0\nvertex 1 1 1\n"); }), binaryNan);
    // Just inside the range of a key.
    EXPECT_NO_THROW(Mesh3D::fromStl("vertex 9.2e12 0 0\nvertex -9.2e12 0 0\nvertex 1 1 1\n"));
}

// Columns follow the property order z, red, y, x, so the row 3 0 2 1 is the vertex (1, 2, 3). The
// short line uses up one of the five declared vertex rows without giving a vertex.
TEST(PlyReaderTest, ReadsVerticesByPropertyNameAndFacesAsFans) {
    const char* text =
        "ply\nformat ascii 1.0\ncomment made by hand\nelement vertex 5\nproperty float z\nproperty uchar "
        "red\n"
        "property float y\nproperty float x\nelement face 3\nproperty list uchar int "
        "vertex_indices\nend_header\n"
        "3 0 2 1\n0 0 0 0\n0 0 1 1\n0 0 1 0\nshort line\n"
        "4 0 1 2 3\n3 0 1 9\n5 3 2 1\nthe rest is not read\n";
    const Mesh3D mesh = Mesh3D::fromPly(text);
    ASSERT_EQ(mesh.vertices().size(), 4u);
    EXPECT_EQ(mesh.vertices()[0], (Vec3{1, 2, 3}));
    // The row 4 0 1 2 3 fans into two triangles. Index 9 drops out of the next row and leaves too
    // few corners. The last row declares 5 indices but has 3, and those are used.
    EXPECT_EQ(trianglesOf(mesh), (std::vector<Tri3>{{0, 1, 2}, {0, 2, 3}, {3, 2, 1}}));
}

TEST(PlyReaderTest, HeaderRulesAndFailures) {
    // Puts the ply line in front of a header and adds a body of three vertices and one face unless
    // the case brings its own.
    const auto ply = [](const char* header, const char* body = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n") {
        return std::string("ply\n") + header + body;
    };
    // A complete header. The case "whole" shows that it reads with the default body, so cases that
    // reuse it fail because of their body alone.
    const char* full =
        "format ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    struct Case {
        const char* name;
        std::string text;
        QString failure;
    };
    // An empty failure text means that the read succeeds. The format is judged before the
    // completeness of the header, and that before the x, y and z properties. In "faces index no
    // vertex" index 3 is one past the last of three vertices. With the huge counts reading ends
    // with the text, so memory must not be set aside from the declared numbers.
    const Case cases[] = {
        {"whole", ply(full), ""},
        {"binary", ply("format binary_little_endian 1.0\nelement vertex 3\nproperty float x\nend_header\n"),
         kPlyAscii},
        {"ascii test wins over a missing end", "ply\nformat binary_big_endian 1.0\n", kPlyAscii},
        {"no end_header", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n", kPlyHeader},
        {"vertex count 0", ply("format ascii 1.0\nelement vertex 0\nproperty float x\nend_header\n"),
         kPlyHeader},
        {"vertex count unreadable",
         ply("format ascii 1.0\nelement vertex many\nproperty float x\nend_header\n"), kPlyHeader},
        {"no z", ply("format ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nend_header\n"),
         kPlyXyz},
        {"no face element",
         ply("format ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float "
             "z\nend_header\n"),
         kPlyNoFaces},
        {"face element without a list",
         ply("format ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 1\nproperty int count\nend_header\n"),
         kPlyNoFaces},
        {"faces index no vertex", ply(full, "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n"), kPlyNoFaces},
        {"huge declared counts",
         ply("format ascii 1.0\nelement vertex 999999999999999\nproperty float x\nproperty float y\nproperty "
             "float z\n"
             "element face 99999999999999999999\nproperty list uchar int vertex_indices\nend_header\n",
             "0 0 0\n1 0 0\n0 1 0\n"),
         kPlyNoFaces},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { Mesh3D::fromPly(c.text); }), c.failure) << c.name;
    }
}

// Letter case in the extension does not matter. For STL the reported format also tells which of
// the two forms was found.
TEST(ParseBytesTest, TheExtensionAloneChoosesTheReader) {
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    EXPECT_EQ(Mesh3D::parseBytes("/a/b/Model.OBJ", obj).format, "obj");
    EXPECT_EQ(Mesh3D::parseBytes("x.stl", binaryStl({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}})).format,
              "stl-binary");
    EXPECT_EQ(Mesh3D::parseBytes("x.Stl", "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n").format, "stl-ascii");
    EXPECT_EQ(
        Mesh3D::parseBytes("x.ply",
                           "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                           "property float z\nelement face 1\nproperty list uchar int v\nend_header\n"
                           "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n")
            .format,
        "ply");
    // OBJ content under another extension is not sniffed.
    EXPECT_EQ(failureOf([&] { Mesh3D::parseBytes("x.stl", obj); }), kStlNeither);
    EXPECT_EQ(failureOf([&] { Mesh3D::parseBytes("模型.fbx", obj); }),
              QStringLiteral("不支持的模型格式：模型.fbx（仅支持 .obj/.stl/.ply）"));
    // A name without a dot has no extension, even if it spells one.
    EXPECT_EQ(failureOf([&] { Mesh3D::parseBytes("obj", obj); }),
              QStringLiteral("不支持的模型格式：obj（仅支持 .obj/.stl/.ply）"));
}

TEST(MeshWriterTest, BinaryStlOfTheBox) {
    const Mesh3D box = Mesh3D::box(2, 4, 6);
    const QByteArray bytes = box.toStlBinary("box");
    // 84 bytes of header and count plus 12 triangles of 50 bytes.
    ASSERT_EQ(bytes.size(), 684);
    // The fixed prefix with its space takes 14 bytes and the name 3; zeros fill the header up to
    // 80.
    EXPECT_EQ(bytes.left(17), QByteArray("PVA 3D Studio box"));
    EXPECT_EQ(bytes.mid(17, 63), QByteArray(63, '\0'));
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 80), 12u);
    // The first triangle lies in z = -1 and its normal points into the box; the attribute is 0.
    EXPECT_EQ(qFromLittleEndian<float>(bytes.constData() + 84 + 8), 1.0f);
    // A record starts with the normal's three floats, so offset 8 is the normal's z, offset 12 the
    // x of the first corner, and offset 48 the attribute.
    EXPECT_EQ(qFromLittleEndian<float>(bytes.constData() + 84 + 12), -3.0f);
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 84 + 48), 0);

    const MeshLoadResult back = Mesh3D::fromStl(view(bytes));
    EXPECT_EQ(back.format, "stl-binary");
    // The file stores 36 separate corners; welding on reading brings them back to 8.
    EXPECT_EQ(back.mesh.vertices().size(), 8u);
    EXPECT_EQ(back.mesh.triangles().size(), 12u);
}

// 14 bytes of prefix and 67 of name make 81, so the last letter is cut. One byte too many would
// push the count off offset 80 and shift every record.
TEST(MeshWriterTest, StlHeaderCutsALongNameAt80Bytes) {
    const QString name(67, QLatin1Char('n'));
    const QByteArray bytes = Mesh3D::box(1, 1, 1).toStlBinary(name);
    EXPECT_EQ(bytes.size(), 684);
    EXPECT_EQ(bytes.left(80), "PVA 3D Studio " + QByteArray(66, 'n'));
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 80), 12u);
    // A degenerate triangle gets the zero normal.
    const QByteArray flat = Mesh3D({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 2}}).toStlBinary("鹿");
    // The name is written as UTF-8: this one character takes three bytes, again 17 with the
    // prefix.
    EXPECT_EQ(flat.left(17), QByteArray("PVA 3D Studio \xE9\xB9\xBF"));
    // The cross product of corners on one line has length zero, and dividing by it would put NaN
    // into the file.
    EXPECT_EQ(flat.mid(84, 12), QByteArray(12, '\0'));
}

TEST(MeshWriterTest, ObjOfTheBoxWeldsInOrderOfFirstUse) {
    const Mesh3D box = Mesh3D::box(2, 4, 6);
    const QList<QByteArray> lines = box.toObj("box").split('\n');
    // Three heading lines, 8 vertices, 12 faces, and the empty piece that split leaves after the
    // final line break.
    ASSERT_EQ(lines.size(), 3 + 8 + 12 + 1);
    EXPECT_EQ(lines[0], "# PVA 3D Studio");
    // The rest of the line depends on the time of the run, so only the first digits of the year
    // are compared.
    EXPECT_TRUE(lines[1].startsWith("# exported 20")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "o box");
    // The third triangle is (4, 6, 5), so vertex 6 is met before vertex 5 and is written before
    // it.
    const int order[] = {0, 1, 2, 3, 4, 6, 5, 7};
    for (int i = 0; i < 8; ++i) {
        const Vec3& v = box.vertices()[order[i]];
        EXPECT_EQ(lines[3 + i], QStringLiteral("v %1 %2 %3")
                                    .arg(v.x, 0, 'f', 6)
                                    .arg(v.y, 0, 'f', 6)
                                    .arg(v.z, 0, 'f', 6)
                                    .toUtf8());
    }
    EXPECT_EQ(lines[3], "v -3.000000 -2.000000 -1.000000");
    EXPECT_EQ(lines[11], "f 1 2 3");
    EXPECT_EQ(lines[13], "f 5 6 7");  // (4, 6, 5) after renumbering
    EXPECT_EQ(lines.back(), "");

    const Mesh3D back = Mesh3D::fromObj(view(box.toObj("box")));
    ASSERT_EQ(back.triangles().size(), 12u);
    for (std::size_t t = 0; t < 12; ++t) {
        // Indices differ after renumbering, so corners are compared by position. Equality can be
        // exact because whole numbers lose nothing in six decimals.
        const Tri3 &was = box.triangles()[t], &now = back.triangles()[t];
        EXPECT_EQ(back.vertices()[now.a], box.vertices()[was.a]);
        EXPECT_EQ(back.vertices()[now.b], box.vertices()[was.b]);
        EXPECT_EQ(back.vertices()[now.c], box.vertices()[was.c]);
    }
}

// The constructor accepts an infinite coordinate; the failure comes only when the writer needs a
// weld key for it.
TEST(MeshWriterTest, ObjOfAMeshWithoutWeldKeysFails) {
    const Mesh3D bad({{0, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    EXPECT_FALSE(failureOf([&] { bad.toObj("bad"); }).isEmpty());
}

// Every triangle of `back` has the corners of the same triangle of `mesh`, within `tolerance`.
void expectSameTriangles(const Mesh3D& mesh, const Mesh3D& back, double tolerance) {
    ASSERT_EQ(back.triangles().size(), mesh.triangles().size());
    for (std::size_t t = 0; t < mesh.triangles().size(); ++t) {
        const Tri3 &was = mesh.triangles()[t], &now = back.triangles()[t];
        for (const auto& [a, b] : {std::pair{was.a, now.a}, {was.b, now.b}, {was.c, now.c}}) {
            const Vec3 d = back.vertices()[b] - mesh.vertices()[a];
            // ASSERT leaves this helper at the first bad corner, so a shifted mesh does not print
            // thousands of failures. The caller goes on after it.
            ASSERT_LE(std::max({std::abs(d.x), std::abs(d.y), std::abs(d.z)}), tolerance) << "triangle " << t;
        }
    }
}

void expectSameStats(const MeshStats& a, const MeshStats& b, double tolerance) {
    EXPECT_EQ(a.vertexCount, b.vertexCount);
    EXPECT_EQ(a.triangleCount, b.triangleCount);
    EXPECT_EQ(a.watertight, b.watertight);
    // Area and volume may differ in proportion to their size once they exceed 1; below that, and
    // for the bounds, the tolerance is absolute.
    EXPECT_NEAR(a.surfaceArea, b.surfaceArea, tolerance * std::max(1.0, a.surfaceArea));
    EXPECT_NEAR(a.volume, b.volume, tolerance * std::max(1.0, a.volume));
    EXPECT_NEAR(a.min.x, b.min.x, tolerance);
    EXPECT_NEAR(a.max.y, b.max.y, tolerance);
    EXPECT_NEAR(a.max.z, b.max.z, tolerance);
}

TEST(MeshWriterTest, RoundTripsKeepTrianglesAndStatistics) {
    const struct {
        const char* name;
        Mesh3D mesh;
    } cases[] = {{"deer", Mesh3D::deer(1)}, {"grid", test::gridMesh(40, 30)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Mesh3D obj = Mesh3D::parseBytes("x.obj", view(c.mesh.toObj(c.name))).mesh;
        // OBJ text has six decimals, so rounding moves a coordinate by at most half a millionth.
        expectSameTriangles(c.mesh, obj, 5e-7);
        expectSameStats(c.mesh.stats(), obj.stats(), 1e-5);

        const Mesh3D stl = Mesh3D::parseBytes("x.stl", view(c.mesh.toStlBinary(c.name))).mesh;
        // STL keeps 32-bit floats, whose error grows with the size of the coordinate.
        expectSameTriangles(c.mesh, stl, 1e-6);
        expectSameStats(c.mesh.stats(), stl.stats(), 1e-5);
    }
}

TEST(MalformedInputTest, NeverCrashesAndFailsOnlyWithAMeshFormatException) {
    const std::string stl =
        binaryStl({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}});
    const std::string longDigits(10000, '7');
    // The inputs include files cut short, counts beyond 32 bits, numbers of 10000 digits, broken
    // UTF-8, zero bytes and bare line breaks.
    const std::string inputs[] = {
        stl.substr(0, 100),
        stl.substr(0, 84),
        "ply\nformat ascii 1.0\nelement vertex 4294967296000\nproperty float x\nproperty float y\n"
        "property float z\nelement face 4294967296\nproperty list uchar int v\nend_header\n0 0 0\n"
        "4294967295 0 0 0\n",
        "v nan nan nan\nv " + longDigits + " 0." + longDigits + " -" + longDigits +
            "e-99999\nv 1 1 1\nf 1 2 3\n",
        "vertex " + longDigits + " 0 0\nvertex 0 0 0\nvertex 1 1 1\n",
        "f\nf\nf\n",
        "\xFF\xFE\xC3v 1 2 3\nv \xE2\x80 1 1\nv 1 \xC3\x28 1\nf 1 2 3\xE2\x82\n",
        std::string(1000, '\0'),
        std::string(200, '\r') + std::string(200, '\n'),
    };
    for (const std::string& bytes : inputs) {
        // Each input goes through every reader, whatever format it imitates, because the extension
        // alone decides who reads it.
        for (const char* path : {"m.obj", "m.stl", "m.ply"}) {
            try {
                const MeshLoadResult result = Mesh3D::parseBytes(path, bytes);
                // A read may succeed with odd values, such as an infinite coordinate in OBJ, so
                // the statistics and the JSON view have to cope with them too.
                result.mesh.stats();
                result.mesh.toJson();
            } catch (const MeshFormatException&) {
            }
        }
    }
}

}  // namespace
