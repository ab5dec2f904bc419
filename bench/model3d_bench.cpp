#include <benchmark/benchmark.h>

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

const QByteArray& gridStl() {
    static const QByteArray bytes = grid().toStlBinary("grid");
    return bytes;
}

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Goal: under 0.5 s per read on the CI machine.
void BM_ParseObjMillionTriangles(benchmark::State& state) {
    const std::string_view text = view(gridObj());
    for (auto _ : state)
        benchmark::DoNotOptimize(Mesh3D::parseBytes("grid.obj", text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ParseObjMillionTriangles)->Unit(benchmark::kMillisecond);

// Every corner is welded through the hash map.
void BM_ParseBinaryStlMillionTriangles(benchmark::State& state) {
    const std::string_view bytes = view(gridStl());
    for (auto _ : state)
        benchmark::DoNotOptimize(Mesh3D::parseBytes("grid.stl", bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseBinaryStlMillionTriangles)->Unit(benchmark::kMillisecond);

void BM_StatsMillionTriangles(benchmark::State& state) {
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

// The same OBJ text read by other libraries, for comparison.
#ifdef PAVLUNE_BENCH_TINYOBJLOADER
void BM_TinyObjLoaderMillionTriangles(benchmark::State& state) {
    const std::string text = gridObj().toStdString();
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    for (auto _ : state) {
        tinyobj::ObjReader reader;
        if (!reader.ParseFromString(text, "", config))
            state.SkipWithError("tinyobjloader failed");
        benchmark::DoNotOptimize(reader.GetShapes());
    }
}
BENCHMARK(BM_TinyObjLoaderMillionTriangles)->Unit(benchmark::kMillisecond);
#endif

#ifdef PAVLUNE_BENCH_ASSIMP
void BM_AssimpMillionTriangles(benchmark::State& state) {
    const QByteArray& text = gridObj();
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFileFromMemory(text.constData(), text.size(), 0, "obj");
        if (!scene)
            state.SkipWithError("assimp failed");
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_AssimpMillionTriangles)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
