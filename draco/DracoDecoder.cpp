#include "draco/DracoDecoder.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "draco/DracoAttributeGuard.h"
#include "draco/DracoStreamGuard.h"
#include "draco/core/decoder_buffer.h"
#include "draco/mesh/mesh.h"

// Values are copied as the library keeps them in memory; glTF wants little-endian bytes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "klMeshDracoDecode copies native values and needs a little-endian host"
#endif

namespace {

constexpr uint64_t kMaxCount = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

int32_t DataTypeCode(draco::DataType type) {
    switch (type) {
        case draco::DT_FLOAT32: return kDracoFloat32;
        case draco::DT_INT32: return kDracoInt32;
        case draco::DT_UINT32: return kDracoUint32;
        case draco::DT_INT16: return kDracoInt16;
        case draco::DT_UINT16: return kDracoUint16;
        case draco::DT_INT8: return kDracoInt8;
        case draco::DT_UINT8:
        case draco::DT_BOOL: return kDracoUint8;  // one byte, 0 or 1
        default: return kDracoNoType;
    }
}

// Element p of `out` = value valueOf(p) of `base`; false at the first value index not below
// valueCount. Fixed sizes let the copy inline.
template <size_t kSize, typename ValueOf>
bool Gather(unsigned char* out, const unsigned char* base, uint64_t stride, uint64_t valueCount, uint32_t pointCount,
            ValueOf valueOf) {
    for (uint32_t p = 0; p < pointCount; ++p) {
        const uint64_t value = valueOf(p);
        if (value >= valueCount) return false;
        std::memcpy(out + static_cast<uint64_t>(p) * kSize, base + value * stride, kSize);
    }
    return true;
}

template <typename ValueOf>
bool GatherAny(unsigned char* out, const unsigned char* base, uint64_t stride, uint64_t valueCount,
               uint32_t elementSize, uint32_t pointCount, ValueOf valueOf) {
    switch (elementSize) {
        case 4: return Gather<4>(out, base, stride, valueCount, pointCount, valueOf);
        case 8: return Gather<8>(out, base, stride, valueCount, pointCount, valueOf);
        case 12: return Gather<12>(out, base, stride, valueCount, pointCount, valueOf);
        case 16: return Gather<16>(out, base, stride, valueCount, pointCount, valueOf);
        default:
            for (uint32_t p = 0; p < pointCount; ++p) {
                const uint64_t value = valueOf(p);
                if (value >= valueCount) return false;
                std::memcpy(out + static_cast<uint64_t>(p) * elementSize, base + value * stride, elementSize);
            }
            return true;
    }
}

// Copies the values of points 0 .. pointCount-1 into `out` (pointCount x elementSize bytes),
// each through the attribute's point-to-value map. The library's accessors check nothing,
// so this does: false unless the buffer holds every value, the map covers every point and
// each point maps to a value that exists.
bool CopyAttribute(const draco::PointAttribute& attribute, uint32_t pointCount, uint32_t elementSize,
                   unsigned char* out) {
    if (elementSize == 0 || pointCount == 0) return true;
    const draco::DataBuffer* buffer = attribute.buffer();
    const uint64_t valueCount = attribute.size();
    if (!buffer || valueCount == 0 || attribute.byte_stride() < 0 || attribute.byte_offset() < 0) return false;
    const uint64_t stride = static_cast<uint64_t>(attribute.byte_stride());
    const uint64_t offset = static_cast<uint64_t>(attribute.byte_offset());
    const uint64_t dataSize = buffer->data_size();
    // The last value lies inside the buffer, so every value below valueCount does.
    if (offset > dataSize || elementSize > dataSize - offset) return false;
    if (stride > 0 && valueCount - 1 > (dataSize - offset - elementSize) / stride) return false;
    const unsigned char* base = buffer->data() + offset;

    if (attribute.is_mapping_identity()) {
        if (pointCount > valueCount) return false;
        if (stride == elementSize) {
            std::memcpy(out, base, static_cast<uint64_t>(pointCount) * elementSize);
            return true;
        }
        return GatherAny(out, base, stride, valueCount, elementSize, pointCount,
                         [](uint32_t p) { return static_cast<uint64_t>(p); });
    }
    if (attribute.indices_map_size() < pointCount) return false;
    return GatherAny(out, base, stride, valueCount, elementSize, pointCount, [&attribute](uint32_t p) {
        return static_cast<uint64_t>(attribute.mapped_index(draco::PointIndex(p)).value());
    });
}

// Writes the point indices of every face, 16- or 32-bit, and the largest of them; false for
// an index not below pointCount.
template <typename Index>
bool CopyFaces(const draco::Mesh& mesh, uint32_t pointCount, unsigned char* out, uint32_t& largest) {
    const uint32_t faceCount = mesh.num_faces();
    uint32_t high = 0;
    for (uint32_t f = 0; f < faceCount; ++f) {
        const draco::Mesh::Face& face = mesh.face(draco::FaceIndex(f));
        for (int c = 0; c < 3; ++c) {
            const uint32_t point = face[c].value();
            if (point >= pointCount) return false;
            high = point > high ? point : high;
            const Index index = static_cast<Index>(point);
            std::memcpy(out + (static_cast<uint64_t>(f) * 3 + c) * sizeof(Index), &index, sizeof(Index));
        }
    }
    largest = high;
    return true;
}

// The 32-bit indices of `wide` as 16-bit ones, every one of them known to fit.
void NarrowIndices(const unsigned char* wide, uint64_t count, unsigned char* out) {
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t index;
        std::memcpy(&index, wide + i * 4, 4);
        const uint16_t narrow = static_cast<uint16_t>(index);
        std::memcpy(out + i * 2, &narrow, 2);
    }
}

