// gltf2to1: converts glTF 2.0 models (.glb, .gltf, b3dm) into binary glTF 1.0 or b3dm tiles
// holding binary glTF 1.0, one model at a time or a whole tileset. Exit status 0 when
// everything converted, 1 when anything failed (messages on stderr), CLI11's codes for
// usage errors.
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/Convert.h"
#include "cli/Tileset.h"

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

}  // namespace

namespace {

int RunCommandLine(int argc, char** argv) {
    CLI::App app{
        "Converts glTF 2.0 models into the glTF 1.0 form of b3dm tiles for WebGL 1.0 viewers.\n"
        "INPUT is a model (.glb, .gltf or .b3dm, told apart by their bytes) or a tileset (tileset.json or a "
        "folder holding it)."};
    app.set_version_flag("--version", std::string("gltf2to1 ") + GLTF2TO1_VERSION);
    std::string input;
    std::string output;
    std::string format;
    std::string jsonOutput;
    std::string prefix;
    std::string shard;
    unsigned jobs = 0;
    bool force = false;
    bool inPlace = false;
    bool embedImages = false;
    bool tilesetOnly = false;
    bool quiet = false;
    app.add_option("input", input, "model or tileset to convert")->required();
    app.add_option("-o,--output", output,
                   "model: the file to write (default: beside the input, .gltf1 before the extension); "
                   "tileset: the folder to write the converted tileset into");
    CLI::Option* formatOption =
        app.add_option("--format", format, "model: output container, glb or b3dm (default: from -o's extension)")
            ->check(CLI::IsMember({"glb", "b3dm"}));
    CLI::Option* jsonOption =
        app.add_option("--json", jsonOutput, "model: also write the converted glTF 1.0 JSON, indented, to this file");
    CLI::Option* prefixOption = app.add_option(
        "--prefix", prefix,
        "text digested before each old identifier to make the new identifiers of images, textures and materials "
        "(default: the output file's name; in a tileset each tile's path relative to the tileset root)");
    app.add_flag("-f,--force", force, "replace output files that exist already");
    app.add_flag("--in-place", inPlace, "allow writing over the input (a model's own file, a tileset's own folder)");
    app.add_flag("--embed-images", embedImages, "move external and data: URI images into the binary body");
    CLI::Option* jobsOption =
        app.add_option("-j,--jobs", jobs, "tileset: tiles converted at once (default: one per core)")
            ->check(CLI::Range(1u, 4096u));
    CLI::Option* shardOption = app.add_option(
        "--shard", shard,
        "tileset: convert only slice I of N (0 <= I < N): tile k of the tiles sorted by path when k % N == I");
    CLI::Option* tilesetOnlyOption =
        app.add_flag("--tileset-only", tilesetOnly, "tileset: write only the rewritten tileset JSON files");
    app.add_flag("-q,--quiet", quiet, "tileset: no progress, per-tile messages or summary");
    CLI11_PARSE(app, argc, argv);

    std::filesystem::path tilesetFile;
    if (!StartsAsBinaryModel(input) && FindTilesetFile(input, tilesetFile)) {
        for (const CLI::Option* modelOnly : {formatOption, jsonOption}) {
            if (modelOnly->count() > 0) {
                std::fprintf(stderr, "gltf2to1: %s applies to a single model, not to a tileset\n",
                             modelOnly->get_name().c_str());
                return 1;
            }
        }
#if defined(__GLIBC__)
        // Tiles are converted in blocks of hundreds of kilobytes, by many threads at once.
        // Left alone, glibc maps each such block fresh from the kernel and hands it back when
        // freed, so the threads queue on the kernel's address-space lock and fault in zeroed
        // pages for every tile. Kept in the heap, the blocks are reused.
        mallopt(M_MMAP_THRESHOLD, 256 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
        TilesetCommand command;
        command.m_strInput = input;
        command.m_strOutputDir = output;
        command.m_nJobs = jobs;
        std::string error;
        if (!shard.empty() && !ParseShard(shard, command.m_nShardIndex, command.m_nShardCount, error)) {
            std::fprintf(stderr, "gltf2to1: %s\n", error.c_str());
            return 1;
        }
        command.m_bTilesetOnly = tilesetOnly;
        command.m_bForce = force;
        command.m_bInPlace = inPlace;
        command.m_bEmbedImages = embedImages;
        command.m_bQuiet = quiet;
        command.m_strPrefix = prefix;
        command.m_bHasPrefix = prefixOption->count() > 0;
        try {
            return RunTileset(command, stderr);
        } catch (const std::exception& exception) {
            // Each tile's failures are its own; this is a failure of the run itself.
            std::fprintf(stderr, "gltf2to1: %s: %s\n", input.c_str(),
                         dynamic_cast<const std::bad_alloc*>(&exception) ? "out of memory" : exception.what());
            return 1;
        }
    }

    for (const CLI::Option* tilesetOnlyFlag : {jobsOption, shardOption, tilesetOnlyOption}) {
        if (tilesetOnlyFlag->count() > 0) {
            std::fprintf(stderr, "gltf2to1: %s applies to a tileset, not to a single model\n",
                         tilesetOnlyFlag->get_name().c_str());
            return 1;
        }
    }
#if defined(__GLIBC__)
    // One model: every block from 128 KiB up gets a mapping of its own, so that the body
    // rebuild, which frees each appended block once it is copied, hands the memory back and
    // the new body grows into it. The threshold is fixed: left to move, it rises to the size
    // of the first large block freed (the index remap of a split, tens of megabytes), and the
    // blocks of a later split would stay in the heap when freed.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
#endif
    ModelFileCommand command;
    command.m_strInput = input;
    command.m_strOutput = output;
    command.m_strFormat = format;
    command.m_strJsonOutput = jsonOutput;
    command.m_strPrefix = prefix;
    command.m_bHasPrefix = prefixOption->count() > 0;
    command.m_bEmbedImages = embedImages;
    command.m_bForce = force;
    command.m_bInPlace = inPlace;
    std::string error;
    bool converted = false;
    // The library answers false on a failed allocation; the tool's own readers and writers
    // (a data: URI decoded, a container assembled) end here the same way, not in an abort.
    try {
        converted = RunModelFile(command, error);
    } catch (const std::bad_alloc&) {
        error = input + ": out of memory";
    } catch (const std::exception& exception) {
        error = input + ": " + exception.what();
    }
    if (!converted) {
        std::fprintf(stderr, "gltf2to1: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// What escapes a run (an allocation that fails while a model is read or a tileset planned)
// ends it with a message and status 1 instead of an abort.
int main(int argc, char** argv) {
    try {
        return RunCommandLine(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "gltf2to1: out of memory\n");
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "gltf2to1: %s\n", exception.what());
    }
    return 1;
}
