/*
 * Turns an implicit tile into explicit tileset documents held in memory. The declaration is first
 * read and checked into an ImplicitTree; an Expander then works through a queue of subtrees,
 * starting at the root, and cuts each one into files. Building a file's tiles finds the roots of
 * further files, in the same subtree or in child subtrees, and queues them behind the link tiles
 * that name them. The tile helpers read the current subtree through shared members, so they work
 * only while ExpandSubtree has one loaded. The caller's tile and expansion change only once the
 * whole tree has succeeded.
 */
#include <cmath>
#include <algorithm>
#include <deque>

#include "json/Lookup.h"
#include "tiles/Tiles.h"
#include "uri/Uri.h"
#include "tileset/Implicit.h"
#include "tileset/ImplicitDetail.h"
#include "tileset/Tileset.h"

namespace {

// Deepest levels whose indices fit in 64 bits: tile coordinates below 2^62, and the bits
// of a subtree's child availability (N^levels) too.
constexpr unsigned kMaxAvailableLevels = 62;
// 4^31 is 2^62 and 8^20 is 2^60, so the count of child subtree bits stays within 64 bits for both
// schemes.
constexpr unsigned kMaxQuadtreeSubtreeLevels = 31;
constexpr unsigned kMaxOctreeSubtreeLevels = 20;

// What the implicit tile declares.
struct ImplicitTree {
    // Set from the scheme before the levels are read, because the largest allowed subtreeLevels
    // depends on it.
    unsigned m_nChildCount = 4;
    unsigned m_nSubtreeLevels = 0;
    unsigned m_nAvailableLevels = 0;
    unsigned m_nLevelsPerFile = 0;
    ImplicitVolume m_volume;
    // The error at level 0, from which the error of every deeper level is derived.
    double m_dRootError = 0;
    // Stays empty when the tile declares no refinement, and the written files then declare none
    // either.
    std::string m_strRefine;
    std::string m_strSubtreeTemplate;
    // The position in this list is also the index of the matching content availability in each
    // subtree.
    std::vector<std::string> m_contentTemplates;
};

// Prefers availableLevels and falls back to maximumLevel, which counts from 0: a maximumLevel of 5
// means 6 levels. With neither, available stays 0 and the range check below refuses it.
bool ReadLevels(const CMyJsonObj& implicit, ImplicitTree& tree, std::string& error) {
    int32_t subtreeLevels = 0, available = 0, maximum = 0;
    const bool hasAvailable = GetIntValue(MemberNumber(implicit, "availableLevels"), available);
    if (!hasAvailable && GetIntValue(MemberNumber(implicit, "maximumLevel"), maximum) && maximum >= 0) available = maximum + 1;
    const unsigned maxSubtree = tree.m_nChildCount == 8 ? kMaxOctreeSubtreeLevels : kMaxQuadtreeSubtreeLevels;
    if (!GetIntValue(MemberNumber(implicit, "subtreeLevels"), subtreeLevels) || subtreeLevels < 1 ||
        static_cast<unsigned>(subtreeLevels) > maxSubtree) {
        error = "the implicit tiling's subtreeLevels must be a whole number from 1 to " + std::to_string(maxSubtree);
        return false;
    }
    if (available < 1 || static_cast<unsigned>(available) > kMaxAvailableLevels) {
        error = "the implicit tiling's availableLevels must be a whole number from 1 to " +
                std::to_string(kMaxAvailableLevels);
        return false;
    }
    tree.m_nSubtreeLevels = static_cast<unsigned>(subtreeLevels);
    tree.m_nAvailableLevels = static_cast<unsigned>(available);
    return true;
}

// The content templates: the tile's content URI, or every URI of its contents.
bool ReadContentTemplates(const CMyJsonObj& tile, bool octree, ImplicitTree& tree, std::string& error) {
    // The single content comes first, then the contents array in its own order, which fixes the
    // order of the templates. A tile with neither passes with no templates, and its expanded tiles
    // then have no content.
    std::vector<const CMyJsonObj*> contents;
    if (const CMyJsonObj* content = MemberObject(tile, "content")) contents.push_back(content);
    const CMyJsonValue* array = MemberArray(tile, "contents");
    for (int i = 0; array != nullptr && i < array->ValueArrLength(); ++i) contents.push_back(ObjectOf(array->ValueArrItem(i)));
    for (const CMyJsonObj* content : contents) {
        std::string uri;
        if (!MemberText(content, "uri", uri) && !MemberText(content, "url", uri)) {
            error = "a content of the implicit tile has no template URI";
            return false;
        }
        if (!CheckUriTemplate(uri, octree, error)) return false;
        tree.m_contentTemplates.push_back(uri);
    }
    return true;
}

// Fills the tree from the declaration and stops at the first problem. It copies what it needs, so
// the tree does not depend on the JSON that is later removed from the tile.
bool ReadTree(const CMyJsonObj& tile, const CMyJsonObj& implicit, const ImplicitOptions& options, ImplicitTree& tree,
              std::string& error) {
    std::string scheme;
    MemberText(&implicit, "subdivisionScheme", scheme);
    if (scheme != "QUADTREE" && scheme != "OCTREE") {
        error = "the implicit tiling's subdivisionScheme \"" + PrintableText(scheme) + "\" is neither QUADTREE nor OCTREE";
        return false;
    }
    const bool octree = scheme == "OCTREE";
    tree.m_nChildCount = octree ? 8 : 4;
    if (!ReadLevels(implicit, tree, error) || !ReadImplicitVolume(tile, tree.m_volume, error)) return false;
    tree.m_nLevelsPerFile = options.m_nLevelsPerFile != 0 ? options.m_nLevelsPerFile : (octree ? 4 : 6);
    const CMyJsonValue* error0 = MemberNumber(tile, "geometricError");
    // Every level's error is scaled from this one, so a negative or non-finite value would spread
    // through the whole tree.
    if (error0 == nullptr || !std::isfinite(error0->ValueNumber()) || error0->ValueNumber() < 0) {
        error = "the implicit tile has no geometricError";
        return false;
    }
    tree.m_dRootError = error0->ValueNumber();
    MemberText(&tile, "refine", tree.m_strRefine);
    if (!MemberText(MemberObject(implicit, "subtrees"), "uri", tree.m_strSubtreeTemplate)) {
        error = "the implicit tiling has no subtrees URI";
        return false;
    }
    return CheckUriTemplate(tree.m_strSubtreeTemplate, octree, error) &&
           ReadContentTemplates(tile, octree, tree, error);
}

// The number of tiles in the levels above `level`, which is where that level's bits start in an
// availability. In a quadtree, level 3 starts at (64 - 1) / 3 = 21, which is 1 + 4 + 16.
uint64_t LevelOffset(unsigned childCount, unsigned level) {
    uint64_t count = 1;
    for (unsigned i = 0; i < level; ++i) count *= childCount;
    return (count - 1) / (childCount - 1);
}

// The expansion of one tree: the subtrees still to read and the files written.
class Expander {
public:
    // Splits the tileset path into folder and stem: "city/tileset.json" with tile index 2 gives
    // "city" and "tileset.implicit2.". The files, tree, options and expansion are kept by
    // reference and must outlive the expander.
    Expander(const FileAccess& files, const std::string& tilesetPath, unsigned tileIndex, const ImplicitTree& tree,
             const ImplicitOptions& options, ImplicitExpansion& expansion)
        : m_files(files), m_tree(tree), m_options(options), m_expansion(expansion),
          m_strDir(RelativeDirOf(tilesetPath)) {
        std::string name = tilesetPath.substr(m_strDir.empty() ? 0 : m_strDir.size() + 1);
        if (EndsWithNoCase(name, ".json")) name.resize(name.size() - 5);
        m_strStem = name + ".implicit" + std::to_string(tileIndex) + ".";
    }

