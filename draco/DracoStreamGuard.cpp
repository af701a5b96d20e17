#include "draco/DracoStreamGuard.h"

#include "draco/DracoStreamReader.h"

namespace {

constexpr uint8_t kVersionMajor = 2;
constexpr uint8_t kVersionMinor = 2;
constexpr uint8_t kTriangularMesh = 1;
constexpr uint8_t kSequentialMethod = 0;
constexpr uint8_t kEdgebreakerMethod = 1;
constexpr uint16_t kMetadataFlag = 0x8000;
constexpr uint8_t kStandardTraversal = 0;
constexpr uint8_t kValenceTraversal = 2;
constexpr uint32_t kMaxUint32 = 0xFFFFFFFFu;

bool SkipName(CDracoStreamReader& reader) {
    uint8_t length = 0;
    return reader.Byte(length) && reader.Skip(length);
}

// One metadata block and every block nested in it. A block is its entries and a count of
// nested blocks, which follow it, each starting with its name. Draco keeps each announced
// block on a stack before it reads any of them, so the count still to come is held against
// the bytes that could hold them: a block takes three bytes at least (a name length, an
// entry count and a nested count).
bool SkipMetadataTree(CDracoStreamReader& reader) {
    uint64_t pending = 1;
    for (bool root = true; pending > 0; root = false) {
        --pending;
        if (!root && !SkipName(reader)) return false;
        uint32_t entries = 0;
        if (!reader.Varint32(entries)) return false;
        for (uint32_t e = 0; e < entries; ++e) {
            uint32_t size = 0;
            if (!SkipName(reader) || !reader.Varint32(size) || size == 0 || !reader.Skip(size)) return false;
        }
        uint32_t nested = 0;
        if (!reader.Varint32(nested)) return false;
        pending += nested;
        if (pending > reader.Remaining() / 3) return false;
    }
    return true;
}

// The blocks of the attributes (each after its attribute's unique id), then the geometry's.
bool SkipMetadata(CDracoStreamReader& reader) {
    uint32_t attributeBlocks = 0;
    if (!reader.Varint32(attributeBlocks) || attributeBlocks > reader.Remaining() / 3) return false;
    for (uint32_t a = 0; a < attributeBlocks; ++a) {
        uint32_t uniqueId = 0;
        if (!reader.Varint32(uniqueId) || !SkipMetadataTree(reader)) return false;
    }
    return SkipMetadataTree(reader);
}

// Counts held against the stream's length and the caps; the length is the whole stream's,
// the most generous reading.
bool WithinBounds(uint64_t triangles, uint64_t vertices, uint64_t attributeConnectivities, size_t length) {
    if (triangles > kDracoMaxTriangles || vertices > kDracoMaxVertices) return false;
    if (triangles > kDracoMaxTrianglesPerByte * length || vertices > kDracoMaxVerticesPerByte * length) return false;
    const uint64_t tableBytes =
        triangles * (kDracoTriangleTableBytes + kDracoAttributeTableBytes * attributeConnectivities);  // < 2^40
    return tableBytes <= kDracoMaxConnectivityBytes;
}

// Sequential connectivity: the triangle and vertex counts, which Draco then holds to three
// bytes a triangle and three vertices a triangle at most.
DracoStreamVerdict CheckSequential(CDracoStreamReader& reader, size_t length, DracoStreamCounts& counts) {
    uint32_t triangles = 0;
    uint32_t vertices = 0;
    if (!reader.Varint32(triangles) || !reader.Varint32(vertices)) return DracoStreamVerdict::kMalformed;
    counts.triangles = triangles;
    counts.vertices = vertices;
    if (triangles > reader.Remaining() / 3 || vertices > 3 * static_cast<uint64_t>(triangles)) {
        return DracoStreamVerdict::kImplausible;
    }
    if (!WithinBounds(triangles, vertices, 0, length)) return DracoStreamVerdict::kImplausible;
    return DracoStreamVerdict::kPlausible;
}

// Edgebreaker connectivity: the traversal, the counts of vertices, triangles, attribute
// connectivities, symbols and split symbols, and the topology splits. Draco allocates its
// corner table from these before it reads a symbol. Each triangle but the first of each
// component is one symbol, and the standard traversal spends one bit at least on a symbol,
// so its symbols are held to the bits of the traversal block whose size follows the splits.
DracoStreamVerdict CheckEdgebreaker(CDracoStreamReader& reader, size_t length, DracoStreamCounts& counts) {
    uint8_t traversal = 0;
    if (!reader.Byte(traversal)) return DracoStreamVerdict::kMalformed;
    if (traversal != kStandardTraversal && traversal != kValenceTraversal) return DracoStreamVerdict::kUnsupported;
    uint32_t vertices = 0;
    uint32_t triangles = 0;
    uint8_t attributeConnectivities = 0;
    uint32_t symbols = 0;
    uint32_t splitSymbols = 0;
    if (!reader.Varint32(vertices) || !reader.Varint32(triangles) || !reader.Byte(attributeConnectivities) ||
        !reader.Varint32(symbols) || !reader.Varint32(splitSymbols)) {
        return DracoStreamVerdict::kMalformed;
    }
    counts.triangles = triangles;
    counts.vertices = vertices;
    counts.attributeConnectivities = attributeConnectivities;
    // The relations Draco itself requires, checked here before any table exists.
    const uint64_t triangles64 = triangles;
    if (triangles64 > kMaxUint32 / 3 || vertices > 3 * triangles64 || symbols > triangles ||
        triangles64 > symbols + static_cast<uint64_t>(symbols / 3) || splitSymbols > symbols) {
        return DracoStreamVerdict::kImplausible;
    }
    if (!WithinBounds(triangles, vertices, attributeConnectivities, length)) return DracoStreamVerdict::kImplausible;

    uint32_t splits = 0;
    if (!reader.Varint32(splits)) return DracoStreamVerdict::kMalformed;
    if (splits > triangles) return DracoStreamVerdict::kImplausible;
    if (splits > 0) {
        for (uint32_t s = 0; s < splits; ++s) {
            uint32_t sourceDelta = 0;
            uint32_t splitDelta = 0;
            if (!reader.Varint32(sourceDelta) || !reader.Varint32(splitDelta)) return DracoStreamVerdict::kMalformed;
        }
        // One bit per split edge, rounded up to whole bytes.
        if (!reader.Skip((static_cast<uint64_t>(splits) + 7) / 8)) return DracoStreamVerdict::kMalformed;
    }
    if (traversal == kStandardTraversal) {
        uint64_t traversalBytes = 0;
        if (!reader.Varint64(traversalBytes)) return DracoStreamVerdict::kMalformed;
        if (traversalBytes > reader.Remaining()) return DracoStreamVerdict::kMalformed;
        if (symbols > 8 * traversalBytes) return DracoStreamVerdict::kImplausible;
    }
    return DracoStreamVerdict::kPlausible;
}

}  // namespace

