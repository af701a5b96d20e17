// DecodeMeshoptViews on a meshopt-compressed 1,000,000-vertex grid against the library
// decoding the same streams alone (into blocks it allocates the same way), in rounds that run
// the two by turns.
//
//   bench_meshopt [google-benchmark flags]
//
// Prints, after the benchmark table, the step's decode rate over the library's (median of
// the rounds); the goal is at least 0.9.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "binary/Binary.h"
#include "geometry/Geometry.h"
#include "json/MyJson.h"

namespace {

// Encodes a generated grid into four compressed streams, packs them into one body with JSON buffer
// views that describe them, and decodes that same data in two ways. One way calls meshoptimizer
// directly for each stream, the other passes the JSON and the body to DecodeMeshoptViews. The grid
// is a static built on first use, and its offsets are set while the body is assembled, so both
// ways must obtain it through TheGrid. Callers fetch it before they start timing, which keeps the
// encoding out of the results.
constexpr int kSide = 1000;  // kSide x kSide vertices

// One encoded stream. `count` is the number of elements, vertices or single indices, so count
// times stride is the decoded size, while bytes.size() is the compressed one. Mode and filter are
// plain pointers and must refer to string literals.
struct Stream {
    std::vector<unsigned char> bytes;
    size_t count;
    size_t stride;
    const char* mode;
    const char* filter;
    size_t offset = 0;  // in the body
};

// A rolling height field as gltf-transform's meshopt leaves it: positions as 16-bit
// integers (stride 8), normals octahedral in 8 bits (stride 4), texture coordinates as
// 16-bit integers (stride 4), and the triangles.
std::vector<Stream> EncodeGrid() {
    const size_t points = kSide * kSide;
    std::vector<uint16_t> positions(points * 4, 0), uvs(points * 2);
    std::vector<float> normals(points * 4);
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            const size_t v = static_cast<size_t>(j) * kSide + i;
            // Dividing by kSide - 1 makes the last row and column exactly 1, which maps to 65535.
            const float u = static_cast<float>(i) / (kSide - 1), w = static_cast<float>(j) / (kSide - 1);
            // Sine times cosine stays within -1 and 1, so the height stays within 0 and 1 and fits
            // 16 bits after scaling. The fourth component of each position remains 0 and fills the
            // stride of 8.
            const float height = 0.5f + 0.5f * std::sin(u * 25.0f) * std::cos(w * 17.0f);
            positions[v * 4 + 0] = static_cast<uint16_t>(u * 65535);
            positions[v * 4 + 1] = static_cast<uint16_t>(height * 65535);
            positions[v * 4 + 2] = static_cast<uint16_t>(w * 65535);
            const float dx = 1.25f * std::cos(u * 25.0f), dy = -0.85f * std::sin(w * 17.0f);
            // The 1 under the root keeps the length at or above 1, so the divisions below never
            // meet a zero.
            const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
            normals[v * 4 + 0] = -dx / length;
            normals[v * 4 + 1] = 1.0f / length;
            normals[v * 4 + 2] = -dy / length;
            uvs[v * 2 + 0] = static_cast<uint16_t>(u * 65535);
            uvs[v * 2 + 1] = static_cast<uint16_t>(w * 65535);
        }
    }
    std::vector<unsigned char> octahedral(points * 4);
    // The filter encoder reads four floats per normal, hence the unused fourth component, and
    // writes 4 bytes for each at 8 bits per component.
    meshopt_encodeFilterOct(octahedral.data(), points, 4, 8, normals.data());
    std::vector<uint32_t> indices;
    for (int j = 0; j + 1 < kSide; ++j) {
        for (int i = 0; i + 1 < kSide; ++i) {
            const uint32_t a = j * kSide + i;
            // Two triangles per cell that share the edge from a + 1 to a + kSide. The first cell
            // gives 0, 1000, 1 and 1, 1000, 1001; all 999 x 999 cells give 5,988,006 indices.
            indices.insert(indices.end(), {a, a + kSide, a + 1, a + 1, a + kSide, a + kSide + 1});
        }
    }
    // Allocates the worst-case size, encodes, then shrinks to the length the encoder returns. That
    // length matters later, since the decoders are given the exact compressed size.
    auto vertices = [points](const void* data, size_t stride, const char* filter) {
        Stream stream{std::vector<unsigned char>(meshopt_encodeVertexBufferBound(points, stride)), points, stride,
                      "ATTRIBUTES", filter};
        stream.bytes.resize(meshopt_encodeVertexBuffer(stream.bytes.data(), stream.bytes.size(), data, points, stride));
        return stream;
    };
    std::vector<Stream> streams;
    streams.push_back(vertices(positions.data(), 8, "NONE"));
    streams.push_back(vertices(octahedral.data(), 4, "OCTAHEDRAL"));
    streams.push_back(vertices(uvs.data(), 4, "NONE"));
    Stream triangles{std::vector<unsigned char>(meshopt_encodeIndexBufferBound(indices.size(), points)),
                     indices.size(), 4, "TRIANGLES", "NONE"};
    triangles.bytes.resize(meshopt_encodeIndexBuffer(triangles.bytes.data(), triangles.bytes.size(), indices.data(),
                                                     indices.size()));
    streams.push_back(std::move(triangles));
    return streams;
}

struct Grid {
    std::vector<Stream> streams;
    std::vector<unsigned char> body;
    std::string json;
};