    // Takes subtrees from the front while newly found ones join at the back, so shallower subtrees
    // are expanded first and only one is loaded at a time. The root subtree goes first, which puts
    // the file of the implicit root at the head of the result.
    bool Run(std::string& error) {
        m_subtrees.push_back(ImplicitKey{});
        while (!m_subtrees.empty()) {
            const ImplicitKey root = m_subtrees.front();
            m_subtrees.pop_front();
            if (!ExpandSubtree(root, error)) return false;
        }
        return true;
    }

    // The file name of the file whose root is `key`, in the tileset's folder.
    std::string FileName(const ImplicitKey& key) const {
        // Level and coordinates identify a tile within the tree, so no two files of one expansion
        // share a name.
        std::string name = m_strStem + std::to_string(key.m_nLevel) + "_" + std::to_string(key.m_nX) + "_" +
                           std::to_string(key.m_nY);
        if (m_tree.m_nChildCount == 8) name += "_" + std::to_string(key.m_nZ);
        return name + ".json";
    }

private:
    // Loads one subtree and writes all of its files. Child subtrees found on the way are only
    // queued, to be loaded after this one is released.
    bool ExpandSubtree(const ImplicitKey& root, std::string& error) {
        std::string relative;
        const std::string uri = ExpandUriTemplate(m_tree.m_strSubtreeTemplate, root);
        if (!ResolveRelativeUri(uri, m_strDir, kTilesetRootName, relative, error)) return false;
        Subtree subtree;
        if (!ReadSubtree(m_files, relative, m_tree.m_nChildCount, m_tree.m_nSubtreeLevels,
                         m_tree.m_contentTemplates.size(), subtree, error))
            return false;
        m_expansion.m_readFiles.insert(m_expansion.m_readFiles.end(), subtree.m_files.begin(), subtree.m_files.end());
        for (const std::string& dropped : subtree.m_dropped) {
            m_expansion.m_warnings.push_back("subtree " + PrintableText(relative) + ": its " + dropped +
                                             " has no 3D Tiles 1.0 form and is dropped");
        }
        // A subtree is read only because its parent or the tile itself declares it, and a link to
        // its root's file may already exist, so an unavailable root is an error and not an empty
        // branch.
        if (!subtree.m_tiles.Get(0)) {
            error = "subtree " + PrintableText(relative) + ": its root tile is not available";
            return false;
        }
        m_pSubtree = &subtree;
        m_subtreeRoot = root;
        // The list grows while it is walked: WriteFile appends the root of each further file that
        // it links to within this subtree.
        std::vector<ImplicitKey> fileRoots{root};
        for (size_t i = 0; i < fileRoots.size(); ++i) {
            const ImplicitKey fileRoot = fileRoots[i];  // a copy: writing the file adds to the list
            if (!WriteFile(fileRoot, fileRoots, error)) return false;
        }
        m_pSubtree = nullptr;
        return true;
    }

