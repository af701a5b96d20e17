// Tile containers and the conversion of a whole model or tile: binary glTF 2.0 read,
// binary glTF 1.0 written, b3dm with its legacy headers, and the road from a container's
// bytes to the converted container. Pure byte work, no file access: files beside a model
// come through a ResourceReader.
#ifndef GLTF2TO1_TILES_TILES_H
#define GLTF2TO1_TILES_TILES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/Model.h"

// ---- Little-endian fields and name endings ----

inline uint32_t ReadUint32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline void AppendUint32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// Whether `text` ends with `suffix` (lower case ASCII), ignoring ASCII letter case.
inline bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[text.size() - length + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// ---- Binary glTF (Glb.cpp) ----

inline constexpr uint32_t kGlbMagic = 0x46546C67;         // "glTF" read as little-endian
inline constexpr uint32_t kGlbChunkJson = 0x4E4F534A;     // "JSON"
inline constexpr uint32_t kGlbChunkBin = 0x004E4942;      // "BIN\0"
inline constexpr uint64_t kGlb2HeaderLength = 12;
inline constexpr uint64_t kGlb1HeaderLength = 20;

// The parts of a GLB 2 container, pointing into the bytes it was read from.
struct Glb2Content {
    const char* m_pJson = nullptr;          // the JSON chunk, trailing NUL padding removed
    uint64_t m_nJsonLength = 0;
    const unsigned char* m_pBody = nullptr; // the BIN chunk; null when there is none
    uint64_t m_nBodyLength = 0;
};

// Parses the GLB 2 container in `bytes` (`length` bytes): the 12-byte header ("glTF",
// version 2, a total length equal to `length`), a first chunk of type JSON, an optional BIN
// chunk right behind it, and any further chunks of other types, which are skipped. Every
// chunk must fit in the container; chunk lengths need not be multiples of 4. On false
// `error` says in English what is wrong and `content` is untouched.
bool ReadGlb2(const unsigned char* bytes, uint64_t length, Glb2Content& content, std::string& error);

// The bytes of a binary glTF 1.0 file: the 20-byte header ("glTF", version 1, total length,
// content length, content format 0 for JSON), the JSON padded with spaces to a multiple of 4
// so that the body starts aligned, then the body. False, with `error` set and `out`
// untouched, when the file would be longer than the header's 32-bit length can say.
bool WriteGlb1(const std::string& json, const unsigned char* body, uint64_t bodyLength,
               std::vector<unsigned char>& out, std::string& error);

// The same file without its body: the header (which counts `bodyLength` body bytes) and the
// padded JSON, for a caller that writes the body from where it lies. False, `head` untouched,
// as WriteGlb1.
bool WriteGlb1Head(const std::string& json, uint64_t bodyLength, std::vector<unsigned char>& head, std::string& error);

// ---- b3dm (B3dm.cpp) ----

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

// ---- Whole models and tiles (ConvertTile.cpp) ----

enum class ModelContainer { Unknown, Glb, GltfJson, B3dm };
enum class OutputContainer { Glb, B3dm };

// "glTF" -> Glb, "b3dm" -> B3dm, a first non-blank byte "{" (after an optional UTF-8 byte
// order mark) -> GltfJson, anything else Unknown.
ModelContainer DetectModelContainer(const unsigned char* bytes, size_t length);

struct ModelConversion {
    std::string m_strPrefix;  // the library's prefix
    OutputContainer m_output = OutputContainer::Glb;
    bool m_bEmbedImages = false;
    bool m_bIndentedJson = false;  // also hand back the glTF 1.0 JSON, indented
    // A GLB output leaves its body out of ConvertedModel::m_bytes and hands it over apart, so
    // that a caller writing the file in pieces never holds the body twice.
    bool m_bBodyApart = false;
    // The label of the feature id set that gives the batch ids; empty for each primitive's first.
    std::string m_strFeatureIdSet;
};

struct ConvertedModel {
    std::vector<unsigned char> m_bytes;  // the file to write; with m_bBodyApart all before the body
    std::string m_strIndentedJson;       // when asked for
    // With m_bBodyApart (GLB output), the body that follows m_bytes: m_nBodyLength bytes at
    // m_pBody, which is the library's new body (m_newBody), the prepared source body the
    // library kept (m_keptBody), or the BIN chunk inside the input (m_bBodyInInput: the
    // input must outlive the write). Empty otherwise.
    std::unique_ptr<unsigned char[]> m_newBody;
    std::vector<unsigned char> m_keptBody;
    const unsigned char* m_pBody = nullptr;
    uint64_t m_nBodyLength = 0;
    bool m_bBodyInInput = false;
    std::vector<std::string> m_warnings;  // what of the model has no form in the output and was removed
};

// Converts the model in `input`:
// 1. the container: a GLB 2, a .gltf (buffers and images through `reader`), or a b3dm
//    (legacy headers too) with a GLB 2 inside, whose tables are kept;
// 2. PrepareGltf2Model (buffers merged, image URIs checked, images embedded when asked);
// 3. the library's conversion with the prefix;
// 4. the output container: a binary glTF 1.0 file, or a b3dm with binary glTF 1.0 inside:
//    the input tile's tables, else the feature table {"BATCH_LENGTH": n} with n from
//    CountBatchIds, then AddBatchIdSemantic; feature ids and a property table of the model
//    (ExtractFeatureMetadata, run for every output) give _BATCHID, BATCH_LENGTH and the batch
//    table instead; a glb with GPU instancing (ExtractGpuInstancing) becomes an i3dm instead of
//    a b3dm, the model once and the instances in its feature table, the body padded with zeros to a multiple of 4
//    and the JSON with spaces so that the binary glTF ends at a multiple of 8.
// False with an English `error` (the library's message in UTF-8) and `result` untouched.
bool ConvertModel(const unsigned char* input, size_t length, const ResourceReader& reader,
                  const ModelConversion& options, ConvertedModel& result, std::string& error);

#endif
