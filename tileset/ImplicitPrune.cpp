// Children that the viewers of today never show. Under replacement they refine a tile with
// content into a child that starts a subtree only when every tile without content below that
// child, down to the nearest contents, is refined further: a tile without content or children
// there stops the parent for good, and the parent is drawn at every distance. CesiumJS 1.35
// and 1.96 refine it all the same (1.35 drawing it over its children), so such a tile loses its
// children here and every viewer draws the tree as the newer ones draw the implicit one.
#include <map>
#include <set>
#include <vector>

#include "json/Lookup.h"
#include "tileset/Implicit.h"
#include "tileset/ImplicitDetail.h"

namespace {

// An expanded file: whether its root starts a subtree, and whether a tile without content or
// children is reached from its root through tiles without content.
struct FileFacts {
    bool m_bSubtreeRoot = false;
    bool m_bReachesEmptyLeaf = false;
};

// The expanded files by the name their links give them.
using FileReach = std::map<std::string, FileFacts>;

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file `tile` links to, or null when it has content of its own (or none).
const char* LinkOf(const CMyJsonObj& tile, const FileReach& files) {
    const char* uri = MemberString(MemberObject(tile, "content"), "uri");
    return uri != nullptr && files.count(uri) != 0 ? uri : nullptr;
}

bool HasOwnContent(const CMyJsonObj& tile, const FileReach& files) {
    return tile.Has("contents") || (tile.Has("content") && LinkOf(tile, files) == nullptr);
}

// Whether a tile without content or children is reached from `tile` through tiles without
// content (`tile` included), across links into the files already known.
bool ReachesEmptyLeaf(const CMyJsonObj& tile, const FileReach& files) {
    if (HasOwnContent(tile, files)) return false;
    if (const char* link = LinkOf(tile, files)) return files.at(link).m_bReachesEmptyLeaf;
    const CMyJsonValue* children = MemberArray(tile, "children");
    if (children == nullptr || children->ValueArrLength() == 0) return true;
    for (int i = 0; i < children->ValueArrLength(); ++i) {
        const CMyJsonObj* child = ObjectOf(children->ValueArrItem(i));
        if (child != nullptr && ReachesEmptyLeaf(*child, files)) return true;
    }
    return false;
}

// Whether the child `tile` stops its parent for good: it starts a subtree (the implicit tree's
// placeholder) and reaches a tile without content or children.
bool StopsParent(const CMyJsonObj& tile, const FileReach& files) {
    const char* link = LinkOf(tile, files);
    if (link == nullptr) return false;
    const FileFacts& file = files.at(link);
    return file.m_bSubtreeRoot && file.m_bReachesEmptyLeaf;
}

// Removes the children of every tile with content that newer viewers never refine.
void DropUnrefinedChildren(CMyJsonObj& tile, const FileReach& files) {
    const CMyJsonValue* children = MemberArray(tile, "children");
    if (children == nullptr) return;
    const bool content = HasOwnContent(tile, files);
    for (int i = 0; content && i < children->ValueArrLength(); ++i) {
        const CMyJsonObj* child = ObjectOf(children->ValueArrItem(i));
        if (child != nullptr && StopsParent(*child, files)) {
            tile.DelItem("children");
            return;
        }
    }
    for (int i = 0; i < children->ValueArrLength(); ++i) {
        if (CMyJsonObj* child = ObjectOf(children->ValueArrItem(i))) DropUnrefinedChildren(*child, files);
    }
}

// The expanded files that the first one still reaches through links.
std::set<std::string> ReachedFiles(const ImplicitExpansion& expansion, const FileReach& files) {
    std::map<std::string, const CMyJsonObj*> roots;
    for (const ExpandedTileset& file : expansion.m_tilesets)
        roots[BaseName(file.m_strPath)] = MemberObject(*file.m_pDocument, "root");
    std::set<std::string> reached{BaseName(expansion.m_tilesets[0].m_strPath)};
    std::vector<const CMyJsonObj*> pending{roots[*reached.begin()]};
    while (!pending.empty()) {
        const CMyJsonObj* tile = pending.back();
        pending.pop_back();
        if (tile == nullptr) continue;
        const char* link = LinkOf(*tile, files);
        if (link != nullptr && reached.insert(link).second) pending.push_back(roots[link]);
        const CMyJsonValue* children = MemberArray(tile, "children");
        for (int i = 0; children != nullptr && i < children->ValueArrLength(); ++i)
            pending.push_back(ObjectOf(children->ValueArrItem(i)));
    }
    return reached;
}

}  // namespace

void DropUnrefinedBranches(ImplicitExpansion& expansion) {
    if (expansion.m_tilesets.empty()) return;
    // A file's links name files written after it: from the last, the files it links to are
    // known. A file that wrote no empty leaf and links to no file that reaches one has nothing
    // to drop and is not walked: trees with content in every leaf cost nothing.
    FileReach files;
    for (const ExpandedTileset& file : expansion.m_tilesets) files[BaseName(file.m_strPath)].m_bSubtreeRoot = file.m_bSubtreeRoot;
    bool dropped = false;
    for (size_t i = expansion.m_tilesets.size(); i-- > 0;) {
        const ExpandedTileset& file = expansion.m_tilesets[i];
        bool reach = file.m_bEmptyLeaf, stops = false;
        for (const std::string& name : file.m_links) {
            const auto link = files.find(name);
            if (link == files.end() || !link->second.m_bReachesEmptyLeaf) continue;
            reach = true;
            stops = stops || link->second.m_bSubtreeRoot;
        }
        CMyJsonObj* root = MemberObject(*file.m_pDocument, "root");
        if (root == nullptr) continue;
        // Only the root's reach is needed unless a link may stop a parent here.
        if (reach) files[BaseName(file.m_strPath)].m_bReachesEmptyLeaf = ReachesEmptyLeaf(*root, files);
        if (stops) {
            DropUnrefinedChildren(*root, files);
            dropped = true;
        }
    }
    if (!dropped) return;
    const std::set<std::string> reached = ReachedFiles(expansion, files);
    std::vector<ExpandedTileset> kept;
    for (ExpandedTileset& file : expansion.m_tilesets) {
        if (reached.count(BaseName(file.m_strPath)) != 0) kept.push_back(std::move(file));
    }
    expansion.m_tilesets = std::move(kept);
}
