// Writes a binary glTF 2.0 file of one grid primitive with about N vertices (POSITION,
// NORMAL, TEXCOORD_0 floats, 32-bit indices, one PBR material), for timing the command-line
// tool on huge meshes (bench/bench_cli.sh).
//
//   make_grid_glb N out.glb [tileSide]
//
// With tileSide > 0 the vertices are laid out as grids of tileSide x tileSide, one primitive
// each (narrowing instead of splitting).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_indices_grid.h"

namespace {

void PutU32(std::FILE* file, uint32_t value) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    std::fwrite(bytes, 1, 4, file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s N out.glb [tileSide]\n", argv[0]);
        return 2;
    }
    const uint64_t vertices = std::strtoull(argv[1], nullptr, 10);
    const int tileSide = argc > 3 ? std::atoi(argv[3]) : 0;
    if (vertices < 4) {
        std::fprintf(stderr, "N must be at least 4\n");
        return 2;
    }
    const benchgrid::GridModel model = benchgrid::MakeGridModel(vertices, tileSide);
    std::string json = benchgrid::GridJson(model, false);
    while (json.size() % 4 != 0) json += ' ';
    const uint64_t total = 12 + 8 + json.size() + 8 + model.body.size();
    if (total > 0xffffffffull) {
        std::fprintf(stderr, "a GLB holds at most 4 GiB; %llu bytes requested\n", static_cast<unsigned long long>(total));
        return 1;
    }
    std::FILE* file = std::fopen(argv[2], "wb");
    if (!file) {
        std::perror(argv[2]);
        return 1;
    }
    std::fwrite("glTF", 1, 4, file);
    PutU32(file, 2);
    PutU32(file, static_cast<uint32_t>(total));
    PutU32(file, static_cast<uint32_t>(json.size()));
    std::fwrite("JSON", 1, 4, file);
    std::fwrite(json.data(), 1, json.size(), file);
    PutU32(file, static_cast<uint32_t>(model.body.size()));
    std::fwrite("BIN\0", 1, 4, file);
    std::fwrite(model.body.data(), 1, model.body.size(), file);
    const bool written = std::fclose(file) == 0;
    if (!written) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%s: %llu vertices, %llu indices, %llu bytes\n", argv[2], static_cast<unsigned long long>(model.vertices),
                static_cast<unsigned long long>(model.indices), static_cast<unsigned long long>(total));
    return 0;
}