// Built once by the lambda and kept until the program ends, so references to it stay valid across
// benchmarks and rounds.
const Grid& TheGrid() {
    static const Grid grid = [] {
        Grid g;
        g.streams = EncodeGrid();
        std::string views;
        for (size_t s = 0; s < g.streams.size(); ++s) {
            Stream& stream = g.streams[s];
            // Recorded before the append, so it is where this stream begins.
            stream.offset = g.body.size();
            g.body.insert(g.body.end(), stream.bytes.begin(), stream.bytes.end());
            // Pads to a multiple of 4 so that the next stream starts aligned: 5 bytes become 8.
            // The byteLength in the extension still gives the unpadded size.
            g.body.resize((g.body.size() + 3) / 4 * 4);
            // The views form an object keyed "0" to "3" rather than an array. The outer byteLength
            // is the decoded size, 8,000,000 for the positions; the extension holds the place and
            // size of the compressed bytes.
            views += (s ? "," : "") + std::string("\"") + std::to_string(s) +
                     R"(":{"buffer":"binary_glTF","byteOffset":0,"byteLength":)" +
                     std::to_string(stream.count * stream.stride) + R"(,"extensions":{"EXT_meshopt_compression":{"buffer":0,"byteOffset":)" +
                     std::to_string(stream.offset) + R"(,"byteLength":)" + std::to_string(stream.bytes.size()) +
                     R"(,"byteStride":)" + std::to_string(stream.stride) + R"(,"count":)" +
                     std::to_string(stream.count) + R"(,"mode":")" + stream.mode + R"(","filter":")" + stream.filter +
                     "\"}}}";
        }
        g.json = R"({"bufferViews":{)" + views + "}}";
        return g;
    }();
    return grid;
}

// The library alone: each stream into a new block of its decoded size, filters applied.
void LibraryDecode(const Grid& grid) {
    for (const Stream& stream : grid.streams) {
        // Plain new[] leaves the bytes uninitialised, so no time goes into clearing memory that
        // the decoder overwrites. The block is freed at the end of each pass, inside the measured
        // time.
        std::unique_ptr<unsigned char[]> block(new unsigned char[stream.count * stream.stride]);
        const unsigned char* bytes = grid.body.data() + stream.offset;
        if (std::strcmp(stream.mode, "TRIANGLES") == 0) {
            meshopt_decodeIndexBuffer(block.get(), stream.count, stream.stride, bytes, stream.bytes.size());
        } else {
            meshopt_decodeVertexBuffer(block.get(), stream.count, stream.stride, bytes, stream.bytes.size());
            // The filter works in place on the decoded values, so it has to come after the vertex
            // decoding.
            if (std::strcmp(stream.filter, "OCTAHEDRAL") == 0) meshopt_decodeFilterOct(block.get(), stream.count, stream.stride);
        }
        benchmark::DoNotOptimize(block.get());
    }
}

// The step: the document parsed outside the timing, the list released inside it (as the
// rebuild releases the blocks).
double StepDecode(const Grid& grid) {
    // Each call loads its own document, so no round depends on what an earlier one left in it.
    CMyJsonObj document;
    document.Load(grid.json.c_str(), grid.json.size());
    const auto start = std::chrono::steady_clock::now();
    AppendedDataList list;
    CKLString message;
    // Aborting on failure keeps the time of an incomplete decode out of the results.
    if (!DecodeMeshoptViews(document, BinaryBody{grid.body.data(), grid.body.size()}, list, message)) std::abort();
    list.Clear();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double LibrarySeconds(const Grid& grid) {
    const auto start = std::chrono::steady_clock::now();
    LibraryDecode(grid);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MeshoptLibrary(benchmark::State& state) {
    const Grid& grid = TheGrid();
    for (auto _ : state) LibraryDecode(grid);
}

void BM_DecodeMeshoptViews(benchmark::State& state) {
    const Grid& grid = TheGrid();
    // StepDecode also parses the JSON, so the iteration reports the seconds it measured itself.
    // This takes effect only with UseManualTime in the registration below.
    for (auto _ : state) state.SetIterationTime(StepDecode(grid));
}

}  // namespace

BENCHMARK(BM_MeshoptLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecodeMeshoptViews)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// Replaces the library's ready-made main so that the comparison can follow the table. Initialize
// comes first because it reads the benchmark flags.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const Grid& grid = TheGrid();
    size_t compressed = 0, decoded = 0;
    for (const Stream& s : grid.streams) {
        compressed += s.bytes.size();
        decoded += s.count * s.stride;
    }
    std::vector<double> ratios;
    for (int round = 0; round < 21; ++round) {
        // The two run back to back, so a change in machine speed tends to affect both sides of a
        // ratio.
        const double library = LibrarySeconds(grid);
        const double step = StepDecode(grid);
        // Both decode the same bytes, so the ratio of rates is the inverse ratio of times: 0.010 s
        // for the library against 0.0125 s for the step gives 0.8.
        ratios.push_back(library / step);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("grid: %d vertices, %zu compressed bytes, %zu decoded bytes\n", kSide * kSide, compressed, decoded);
    // With 21 sorted rounds, index 10 is the exact middle, which a few disturbed rounds hardly
    // move.
    std::printf("step decode rate / library decode rate (median of 21 rounds by turns): %.3f (goal: at least 0.9)\n",
                ratios[ratios.size() / 2]);
    return 0;
}
