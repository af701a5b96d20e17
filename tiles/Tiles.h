// Tile containers and the conversion of a whole model or tile: binary glTF 2.0 read,
// binary glTF 1.0 written, b3dm with its legacy headers, and the road from a container's
// bytes to the converted container. Pure byte work, no file access: files beside a model
// come through a ResourceReader.
#ifndef GLTF2TO1_TILES_TILES_H
#define GLTF2TO1_TILES_TILES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "binary/Binary.h"
#include "model/Model.h"
#include "tiles/ContentKind.h"

// ---- Little-endian fields and name endings ----

inline uint32_t ReadUint32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline void AppendUint32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

inline uint64_t PaddedTo8(uint64_t offset) { return (offset + 7) / 8 * 8; }

// `length` bytes as text, without the trailing spaces and NULs that pad a table or a URI.
inline std::string TextWithoutPadding(const unsigned char* bytes, uint64_t length) {
    while (length > 0 && (bytes[length - 1] == ' ' || bytes[length - 1] == '\0')) --length;
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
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

// ---- Tile headers (Cmpt.cpp) ----

// The first 12 bytes of a 3D Tiles 1.0 tile of `kind` ("i3dm", "cmpt"): `magic`, version 1
// and a byteLength equal to `length`, which holds at least `headerLength` bytes. False with an
// English `error` that names the kind otherwise.
bool CheckTileHeader(const unsigned char* bytes, uint64_t length, uint32_t magic, uint64_t headerLength,
                     const char* kind, std::string& error);

// Appends magic, version 1 and `byteLength` (below 2^32, checked by the caller).
void AppendTileHeader(std::vector<unsigned char>& bytes, uint32_t magic, uint64_t byteLength);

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
// The same head with the document's compact JSON, written straight behind the header: the
// text is never held twice.
bool WriteGlb1Head(const CMyJsonObj& document, uint64_t bodyLength, std::vector<unsigned char>& head,
                   std::string& error);
// The same head for a document that is dropped afterwards: its members are released as their
// text is written (CMyJsonObj::AppendJsonReleasing), and it is empty afterwards, also on false.
bool WriteGlb1HeadReleasing(CMyJsonObj& document, uint64_t bodyLength, std::vector<unsigned char>& head,
                            std::string& error);
// Where a container puts that head: behind `m_nReserved` bytes it fills with its own header
// afterwards (zeros until then), and with the JSON padded by four more spaces where needed so
// that the binary glTF ends at a multiple of 8 (`bodyLength` a multiple of 4), as tiles must.
struct Glb1HeadPlace {
    uint64_t m_nReserved = 0;
    bool m_bEndAtMultipleOf8 = false;
};
bool WriteGlb1HeadReleasing(CMyJsonObj& document, uint64_t bodyLength, const Glb1HeadPlace& place,
                            std::vector<unsigned char>& head, std::string& error);
// The same head in blocks, for a writer that sends pieces: `head` holds the reserved bytes,
// the header and the JSON's first mebibyte, `rest` the JSON's further blocks and the padding
// (CMyJsonObj::AppendJsonReleasing in blocks). The head of a large document then needs no
// block of its size, and its blocks reuse the memory the document frees while written.
bool WriteGlb1HeadReleasing(CMyJsonObj& document, uint64_t bodyLength, const Glb1HeadPlace& place,
                            std::vector<unsigned char>& head, std::vector<std::vector<unsigned char>>& rest,
                            std::string& error);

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

// The same tile without its binary glTF: the header (which counts `glbLength` more bytes) and
// the padded tables, for a caller that writes the binary glTF behind it from where it lies.
// False, `head` untouched, as WriteB3dm.
bool WriteB3dmHead(const B3dmTables& tables, uint64_t glbLength, std::vector<unsigned char>& head,
                   std::string& error);

// The feature table JSON of a tile made from a model that had none: {"BATCH_LENGTH":n}.
std::string BatchLengthFeatureTable(uint32_t batchLength);

// The four table sections (feature JSON, feature binary, batch JSON, batch binary) of a
// b3dm or i3dm, `lengths` bytes each from `at`, which the caller has checked: JSON without
// its padding, binary whole. Returns where the sections end.
const unsigned char* ReadTableSections(const unsigned char* at, const uint64_t lengths[4], B3dmTables& tables);

// Where the table sections of a tile with a `headerLength`-byte header end, each padded so
// that the next section starts at a multiple of 8 from the start of the tile.
struct TableLayout {
    uint64_t m_nStart = 0;
    uint64_t m_ends[4] = {0, 0, 0, 0};
    uint64_t m_nEnd = 0;  // the end of the last one
};
TableLayout LayOutTables(const B3dmTables& tables, uint64_t headerLength);

// The four section lengths of `layout` as header fields.
void AppendTableLengths(const TableLayout& layout, std::vector<unsigned char>& bytes);

// The sections laid out as `layout` says behind the header in `bytes` (which ends at
// layout.m_nStart): JSON padded with spaces, binary with zeros.
void AppendTables(const B3dmTables& tables, const TableLayout& layout, std::vector<unsigned char>& bytes);

// ---- i3dm (I3dm.cpp) ----

inline constexpr uint32_t kI3dmMagic = 0x6D643369;  // "i3dm" read as little-endian
inline constexpr uint64_t kI3dmHeaderLength = 32;

// An instanced tile read from bytes.
struct I3dmContent {
    B3dmTables m_tables;            // as stored, JSON without its padding
    uint32_t m_nGltfFormat = 1;     // 0: the model is named by m_strUri; 1: it is embedded
    const unsigned char* m_pGltf = nullptr;  // the embedded binary glTF, pointing into the bytes read
    uint64_t m_nGltfLength = 0;
    std::string m_strUri;           // gltfFormat 0: the URI without its padding
};

// Reads an instanced tile: the 32-byte header ("i3dm", version 1, byteLength equal to
// `length`, four table lengths that fit, gltfFormat 0 or 1), a feature table with an integer
// INSTANCES_LENGTH, POSITION or POSITION_QUANTIZED, and every per-instance property (BATCH_ID
// with its component type) inside the binary part for that many instances. An embedded model
// is the rest of the tile, or less when its own header declares a shorter length. False with
// an English `error`, `content` untouched, otherwise.
bool ReadI3dm(const unsigned char* bytes, uint64_t length, I3dmContent& content, std::string& error);

// Writes an instanced tile: the tables laid out as a b3dm's, then the model (the binary glTF,
// or the URI for gltfFormat 0), the tile padded with zeros to a multiple of 8: behind the
// model, or for a URI at the end of the batch table's binary part, since the viewers of the
// glTF 1.0 era take every byte behind the tables as the URI. False with `error`, `out`
// untouched, beyond 4 GiB.
bool WriteI3dm(const B3dmTables& tables, uint32_t gltfFormat, const unsigned char* gltf, uint64_t gltfLength,
               std::vector<unsigned char>& out, std::string& error);

// ---- cmpt (Cmpt.cpp) ----

inline constexpr uint32_t kCmptMagic = 0x74706D63;  // "cmpt" read as little-endian
inline constexpr uint64_t kCmptHeaderLength = 16;
// Bounds on what a composite may hold: its inner tiles, and composites inside composites.
inline constexpr uint64_t kMaxCmptTiles = 100000;
inline constexpr unsigned kMaxCmptDepth = 8;

// One inner tile, pointing into the composite it was read from.
struct CmptInnerTile {
    const unsigned char* m_pBytes;
    uint64_t m_nLength;
};

// Reads a composite: the 16-byte header ("cmpt", version 1, byteLength equal to `length`, a
// tile count no larger than kMaxCmptTiles and than the bytes can hold), then each inner tile
// by the byteLength at offset 8 of its own header (at least 12, inside what is left). Bytes
// behind the last inner tile are ignored, as viewers do. False with an English `error`,
// `tiles` untouched, otherwise.
bool ReadCmpt(const unsigned char* bytes, uint64_t length, std::vector<CmptInnerTile>& tiles, std::string& error);

// Writes a composite of `tiles`, one after the other. False with `error` beyond 4 GiB.
bool WriteCmpt(const std::vector<std::vector<unsigned char>>& tiles, std::vector<unsigned char>& out,
               std::string& error);

// ---- Whole models and tiles (ConvertTile.cpp) ----

enum class ModelContainer { Unknown, Glb, GltfJson, B3dm };
enum class OutputContainer { Glb, B3dm };

// "glTF" -> Glb, "b3dm" -> B3dm, a first non-blank byte "{" (after an optional UTF-8 byte
// order mark) -> GltfJson, anything else Unknown.
ModelContainer DetectModelContainer(const unsigned char* bytes, size_t length);

// Places the image file that the relative URI `uri` of the model names where the output will
// find it, and gives the URI the output names it by. False with an English `error`.
using ExternalImagePlacer = std::function<bool(const std::string& uri, std::string& newUri, std::string& error)>;

struct ModelConversion {
    std::string m_strPrefix;  // the library's prefix
    OutputContainer m_output = OutputContainer::Glb;
    bool m_bEmbedImages = false;
    // Accept valid glTF 2.0 that the legacy entry points refuse: a primitive without
    // material gets the default material, Draco VEC4 attributes are decoded.
    bool m_bAcceptValidGltf2 = true;
    UriScope m_uriScope;           // where the model's relative URIs may lead
    bool m_bLitShading = false;    // built-in techniques with Lambert lighting (TileSettings)
    // Without m_bEmbedImages: called, after the conversion, for every image that names a
    // file by a relative URI; the image then names the URI it gives. Null keeps the URIs.
    ExternalImagePlacer m_placeImage;
    bool m_bIndentedJson = false;  // also hand back the glTF 1.0 JSON, indented
    // Leaves the body out of ConvertedModel::m_bytes and hands it over in pieces, so that a
    // caller writing the file from where the pieces lie never holds the body twice.
    bool m_bBodyApart = false;
    // The label of the feature id set that gives the batch ids; empty for each primitive's or
    // instanced node's first.
    std::string m_strFeatureIdSet;
    // Called, when set, once the parser has copied the model's JSON, before the document is
    // built, with the bytes of the input that held it: a caller holding the input in memory may
    // let their pages go before the document takes its own. The bytes must stay readable (as
    // the pages of a file mapping come back when read): a parse error's message is worked out
    // from them.
    std::function<void(const unsigned char* bytes, size_t length)> m_jsonRead;
};

struct ConvertedModel {
    std::vector<unsigned char> m_bytes;  // the file to write; with m_bBodyApart its first bytes
    // With m_bBodyApart, the rest of the head in blocks (the JSON beyond its first mebibyte),
    // written after m_bytes and before the body. Empty otherwise.
    std::vector<std::vector<unsigned char>> m_headBlocks;
    std::string m_strIndentedJson;       // when asked for
    std::vector<std::string> m_warnings;  // what the conversion left out, in English
    std::vector<std::string> m_imageUris;  // relative file URIs the output's images still name
    // With m_bBodyApart, what follows m_bytes in the file, in order (a piece without bytes is
    // that many zeros: padding), and the owners of the bytes the pieces point to: the
    // laid-out body's blocks, the prepared source body the library kept, or the BIN chunk
    // inside the input (m_bBodyInInput: the input must outlive the write). Empty otherwise.
    std::vector<BodyPiece> m_bodyPieces;
    LaidOutBody m_laidBody;
    RebuiltBody m_rebuiltBody;
    std::vector<unsigned char> m_keptBody;
    bool m_bBodyInInput = false;
};

// Converts the model in `input`:
// 1. the container: a GLB 2, a .gltf (buffers and images through `reader`), or a b3dm
//    (legacy headers too) with a GLB 2 inside, whose tables are kept;
// 2. PrepareGltf2Model (buffers merged, image URIs checked, images embedded when asked);
// 3. the library's conversion with the prefix;
// 4. the output container: a binary glTF 1.0 file (a b3dm input's RTC_CENTER carried in its
//    root nodes' placement, MoveRtcCenterIntoModel), or a b3dm with binary glTF 1.0 inside:
//    the input tile's tables (their RTC_CENTER, and the model's CESIUM_RTC, moved into the
//    glTF likewise), else the
//    feature table {"BATCH_LENGTH": n} with n from
//    CountBatchIds, then AddBatchIdSemantic; feature ids and a property table of the model
//    (ExtractFeatureMetadata, run for every output) give _BATCHID, BATCH_LENGTH and the batch
//    table instead; a glb with GPU instancing (ReadGpuInstancing) becomes an i3dm instead of
//    a b3dm, the model once and the instances in its feature table (several instanced nodes,
//    or meshes drawn without instancing beside them: a cmpt of an i3dm per instanced node and a
//    b3dm of the rest, each part keeping only what it draws; per-instance feature ids and
//    their property table give the i3dm's BATCH_ID and batch table), the body padded with
//    zeros to a multiple of 4 and the JSON with spaces so that the binary glTF ends at a
//    multiple of 8. The instances of a b3dm input, and of any model written as binary glTF
//    1.0, become nodes of their own (ExpandGpuInstancing): none is lost.
// False with an English `error` (the library's message in UTF-8) and `result` untouched.
bool ConvertModel(const unsigned char* input, size_t length, const ResourceReader& reader,
                  const ModelConversion& options, ConvertedModel& result, std::string& error);

// ---- Tile contents of a tileset (ConvertContent.cpp, RtcCenter.cpp) ----

struct TileConversion {
    // How every model of the content is converted; the container of each and the prefix of
    // models inside a composite are chosen by the content's kind.
    ModelConversion m_model;
    // The instanced tiles of the content that name their model (the content itself, inner
    // tiles of composites, inside a gzip stream): whether every model they name was looked
    // at, and for each URI (as the tile writes it) whose model was converted the URI to name
    // instead. A URI missing here is kept when the models were looked at (they are glTF 1.0);
    // otherwise it names a model nobody looked at, which may be glTF 2.0, and the tile fails.
    bool m_bModelUriKnown = false;
    std::map<std::string, std::string> m_modelUris;
    // The content is the model an instanced tile names: binary glTF 1.0 is written.
    bool m_bModelOnly = false;
};

struct ConvertedTile {
    std::vector<unsigned char> m_bytes;
    // False when the content is drawn by the viewers of glTF 1.0 as it is: m_bytes is the input.
    bool m_bChanged = true;
    ContentKind m_kind = ContentKind::Other;  // of the content, of what a gzip stream holds
    std::vector<std::string> m_warnings;       // what the conversion of its models left out, in English
};

// Converts one content of a tileset by its kind, so that it holds no glTF 2.0:
// - b3dm, glb and .gltf become b3dm with binary glTF 1.0 inside (ConvertModel), the feature
//   table's RTC_CENTER moved into the glTF (MoveRtcCenterIntoModel); a b3dm with glTF 1.0 is
//   kept;
// - i3dm: the embedded model becomes binary glTF 1.0 (without the batch-id semantic: the
//   viewer gives instances their ids), or the URI of its model is replaced as
//   `options.m_modelUris` says; the tables and their RTC_CENTER are kept, which those viewers
//   add to each instance's position;
// - cmpt: every inner tile by its own kind, at most kMaxCmptDepth levels deep and
//   kMaxCmptTiles inner tiles in all, the composite written again when one changed;
// - pnts: kept;
// - with m_bModelOnly, a glb or .gltf becomes binary glTF 1.0;
// - a gzip stream (Gunzip, bounded) holding any of these: the converted content gzip-compressed
//   again, or the input itself when nothing changed.
// False with an English `error` for anything else, or when a container or model fails.
bool ConvertTileContent(const unsigned char* input, size_t length, const ResourceReader& reader,
                        const TileConversion& options, ConvertedTile& result, std::string& error);

// The URIs by which the instanced tiles of a content (as ConvertTileContent walks it: the
// content, inner tiles of composites, a gzip stream) name their models, each once, in the
// order met. A gzip stream is expanded only when it holds an i3dm or cmpt. False when the
// content cannot be read so far; its conversion then fails and says why.
bool ListModelUris(const unsigned char* bytes, size_t length, std::vector<std::string>& uris);

// Moves the centre of a batched tile into the placement of its glTF 1.0 model: RTC_CENTER
// (three numbers, or three 32-bit floats at a byteOffset of the binary part) leaves the feature
// table JSON and the glTF's own CESIUM_RTC leaves `document`; their sum, in the glTF's y-up
// axes, is added to the translation (or matrix) of every root node of every scene. The viewers
// of the glTF 1.0 era add a CESIUM_RTC centre along the earth's axes, later ones along the
// tile's, and 1.35 ignores RTC_CENTER: a node's translation every one of them applies inside
// the tile's transform, so that a tile under a rotating transform is drawn at the same place
// by all. The rest of the feature table is kept; a tile without either centre stays as it is.
// False with `error` when a centre cannot be read or a root's placement is not numbers.
bool MoveRtcCenterIntoModel(B3dmTables& tables, CMyJsonObj& document, std::string& error);

#endif
