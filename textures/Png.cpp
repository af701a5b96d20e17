/*
 * Encodes 8-bit RGBA pixels as a PNG held in memory. The rows are laid out with a filter byte
 * each, deflated as one zlib stream and wrapped in chunks between signature and end marker. The
 * caller's vector is replaced only after every step has succeeded.
 */
#include <zlib.h>

#include <cstring>

#include "textures/Textures.h"

namespace {

void PutUint32(std::vector<unsigned char>& out, uint32_t value) {
    // Highest byte first, the order PNG prescribes for its integers.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

void PutChunk(std::vector<unsigned char>& out, const char type[4], const unsigned char* data, size_t length) {
    PutUint32(out, static_cast<uint32_t>(length));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length > 0) out.insert(out.end(), data, data + length);
    // The checksum covers type and data but not the length, so `start` is taken after the length
    // is written.
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(length + 4));
    PutUint32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool EncodePngRgba(const unsigned char* pixels, uint32_t width, uint32_t height, std::vector<unsigned char>& png) {
    if (pixels == nullptr || width == 0 || height == 0) return false;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 4;
    // Each row has one filter byte: 2 by 3 pixels take (8 + 1) * 3 = 27 bytes.
    const uint64_t filtered = (rowBytes + 1) * height;
    // zlib takes lengths in uLong (32 bits on some systems): WebP images are at most 16383
    // pixels a side, about 1 GiB, which fits.
    if (filtered > 0xFFFFFFFFull) return false;
    std::vector<unsigned char> raw(static_cast<size_t>(filtered));
    for (uint32_t y = 0; y < height; ++y) {
        unsigned char* row = raw.data() + static_cast<size_t>((rowBytes + 1) * y);
        row[0] = 0;  // filter "None"
        std::memcpy(row + 1, pixels + static_cast<size_t>(rowBytes * y), static_cast<size_t>(rowBytes));
    }
    uLongf packedLength = compressBound(static_cast<uLong>(filtered));
    std::vector<unsigned char> packed(packedLength);
    if (compress2(packed.data(), &packedLength, raw.data(), static_cast<uLong>(filtered), Z_BEST_SPEED) != Z_OK)
        return false;

    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    PutUint32(header, width);
    PutUint32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
    PutChunk(out, "IHDR", header.data(), header.size());
    // compress2 has lowered packedLength from the bound to the real size; packed.size() would add
    // unused bytes.
    PutChunk(out, "IDAT", packed.data(), packedLength);
    PutChunk(out, "IEND", nullptr, 0);
    png = std::move(out);
    return true;
}
