/*
 * Tells kinds of tile content apart by their first bytes, trying the binary signatures before
 * looking for text.
 */
#include "tiles/ContentKind.h"

#include <cstring>

ContentKind DetectContentKind(const unsigned char* bytes, size_t length) {
    if (bytes == nullptr) return ContentKind::Other;
    if (length >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return ContentKind::Gzip;
    if (length >= 4) {
        if (std::memcmp(bytes, "b3dm", 4) == 0) return ContentKind::B3dm;
        if (std::memcmp(bytes, "i3dm", 4) == 0) return ContentKind::I3dm;
        if (std::memcmp(bytes, "cmpt", 4) == 0) return ContentKind::Cmpt;
        if (std::memcmp(bytes, "pnts", 4) == 0) return ContentKind::Pnts;
        if (std::memcmp(bytes, "glTF", 4) == 0) return ContentKind::Glb;
    }
    // Steps over the byte order mark and blanks: EF BB BF 0A 7B gives Gltf. The JSON itself is not
    // parsed, so another object such as a tileset is reported as Gltf too.
    size_t at = length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (at < length && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) ++at;
    return at < length && bytes[at] == '{' ? ContentKind::Gltf : ContentKind::Other;
}

const char* ContentKindName(ContentKind kind) {
    switch (kind) {
        case ContentKind::B3dm: return "b3dm";
        case ContentKind::I3dm: return "i3dm";
        case ContentKind::Cmpt: return "cmpt";
        case ContentKind::Glb: return "glb";
        case ContentKind::Gltf: return "gltf";
        case ContentKind::Pnts: return "pnts";
        case ContentKind::Gzip: return "gzip";
        // Leaves the switch for the return below, which also serves values outside the
        // enumeration.
        case ContentKind::Other: break;
    }
    return "other";
}
