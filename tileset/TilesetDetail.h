// What the parts of the tileset planning hand each other; not for use outside tileset/.
#ifndef GLTF2TO1_TILESET_TILESETDETAIL_H
#define GLTF2TO1_TILESET_TILESETDETAIL_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tileset/Tileset.h"

// A task with its file and nothing else set.
inline TileTask NewTask(TaskKind kind, const std::string& source, const std::string& target,
                        const std::filesystem::path& sourcePath, uint64_t bytes) {
    TileTask task;
    task.m_kind = kind;
    task.m_strSource = source;
    task.m_strTarget = target;
    task.m_sourcePath = sourcePath;
    task.m_nBytes = bytes;
    return task;
}

// Where a content URI is written: the tileset, the content object and its key.
struct ContentReference {
    size_t m_nTileset;
    CMyJsonObj* m_pContent;
    std::string m_strKey;  // "uri" or "url", where the URI was found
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
    ContentKind m_kind = ContentKind::Other;
    bool m_bGlb = false;  // glb or .gltf: becomes a b3dm under a new name
    uint64_t m_nSize = 0;
    FileId m_id;
    std::vector<ContentReference> m_references;
};

// The walk over one tileset document: every content of every tile.
template <typename Visit>
void ForEachContent(CMyJsonObj& rootTile, Visit visit) {
    std::vector<CMyJsonObj*> pending{&rootTile};
    while (!pending.empty()) {
        CMyJsonObj* tile = pending.back();
        pending.pop_back();
        CMyJsonValue* content = tile->Find("content");
        if (content != nullptr && content->ValueObj() != nullptr) visit(*content->ValueObj());
        CMyJsonValue* contents = tile->Find("contents");
        for (int i = 0; contents != nullptr && i < contents->ValueArrLength(); ++i) {
            CMyJsonObj* entry = contents->ValueArrItem(i)->ValueObj();
            if (entry != nullptr) visit(*entry);
        }
        CMyJsonValue* children = tile->Find("children");
        // Pushed last child first, so that tiles are visited in document order.
        for (int i = children != nullptr ? children->ValueArrLength() - 1 : -1; i >= 0; --i) {
            CMyJsonObj* child = children->ValueArrItem(i)->ValueObj();
            if (child != nullptr) pending.push_back(child);
        }
    }
}

// The URI of a content and the key it is written under: "uri", else the legacy "url".
// False when neither holds a string.
bool FindContentUri(CMyJsonObj& content, std::string& key, std::string& uri);

// Writes `uri` under both "uri" and "url" of a content, as the viewers of both keys read it.
void SetContentUri(CMyJsonObj& content, const std::string& uri);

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
// Each change is recorded in `renamed`.
bool AssignGlbTarget(const std::string& relative, const FoundTile& tile, std::set<std::string>& taken,
                     std::vector<PlannedTileset>& tilesets, RenamedTile& renamed, std::string& error);

// The two names AssignGlbTarget may give the glb tile `relative`: ".glb" replaced, and
// ".b3dm" appended.
std::vector<std::string> GlbTargetCandidates(const std::string& relative);

// Looks into every planned i3dm, cmpt and gzip content (reading them through `loop`): each
// i3dm tile in it (the content itself, an inner tile of a composite at any depth, inside gzip)
// that names a glTF 2.0 model by URI gets that model converted (a task of its own, once per
// model however many contents name it, under a free name beside it) and names the converted
// file; one naming a glTF 1.0 model keeps its URI. A URI that is refused or names a missing or
// unreadable model fails that content, which is then withheld: neither converted nor copied.
void PlanInstancedModels(const FileAccess& files, const std::map<std::string, std::filesystem::path>& listing,
                         const ParallelLoop& loop, TilesetPlan& plan);

#endif
