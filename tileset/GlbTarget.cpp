#include <cstring>

#include "tiles/Tiles.h"
#include "uri/Uri.h"
#include "tileset/TilesetDetail.h"

bool AssignGlbTarget(const std::string& relative, const FoundTile& tile, std::set<std::string>& taken,
                     std::vector<PlannedTileset>& tilesets, std::string& target, std::string& error) {
    const char* ending = EndsWithNoCase(relative, ".gltf") ? ".gltf" : ".glb";
    const size_t endingLength = std::strlen(ending);
    bool urisEndInGlb = EndsWithNoCase(relative, ending);
    for (const ContentReference& reference : tile.m_references) {
        urisEndInGlb = urisEndInGlb && EndsWithNoCase(UriPathPart(reference.m_strUri), ending);
    }
    const std::string replaced = relative.substr(0, relative.size() - (urisEndInGlb ? endingLength : 0)) + ".b3dm";
    const std::string appended = relative + ".b3dm";
    const bool replace = urisEndInGlb && taken.count(replaced) == 0;
    if (!replace && taken.count(appended) != 0) {
        error = "no free name for the converted tile: " + PrintableText(appended) + " exists already";
        return false;
    }
    target = replace ? replaced : appended;
    taken.insert(target);
    for (const ContentReference& reference : tile.m_references) {
        const std::string path = UriPathPart(reference.m_strUri);
        const std::string rest = reference.m_strUri.substr(path.size());
        const std::string uri = (replace ? path.substr(0, path.size() - endingLength) : path) + ".b3dm" + rest;
        SetContentUri(*reference.m_pContent, uri);
        tilesets[reference.m_nTileset].m_bRewritten = true;
    }
    return true;
}