// The faces' point indices in a new block: 16-bit when every one fits (always so for at most
// 65536 points), else 32-bit. A mesh of more points is copied at 32 bits, its largest index
// found on the way, and narrowed afterwards in the rare case that its faces use only the
// first 65536 points; false for an index not below pointCount.
bool CopyIndices(const draco::Mesh& mesh, uint32_t pointCount, CDecoderMemory& indices, bool& narrow) {
    const uint64_t count = static_cast<uint64_t>(mesh.num_faces()) * 3;
    uint32_t largest = 0;
    narrow = pointCount <= 0x10000;
    indices.Allocate(count * (narrow ? 2 : 4));
    unsigned char* out = indices.Lock();
    const bool valid = narrow ? CopyFaces<uint16_t>(mesh, pointCount, out, largest)
                              : CopyFaces<uint32_t>(mesh, pointCount, out, largest);
    indices.Unlock();
    if (!valid || narrow || largest > 0xFFFF) return valid;
    CDecoderMemory narrowed;
    narrowed.Allocate(count * 2);
    NarrowIndices(indices.Lock(), count, narrowed.Lock());
    narrowed.Unlock();
    indices = std::move(narrowed);
    narrow = true;
    return true;
}

// The library's mesh once decoded and checked: its attributes by unique id, their format codes
// and semantics, counts that fit the outputs, and the bytes all attributes take together.
struct CheckedMesh {
    std::unique_ptr<draco::Mesh> mesh;
    std::vector<const draco::PointAttribute*> byUniqueId;
    std::vector<int32_t> codes;
    std::vector<int32_t> semantics;
    uint64_t pointCount = 0;
    uint64_t totalBytes = 0;
};

