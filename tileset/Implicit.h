// Implicit tiling made explicit: a tile whose children are declared by a subdivision scheme
// and availability bitstreams in subtree files becomes a tree of ordinary tiles, written as
// external tileset files that viewers without implicit tiling read. Pure work over a
// FileAccess: the subtree files and their buffers are read through it, nothing is written.
#ifndef GLTF2TO1_TILESET_IMPLICIT_H
#define GLTF2TO1_TILESET_IMPLICIT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/MyJson.h"
#include "tileset/FileAccess.h"

// More available tiles than this are refused unless the caller raises the limit.
inline constexpr uint64_t kDefaultMaxImplicitTiles = 5000000;
// The command-line option that raises it, named in the refusal.
inline const char* const kMaxImplicitTilesOption = "--max-implicit-tiles";

struct ImplicitOptions {
    uint64_t m_nMaxTiles = kDefaultMaxImplicitTiles;
    // Levels of tiles in one written tileset file before its children go into files of their
    // own; 0 for the default (6 for quadtrees, 1,365 tiles at most; 4 for octrees, 585).
    // A subtree always starts a file of its own; a file takes the levels left of its subtree
    // when no more than half of that number would remain.
    unsigned m_nLevelsPerFile = 0;
};

// One tileset file of the expanded tree.
struct ExpandedTileset {
    std::string m_strPath;  // relative to the root, beside the tileset that held the tile
    std::unique_ptr<CMyJsonObj> m_pDocument;
    bool m_bEmptyLeaf = false;         // a tile without content or children was written
    bool m_bSubtreeRoot = false;       // its root is the root of a subtree
    std::vector<std::string> m_links;  // the names of the files its leaves link to
};

struct ImplicitExpansion {
    std::vector<ExpandedTileset> m_tilesets;  // the file of the implicit root first
    std::vector<std::string> m_warnings;      // what was dropped (subtree metadata)
    // The subtree files and their buffer files that were read, relative to the root: the
    // expanded tree names none of them.
    std::vector<std::string> m_readFiles;
    uint64_t m_nTiles = 0;                    // available tiles expanded (empty branches included)
    uint64_t m_nContents = 0;                 // contents written from the templates
};

// The implicit tiling of `tile`, from either the tile's "implicitTiling" member or its
// extension "3DTILES_implicit_tiling"; null when it has neither.
CMyJsonObj* FindImplicitTiling(const CMyJsonObj& tile);

// Expands the implicit tile `tile` of the tileset file `tilesetPath` (relative to the root of
// `files`). The tile's scheme (QUADTREE or OCTREE), subtreeLevels and availableLevels
// (or the older maximumLevel, one less), the subtree template and the content template
// (the tile's content URI, or each URI of its contents) give the tree; bounding regions and
// boxes are subdivided (quadtrees in longitude and latitude, or a box's first two axes;
// octrees in all three) and the geometric error halves per level. Subtree files are read in
// the binary form ("subt") and as JSON; availability is a bitstream (in the binary chunk or
// an external buffer) or a constant. Child subtrees are followed where the parent says they
// are available, contents written only where content availability says so.
//
// The tree is written into `expansion.m_tilesets`: one file per subtree, cut again every
// m_nLevelsPerFile levels (a last band of up to half as many levels stays in its file), each a valid tileset of its own whose leaves name the next files
// as external tilesets. Under replacement, tiles with content that newer viewers never refine
// lose their children (DropUnrefinedBranches), with the files only those named. The files are named after the tileset and the tile's `tileIndex`
// (its rank among the implicit tiles of that tileset): "NAME.implicitK.LEVEL_X_Y[_Z].json".
// On success `tile` keeps its bounding volume, geometric error, refinement and transform,
// loses its implicit tiling, metadata and template contents, and names the first file as its
// content.
//
// False with an English `error` (and `tile` untouched) for: an S2 volume or a sphere, an
// unknown scheme, levels beyond what 64-bit indices reach, a template with an unknown
// variable or one that leaves the root, a subtree file or buffer that is missing, malformed
// or shorter than it declares, a bitstream shorter than the tiles it must cover, more than
// m_nMaxTiles available tiles (the message names the limit and kMaxImplicitTilesOption),
// and a file name that exists already.
bool ExpandImplicitTile(const FileAccess& files, const std::string& tilesetPath, unsigned tileIndex, CMyJsonObj& tile,
                        const ImplicitOptions& options, ImplicitExpansion& expansion, std::string& error);

// What a tile whose expansion failed keeps: everything but its implicit tiling, metadata and
// template contents, so that the tileset stays readable without the tree below it.
void DropImplicitTiling(CMyJsonObj& tile);

// ---- Subtrees, for the expansion and for tests that read them on their own ----

// One availability: a constant, or `m_nBits` bits of a bitstream, least significant first.
struct Availability {
    bool m_bConstant = true;
    bool m_bValue = false;
    const unsigned char* m_pBits = nullptr;
    uint64_t m_nBits = 0;

    bool Get(uint64_t index) const {
        if (m_bConstant) return m_bValue;
        return index < m_nBits && (m_pBits[index >> 3] >> (index & 7) & 1) != 0;
    }
};

// A subtree read from its file: the availabilities point into `m_buffers`.
struct Subtree {
    std::vector<std::vector<unsigned char>> m_buffers;
    Availability m_tiles;
    std::vector<Availability> m_contents;  // one per content template
    Availability m_childSubtrees;
    std::vector<std::string> m_dropped;  // metadata members present, dropped
    std::vector<std::string> m_files;    // the subtree file and its buffer files, relative to the root
};

// Reads the subtree file `relativePath` of a tree with `childCount` children per tile (4 or
// 8) and `subtreeLevels` levels per subtree, expecting `contentCount` content
// availabilities (missing ones count as no content). Buffers with a URI are resolved
// against the subtree's folder and read through `files`. Every bitstream must cover its
// tiles: (N^levels - 1) / (N - 1) bits for tiles and contents, N^levels for child subtrees.
bool ReadSubtree(const FileAccess& files, const std::string& relativePath, unsigned childCount, unsigned subtreeLevels,
                 size_t contentCount, Subtree& subtree, std::string& error);

// The Morton index of (x, y[, z]) at a level of `levels` bits per coordinate.
uint64_t MortonIndex(unsigned childCount, unsigned levels, uint64_t x, uint64_t y, uint64_t z);

#endif
