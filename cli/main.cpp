// gltf2to1: converts glTF 2.0 models (.glb, .gltf, b3dm) into binary glTF 1.0 or b3dm tiles
// holding binary glTF 1.0, one model at a time or a whole tileset. Exit status 0 when
// everything converted, 1 when anything failed (messages on stderr), CLI11's codes for
// usage errors. `gltf2to1 report OUT_DIR` merges the reports of a sharded tileset run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/ModelReport.h"
#include "cli/Options.h"
#include "cli/ReportCommand.h"
#include "cli/ShardAuto.h"

namespace {

// Whether `path` is a file that begins as a GLB or a b3dm does, which no tileset does. Told
// from its first four bytes, so that a huge model is not read whole only to learn that it
// is not a tileset.
bool StartsAsBinaryModel(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char start[4];
    const size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    const ModelContainer container = DetectModelContainer(start, got);
    return container == ModelContainer::Glb || container == ModelContainer::B3dm;
}

int RunTilesetInput(const CommandLine& options) {
    if (!options.m_strModelOnlyGiven.empty()) {
        std::fprintf(stderr, "gltf2to1: %s applies to a single model, not to a tileset\n",
                     options.m_strModelOnlyGiven.c_str());
        return 1;
    }
#if defined(__GLIBC__)
    // Tiles are converted in blocks of hundreds of kilobytes, by many threads at once.
    // Left alone, glibc maps each such block fresh from the kernel and hands it back when
    // freed, so the threads queue on the kernel's address-space lock and fault in zeroed
    // pages for every tile. Kept in the heap, the blocks are reused.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
    TilesetCommand command = TilesetCommandOf(options);
    std::string error;
    if (options.m_strReportFormat == "json") command.m_pReportCopy = stdout;
    if (!options.m_strShard.empty() &&
        !ResolveShard(options.m_strShard, ProcessEnvironment(), command.m_nShardIndex, command.m_nShardCount, error)) {
        std::fprintf(stderr, "gltf2to1: %s\n", error.c_str());
        return 1;
    }
    return RunTileset(command, stderr);
}

int RunModelInput(const CommandLine& options) {
    if (!options.m_strTilesetOnlyGiven.empty()) {
        std::fprintf(stderr, "gltf2to1: %s applies to a tileset, not to a single model\n",
                     options.m_strTilesetOnlyGiven.c_str());
        return 1;
    }
#if defined(__GLIBC__)
    // One model: every block from 128 KiB up gets a mapping of its own, so that the body
    // rebuild, which frees each appended block once it is copied, hands the memory back and
    // the new body grows into it. The threshold is fixed: left to move, it rises to the size
    // of the first large block freed (the index remap of a split, tens of megabytes), and the
    // blocks of a later split would stay in the heap when freed.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
#endif
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    ModelFileOutcome outcome;
    const bool converted = RunModelFile(ModelCommandOf(options), error, &outcome);
    if (!converted) std::fprintf(stderr, "gltf2to1: %s\n", error.c_str());
    if (options.m_strReportFormat == "json") {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fputs(ModelReportJson(options.m_strInput, converted, outcome, error, seconds).c_str(), stdout);
    }
    return converted ? 0 : 1;
}

}  // namespace

// What escapes a run (an allocation that fails while a model is read or a tileset planned,
// or anything the tool's own readers and writers throw) ends it with a message and status 1
// instead of an abort. Each tile of a tileset reports its own failures and never gets here.
int main(int argc, char** argv) {
    CommandLine options;
    try {
        if (argc >= 2 && std::string(argv[1]) == "report") return RunReportCommand(argc - 1, argv + 1, stdout, stderr);
        int status = 0;
        if (!ParseCommandLine(argc, argv, options, status)) return status;
        std::filesystem::path tilesetFile;
        if (!StartsAsBinaryModel(options.m_strInput) && FindTilesetFile(options.m_strInput, tilesetFile)) {
            return RunTilesetInput(options);
        }
        return RunModelInput(options);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "gltf2to1: %s: out of memory\n", options.m_strInput.c_str());
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "gltf2to1: %s: %s\n", options.m_strInput.c_str(), exception.what());
    }
    return 1;
}
