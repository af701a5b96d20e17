// The Draco decoder layer: one function that turns a compressed Draco mesh into plain,
// tightly packed blocks, over Google's Draco library. Step code sees only this header and
// the memory handles of DecoderMemory.h, never the library's own types.
#ifndef GLTF2TO1_DRACO_DRACODECODER_H
#define GLTF2TO1_DRACO_DRACODECODER_H

#include <cstdint>
#include <vector>

#include "draco/DecoderMemory.h"

// Format code of one decoded attribute: bits 0-3 hold the components per element (0 counts
// as 1), bits 4-7 the data type below. Of each integer width the even code is signed and
// the odd one unsigned. Data type 0 marks values that have no glTF component type (64-bit
// integers, doubles): such an element takes no bytes.
enum DracoDataType : int32_t {
    kDracoNoType = 0,
    kDracoFloat32 = 1,
    kDracoInt32 = 2,
    kDracoUint32 = 3,
    kDracoInt16 = 4,
    kDracoUint16 = 5,
    kDracoInt8 = 6,
    kDracoUint8 = 7,
};

inline int32_t DracoFormatCode(int components, int32_t dataType) { return (dataType << 4) | (components & 0xF); }
inline int DracoFormatComponents(int32_t code) {
    const int components = static_cast<int>(static_cast<uint32_t>(code) & 0xFu);
    return components == 0 ? 1 : components;
}
inline int32_t DracoFormatDataType(int32_t code) { return static_cast<int32_t>((static_cast<uint32_t>(code) >> 4) & 0xFu); }
// Bytes per component: 4, 2 or 1; 0 for any data type outside 1..7.
inline uint32_t DracoFormatComponentSize(int32_t code) {
    switch (DracoFormatDataType(code)) {
        case kDracoFloat32:
        case kDracoInt32:
        case kDracoUint32: return 4;
        case kDracoInt16:
        case kDracoUint16: return 2;
        case kDracoInt8:
        case kDracoUint8: return 1;
        default: return 0;
    }
}
inline uint32_t DracoFormatElementSize(int32_t code) {
    return static_cast<uint32_t>(DracoFormatComponents(code)) * DracoFormatComponentSize(code);
}

// The decoder's contract; DecodeDraco runs DecodeDracoStream unless it is handed another.
using DracoDecodeFunction = bool (*)(const unsigned char* data, int32_t length, CDecoderMemory& attributeData,
                                     CDecoderMemory& attributeCodes, CDecoderMemory& attributeExtra,
                                     int32_t& attributeCount, int32_t& vertexCount, CDecoderMemory& indexData,
                                     bool& indices16, int32_t& indexCount);

// Decodes `length` bytes at `data` as a Draco triangle mesh. On true:
// - attributeCount attributes, where output position k is the attribute whose Draco unique id
//   is k; a stream whose unique ids are not exactly 0 .. attributeCount-1 is refused;
// - attributeCodes: attributeCount int32 format codes (above), in the stream's own data type
//   and component count (bool values come out as unsigned 8-bit);
// - attributeData: attribute after attribute, vertexCount elements each, tightly packed,
//   little-endian, element p being the value that the mesh maps point p to;
// - attributeExtra: attributeCount int32 Draco semantics (0 position, 1 normal, 2 colour,
//   3 texture coordinate, 4 generic), for information only;
// - indexData: indexCount = 3 x faces point indices, each below vertexCount; 16-bit
//   (indices16) when every index fits in 16 bits, else 32-bit.
// The handles then own their blocks. On false (a null or empty input, bytes that do not
// decode, a point cloud, an attribute of more than 15 components, counts that do not fit in
// 32 bits, or a decoded mesh whose own tables are inconsistent) every output is left as it
// was. Reads only the `length` bytes given; the library's mesh is released before returning.
// Before the library sees the bytes, CheckDracoStream (DracoStreamGuard.h) refuses streams
// other than bitstream 2.2 triangle meshes and streams whose declared counts the bytes
// cannot hold or that pass the caps; the attribute data is checked the same way once the
// connectivity is decoded (DracoAttributeGuard.h). No exception leaves it: one thrown inside
// the library, running out of memory included, makes it refuse the stream.
bool klMeshDracoDecode(const unsigned char* data, int32_t length, CDecoderMemory& attributeData,
                       CDecoderMemory& attributeCodes, CDecoderMemory& attributeExtra, int32_t& attributeCount,
                       int32_t& vertexCount, CDecoderMemory& indexData, bool& indices16, int32_t& indexCount);

// klMeshDracoDecode, except that running out of memory throws std::bad_alloc instead of
// refusing: the conversion's default decoder, so that the entry points answer with their
// out-of-memory message rather than calling the stream broken.
bool DecodeDracoStream(const unsigned char* data, int32_t length, CDecoderMemory& attributeData,
                       CDecoderMemory& attributeCodes, CDecoderMemory& attributeExtra, int32_t& attributeCount,
                       int32_t& vertexCount, CDecoderMemory& indexData, bool& indices16, int32_t& indexCount);

// The decoded mesh with every attribute in a block of its own: what DecodeDracoStream hands
// back, with the attribute data cut at the attributes' ends instead of joined, so that each
// block can become an attribute's block as it is.
struct DracoDecodedMesh {
    std::vector<CDecoderMemory> attributes;  // per unique id k: vertexCount elements of codes[k]
    std::vector<int32_t> codes;              // format codes, as attributeCodes
    CDecoderMemory indices;                  // as indexData
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
    bool indices16 = false;
};

// DecodeDracoStream with the attributes apart: the same checks, refusals and exceptions; on
// false `decoded` is left as it was.
bool DecodeDracoStreamApart(const unsigned char* data, int32_t length, DracoDecodedMesh& decoded);

#endif
