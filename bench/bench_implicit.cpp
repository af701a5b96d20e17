// The expansion of implicit tiling into tileset files: a generated sparse quadtree (each child
// of an available tile available with probability 0.72, 60% of the tiles with content, seven
// levels per subtree) held in memory, expanded by ExpandImplicitTile, then written as JSON
// text. Prints, for trees of growing depth, the available tiles, the time of the expansion
// and of the text, the tiles per second, and the peak resident memory above what the
// generated subtree files hold. Each depth runs in a process of its own (the peak is a
// process's high-water mark): bench_implicit LEVELS, or without arguments every depth.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ImplicitTreeWriter.h"
#include "MemoryFileAccess.h"
#include "tileset/Implicit.h"

using namespace implicit_test;

namespace {

bool Pick(const TileId& id, uint64_t seed, double probability) {
    uint64_t h = seed * 0x9E3779B97F4A7C15ull;
    for (uint64_t v : id) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    return static_cast<double>(h % 1000000) < probability * 1000000;
}

// The resident set now, from /proc (kB).
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int RunDepth(unsigned levels) {
    TreeShape shape{4, 7, levels, SubtreeForm::BinaryInternal, "subtrees"};
    uint64_t declared = 0;
    MemoryFileAccess files;
    {
        std::vector<WrittenFile> written;
        WriteImplicitTree(
            shape, [](const TileId& id) { return Pick(id, 3, 0.72); }, [](const TileId& id) { return Pick(id, 5, 0.6); },
            [&declared](const TileId&, bool) { ++declared; }, written);
        for (const WrittenFile& file : written) files.AddFile(file.m_strPath, file.m_strBytes);
    }
    const std::string tileset = R"({"boundingVolume":{"region":[-1.32,0.69,-1.31,0.70,0,100]},"geometricError":4096,)"
                                R"("refine":"REPLACE","content":{"uri":"content/{level}/{x}/{y}.glb"},"implicitTiling":)"
                                R"({"subdivisionScheme":"QUADTREE","subtreeLevels":7,"availableLevels":)" +
                                std::to_string(levels) + R"(,"subtrees":{"uri":"subtrees/{level}.{x}.{y}.subtree"}}})";
    CMyJsonObj tile;
    if (!tile.Load(tileset.c_str())) return 1;
    const long before = ResidentKb();
    const auto start = std::chrono::steady_clock::now();
    ImplicitExpansion expansion;
    ImplicitOptions options;
    options.m_nMaxTiles = 100000000;
    std::string error;
    if (!ExpandImplicitTile(files, "tileset.json", 0, tile, options, expansion, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double expand = Seconds(start);
    const auto textStart = std::chrono::steady_clock::now();
    uint64_t bytes = 0;
    std::string text;
    for (const ExpandedTileset& file : expansion.m_tilesets) {
        file.m_pDocument->CreateJson(true, text);
        bytes += text.size();
    }
    const double write = Seconds(textStart);
    if (expansion.m_nTiles != declared) {
        std::fprintf(stderr, "expanded %llu tiles of %llu declared\n", static_cast<unsigned long long>(expansion.m_nTiles),
                     static_cast<unsigned long long>(declared));
        return 1;
    }
    std::printf("| %u | %llu | %zu | %.0f | %.3f | %.3f | %.2f | %.0f | %.0f |\n", levels,
                static_cast<unsigned long long>(expansion.m_nTiles), expansion.m_tilesets.size(),
                static_cast<double>(bytes) / 1e6, expand, write, expansion.m_nTiles / expand / 1e6,
                (PeakKb() - before) / 1024.0, (PeakKb() - before) * 1024.0 / static_cast<double>(expansion.m_nTiles));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return RunDepth(static_cast<unsigned>(std::atoi(argv[1])));
    std::printf("| levels | available tiles | files | JSON MB | expand s | JSON text s | M tiles/s (expand) | peak MB | "
                "peak bytes/tile |\n|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (unsigned levels : {10u, 11u, 12u, 13u, 14u}) {
        const pid_t child = fork();
        if (child == 0) {
            const int code = RunDepth(levels);
            std::fflush(stdout);
            _exit(code);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
