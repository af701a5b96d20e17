// Whole tilesets: the walk over a tileset and the external tilesets it references, the plan
// of what to convert and copy, and the deterministic shards. Pure planning over a FileAccess:
// nothing here converts, writes or starts a thread.
#ifndef GLTF2TO1_TILESET_TILESET_H
#define GLTF2TO1_TILESET_TILESET_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/MyJson.h"
#include "tileset/FileAccess.h"
#include "tileset/Implicit.h"

// Larger models cannot be converted, nor tilesets read: the containers count in 32 bits.
inline constexpr uint64_t kMaxModelLength = UINT32_MAX;

// What the root is called in messages about URIs and links that leave it.
inline const char* const kTilesetRootName = "the tileset root";

// One tile, tileset or content reference that could not be converted.
struct TileFailure {
    std::string m_strPath;     // relative to the tileset root, "/"-separated
    std::string m_strUri;      // the content URI as written, when the failure is about one
    std::string m_strMessage;  // English, or the library's message in UTF-8
};

enum class TaskKind { Convert, Copy };

// One file to produce.
struct TileTask {
    TaskKind m_kind = TaskKind::Copy;
    std::string m_strSource;  // relative to the root, "/"-separated
    std::string m_strTarget;  // the same for all but glb tiles, which become .b3dm
    std::filesystem::path m_sourcePath;  // as FileAccess located or listed it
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
    std::vector<PlannedTileset> m_tilesets;   // in walk order, the root tileset first
    std::vector<TileTask> m_tiles;            // b3dm and glb contents, sorted by source path
    std::vector<TileTask> m_copies;           // every other file under the root, sorted
    std::vector<TileFailure> m_failures;      // refused or missing contents, broken tilesets
    std::vector<TileFailure> m_warnings;      // what the 1.0 form has no room for, dropped
};

// How tilesets of the newer form are brought to 3D Tiles 1.0.
struct TilesetOptions {
    ImplicitOptions m_implicit;
};

// Runs work(i) once for every i below `count`, in any order and on any number of threads;
// the planning hands it the looks at files, which do not depend on each other.
using ParallelLoop = std::function<void(size_t count, const std::function<void(size_t)>& work)>;

// The loop of a caller without threads: one i after the other.
void RunInOrder(size_t count, const std::function<void(size_t)>& work);

// Parses `bytes` as a tileset into `document`: JSON text whose object has a "root" object.
// False with an English `error` otherwise.
bool LoadTilesetDocument(const std::vector<unsigned char>& bytes, CMyJsonObj& document, std::string& error);

// Walks the tileset `rootTileset` (a path relative to the root of `files`) and every external
// tileset its content URIs reach (URIs whose path ends with ".json"), each once. Content URIs
// ("content" "uri", legacy "url", and every entry of "contents") go through
// ResolveRelativeUri against the folder of the tileset that names them and are then located
// through `files`: a refusal or a missing file becomes a failure of that content, nothing is
// ever followed outside the root. A content whose bytes say b3dm or GLB and whose glTF is not
// 1.0 already is a tile; a glb tile's target is its path with ".glb" replaced by ".b3dm" (or
// ".b3dm" appended when that name is taken or some URI spells the name otherwise), and the
// URIs naming it are rewritten in their tileset. Every other file that `files` lists is
// copied. The looks at files go through `loop`. False with `error` (the reason alone) only
// when the root tileset cannot be read or is no tileset; `plan` is then unspecified.
//
// Every tileset is first brought to the 1.0 form: implicit tiles are expanded
// (ExpandImplicitTile; the new files join `m_tilesets`, rewritten, and their contents are
// walked like any; a tree that fails is a failure of its tileset and its tile loses the
// implicit tiling), asset.version becomes "1.0", metadata, schemas, statistics and content
// groups are removed with a warning, the extension lists lose the extensions no longer used,
// and a tile with several contents becomes sibling tiles of one content each.
bool PlanTileset(FileAccess& files, const std::string& rootTileset, const ParallelLoop& loop, TilesetPlan& plan,
                 std::string& error, const TilesetOptions& options = TilesetOptions());

// "I/N" with 0 <= I < N into `index` and `count`. False with `error` otherwise.
bool ParseShard(const std::string& text, unsigned& index, unsigned& count, std::string& error);

// Keeps the I-th of N slices: tile i of the sorted tile list stays when i % N == I, and so
// does copy j of the sorted copy list when j % N == I. Tileset files are written by shard 0.
void KeepShard(TilesetPlan& plan, unsigned index, unsigned count);

#endif