// Decodes and checks the stream; false (and no mesh) when it is refused.
bool DecodeAndCheck(const unsigned char* data, int32_t length, CheckedMesh& checked) {
    // A point cloud, another version, or counts that the bytes cannot hold are refused from
    // the headers, before the library sizes anything from them.
    DracoStreamCounts declared;
    if (CheckDracoStream(data, static_cast<size_t>(length), declared) != DracoStreamVerdict::kPlausible) return false;
    draco::DecoderBuffer buffer;
    buffer.Init(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    bool refusedAttributes = false;
    std::unique_ptr<draco::Mesh> mesh = DecodeGuardedDracoMesh(buffer, declared.method, refusedAttributes);
    if (!mesh) return false;

    const uint64_t pointCount = mesh->num_points();
    const uint64_t faceCount = mesh->num_faces();
    const int32_t count = mesh->num_attributes();
    if (count < 0 || pointCount > kMaxCount || faceCount > kMaxCount / 3) return false;

    // Output position k is the attribute of unique id k; the ids must be 0 .. count-1, each once.
    std::vector<const draco::PointAttribute*> byUniqueId(static_cast<size_t>(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        const draco::PointAttribute* attribute = mesh->attribute(i);
        if (!attribute) return false;
        const uint32_t uniqueId = attribute->unique_id();
        if (uniqueId >= static_cast<uint32_t>(count) || byUniqueId[uniqueId]) return false;
        byUniqueId[uniqueId] = attribute;
    }

    std::vector<int32_t> codes(static_cast<size_t>(count));
    std::vector<int32_t> semantics(static_cast<size_t>(count));
    uint64_t totalBytes = 0;
    for (int32_t k = 0; k < count; ++k) {
        const draco::PointAttribute& attribute = *byUniqueId[k];
        const int components = attribute.num_components();
        if (components < 1 || components > kDracoMaxComponents) return false;
        codes[k] = DracoFormatCode(components, DataTypeCode(attribute.data_type()));
        semantics[k] = static_cast<int32_t>(attribute.attribute_type());
        const uint64_t bytes = pointCount * DracoFormatElementSize(codes[k]);  // < 2^37
        if (bytes > std::numeric_limits<uint64_t>::max() - totalBytes) return false;
        totalBytes += bytes;
    }
    checked.mesh = std::move(mesh);
    checked.byUniqueId = std::move(byUniqueId);
    checked.codes = std::move(codes);
    checked.semantics = std::move(semantics);
    checked.pointCount = pointCount;
    checked.totalBytes = totalBytes;
    return true;
}

// A block holding the int32 values.
CDecoderMemory Int32Block(const std::vector<int32_t>& values) {
    CDecoderMemory block;
    block.Allocate(values.size() * sizeof(int32_t));
    if (!values.empty()) std::memcpy(block.Lock(), values.data(), values.size() * sizeof(int32_t));
    block.Unlock();
    return block;
}

// Everything but the refusal of exceptions: the outputs are assigned only at the end, so an
// exception from the library or from an allocation leaves them as they were.
bool DecodeGuarded(const unsigned char* data, int32_t length, CDecoderMemory& attributeData,
                   CDecoderMemory& attributeCodes, CDecoderMemory& attributeExtra, int32_t& attributeCount,
                   int32_t& vertexCount, CDecoderMemory& indexData, bool& indices16, int32_t& indexCount) {
    CheckedMesh checked;
    if (!DecodeAndCheck(data, length, checked)) return false;
    const uint32_t pointCount = static_cast<uint32_t>(checked.pointCount);
    CDecoderMemory values;
    values.Allocate(checked.totalBytes);
    unsigned char* out = values.Lock();
    for (size_t k = 0; k < checked.codes.size(); ++k) {
        const uint32_t elementSize = DracoFormatElementSize(checked.codes[k]);
        if (!CopyAttribute(*checked.byUniqueId[k], pointCount, elementSize, out)) return false;
        out += static_cast<uint64_t>(pointCount) * elementSize;
    }
    values.Unlock();

    CDecoderMemory indices;
    bool narrow = false;
    if (!CopyIndices(*checked.mesh, pointCount, indices, narrow)) return false;
    const uint64_t faceCount = checked.mesh->num_faces();
    // Everything the caller needs is copied out: give the library's mesh back before the
    // small tables are made.
    checked.mesh.reset();
    CDecoderMemory codeBlock = Int32Block(checked.codes);
    CDecoderMemory semanticBlock = Int32Block(checked.semantics);

    attributeData = std::move(values);
    attributeCodes = std::move(codeBlock);
    attributeExtra = std::move(semanticBlock);
    indexData = std::move(indices);
    attributeCount = static_cast<int32_t>(checked.codes.size());
    vertexCount = static_cast<int32_t>(pointCount);
    indices16 = narrow;
    indexCount = static_cast<int32_t>(faceCount * 3);
    return true;
}

// DecodeGuarded with a block per attribute; `decoded` is assigned only at the end.
bool DecodeApartGuarded(const unsigned char* data, int32_t length, DracoDecodedMesh& decoded) {
    CheckedMesh checked;
    if (!DecodeAndCheck(data, length, checked)) return false;
    const uint32_t pointCount = static_cast<uint32_t>(checked.pointCount);
    std::vector<CDecoderMemory> attributes(checked.codes.size());
    for (size_t k = 0; k < checked.codes.size(); ++k) {
        const uint32_t elementSize = DracoFormatElementSize(checked.codes[k]);
        attributes[k].Allocate(static_cast<uint64_t>(pointCount) * elementSize);
        const bool copied = CopyAttribute(*checked.byUniqueId[k], pointCount, elementSize, attributes[k].Lock());
        attributes[k].Unlock();
        if (!copied) return false;
    }
    CDecoderMemory indices;
    bool narrow = false;
    if (!CopyIndices(*checked.mesh, pointCount, indices, narrow)) return false;
    const uint64_t faceCount = checked.mesh->num_faces();
    checked.mesh.reset();

    decoded.attributes = std::move(attributes);
    decoded.codes = std::move(checked.codes);
    decoded.indices = std::move(indices);
    decoded.vertexCount = static_cast<int32_t>(pointCount);
    decoded.indices16 = narrow;
    decoded.indexCount = static_cast<int32_t>(faceCount * 3);
    return true;
}

}  // namespace

bool klMeshDracoDecode(const unsigned char* data, int32_t length, CDecoderMemory& attributeData,
                       CDecoderMemory& attributeCodes, CDecoderMemory& attributeExtra, int32_t& attributeCount,
                       int32_t& vertexCount, CDecoderMemory& indexData, bool& indices16, int32_t& indexCount) {
    if (!data || length <= 0) return false;
    // Nothing may leave the decoder as an exception: running out of memory inside Draco (it
    // throws std::bad_alloc) is one more stream that does not decode.
    try {
        return DecodeGuarded(data, length, attributeData, attributeCodes, attributeExtra, attributeCount, vertexCount,
                             indexData, indices16, indexCount);
    } catch (...) {
        return false;
    }
}

bool DecodeDracoStream(const unsigned char* data, int32_t length, CDecoderMemory& attributeData,
                       CDecoderMemory& attributeCodes, CDecoderMemory& attributeExtra, int32_t& attributeCount,
                       int32_t& vertexCount, CDecoderMemory& indexData, bool& indices16, int32_t& indexCount) {
    if (!data || length <= 0) return false;
    try {
        return DecodeGuarded(data, length, attributeData, attributeCodes, attributeExtra, attributeCount, vertexCount,
                             indexData, indices16, indexCount);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool DecodeDracoStreamApart(const unsigned char* data, int32_t length, DracoDecodedMesh& decoded) {
    if (!data || length <= 0) return false;
    try {
        return DecodeApartGuarded(data, length, decoded);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}
