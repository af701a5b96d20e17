// What a tile content is, from its first bytes: the kinds a tileset names and the reports count.
#ifndef GLTF2TO1_TILES_CONTENTKIND_H
#define GLTF2TO1_TILES_CONTENTKIND_H

#include <cstddef>

enum class ContentKind { B3dm, I3dm, Cmpt, Glb, Gltf, Pnts, Gzip, Other };

inline constexpr size_t kContentKindCount = 8;

// "b3dm", "i3dm", "cmpt", "glb" and "pnts" by their magic, "gzip" by 1F 8B, "gltf" for text
// whose first non-blank byte (after an optional UTF-8 byte order mark) is "{", else Other.
ContentKind DetectContentKind(const unsigned char* bytes, size_t length);

// The kind's name in reports: "b3dm", "i3dm", "cmpt", "glb", "gltf", "pnts", "gzip", "other".
const char* ContentKindName(ContentKind kind);

#endif
