// Branches of the expanded tree that lead to no content. A tile that refines by replacement is
// drawn by the oldest viewers together with its children as long as one of them is an empty
// leaf, while newer ones draw nothing there: such branches go, as long as a sibling leads to
// content (a tile whose children all lead to none keeps them, so that it still gives way).
#include <map>
#include <set>
#include <vector>

#include "json/Lookup.h"
#include "tileset/Implicit.h"
#include "tileset/ImplicitDetail.h"

namespace {

// The expanded files by the name their links give them, and whether their tree has content.
using FileContents = std::map<std::string, bool>;

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `tile` leads to content: its own (a link to an expanded file only when that file's
// tree has some), or a child's. Children that lead to none are removed when a sibling does.
bool PruneTile(CMyJsonObj& tile, const FileContents& files) {
    std::string uri;
    bool leads = tile.Has("contents");
    if (MemberText(MemberObject(tile, "content"), "uri", uri)) {
        const auto file = files.find(uri);
        leads = leads || file == files.end() || file->second;
    }
    CMyJsonValue* children = MemberArray(tile, "children");
    const int count = children != nullptr ? children->ValueArrLength() : 0;
    std::vector<bool> childLeads(static_cast<size_t>(count), false);
    bool any = false;
    for (int i = 0; i < count; ++i) {
        CMyJsonObj* child = ObjectOf(children->ValueArrItem(i));
        childLeads[static_cast<size_t>(i)] = child != nullptr && PruneTile(*child, files);
        any = any || childLeads[static_cast<size_t>(i)];
    }
    for (int i = count - 1; any && i >= 0; --i) {
        if (!childLeads[static_cast<size_t>(i)]) children->RemoveFromArr(i, true);
    }
    return leads || any;
}

// The expanded files that the first one still reaches through links.
std::set<std::string> ReachedFiles(const ImplicitExpansion& expansion, const FileContents& files) {
    std::map<std::string, const CMyJsonObj*> roots;
    for (const ExpandedTileset& file : expansion.m_tilesets)
        roots[BaseName(file.m_strPath)] = MemberObject(*file.m_pDocument, "root");
    std::set<std::string> reached{BaseName(expansion.m_tilesets[0].m_strPath)};
    std::vector<const CMyJsonObj*> pending{roots[*reached.begin()]};
    while (!pending.empty()) {
        const CMyJsonObj* tile = pending.back();
        pending.pop_back();
        if (tile == nullptr) continue;
        std::string uri;
        if (MemberText(MemberObject(tile, "content"), "uri", uri) && files.count(uri) != 0 && reached.insert(uri).second)
            pending.push_back(roots[uri]);
        const CMyJsonValue* children = MemberArray(tile, "children");
        for (int i = 0; children != nullptr && i < children->ValueArrLength(); ++i)
            pending.push_back(ObjectOf(children->ValueArrItem(i)));
    }
    return reached;
}

}  // namespace

void PruneEmptyBranches(ImplicitExpansion& expansion) {
    if (expansion.m_tilesets.empty()) return;
    // A file's links name files written after it: from the last, each file's children are known.
    FileContents files;
    for (size_t i = expansion.m_tilesets.size(); i-- > 0;) {
        const ExpandedTileset& file = expansion.m_tilesets[i];
        CMyJsonObj* root = MemberObject(*file.m_pDocument, "root");
        files[BaseName(file.m_strPath)] = root != nullptr && PruneTile(*root, files);
    }
    const std::set<std::string> reached = ReachedFiles(expansion, files);
    std::vector<ExpandedTileset> kept;
    for (ExpandedTileset& file : expansion.m_tilesets) {
        if (reached.count(BaseName(file.m_strPath)) != 0) kept.push_back(std::move(file));
    }
    expansion.m_tilesets = std::move(kept);
}
