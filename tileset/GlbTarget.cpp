/*
 * Picks the .b3dm name a converted tile is written under and edits the parsed tilesets so that
 * their references name it. One choice between replacing the old ending and appending to it holds
 * for the file and for every URI of the tile, so the two stay in step. Each old URI is recorded
 * with the tile, and RestoreTileUris puts them back from that record.
 */
#include <cstring>

#include "tiles/Tiles.h"
#include "uri/Uri.h"
#include "tileset/TilesetDetail.h"

namespace {

// The ending a converted tile's name loses: ".gltf" for glTF JSON, ".glb" otherwise.
const char* TileEnding(const std::string& relative) { return EndsWithNoCase(relative, ".gltf") ? ".gltf" : ".glb"; }

}  // namespace

// Lists the names AssignGlbTarget can choose from: "a/t.glb" gives "a/t.glb.b3dm" and "a/t.b3dm",
// while "a/t.bin" gives only "a/t.bin.b3dm".
std::vector<std::string> GlbTargetCandidates(const std::string& relative) {
    std::vector<std::string> names{relative + ".b3dm"};
    const char* ending = TileEnding(relative);
    const size_t endingLength = std::strlen(ending);
    if (EndsWithNoCase(relative, ending)) names.push_back(relative.substr(0, relative.size() - endingLength) + ".b3dm");
    return names;
}

bool AssignGlbTarget(const std::string& relative, const FoundTile& tile, std::set<std::string>& taken,
                     std::vector<PlannedTileset>& tilesets, RenamedTile& renamed, std::string& error) {
    const char* ending = TileEnding(relative);
    const size_t endingLength = std::strlen(ending);
    bool urisEndInGlb = EndsWithNoCase(relative, ending);
    for (const ContentReference& reference : tile.m_references) {
        // A single reference without the ending rules out replacing it, since the file and its
        // URIs must change alike.
        urisEndInGlb = urisEndInGlb && EndsWithNoCase(UriPathPart(reference.m_strUri), ending);
    }
    const std::string replaced = relative.substr(0, relative.size() - (urisEndInGlb ? endingLength : 0)) + ".b3dm";
    const std::string appended = relative + ".b3dm";
    const bool replace = urisEndInGlb && taken.count(replaced) == 0;
    // The refusal comes before any change, so a failure leaves the taken names, URIs and tilesets
    // as they were.
    if (!replace && taken.count(appended) != 0) {
        error = "no free name for the converted tile: " + PrintableText(appended) + " exists already";
        return false;
    }
    const std::string target = replace ? replaced : appended;
    taken.insert(target);
    renamed.m_strSource = relative;
    renamed.m_strTarget = target;
    for (const ContentReference& reference : tile.m_references) {
        const std::string path = UriPathPart(reference.m_strUri);
        // What follows the path is carried over: "t.glb?v=1" becomes "t.b3dm?v=1".
        const std::string rest = reference.m_strUri.substr(path.size());
        const std::string uri = (replace ? path.substr(0, path.size() - endingLength) : path) + ".b3dm" + rest;
        renamed.m_uris.push_back({reference.m_nTileset, reference.m_pContent, reference.m_strKey, reference.m_strUri});
        SetContentUri(*reference.m_pContent, uri);
        tilesets[reference.m_nTileset].m_bRewritten = true;
    }
    return true;
}

void RestoreTileUris(TilesetPlan& plan, RenamedTile& tile) {
    for (const RenamedUri& uri : tile.m_uris) SetContentUri(*uri.m_pContent, uri.m_strOriginal);
    // A tileset stays rewritten while any other tile's URI in it keeps a new name.
    std::vector<size_t> changed(plan.m_tilesets.size(), 0);
    for (RenamedTile& other : plan.m_renamed) {
        if (&other == &tile || other.m_uris.empty()) continue;
        for (const RenamedUri& uri : other.m_uris) ++changed[uri.m_nTileset];
    }
    for (const RenamedUri& uri : tile.m_uris) {
        if (changed[uri.m_nTileset] == 0) plan.m_tilesets[uri.m_nTileset].m_bRewritten = false;
    }
    tile.m_uris.clear();
}
