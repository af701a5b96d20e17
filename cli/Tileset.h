// Whole tilesets: the walk over a tileset and the external tilesets it references, the plan
// of what to convert and copy, the deterministic shards, and the run on a pool of threads.
#ifndef GLTF2TO1_CLI_TILESET_H
#define GLTF2TO1_CLI_TILESET_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/Report.h"
#include "json/MyJson.h"

inline const char* const kReportFileName = "gltf2to1-report.json";

struct TilesetCommand {
    std::string m_strInput;      // a tileset JSON file, or a folder holding tileset.json
    std::string m_strOutputDir;
    unsigned m_nJobs = 0;        // 0: one per core
    unsigned m_nShardIndex = 0;  // this run converts the tiles i with i % count == index
    unsigned m_nShardCount = 1;
    bool m_bTilesetOnly = false;
    bool m_bForce = false;
    bool m_bInPlace = false;
    bool m_bEmbedImages = false;
    bool m_bQuiet = false;
    std::string m_strPrefix;
    bool m_bHasPrefix = false;   // without: each tile's path relative to the tileset root
};

enum class TaskKind { Convert, Copy };

// One file to produce.
struct TileTask {
    TaskKind m_kind = TaskKind::Copy;
    std::string m_strSource;  // relative to the root, "/"-separated
    std::string m_strTarget;  // the same for all but glb tiles, which become .b3dm
    std::filesystem::path m_sourcePath;
    uint64_t m_nBytes = 0;
};

// One tileset JSON file met on the walk.
struct PlannedTileset {
    std::string m_strPath;  // relative to the root
    std::unique_ptr<CMyJsonObj> m_pDocument;
    std::vector<unsigned char> m_original;
    bool m_bRewritten = false;  // a content URI changed; otherwise the original bytes are written
};

struct TilesetPlan {
    std::filesystem::path m_root;             // canonical folder of the root tileset
    std::vector<PlannedTileset> m_tilesets;   // in walk order, the root tileset first
    std::vector<TileTask> m_tiles;            // b3dm and glb contents, sorted by source path
    std::vector<TileTask> m_copies;           // every other file under the root, sorted
    std::vector<TileFailure> m_failures;      // refused or missing contents, broken tilesets
};

// The tileset file that `input` names: the file itself when it is a JSON object with a
// "root" object, or "tileset.json" inside a folder. False when it is neither.
bool FindTilesetFile(const std::string& input, std::filesystem::path& tilesetFile);

// Walks the tileset at `tilesetFile` and every external tileset its content URIs reach
// (URIs whose path ends with ".json"), each once. Content URIs ("content" "uri", legacy
// "url", and every entry of "contents") go through ResolveRelativeUri and LocateInsideRoot
// against the root tileset's folder: a refusal or a missing file becomes a failure of that
// content, nothing is ever followed outside the root. A content whose bytes say b3dm or
// GLB and whose glTF is not 1.0 already is a tile; a glb tile's target is its path with
// ".glb" replaced by ".b3dm" (or ".b3dm" appended when that name is taken or some URI
// spells the name otherwise), and the URIs naming it are rewritten in their tileset. Every
// other regular file under the root (symbolic links are not followed; `skipFolder` and
// what lies below it is left out) is copied. The content files are looked at on `jobs`
// threads (0: one per core). False with `error` only when the root tileset cannot be read
// or is no tileset; `plan` is then unspecified.
bool PlanTileset(const std::filesystem::path& tilesetFile, const std::filesystem::path& skipFolder, unsigned jobs,
                 TilesetPlan& plan, std::string& error);

// "I/N" with 0 <= I < N into `index` and `count`. False with `error` otherwise.
bool ParseShard(const std::string& text, unsigned& index, unsigned& count, std::string& error);

// Keeps the I-th of N slices: tile i of the sorted tile list stays when i % N == I, and so
// does copy j of the sorted copy list when j % N == I. Tileset files are written by shard 0.
void KeepShard(TilesetPlan& plan, unsigned index, unsigned count);

// Runs the command: plans, refuses outputs that exist (unless forced) or that are inputs
// (unless in place), converts and copies on `m_nJobs` threads with progress on `messages`,
// writes the tileset files, the summary and the report into the output folder. One failing
// tile never stops the others. Returns the exit status: 0 when everything succeeded, 1
// otherwise.
int RunTileset(const TilesetCommand& command, FILE* messages);

#endif