    // Builds the document of one file and appends it to the expansion. A name that can already be
    // located is refused before any tile is built.
    bool WriteFile(const ImplicitKey& root, std::vector<ImplicitKey>& fileRoots, std::string& error) {
        ExpandedTileset file;
        file.m_strPath = (m_strDir.empty() ? "" : m_strDir + "/") + FileName(root);
        std::filesystem::path located;
        std::string reason;
        if (m_files.Locate(file.m_strPath, located, reason)) {
            error = "the file " + PrintableText(file.m_strPath) + " for the expanded tiles exists already";
            return false;
        }
        // BuildTile and Stub gather these two for one file, so they must start clean for each.
        m_bEmptyLeaf = false;
        m_links.clear();
        CMyJsonObj* tile = BuildTile(root, LevelsInFile(root), fileRoots, error);
        if (tile == nullptr) return false;
        file.m_bEmptyLeaf = m_bEmptyLeaf;
        // Later files of the same subtree have deeper roots, so comparing levels is enough to
        // recognise the subtree's own root.
        file.m_bSubtreeRoot = root.m_nLevel == m_subtreeRoot.m_nLevel;
        file.m_links = std::move(m_links);
        // Only the root of the file carries the refinement, as tiles below it inherit their
        // parent's.
        if (!m_tree.m_strRefine.empty()) tile->SetMember("refine", new CMyJsonValue(m_tree.m_strRefine));
        file.m_pDocument.reset(new CMyJsonObj());
        CMyJsonObj* asset = new CMyJsonObj();
        asset->AddItem("version", "1.0");
        file.m_pDocument->AddItem("asset", asset);
        file.m_pDocument->AddItem("geometricError", Error(root));
        file.m_pDocument->AddItem("root", tile);
        m_expansion.m_tilesets.push_back(std::move(file));
        return true;
    }

