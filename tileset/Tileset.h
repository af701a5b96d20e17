// Whole tilesets: the walk over a tileset and the external tilesets it references, the plan
// of what to convert and copy, and the deterministic shards. Pure planning over a FileAccess:
// nothing here converts, writes or starts a thread.
#ifndef GLTF2TO1_TILESET_TILESET_H
#define GLTF2TO1_TILESET_TILESET_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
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
    std::string m_strTarget;  // the same for all but glb and .gltf tiles (.b3dm) and models of i3dm tiles
    std::filesystem::path m_sourcePath;  // as FileAccess located or listed it
    uint64_t m_nBytes = 0;
    FileId m_sourceId;                   // the file at m_sourcePath when it was planned
    bool m_bContent = false;  // a tileset names it as a content
    ContentKind m_contentKind = ContentKind::Other;  // of a content, from its first bytes
    // The model an i3dm tile names: converted into binary glTF 1.0 (TileConversion::m_bModelOnly).
    bool m_bInstancedModel = false;
    // A content whose i3dm tiles (itself, inner tiles of a cmpt, inside gzip) name their
    // models: every model was looked at; the URIs to write instead of those of converted
    // models (TileConversion::m_modelUris), keyed by the URI as the tile writes it.
    bool m_bModelUriKnown = false;
    std::map<std::string, std::string> m_modelUris;
};

// A content URI given a tile's new name, with the URI it had.
struct RenamedUri {
    size_t m_nTileset = 0;
    CMyJsonObj* m_pContent = nullptr;
    std::string m_strKey;
    std::string m_strOriginal;
};

// A glb tile whose URIs name it by its new name, so that they can be given back their old one
// when the new file is not written.
struct RenamedTile {
    std::string m_strSource;
    std::string m_strTarget;
    std::vector<RenamedUri> m_uris;
};

// One tileset JSON file met on the walk.
struct PlannedTileset {
    std::string m_strPath;  // relative to the root
    std::unique_ptr<CMyJsonObj> m_pDocument;
    std::vector<unsigned char> m_original;
    bool m_bRewritten = false;  // the document changed; otherwise the original bytes are written
    bool m_bGzip = false;       // read through gzip, and so written
};

struct TilesetPlan {
    std::vector<PlannedTileset> m_tilesets;   // in walk order, the root tileset first
    std::vector<TileTask> m_tiles;            // b3dm and glb contents, sorted by source path
    std::vector<TileTask> m_copies;           // every other file under the root, sorted
    std::vector<TileFailure> m_failures;      // refused or missing contents, broken tilesets
    std::vector<RenamedTile> m_renamed;       // every glb tile given a new name, sorted by source
    std::set<std::string> m_withheld;         // contents failed while planning: neither converted nor copied
    std::vector<TileFailure> m_warnings;      // what the 1.0 form has no room for, dropped
    // Subtree files (and their buffers) of implicit tiles that were expanded: not copied,
    // unless a content names one.
    std::set<std::string> m_expandedSubtrees;
};

// How tilesets of the newer form are brought to 3D Tiles 1.0.
struct TilesetOptions {
    ImplicitOptions m_implicit;
};

// Gives the URIs of `tile` back the names they had, and marks a tileset left with no changed
// URI as not rewritten (its original bytes are written again, or left where they are).
// `tile` is one of `plan.m_renamed`; it keeps no URIs afterwards.
void RestoreTileUris(TilesetPlan& plan, RenamedTile& tile);

// Runs work(i) once for every i below `count`, in any order and on any number of threads;
// the planning hands it the looks at files, which do not depend on each other.
using ParallelLoop = std::function<void(size_t count, const std::function<void(size_t)>& work)>;

// The loop of a caller without threads: one i after the other.
void RunInOrder(size_t count, const std::function<void(size_t)>& work);

// Parses `bytes` as a tileset into `document`: JSON text, or a gzip stream holding it
// (Gunzip, bounded), whose object has a "root" object. False with an English `error`
// otherwise.
bool LoadTilesetDocument(const std::vector<unsigned char>& bytes, CMyJsonObj& document, std::string& error);

// The bytes to write for `tileset`: the original ones when nothing changed, else the document
// as indented JSON ending in a newline, gzip-compressed when the tileset was. False with
// `error` when compression fails.
bool TilesetFileBytes(const PlannedTileset& tileset, std::vector<unsigned char>& bytes, std::string& error);

// Walks the tileset `rootTileset` (a path relative to the root of `files`) and every external
// tileset its content URIs reach (URIs whose path ends with ".json"), each once. Content URIs
// ("content" "uri", legacy "url", and every entry of "contents") go through
// ResolveRelativeUri against the folder of the tileset that names them and are then located
// through `files`: a refusal or a missing file becomes a failure of that content, nothing is
// ever followed outside the root. Every tileset is made readable by the viewers of 3D Tiles
// 1.0 (PrepareTilesetForLegacyViewers); one that cannot be is a failure. A content whose
// bytes say b3dm or GLB and whose glTF is not 1.0 already, or i3dm, cmpt, glTF JSON or gzip,
// is a tile; a glb or .gltf tile's target is its path with ".glb" or ".gltf" replaced by
// ".b3dm" (or ".b3dm" appended when that name is taken or some URI spells the name
// otherwise), and the URIs naming it are rewritten in their tileset. The model an i3dm tile
// names by URI, when it is glTF 2.0, gets a task of its own into a free name beside it
// ("-gltf1.glb" in place of its ending), once however many tiles name it, and those tiles
// name that file instead. Every other file that `files` lists is copied; contents among
// them are marked as such. Glb tiles renamed are recorded in `m_renamed`; a name is free when neither the listing nor
// NameTaken knows it, and a content located under a name the listing does not hold (reached
// through a folder link inside the root) is copied under that name. The looks at files go through `loop`. False with `error` (the reason alone) only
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

// Makes a tileset document readable by the viewers of 3D Tiles 1.0: asset.version "1.0"; every
// content URI under both "uri" and the older "url"; "3DTILES_content_gltf" dropped from the
// extensions (its contents become b3dm tiles). Sets `changed` when the document changed.
// False with `error` when the tileset requires another extension, which those viewers cannot
// honour.
bool PrepareTilesetForLegacyViewers(CMyJsonObj& document, bool& changed, std::string& error);

// A shard number: decimal digits alone, of a value that fits in 32 bits. False otherwise.
bool ParseShardNumber(const std::string& digits, unsigned& value);

// "I/N" with 0 <= I < N < 2^32 into `index` and `count`. False with `error` otherwise.
bool ParseShard(const std::string& text, unsigned& index, unsigned& count, std::string& error);

// The files the whole plan reads or writes, as paths relative to the root: every tileset,
// tile source and target, and copy; taken before KeepShard, so that they cover every shard.
std::vector<std::string> PlannedNames(const TilesetPlan& plan);

// Keeps the I-th of N slices: tile i of the sorted tile list stays when i % N == I, and so
// does copy j of the sorted copy list when j % N == I. Tileset files are written by shard 0.
void KeepShard(TilesetPlan& plan, unsigned index, unsigned count);

#endif
