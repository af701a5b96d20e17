/*
 * Turns the command line into a CommandLine, and that into the command for a model or for a
 * tileset. The Add functions bind each option to a variable by reference, so nothing is filled in
 * until ParseCommandLine runs the parser. What depends on whether an option was given is worked
 * out after that, from the option pointers kept in GivenOptions. ModelCommandOf and
 * TilesetCommandOf then copy the settings and resolve the defaults that depend on two options, so
 * they belong after a parse that returned true.
 */
#include "cli/Options.h"

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace {

// The options only one kind of input takes, to refuse them for the other by name.
struct GivenOptions {
    // The CLI::App owns the options, so these pointers must not be used once it is gone;
    // ParseCommandLine reads them while its app is still in scope.
    std::vector<const CLI::Option*> m_model;
    std::vector<const CLI::Option*> m_tileset;
    // Kept by itself because both kinds of input take a prefix: it is asked only whether it was
    // given, which the text alone cannot tell.
    const CLI::Option* m_pPrefix = nullptr;
};

// `input`, -o and --prefix are not recorded in `m_model`, since a tileset takes them too. A new
// option that only a model understands has to be pushed there, or it will not be reported as
// model-only.
void AddModelOptions(CLI::App& app, CommandLine& options, GivenOptions& given) {
    app.add_option("input", options.m_strInput, "model or tileset to convert")->required();
    app.add_option("-o,--output", options.m_strOutput,
                   "model: the file to write (default: beside the input, .gltf1 before the extension); "
                   "tileset: the folder to write the converted tileset into");
    given.m_model.push_back(app.add_option("--format", options.m_strFormat,
                                           "model: output container, glb or b3dm (default: from -o's extension)")
                                ->check(CLI::IsMember({"glb", "b3dm"})));
    given.m_model.push_back(app.add_option("--json", options.m_strJsonOutput,
                                           "model: also write the converted glTF 1.0 JSON, indented, to this file"));
    given.m_pPrefix = app.add_option(
        "--prefix", options.m_strPrefix,
        "text digested before each old identifier to make the new identifiers of images, textures and materials "
        "(default: the output file's name; in a tileset each tile's path relative to the tileset root)");
}

void AddConversionOptions(CLI::App& app, CommandLine& options) {
    app.add_flag("-f,--force", options.m_bForce, "replace output files that exist already");
    app.add_flag("--in-place", options.m_bInPlace,
                 "allow writing over the input (a model's own file, a tileset's own folder)");
    app.add_option("--feature-ids", options.m_strFeatureIdSet,
                   "the label of the feature id set that gives the batch ids (default: each primitive's or instanced node's first)");
    // The pointer is needed by the next flag, which excludes this one: giving both ends the parse
    // with an error.
    CLI::Option* embed = app.add_flag("--embed-images", options.m_bEmbedImages,
                                      "move external and data: URI images into the binary body (the default)");
    app.add_flag("--keep-external-images", options.m_bKeepExternalImages,
                 "model: copy the image files beside the output and name them there; tileset: leave them files")
        ->excludes(embed);
    app.add_option("--shading", options.m_strShading,
                   "built-in techniques: unlit (the colour as it is, the default) or lit (Lambert lighting from the "
                   "normals, back faces culled unless double-sided)")
        ->check(CLI::IsMember({"unlit", "lit"}));
}

// `progressFormat` is written during the parse, not here, so the caller's variable has to live
// until then.
void AddTilesetOptions(CLI::App& app, CommandLine& options, std::string& progressFormat, GivenOptions& given) {
    given.m_tileset.push_back(app.add_option("-j,--jobs", options.m_nJobs,
                                             "tileset: tiles converted at once (default: one per core)")
                                  ->check(CLI::Range(1u, 4096u)));
    // Stored as plain text without a check, so a malformed slice gets through the parse.
    given.m_tileset.push_back(app.add_option(
        "--shard", options.m_strShard,
        "tileset: convert only slice I of N (0 <= I < N): tile k of the tiles sorted by path when k % N == I; "
        "auto/N takes I from JOB_COMPLETION_INDEX (Kubernetes) or SLURM_ARRAY_TASK_ID (Slurm)"));
    given.m_tileset.push_back(app.add_flag("--tileset-only", options.m_bTilesetOnly,
                                           "tileset: write only the rewritten tileset JSON files"));
    // The bounds are 64-bit because 1 << 40 does not fit an int; the upper one is
    // 1,099,511,627,776, and 0 is refused.
    given.m_tileset.push_back(app.add_option(kMaxImplicitTilesOption, options.m_nMaxImplicitTiles,
                                             "tileset: the most tiles an implicit tiling may expand into (default: " +
                                                 std::to_string(kDefaultMaxImplicitTiles) + ")")
                                  ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40)));
    app.add_flag("-q,--quiet", options.m_bQuiet, "tileset: no progress, per-tile messages or summary");
    // Not recorded as tileset-only, because a single model has a JSON report as well.
    app.add_option("--report-format", options.m_strReportFormat,
                   "text (default), or json: also print the run's report as JSON on standard output")
        ->check(CLI::IsMember({"text", "json"}));
    given.m_tileset.push_back(
        app.add_option("--progress-format", progressFormat,
                       "tileset: text (default), or json: progress and messages as JSON lines on standard error "
                       "when it is not a terminal")
            ->check(CLI::IsMember({"text", "json"})));
}

