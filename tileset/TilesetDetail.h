// What the parts of the tileset planning hand each other; not for use outside tileset/.
#ifndef GLTF2TO1_TILESET_TILESETDETAIL_H
#define GLTF2TO1_TILESET_TILESETDETAIL_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tileset/Tileset.h"

// Where a content URI is written: the tileset, the content object and its key.
struct ContentReference {
    size_t m_nTileset;
    CMyJsonObj* m_pContent;
    std::string m_strKey;  // "uri" or "url"
    std::string m_strUri;
};

// A content URI met on the walk, in walk order.
struct ContentVisit {
    ContentReference m_reference;
    std::string m_strTarget;   // the file it names, relative to the root
    std::string m_strRefusal;  // why the URI itself was refused; empty when it was not
};

// A content file that is a tile, with every URI that names it.
struct FoundTile {
    std::filesystem::path m_path;
    bool m_bGlb = false;
    uint64_t m_nSize = 0;
    std::vector<ContentReference> m_references;
};

// Loads every tileset the root tileset reaches into `plan.m_tilesets` (failures of external
// ones into `plan.m_failures`) and hands back every content URI that is no tileset. False
// with `error` when the root tileset itself fails.
bool WalkTilesets(const FileAccess& files, const std::string& rootTileset, const TilesetOptions& options,
                  TilesetPlan& plan, std::vector<ContentVisit>& visits, std::string& error);

// Expands every implicit tile of the tileset `index` into new tilesets appended to
// `plan.m_tilesets`; failures and warnings go into the plan.
void ExpandImplicitTiles(const FileAccess& files, const ImplicitOptions& options, TilesetPlan& plan, size_t index);

// The version, metadata, extension lists and several contents per tile of `document` (the
// tileset `path`) in the 1.0 form; what is removed is told in `warnings`. True when the
// document changed.
bool DowngradeTilesetDocument(CMyJsonObj& document, const std::string& path, std::vector<TileFailure>& warnings);

// The name the glb tile `relative` gets in `target`, free in `taken` (which then holds it),
// with the URIs naming the tile rewritten to it. False with `error` when no name is free.
bool AssignGlbTarget(const std::string& relative, const FoundTile& tile, std::set<std::string>& taken,
                     std::vector<PlannedTileset>& tilesets, std::string& target, std::string& error);

#endif