    // The levels of the file rooted at `root`: m_nLevelsPerFile, or all that are left of the
    // subtree (and of the tree) when no more than half as many would remain for further
    // files, so that the last levels never scatter into files of a tile or two each.
    unsigned LevelsInFile(const ImplicitKey& root) const {
        // The subtree or the tree ends here, whichever comes first. With a band of 6 and 8 levels
        // left, 2 would remain, which is no more than 3, so one file takes all 8. With 10 left, 4
        // would remain, so this file takes 6 and the next ones hold the last 4.
        const unsigned end = std::min(m_subtreeRoot.m_nLevel + m_tree.m_nSubtreeLevels, m_tree.m_nAvailableLevels);
        const unsigned band = m_tree.m_nLevelsPerFile;
        const unsigned left = end > root.m_nLevel + band ? end - root.m_nLevel - band : 0;
        return left <= band / 2 ? band + left : band;
    }

    // Halves the root's error once per level: 400 at the root is 50 at level 3. The key holds the
    // level in the whole tree, so errors continue unbroken across files and subtrees.
    double Error(const ImplicitKey& key) const { return std::ldexp(m_tree.m_dRootError, -static_cast<int>(key.m_nLevel)); }

    CMyJsonObj* BareTile(const ImplicitKey& key) const {
        CMyJsonObj* tile = new CMyJsonObj();
        tile->AddItem("boundingVolume", SubdividedVolume(m_tree.m_volume, m_tree.m_nChildCount, key));
        tile->AddItem("geometricError", Error(key));
        return tile;
    }

    // The tile `key` with its contents and, `levels` deep, its available children; deeper
    // children become tiles naming their own files, which `fileRoots` or the subtree queue
    // receive. Null with `error` past the limit.
    CMyJsonObj* BuildTile(const ImplicitKey& key, unsigned levels, std::vector<ImplicitKey>& fileRoots,
                          std::string& error) {
        // The limit is checked before the tile is allocated, so an oversized tree stops early. The
        // recursion goes no deeper than the levels given to the file.
        if (!Reserve(error)) return nullptr;
        ++m_expansion.m_nTiles;
        std::unique_ptr<CMyJsonObj> tile(BareTile(key));
        AddContents(key, *tile);
        std::vector<CMyJsonValue*> children;
        // Tiles at the last available level get no children, whatever the subtree's bits say.
        for (unsigned i = 0; i < m_tree.m_nChildCount && key.m_nLevel + 1 < m_tree.m_nAvailableLevels; ++i) {
            const ImplicitKey child = key.Child(i);
            const unsigned relative = child.m_nLevel - m_subtreeRoot.m_nLevel;
            CMyJsonObj* made = nullptr;
            // A child one level below the subtree's last belongs to the next subtree. Its
            // availability covers that single level, so the Morton index is used without a level
            // offset.
            if (relative == m_tree.m_nSubtreeLevels) {
                if (!m_pSubtree->m_childSubtrees.Get(LocalMorton(child, relative))) continue;
                made = Stub(child, error);
                // Queued only once the link exists, so each queued subtree has a tile that names
                // its file.
                if (made != nullptr) m_subtrees.push_back(child);
            } else if (!m_pSubtree->m_tiles.Get(LevelOffset(m_tree.m_nChildCount, relative) + LocalMorton(child, relative))) {
                continue;
            } else if (levels > 1) {
                made = BuildTile(child, levels - 1, fileRoots, error);
            } else {
                made = Stub(child, error);
                if (made != nullptr) fileRoots.push_back(child);
            }
            if (made == nullptr) {
                // These children are not yet attached to the tile, so they must be freed here; the
                // unfinished tile itself is freed by its unique_ptr.
                for (CMyJsonValue* value : children) delete value;
                return nullptr;
            }
            children.push_back(new CMyJsonValue(made));
        }
        if (!children.empty()) tile->AddItem("children", children.data(), static_cast<int>(children.size()));
        // Remembered for the whole file, because DropUnrefinedBranches looks for such tiles. Link
        // tiles have content and never set it.
        if (children.empty() && !tile->Has("content") && !tile->Has("contents")) m_bEmptyLeaf = true;
        return tile.release();
    }

