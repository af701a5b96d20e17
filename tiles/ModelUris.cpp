// The URIs by which the instanced tiles of a content name their models, found with the readers
// the conversion uses, so that the planning looks at every model the conversion will meet.
#include "tiles/Tiles.h"

#include <set>

#include "gzip/Gzip.h"

namespace {

// What the walk over a content shares with its inner tiles.
struct UriWalk {
    uint64_t m_nInnerTiles = 0;
    std::vector<std::string> m_uris;  // in the order met, each once
    std::set<std::string> m_seen;
};

bool ListModelUrisAt(const unsigned char* bytes, uint64_t length, unsigned depth, UriWalk& walk) {
    std::string ignored;  // the conversion says why a tile cannot be read
    switch (DetectContentKind(bytes, static_cast<size_t>(length))) {
        case ContentKind::I3dm: {
            I3dmContent tile;
            if (!ReadI3dm(bytes, length, tile, ignored)) return false;
            if (tile.m_nGltfFormat == 0 && walk.m_seen.insert(tile.m_strUri).second) walk.m_uris.push_back(tile.m_strUri);
            return true;
        }
        case ContentKind::Cmpt: {
            std::vector<CmptInnerTile> inner;
            if (depth >= kMaxCmptDepth || !ReadCmpt(bytes, length, inner, ignored)) return false;
            walk.m_nInnerTiles += inner.size();
            if (walk.m_nInnerTiles > kMaxCmptTiles) return false;
            for (const CmptInnerTile& tile : inner) {
                if (!ListModelUrisAt(tile.m_pBytes, tile.m_nLength, depth + 1, walk)) return false;
            }
            return true;
        }
        default:
            return true;  // names no model
    }
}

// Whether a gzip stream holds a tile that may name a model: only those are expanded whole.
bool MayNameModels(const unsigned char* bytes, size_t length) {
    std::vector<unsigned char> start;
    if (!GunzipStart(bytes, length, 4, start)) return true;  // the expansion then says why
    const ContentKind kind = DetectContentKind(start.data(), start.size());
    return kind == ContentKind::I3dm || kind == ContentKind::Cmpt;
}

}  // namespace

bool ListModelUris(const unsigned char* bytes, size_t length, std::vector<std::string>& uris) {
    UriWalk walk;
    if (!IsGzip(bytes, length)) {
        if (!ListModelUrisAt(bytes, length, 0, walk)) return false;
    } else if (MayNameModels(bytes, length)) {
        std::vector<unsigned char> expanded;
        std::string ignored;
        if (!Gunzip(bytes, length, expanded, ignored) || !ListModelUrisAt(expanded.data(), expanded.size(), 0, walk))
            return false;
    }
    uris.swap(walk.m_uris);
    return true;
}
