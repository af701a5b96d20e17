/*
 * Replaces the implicit tiles of one tileset and appends the tilesets that come out of it to the
 * plan. The tiles are gathered before the first is expanded, so the search runs on an unchanged
 * tree. A tile that fails becomes a failure in the plan and the others go on. WalkTilesets calls
 * this for each tileset it loads and handles the appended ones itself.
 */
#include "json/Lookup.h"
#include "tileset/TilesetDetail.h"

namespace {

// The tiles of `rootTile` with an implicit tiling, in document order. Their own children
// are not looked into: an implicit tile has none.
std::vector<CMyJsonObj*> FindImplicitTiles(CMyJsonObj& rootTile) {
    std::vector<CMyJsonObj*> found;
    std::vector<CMyJsonObj*> pending{&rootTile};
    while (!pending.empty()) {
        CMyJsonObj* tile = pending.back();
        pending.pop_back();
        if (FindImplicitTiling(*tile) != nullptr) {
            found.push_back(tile);
            continue;
        }
        const CMyJsonValue* children = MemberArray(*tile, "children");
        // Pushed last to first, so that the stack gives the first child back first: A and B go in
        // as B, A, and A's subtree is searched before B.
        for (int i = children != nullptr ? children->ValueArrLength() - 1 : -1; i >= 0; --i) {
            if (CMyJsonObj* child = ObjectOf(children->ValueArrItem(i))) pending.push_back(child);
        }
    }
    return found;
}

}  // namespace

void ExpandImplicitTiles(const FileAccess& files, const ImplicitOptions& options, TilesetPlan& plan, size_t index) {
    // A copy, since the push_back below may move the elements of m_tilesets. The pointers in
    // `tiles` point into the document itself, which stays where it is.
    const std::string path = plan.m_tilesets[index].m_strPath;
    const std::vector<CMyJsonObj*> tiles = FindImplicitTiles(*MemberObject(*plan.m_tilesets[index].m_pDocument, "root"));
    for (size_t k = 0; k < tiles.size(); ++k) {
        plan.m_tilesets[index].m_bRewritten = true;
        ImplicitExpansion expansion;
        std::string error;
        if (!ExpandImplicitTile(files, path, static_cast<unsigned>(k), *tiles[k], options, expansion, error)) {
            plan.m_failures.push_back({path, "", "implicit tiling: " + error});
            DropImplicitTiling(*tiles[k]);
            continue;
        }
        for (const std::string& warning : expansion.m_warnings) plan.m_warnings.push_back({path, "", warning});
        // PlanCopies leaves these files out of the copies unless a content names them.
        plan.m_expandedSubtrees.insert(expansion.m_readFiles.begin(), expansion.m_readFiles.end());
        for (ExpandedTileset& expanded : expansion.m_tilesets) {
            PlannedTileset planned;
            planned.m_strPath = std::move(expanded.m_strPath);
            planned.m_pDocument = std::move(expanded.m_pDocument);
            planned.m_bRewritten = true;
            plan.m_tilesets.push_back(std::move(planned));
        }
    }
}
