// gltf2to1: converts glTF 2.0 models (.glb, .gltf, b3dm) into binary glTF 1.0 or b3dm tiles
// holding binary glTF 1.0, one model at a time or a whole tileset. Exit status 0 when
// everything converted, 1 when anything failed (messages on stderr), CLI11's codes for
// usage errors, those the tool finds itself included. `gltf2to1 report OUT_DIR` merges the
// reports of a sharded tileset run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <CLI/Error.hpp>

#include "cli/ModelReport.h"
#include "cli/Options.h"
#include "cli/ReportCommand.h"
#include "cli/ShardAuto.h"
#include "cli/TilesetFolder.h"
#include "rename/Rename.h"

namespace {

int RunTilesetInput(const CommandLine& options) {
    if (!options.m_strModelOnlyGiven.empty()) {
        throw CLI::ExcludesError(options.m_strModelOnlyGiven + " applies to a single model, not to a tileset",
                                 CLI::ExitCodes::ExcludesError);
    }
    if (options.m_strOutput.empty())
        throw CLI::RequiredError("a tileset needs an output folder: -o OUT_DIR", CLI::ExitCodes::RequiredError);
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
        throw CLI::ValidationError(error);
    }
    return RunTileset(command, stderr);
}

int RunModelInput(const CommandLine& options) {
    if (!options.m_strTilesetOnlyGiven.empty()) {
        throw CLI::ExcludesError(options.m_strTilesetOnlyGiven + " applies to a tileset, not to a single model",
                                 CLI::ExitCodes::ExcludesError);
    }
#if defined(__GLIBC__)
    // One model: blocks below 256 MiB come from the heap, as for a tileset. With a mapping of
    // its own, each block freed while the model is converted (the parser's copy of the text,
    // the document's value slabs, the decoded Draco attributes, the steps' scratch) went back
    // to the kernel, and the next block faulted in fresh zeroed pages: a fifth of the page
    // faults of a JSON-heavy or a Draco tile, each costing microseconds on a virtual machine.
    // Kept in the heap, freed blocks are reused; the heap's top still goes back beyond its
    // margin (M_TOP_PAD), and blocks of 256 MiB or more still get mappings of their own.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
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
#if defined(__GLIBC__)
    // A document is made of hundreds of thousands of small blocks at the top of the heap,
    // which the steps free and allocate again in turn. Grown and trimmed by the default
    // 128 KiB, the heap went back and forth with the kernel and faulted in fresh zeroed pages
    // each time (a fifth of a JSON-heavy tile's page faults); a margin of 16 MiB keeps them.
    // Set first, so that the heap grows that way from its first block on.
    mallopt(M_TOP_PAD, 16 << 20);
#endif
    try {
        if (argc >= 2 && std::string(argv[1]) == "report") return RunReportCommand(argc - 1, argv + 1, stdout, stderr);
        int status = 0;
        if (!ParseCommandLine(argc, argv, options, status)) return status;
        std::string error;
        switch (ClassifyInput(options.m_strInput, error)) {
            case InputKind::Tileset: return RunTilesetInput(options);
            case InputKind::Model: return RunModelInput(options);
            case InputKind::Refused: break;
        }
        std::fprintf(stderr, "gltf2to1: %s\n", error.c_str());
        // An input refused before it is told apart fails as a model would, report included.
        if (options.m_strReportFormat == "json")
            std::fputs(ModelReportJson(options.m_strInput, false, ModelFileOutcome(), error, 0).c_str(), stdout);
        return 1;
    } catch (const CLI::Error& usage) {
        // The usage errors the tool finds itself exit as CLI11's own do.
        std::fprintf(stderr, "gltf2to1: %s\n", usage.what());
        return usage.get_exit_code();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "gltf2to1: %s: out of memory\n", options.m_strInput.c_str());
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "gltf2to1: %s: %s\n", options.m_strInput.c_str(), exception.what());
    }
    return 1;
}
