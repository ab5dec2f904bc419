/*
 * Times how long one mesh of a million triangles takes to read, summarise and write, as OBJ text
 * or binary STL. The mesh and its two encodings are function-local statics, built on first use and
 * then shared, so each benchmark fetches its input before its loop and the building stays out of
 * the measured time. The OBJ read alone is timed by hand, because the other readers compiled in
 * run on the same text within the same iteration.
 */
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "bench_figures.h"
#include "harness/model3d/mesh3d.h"
#include "support/mesh_grid.h"

#ifdef PAVLUNE_BENCH_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif
#ifdef PAVLUNE_BENCH_ASSIMP
#include <assimp/scene.h>
#include <assimp/Importer.hpp>
#endif

using pavlune::Mesh3D;
using pavlune::bench::millisecondsOf;

namespace {

// A height field of 1,000 × 500 quads: 1,000,000 triangles over 501,501 vertices, about 37 MB of
// OBJ text and 50 MB of binary STL.
const Mesh3D& grid() {
    static const Mesh3D mesh = pavlune::test::gridMesh(1000, 500);
    return mesh;
}

const QByteArray& gridObj() {
    static const QByteArray text = grid().toObj("grid");
    return text;
}

// Binary STL takes 84 bytes of header and count plus 50 per triangle: 84 + 50 × 1,000,000 =
// 50,000,084 bytes.
const QByteArray& gridStl() {
    static const QByteArray bytes = grid().toStlBinary("grid");
    return bytes;
}

// Borrows the bytes without copying, so the array must outlive the view; the static ones from
// gridObj() and gridStl() do.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

#ifdef PAVLUNE_BENCH_TINYOBJLOADER
void readWithTinyObjLoader() {
    static const std::string text = gridObj().toStdString();
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromString(text, "", config))
        std::abort();
    benchmark::DoNotOptimize(reader.GetShapes());
}
#endif

#ifdef PAVLUNE_BENCH_ASSIMP
void readWithAssimp() {
    Assimp::Importer importer;
    // A memory buffer has no file name, so the "obj" hint names the format; flags of 0 ask for no
    // post-processing.
    const aiScene* scene = importer.ReadFileFromMemory(gridObj().constData(), gridObj().size(), 0, "obj");
    if (!scene)
        std::abort();
    benchmark::DoNotOptimize(scene);
}
#endif

// Goal: under 0.5 s per read on the CI machine. tinyobjloader, when installed, reads the same text
// in the same run as the anchor; assimp's time is printed beside both.
void BM_ParseObjMillionTriangles(benchmark::State& state) {
    const std::string_view text = view(gridObj());
    std::vector<double> ours, tinyobj, assimp;
    for (auto _ : state) {
        const double ms =
            millisecondsOf([&] { benchmark::DoNotOptimize(Mesh3D::parseBytes("grid.obj", text)); });
        // The library expects seconds, so 400 ms is passed as 0.4. With UseManualTime() this value
        // is the iteration's time, which leaves out the other readers' runs below.
        state.SetIterationTime(ms / 1000);
        ours.push_back(ms);
#ifdef PAVLUNE_BENCH_TINYOBJLOADER
        tinyobj.push_back(millisecondsOf(readWithTinyObjLoader));
#endif
#ifdef PAVLUNE_BENCH_ASSIMP
        assimp.push_back(millisecondsOf(readWithAssimp));
#endif
    }
    pavlune::bench::reportBeside(state, ours, tinyobj, "tinyobjloader");
    if (!assimp.empty())
        state.counters["assimp_ms"] = pavlune::bench::median(assimp);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseObjMillionTriangles)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Every corner is welded through the hash map.
void BM_ParseBinaryStlMillionTriangles(benchmark::State& state) {
    const std::string_view bytes = view(gridStl());
    for (auto _ : state)
        benchmark::DoNotOptimize(Mesh3D::parseBytes("grid.stl", bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseBinaryStlMillionTriangles)->Unit(benchmark::kMillisecond);

void BM_StatsMillionTriangles(benchmark::State& state) {
    // Parsed once ahead of the loop, so the statistics run on a mesh welded from STL corners
    // rather than on grid() itself.
    const Mesh3D mesh = Mesh3D::parseBytes("grid.stl", view(gridStl())).mesh;
    for (auto _ : state)
        benchmark::DoNotOptimize(mesh.stats());
}
BENCHMARK(BM_StatsMillionTriangles)->Unit(benchmark::kMillisecond);

void BM_WriteObjMillionTriangles(benchmark::State& state) {
    const Mesh3D& mesh = grid();
    for (auto _ : state)
        benchmark::DoNotOptimize(mesh.toObj("grid"));
}
BENCHMARK(BM_WriteObjMillionTriangles)->Unit(benchmark::kMillisecond);

}  // namespace