// The name of the first option of `options` that was given, or "".
std::string FirstGiven(const std::vector<const CLI::Option*>& options) {
    // The order is that of registration, not of the command line: with "--json a.json --format
    // glb" the answer is --format.
    for (const CLI::Option* option : options) {
        if (option->count() > 0) return option->get_name();
    }
    return "";
}

}  // namespace

// Does not know which kind of input it was given, so options of both kinds parse together, and the
// names of the misplaced ones are left in `options` for the caller to refuse. `status` is set only
// when the result is false.
bool ParseCommandLine(int argc, char** argv, CommandLine& options, int& status) {
    CLI::App app{
        "Converts glTF 2.0 models into the glTF 1.0 form of b3dm tiles for WebGL 1.0 viewers.\n"
        "INPUT is a model (.glb, .gltf or .b3dm, told apart by their bytes) or a tileset (tileset.json or a "
        "folder holding it)."};
    app.footer("gltf2to1 report OUT_DIR [--report-format json]: merges the reports that the shards of a tileset "
               "run wrote into OUT_DIR into one summary and exit status.");
    app.set_version_flag("--version", std::string("gltf2to1 ") + GLTF2TO1_VERSION);
    GivenOptions given;
    std::string progressFormat = "text";
    AddModelOptions(app, options, given);
    AddConversionOptions(app, options);
    AddTilesetOptions(app, options, progressFormat, given);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& failure) {
        // --help and --version arrive here too, as CLI11 throws for them; exit() prints the text
        // or the error and returns the matching code, 0 for those two. False therefore means "stop
        // with `status`", not always a failure.
        status = app.exit(failure);
        return false;
    }
    // The counts are zero until parse() has run, so these four lines cannot move above it.
    options.m_bHasPrefix = given.m_pPrefix->count() > 0;
    options.m_bJsonProgress = progressFormat == "json";
    options.m_strModelOnlyGiven = FirstGiven(given.m_model);
    options.m_strTilesetOnlyGiven = FirstGiven(given.m_tileset);
    return true;
}

ModelFileCommand ModelCommandOf(const CommandLine& options) {
    ModelFileCommand command;
    command.m_strInput = options.m_strInput;
    command.m_strOutput = options.m_strOutput;
    command.m_strFormat = options.m_strFormat;
    command.m_strJsonOutput = options.m_strJsonOutput;
    command.m_strPrefix = options.m_strPrefix;
    command.m_bHasPrefix = options.m_bHasPrefix;
    // Embedding is the default: with neither flag this is false || !false = true, and only
    // --keep-external-images alone makes it false.
    command.m_bEmbedImages = options.m_bEmbedImages || !options.m_bKeepExternalImages;
    command.m_bLitShading = options.m_strShading == "lit";
    command.m_strFeatureIdSet = options.m_strFeatureIdSet;
    command.m_bForce = options.m_bForce;
    command.m_bInPlace = options.m_bInPlace;
    return command;
}

TilesetCommand TilesetCommandOf(const CommandLine& options) {
    TilesetCommand command;
    command.m_strInput = options.m_strInput;
    // The same -o text that names a model's output file is a folder here.
    command.m_strOutputDir = options.m_strOutput;
    command.m_nJobs = options.m_nJobs;
    command.m_options.m_implicit.m_nMaxTiles = options.m_nMaxImplicitTiles;
    command.m_bTilesetOnly = options.m_bTilesetOnly;
    command.m_bForce = options.m_bForce;
    command.m_bInPlace = options.m_bInPlace;
    // The same rule as in ModelCommandOf; change both together, or the two kinds of input will
    // differ in their default.
    command.m_bEmbedImages = options.m_bEmbedImages || !options.m_bKeepExternalImages;
    command.m_bLitShading = options.m_strShading == "lit";
    command.m_strFeatureIdSet = options.m_strFeatureIdSet;
    command.m_bQuiet = options.m_bQuiet;
    command.m_bJsonProgress = options.m_bJsonProgress;
    command.m_strPrefix = options.m_strPrefix;
    command.m_bHasPrefix = options.m_bHasPrefix;
    return command;
}
