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
    FileId m_id;
    std::vector<ContentReference> m_references;
};

// Loads every tileset the root tileset reaches into `plan.m_tilesets` (failures of external
// ones into `plan.m_failures`) and hands back every content URI that is no tileset. False
// with `error` when the root tileset itself fails.
bool WalkTilesets(const FileAccess& files, const std::string& rootTileset, TilesetPlan& plan,
                  std::vector<ContentVisit>& visits, std::string& error);

// The name the glb tile `relative` gets in `target`, free in `taken` (which then holds it),
// with the URIs naming the tile rewritten to it. False with `error` when no name is free.
// Each change is recorded in `renamed`.
bool AssignGlbTarget(const std::string& relative, const FoundTile& tile, std::set<std::string>& taken,
                     std::vector<PlannedTileset>& tilesets, RenamedTile& renamed, std::string& error);

// The two names AssignGlbTarget may give the glb tile `relative`: ".glb" replaced, and
// ".b3dm" appended.
std::vector<std::string> GlbTargetCandidates(const std::string& relative);

#endif
