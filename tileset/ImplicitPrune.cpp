// Branches of the expanded tree that lead to no content. A tile that refines by replacement is
// drawn by the oldest viewers together with its children as long as one of them is an empty
// leaf, while newer ones draw nothing there: such branches go, as long as a sibling leads to
// content (a tile whose children all lead to none keeps them, so that it still gives way).
#include <algorithm>
#include <cstring>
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

// Whether the content URI `uri` leads to content: a link to an expanded file (its name starts
// with the files' common stem) only when that file's tree has some.
bool ContentLeads(const char* uri, const std::string& stem, const FileContents& files) {
    if (std::strncmp(uri, stem.c_str(), stem.size()) != 0) return true;
    const auto file = files.find(uri);
    return file == files.end() || file->second;
}

// Whether `tile` leads to content: its own, or a child's. Children that lead to none are
// removed when a sibling does. The expansion gives a tile at most 8 children.
bool PruneTile(CMyJsonObj& tile, const std::string& stem, const FileContents& files) {
    const char* uri = MemberString(MemberObject(tile, "content"), "uri");
    bool leads = tile.Has("contents") || (uri != nullptr && ContentLeads(uri, stem, files));
    CMyJsonValue* children = MemberArray(tile, "children");
    const int count = children != nullptr ? std::min(children->ValueArrLength(), 8) : 0;
    bool childLeads[8] = {};
    bool any = false;
    for (int i = 0; i < count; ++i) {
        CMyJsonObj* child = ObjectOf(children->ValueArrItem(i));
        childLeads[i] = child != nullptr && PruneTile(*child, stem, files);
        any = any || childLeads[i];
    }
    for (int i = count - 1; any && i >= 0; --i) {
        if (!childLeads[i]) children->RemoveFromArr(i, true);
    }
    return leads || any;
}

// What the names of the expanded files share: "NAME.implicitK." of "NAME.implicitK.0_0_0.json"
// (the tile's key has no dot).
std::string FileStem(const std::string& firstFile) {
    const std::string name = firstFile.substr(0, firstFile.size() - std::min<size_t>(firstFile.size(), 5));
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot + 1);
}

// The expanded files that the first one still reaches through links.
std::set<std::string> ReachedFiles(const ImplicitExpansion& expansion, const std::string& stem,
                                   const FileContents& files) {
    std::map<std::string, const CMyJsonObj*> roots;
    for (const ExpandedTileset& file : expansion.m_tilesets)
        roots[BaseName(file.m_strPath)] = MemberObject(*file.m_pDocument, "root");
    std::set<std::string> reached{BaseName(expansion.m_tilesets[0].m_strPath)};
    std::vector<const CMyJsonObj*> pending{roots[*reached.begin()]};
    while (!pending.empty()) {
        const CMyJsonObj* tile = pending.back();
        pending.pop_back();
        if (tile == nullptr) continue;
        const char* uri = MemberString(MemberObject(tile, "content"), "uri");
        if (uri != nullptr && std::strncmp(uri, stem.c_str(), stem.size()) == 0 && files.count(uri) != 0 &&
            reached.insert(uri).second)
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
    // A file without an empty leaf whose links all lead to content leads to content in every
    // leaf: it is not walked. Trees with content in every leaf cost nothing.
    FileContents files;
    const std::string stem = FileStem(BaseName(expansion.m_tilesets[0].m_strPath));
    bool anyEmpty = false;
    for (size_t i = expansion.m_tilesets.size(); i-- > 0;) {
        const ExpandedTileset& file = expansion.m_tilesets[i];
        bool walk = file.m_bEmptyLeaf;
        for (size_t k = 0; !walk && k < file.m_links.size(); ++k) {
            const auto link = files.find(file.m_links[k]);
            walk = link != files.end() && !link->second;
        }
        CMyJsonObj* root = MemberObject(*file.m_pDocument, "root");
        const bool leads = !walk || (root != nullptr && PruneTile(*root, stem, files));
        files[BaseName(file.m_strPath)] = leads;
        anyEmpty = anyEmpty || !leads;
    }
    if (!anyEmpty) return;
    const std::set<std::string> reached = ReachedFiles(expansion, stem, files);
    std::vector<ExpandedTileset> kept;
    for (ExpandedTileset& file : expansion.m_tilesets) {
        if (reached.count(BaseName(file.m_strPath)) != 0) kept.push_back(std::move(file));
    }
    expansion.m_tilesets = std::move(kept);
}