    // Room for one more tile object: tiles and the links to further files both count against
    // the limit, so that no tree makes more objects than the limit allows.
    bool Reserve(std::string& error) const {
        // With a limit of 10, 7 tiles and 3 links leave no room. A tile that starts a further file
        // counts twice, once as the link and once as that file's root.
        if (m_expansion.m_nTiles + m_nLinks < m_options.m_nMaxTiles) return true;
        error = "the implicit tiling has more than " + std::to_string(m_options.m_nMaxTiles) +
                " available tiles, the limit (raise it with " + kMaxImplicitTilesOption + ")";
        return false;
    }

    // A tile whose content is the file that holds `key` and its descendants; null past the limit.
    CMyJsonObj* Stub(const ImplicitKey& key, std::string& error) {
        if (!Reserve(error)) return nullptr;
        ++m_nLinks;
        m_links.push_back(FileName(key));
        CMyJsonObj* tile = BareTile(key);
        CMyJsonObj* content = new CMyJsonObj();
        // The bare name is enough as a URI, since all expanded files lie in the same folder.
        content->AddItem("uri", FileName(key));
        tile->AddItem("content", content);
        return tile;
    }

    // Adds a content for each template whose bit is set for this tile. Contents are indexed like
    // tiles, by level offset plus Morton index.
    void AddContents(const ImplicitKey& key, CMyJsonObj& tile) {
        const unsigned relative = key.m_nLevel - m_subtreeRoot.m_nLevel;
        const uint64_t index = LevelOffset(m_tree.m_nChildCount, relative) + LocalMorton(key, relative);
        std::vector<CMyJsonValue*> contents;
        for (size_t i = 0; i < m_tree.m_contentTemplates.size(); ++i) {
            if (!m_pSubtree->m_contents[i].Get(index)) continue;
            CMyJsonObj* content = new CMyJsonObj();
            // The URI is written as the template gives it, without resolving it. It still leads to
            // the same place because the new file lies in the folder of the original tileset.
            content->AddItem("uri", ExpandUriTemplate(m_tree.m_contentTemplates[i], key));
            contents.push_back(new CMyJsonValue(content));
        }
        m_expansion.m_nContents += contents.size();
        // The form follows the number of templates, not of available contents: with two templates
        // and one content available, the tile still gets a "contents" array, of one entry.
        if (contents.size() == 1 && m_tree.m_contentTemplates.size() == 1) {
            tile.AddItem("content", contents[0]);
        } else if (!contents.empty()) {
            tile.AddItem("contents", contents.data(), static_cast<int>(contents.size()));
        }
    }

