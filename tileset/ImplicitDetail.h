// What the parts of the implicit expansion hand each other; not for use outside tileset/.
#ifndef GLTF2TO1_TILESET_IMPLICITDETAIL_H
#define GLTF2TO1_TILESET_IMPLICITDETAIL_H

#include <cstdint>
#include <string>

#include "json/MyJson.h"

// A tile of the implicit tree: its level and its coordinates at that level.
struct ImplicitKey {
    unsigned m_nLevel = 0;
    uint64_t m_nX = 0, m_nY = 0, m_nZ = 0;

    // Child `i` (0 to 7) in Morton order: bit 0 steps in x, bit 1 in y, bit 2 in z.
    ImplicitKey Child(unsigned i) const {
        return {m_nLevel + 1, m_nX << 1 | (i & 1), m_nY << 1 | (i >> 1 & 1), m_nZ << 1 | (i >> 2 & 1)};
    }
};

// The root's bounding volume: a region [west, south, east, north, minimum height, maximum
// height] or a box [center, x half axis, y half axis, z half axis].
struct ImplicitVolume {
    bool m_bRegion = true;
    double m_values[12] = {};
};

// Reads the root tile's volume. False with `error` for S2 volumes, spheres and anything else
// that cannot be subdivided.
bool ReadImplicitVolume(const CMyJsonObj& tile, ImplicitVolume& volume, std::string& error);

// The volume of the tile `key` of a tree rooted in `root` with `childCount` children per tile,
// as a new "boundingVolume" object.
CMyJsonObj* SubdividedVolume(const ImplicitVolume& root, unsigned childCount, const ImplicitKey& key);

// Checks that `uriTemplate` names only {level}, {x}, {y} and, for octrees, {z}.
bool CheckUriTemplate(const std::string& uriTemplate, bool octree, std::string& error);

// `uriTemplate` with the variables replaced by the tile's numbers.
std::string ExpandUriTemplate(const std::string& uriTemplate, const ImplicitKey& key);

struct ImplicitExpansion;

// For a tree that refines by replacement: removes the children of every tile with content
// that has a child starting a subtree from which a tile without content or children is reached
// through tiles without content (newer viewers never refine such a tile), and the files no
// link names any more (the first file always stays).
void DropUnrefinedBranches(ImplicitExpansion& expansion);

#endif
