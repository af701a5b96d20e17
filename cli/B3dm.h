// Batched 3D model tiles (b3dm): the header, the feature and batch tables, and the binary
// glTF they carry. Pure byte work, no file access.
#ifndef GLTF2TO1_CLI_B3DM_H
#define GLTF2TO1_CLI_B3DM_H

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kB3dmMagic = 0x6D643362;  // "b3dm" read as little-endian
inline constexpr uint64_t kB3dmHeaderLength = 28;

// The header layouts found in the wild. Besides the 28-byte layout of 3D Tiles 1.0 there are
// two older ones without a feature table, which carry the batch length in the header:
// 20 bytes [magic, version, byteLength, batchLength, batchTableByteLength] and
// 24 bytes [magic, version, byteLength, batchTableJsonByteLength, batchTableBinaryByteLength,
// batchLength].
enum class B3dmHeaderLayout { Current, Legacy20, Legacy24 };

// The tables of a tile, as they are written into the 28-byte layout.
struct B3dmTables {
    std::string m_strFeatureTableJson;  // trailing padding removed
    std::vector<unsigned char> m_featureTableBinary;
    std::string m_strBatchTableJson;    // trailing padding removed
    std::vector<unsigned char> m_batchTableBinary;
};

// The header fields of a tile, in whichever layout it was written.
struct B3dmHeader {
    B3dmHeaderLayout m_layout = B3dmHeaderLayout::Current;
    uint64_t m_nHeaderLength = kB3dmHeaderLength;
    uint64_t m_nByteLength = 0;
    uint64_t m_nFeatureTableJsonLength = 0;
    uint64_t m_nFeatureTableBinaryLength = 0;
    uint64_t m_nBatchTableJsonLength = 0;
    uint64_t m_nBatchTableBinaryLength = 0;
    uint32_t m_nLegacyBatchLength = 0;  // legacy layouts only

    // Where the binary glTF starts.
    uint64_t GlbOffset() const {
        return m_nHeaderLength + m_nFeatureTableJsonLength + m_nFeatureTableBinaryLength + m_nBatchTableJsonLength +
               m_nBatchTableBinaryLength;
    }
};

// Reads the header from the first `available` bytes of a tile (28 are enough for every
// layout; fewer do for a short tile) and tells the layout apart: bytes 20-23 of a
// 20-byte-layout tile already hold the start of the batch table JSON or of the glTF ('{"'
// or "glTF"), and bytes 24-27 of a 24-byte-layout tile likewise; read as a length, each is
// 0x22000000 (570425344) or more, which no table of the 28-byte layout reaches. Checks the
// magic "b3dm" and version 1, not the lengths. False with an English `error` otherwise.
bool ParseB3dmHeader(const unsigned char* bytes, uint64_t available, B3dmHeader& header, std::string& error);

// A tile read from bytes.
struct B3dmContent {
    B3dmHeaderLayout m_layout = B3dmHeaderLayout::Current;
    // For the current layout the tables as stored; for a legacy layout the batch table as
    // stored and a feature table {"BATCH_LENGTH":n} made from the header's batch length.
    B3dmTables m_tables;
    const unsigned char* m_pGlb = nullptr;  // points into the bytes read
    uint64_t m_nGlbLength = 0;
};

// Reads a tile: its header (ParseB3dmHeader), a byteLength equal to `length`, tables that
// fit. JSON tables lose their trailing padding (spaces and NULs); binary tables are kept
// whole. The binary glTF is the rest of the tile, or less when its own header declares a
// shorter length (a writer padded the tile behind it). False with an English `error` and
// `content` untouched when the bytes are not such a tile.
bool ReadB3dm(const unsigned char* bytes, uint64_t length, B3dmContent& content, std::string& error);

// Writes a tile in the 28-byte layout: each JSON table padded with spaces and each binary
// table with zeros so that the next section starts at a multiple of 8 from the start of the
// tile, then the binary glTF, whose length the caller makes a multiple of 8 so that the tile
// ends aligned too. False with `error` and `out` untouched when the glTF length is not a
// multiple of 8 or the tile would exceed 4 GiB.
bool WriteB3dm(const B3dmTables& tables, const unsigned char* glb, uint64_t glbLength, std::vector<unsigned char>& out,
               std::string& error);

// The feature table JSON of a tile made from a model that had none: {"BATCH_LENGTH":n}.
std::string BatchLengthFeatureTable(uint32_t batchLength);

#endif
