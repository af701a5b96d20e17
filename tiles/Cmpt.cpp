/*
 * Reads and writes composite tiles, a 16-byte header followed by whole tiles one after another,
 * and holds the header check and header writing for tiles in general. ReadCmpt takes the tiles
 * apart by the length each one declares; WriteCmpt joins them again under the same count limit.
 */
#include "tiles/Tiles.h"

#include "messages/TileMessages.h"

// `headerLength` must be at least 12, as bytes 4 to 11 are read once the first test has passed.
bool CheckTileHeader(const unsigned char* bytes, uint64_t length, uint32_t magic, uint64_t headerLength,
                     const char* kind, std::string& error) {
    if (bytes == nullptr || length < headerLength || ReadUint32(bytes) != magic) {
        error = TileMessage(kMsgTileNoHeader, kind, static_cast<unsigned long long>(headerLength), kind);
        return false;
    }
    if (ReadUint32(bytes + 4) != 1) {
        error = TileMessage(kMsgTileVersion, kind, ReadUint32(bytes + 4));
        return false;
    }
    if (ReadUint32(bytes + 8) != length) {
        error = TileMessage(kMsgTileByteLength, kind, ReadUint32(bytes + 8), static_cast<unsigned long long>(length));
        return false;
    }
    return true;
}

// Twelve bytes: magic, version 1 and total length. The caller has to check that `byteLength` fits
// 32 bits, since the cast would cut it.
void AppendTileHeader(std::vector<unsigned char>& bytes, uint32_t magic, uint64_t byteLength) {
    AppendUint32(bytes, magic);
    AppendUint32(bytes, 1);
    AppendUint32(bytes, static_cast<uint32_t>(byteLength));
}

bool ReadCmpt(const unsigned char* bytes, uint64_t length, std::vector<CmptInnerTile>& tiles, std::string& error) {
    if (!CheckTileHeader(bytes, length, kCmptMagic, kCmptHeaderLength, "cmpt", error)) return false;
    const uint64_t count = ReadUint32(bytes + 12);
    // Every inner tile takes at least its 12-byte header: a larger count is a lie, found
    // before anything is reserved for it.
    if (count > kMaxCmptTiles || count > (length - kCmptHeaderLength) / 12) {
        error = TileMessage(kMsgCmptTileCount, static_cast<unsigned long long>(count), static_cast<unsigned long long>(length));
        return false;
    }
    std::vector<CmptInnerTile> read;
    read.reserve(static_cast<size_t>(count));
    uint64_t at = kCmptHeaderLength;
    for (uint64_t i = 0; i < count; ++i) {
        // `at` stays within `length` because no accepted tile is longer than `rest`; with fewer
        // than 12 bytes left the length field is not read.
        const uint64_t rest = length - at;
        const uint64_t inner = rest >= 12 ? ReadUint32(bytes + at + 8) : 0;
        if (rest < 12 || inner < 12 || inner > rest) {
            error = TileMessage(kMsgCmptInnerLength, static_cast<unsigned long long>(i), static_cast<unsigned long long>(inner), static_cast<unsigned long long>(rest));
            return false;
        }
        // Points into `bytes`, so that buffer has to outlive `tiles`. Bytes after the last counted
        // tile are ignored.
        read.push_back({bytes + at, inner});
        at += inner;
    }
    tiles.swap(read);
    return true;
}

bool WriteCmpt(const std::vector<std::vector<unsigned char>>& tiles, std::vector<unsigned char>& out,
               std::string& error) {
    uint64_t total = kCmptHeaderLength;
    // Tiles are joined without padding, so any alignment must already be in their own lengths.
    for (const std::vector<unsigned char>& tile : tiles) total += tile.size();
    if (total > UINT32_MAX || tiles.size() > kMaxCmptTiles) {
        error = TileMessage(kMsgTileTooLarge, "cmpt");
        return false;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(total));
    AppendTileHeader(bytes, kCmptMagic, total);
    AppendUint32(bytes, static_cast<uint32_t>(tiles.size()));
    for (const std::vector<unsigned char>& tile : tiles) bytes.insert(bytes.end(), tile.begin(), tile.end());
    out.swap(bytes);
    return true;
}