DracoStreamVerdict CheckDracoStream(const unsigned char* data, size_t length, DracoStreamCounts& counts) {
    counts = DracoStreamCounts();
    CDracoStreamReader reader(data, length);
    static const char kMagic[5] = {'D', 'R', 'A', 'C', 'O'};
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t geometry = 0;
    uint8_t method = 0;
    uint16_t flags = 0;
    if (reader.Remaining() < 5 || std::memcmp(reader.Position(), kMagic, 5) != 0) return DracoStreamVerdict::kMalformed;
    reader.Skip(5);
    if (!reader.Byte(major) || !reader.Byte(minor) || !reader.Byte(geometry) || !reader.Byte(method) ||
        !reader.Uint16(flags)) {
        return DracoStreamVerdict::kMalformed;
    }
    if (major != kVersionMajor || minor != kVersionMinor || geometry != kTriangularMesh ||
        (method != kSequentialMethod && method != kEdgebreakerMethod)) {
        return DracoStreamVerdict::kUnsupported;
    }
    if ((flags & kMetadataFlag) && !SkipMetadata(reader)) return DracoStreamVerdict::kMalformed;

    counts.method = method;
    return method == kSequentialMethod ? CheckSequential(reader, length, counts) : CheckEdgebreaker(reader, length, counts);
}