    // The Morton index of `key` inside the current subtree, `relative` levels below its root.
    uint64_t LocalMorton(const ImplicitKey& key, unsigned relative) const {
        // Shifting the subtree root's coordinates down to the tile's level gives the first tile
        // below it, and the difference is the local position. For a root at x = 3 and a tile two
        // levels down at x = 13, that is 13 - 12 = 1.
        return MortonIndex(m_tree.m_nChildCount, relative, key.m_nX - (m_subtreeRoot.m_nX << relative),
                           key.m_nY - (m_subtreeRoot.m_nY << relative), key.m_nZ - (m_subtreeRoot.m_nZ << relative));
    }

    const FileAccess& m_files;
    const ImplicitTree& m_tree;
    const ImplicitOptions& m_options;
    ImplicitExpansion& m_expansion;
    std::string m_strDir;
    std::string m_strStem;
    std::deque<ImplicitKey> m_subtrees;
    // Runs over the whole expansion, unlike m_links, because the limit applies to the tree and not
    // to a file.
    uint64_t m_nLinks = 0;  // tiles naming further files
    bool m_bEmptyLeaf = false;          // of the file being written
    std::vector<std::string> m_links;   // of the file being written
    // Points at the subtree held by ExpandSubtree and is set only while that subtree's files are
    // written.
    const Subtree* m_pSubtree = nullptr;
    ImplicitKey m_subtreeRoot;
};

}  // namespace

// Removes both the core members and their extension forms, so the same call serves either way of
// declaring the tiling.
void DropImplicitTiling(CMyJsonObj& tile) {
    tile.DelItem("implicitTiling");
    tile.DelItem("metadata");
    tile.DelItem("contents");
    tile.DelItem("children");
    if (CMyJsonObj* extensions = MemberObject(tile, "extensions")) {
        extensions->DelItem("3DTILES_implicit_tiling");
        extensions->DelItem("3DTILES_metadata");
        extensions->DelItem("3DTILES_multiple_contents");
        // Other extensions on the tile are kept; the object goes only when nothing is left in it.
        if (extensions->ValueCount() == 0) tile.DelItem("extensions");
    }
    tile.DelItem("content");
}

namespace {

// The implicit tile as an ordinary tile whose content is the first expanded file.
void ReplaceImplicitTile(CMyJsonObj& tile, const std::string& firstFile) {
    // Must come before the new content is set, because it deletes the tile's "content" member.
    DropImplicitTiling(tile);
    CMyJsonObj* content = new CMyJsonObj();
    content->AddItem("uri", firstFile);
    tile.SetMember("content", new CMyJsonValue(content));
}

}  // namespace

// The core member wins when a tile carries both forms.
CMyJsonObj* FindImplicitTiling(const CMyJsonObj& tile) {
    if (CMyJsonObj* implicit = MemberObject(tile, "implicitTiling")) return implicit;
    return MemberObject(MemberObject(tile, "extensions"), "3DTILES_implicit_tiling");
}

bool ExpandImplicitTile(const FileAccess& files, const std::string& tilesetPath, unsigned tileIndex, CMyJsonObj& tile,
                        const ImplicitOptions& options, ImplicitExpansion& expansion, std::string& error) {
    const CMyJsonObj* implicit = FindImplicitTiling(tile);
    if (implicit == nullptr) {
        error = "the tile has no implicit tiling";
        return false;
    }
    ImplicitTree tree;
    // The result is built aside, so a failure halfway hands the caller no partial list of files.
    ImplicitExpansion expanded;
    if (!ReadTree(tile, *implicit, options, tree, error)) return false;
    Expander expander(files, tilesetPath, tileIndex, tree, options, expanded);
    if (!expander.Run(error)) return false;
    // Needs the complete set of files, since it follows the links between them. It keeps the first
    // file, so the link set next still has its target.
    if (tree.m_strRefine == "REPLACE") DropUnrefinedBranches(expanded);
    // This deletes the declaration that `implicit` points to, so that pointer must not be used
    // from here on.
    ReplaceImplicitTile(tile, expander.FileName(ImplicitKey{}));
    expansion = std::move(expanded);
    return true;
}
