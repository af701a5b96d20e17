/*
 * Converts one tile content so that the models in it become glTF 1.0. ConvertTileContent sets up a
 * ContentWalk, ConvertContentOf deals with gzip around the content, and ConvertContentAt picks the
 * converter by kind; a composite calls ConvertContentAt again for its inner tiles. The walk
 * carries options, warnings and the count of inner tiles through this recursion. m_kind keeps the
 * kind that was found, even when a bare model comes out as a batched tile, and m_bChanged tells a
 * converted result from a plain copy.
 */
#include "tiles/Tiles.h"

#include "gzip/Gzip.h"
#include "messages/TileMessages.h"

namespace {

// What one conversion of a content shares with the tiles inside it.
struct ContentWalk {
    // Held by reference, so reader and options must outlive the walk, which lasts for one
    // ConvertTileContent call.
    const ResourceReader& m_reader;
    const TileConversion& m_options;
    uint64_t m_nInnerTiles = 0;  // inner tiles of every composite met so far
    std::vector<std::string> m_warnings;  // of every model converted on the way
};

// Declared ahead because ConvertComposite and ConvertContentAt call each other.
bool ConvertContentAt(const unsigned char* bytes, uint64_t length, const std::string& prefix, unsigned depth,
                      ContentWalk& walk, ConvertedTile& result, std::string& error);

// The version follows the magic, hence the 8 bytes; shorter content counts as not being glTF 1.0.
bool IsGlb1(const unsigned char* bytes, uint64_t length) {
    return length >= 8 && ReadUint32(bytes) == kGlbMagic && ReadUint32(bytes + 4) == 1;
}

// ConvertModel into `container`, the file's bytes into `out`.
bool ConvertModelInto(const unsigned char* bytes, uint64_t length, const std::string& prefix, OutputContainer container,
                      ContentWalk& walk, std::vector<unsigned char>& out, std::string& error) {
    // A copy, so that the prefix and container of this model do not reach the next one.
    ModelConversion options = walk.m_options.m_model;
    options.m_strPrefix = prefix;
    options.m_output = container;
    ConvertedModel converted;
    if (!ConvertModel(bytes, static_cast<size_t>(length), walk.m_reader, options, converted, error)) return false;
    // Appended and not assigned, as a composite may convert several models.
    walk.m_warnings.insert(walk.m_warnings.end(), converted.m_warnings.begin(), converted.m_warnings.end());
    out = std::move(converted.m_bytes);
    return true;
}

// The reset of m_bChanged matters: ConvertContentAt has set it to true beforehand.
void KeepUnchanged(const unsigned char* bytes, uint64_t length, ConvertedTile& result) {
    result.m_bytes.assign(bytes, bytes + length);
    result.m_bChanged = false;
}

// A model or a batched tile becomes a batched tile with glTF 1.0 inside, its centre carried
// in the glTF. One that holds glTF 1.0 already is kept.
bool ConvertBatched(const unsigned char* bytes, uint64_t length, const std::string& prefix, ContentWalk& walk,
                    ConvertedTile& result, std::string& error) {
    // ReadB3dm serves here to check the tile and find its glTF version; ConvertModelInto then gets
    // the whole tile, tables included.
    if (result.m_kind == ContentKind::B3dm) {
        B3dmContent tile;
        if (!ReadB3dm(bytes, length, tile, error)) return false;
        if (IsGlb1(tile.m_pGlb, tile.m_nGlbLength)) {
            KeepUnchanged(bytes, length, result);
            return true;
        }
    } else if (result.m_kind == ContentKind::Glb && IsGlb1(bytes, length)) {
        // Unlike a batched tile, a bare glTF 1.0 model is refused and not kept.
        error = kMsgGlb1Content;
        return false;
    }
    return ConvertModelInto(bytes, length, prefix, OutputContainer::B3dm, walk, result.m_bytes, error);
}

// An instanced tile: its embedded model converted to binary glTF 1.0, or the URI of its model
// replaced by the converted model's; the tables are kept.
bool ConvertInstanced(const unsigned char* bytes, uint64_t length, const std::string& prefix, ContentWalk& walk,
                      ConvertedTile& result, std::string& error) {
    I3dmContent tile;
    if (!ReadI3dm(bytes, length, tile, error)) return false;
    if (tile.m_nGltfFormat == 0) {
        const auto renamed = walk.m_options.m_modelUris.find(tile.m_strUri);
        if (renamed == walk.m_options.m_modelUris.end()) {
            // m_bModelUriKnown decides about a URI without a replacement: when set, the tile is
            // kept as it is, otherwise the conversion fails.
            if (!walk.m_options.m_bModelUriKnown) {
                error = TileMessage(kMsgModelUriUnknown, tile.m_strUri.c_str());
                return false;
            }
            KeepUnchanged(bytes, length, result);
            return true;
        }
        const std::string& uri = renamed->second;
        return WriteI3dm(tile.m_tables, 0, reinterpret_cast<const unsigned char*>(uri.data()), uri.size(),
                         result.m_bytes, error);
    }
    if (IsGlb1(tile.m_pGltf, tile.m_nGltfLength)) {
        KeepUnchanged(bytes, length, result);
        return true;
    }
    std::vector<unsigned char> model;
    if (!ConvertModelInto(tile.m_pGltf, tile.m_nGltfLength, prefix, OutputContainer::Glb, walk, model, error)) {
        error = TileMessage(kMsgI3dmModel, error.c_str());
        return false;
    }
    return WriteI3dm(tile.m_tables, 1, model.data(), model.size(), result.m_bytes, error);
}

// A composite: every inner tile by its own kind, within the bounds on depth and tile count.
bool ConvertComposite(const unsigned char* bytes, uint64_t length, const std::string& prefix, unsigned depth,
                      ContentWalk& walk, ConvertedTile& result, std::string& error) {
    // Bounds the recursion: the outermost composite has depth 0, so at most kMaxCmptDepth
    // composites can lie within each other.
    if (depth >= kMaxCmptDepth) {
        error = TileMessage(kMsgCmptTooDeep, kMaxCmptDepth);
        return false;
    }
    std::vector<CmptInnerTile> inner;
    if (!ReadCmpt(bytes, length, inner, error)) return false;
    // Counted over the whole walk, since ReadCmpt bounds just one composite: an outer one with 3
    // tiles, one of which holds 4, gives 7.
    walk.m_nInnerTiles += inner.size();
    if (walk.m_nInnerTiles > kMaxCmptTiles) {
        error = TileMessage(kMsgCmptTooMany, static_cast<unsigned long long>(kMaxCmptTiles));
        return false;
    }
    std::vector<std::vector<unsigned char>> converted(inner.size());
    bool changed = false;
    for (size_t i = 0; i < inner.size(); ++i) {
        ConvertedTile tile;
        // Gives each inner tile its own prefix: under "a", the first tile of a composite that is
        // itself the third inner tile gets "a#2#0".
        const std::string innerPrefix = prefix + "#" + std::to_string(i);
        if (!ConvertContentAt(inner[i].m_pBytes, inner[i].m_nLength, innerPrefix, depth + 1, walk, tile, error)) {
            error = TileMessage(kMsgCmptInner, static_cast<unsigned long long>(i), error.c_str());
            return false;
        }
        // m_kind still names the input, so a bare model is caught here although its bytes have
        // already become a batched tile.
        if (tile.m_kind == ContentKind::Glb || tile.m_kind == ContentKind::Gltf || tile.m_kind == ContentKind::Gzip) {
            error = TileMessage(kMsgCmptInnerNoTile, static_cast<unsigned long long>(i), ContentKindName(tile.m_kind));
            return false;
        }
        changed = changed || tile.m_bChanged;
        converted[i] = std::move(tile.m_bytes);
    }
    // One changed tile is enough to write the composite anew, with the kept tiles copied in. With
    // none, the original bytes are returned, including what followed the last tile.
    if (!changed) {
        KeepUnchanged(bytes, length, result);
        return true;
    }
    return WriteCmpt(converted, result.m_bytes, error);
}

bool ConvertContentAt(const unsigned char* bytes, uint64_t length, const std::string& prefix, unsigned depth,
                      ContentWalk& walk, ConvertedTile& result, std::string& error) {
    result.m_kind = DetectContentKind(bytes, static_cast<size_t>(length));
    result.m_bChanged = true;
    switch (result.m_kind) {
        case ContentKind::B3dm:
        case ContentKind::Glb:
        case ContentKind::Gltf:
            return ConvertBatched(bytes, length, prefix, walk, result, error);
        case ContentKind::I3dm:
            return ConvertInstanced(bytes, length, prefix, walk, result, error);
        case ContentKind::Cmpt:
            return ConvertComposite(bytes, length, prefix, depth, walk, result, error);
        case ContentKind::Pnts:
            KeepUnchanged(bytes, length, result);
            return true;
        case ContentKind::Gzip:
        case ContentKind::Other:
            break;
    }
    // ConvertContentOf has already unpacked one layer of gzip, so meeting it here means gzip
    // inside gzip or inside a composite.
    error = result.m_kind == ContentKind::Gzip ? kMsgGzipInTile : kMsgNoTile;
    return false;
}

// The model an instanced tile names, into binary glTF 1.0.
bool ConvertInstancedModel(const unsigned char* bytes, size_t length, ContentWalk& walk, ConvertedTile& result,
                           std::string& error) {
    result.m_kind = DetectContentKind(bytes, length);
    if (result.m_kind != ContentKind::Glb && result.m_kind != ContentKind::Gltf) {
        error = kMsgInstancedModelKind;
        return false;
    }
    result.m_bChanged = true;
    return ConvertModelInto(bytes, length, walk.m_options.m_model.m_strPrefix, OutputContainer::Glb, walk, result.m_bytes,
                            error);
}

bool ConvertContentOf(const unsigned char* input, size_t length, ContentWalk& walk, ConvertedTile& result,
                      std::string& error) {
    const TileConversion& options = walk.m_options;
    ConvertedTile converted;
    // Comes before the gzip test, so a gzipped model is refused by its kind in this mode.
    if (options.m_bModelOnly) return ConvertInstancedModel(input, length, walk, result, error);
    if (!IsGzip(input, length)) {
        if (!ConvertContentAt(input, length, options.m_model.m_strPrefix, 0, walk, converted, error)) return false;
        result = std::move(converted);
        return true;
    }
    std::vector<unsigned char> expanded;
    if (!Gunzip(input, length, expanded, error)) return false;
    if (!ConvertContentAt(expanded.data(), expanded.size(), options.m_model.m_strPrefix, 0, walk, converted, error)) {
        error = TileMessage(kMsgInsideGzip, error.c_str());
        return false;
    }
    if (!converted.m_bChanged) {
        // Returns the input still compressed; packing the content again could give other bytes for
        // the same data.
        KeepUnchanged(input, length, converted);
        result = std::move(converted);
        return true;
    }
    std::vector<unsigned char> packed;
    if (!Gzip(converted.m_bytes.data(), converted.m_bytes.size(), packed, error)) return false;
    // Compressed input gives compressed output, while m_kind stays the kind found inside.
    converted.m_bytes.swap(packed);
    result = std::move(converted);
    return true;
}

}  // namespace

bool ConvertTileContent(const unsigned char* input, size_t length, const ResourceReader& reader,
                        const TileConversion& options, ConvertedTile& result, std::string& error) {
    ContentWalk walk{reader, options, 0, {}};
    if (!ConvertContentOf(input, length, walk, result, error)) return false;
    // Warnings are handed over on success; after a failure they are lost with the walk.
    result.m_warnings = std::move(walk.m_warnings);
    return true;
}
