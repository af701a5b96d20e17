// Plausibility checks on a Draco mesh stream, made on its bytes before the Draco library sees
// them. The library sizes its tables from the counts that a stream declares before it reads
// the data those counts describe, so a few hostile bytes can make it take gigabytes or spin
// for seconds; these checks refuse such streams from their headers.
#ifndef GLTF2TO1_DRACO_DRACOSTREAMGUARD_H
#define GLTF2TO1_DRACO_DRACOSTREAMGUARD_H

#include <cstddef>
#include <cstdint>

// Most triangles and vertices a stream may declare. Draco's own tables take about 72 bytes a
// triangle, and about 40 more for each attribute that has its own connectivity (measured with
// Debian's Draco 1.5.5: 138 MB for a 2,000,000-triangle grid of positions only, 278 MB with
// normals and texture coordinates), so a stream at the caps costs Draco 1.2 GB and more per
// such attribute; photogrammetry tiles of several million vertices stay well below them.
constexpr uint64_t kDracoMaxTriangles = uint64_t{1} << 24;  // 16,777,216
constexpr uint64_t kDracoMaxVertices = uint64_t{1} << 23;   // 8,388,608
// Draco's connectivity tables for the declared triangles and attribute connectivities
// (estimated as above) stay below this.
constexpr uint64_t kDracoMaxConnectivityBytes = uint64_t{1} << 32;
constexpr uint64_t kDracoTriangleTableBytes = 72;
constexpr uint64_t kDracoAttributeTableBytes = 40;

// How many triangles and vertices a stream may declare for each of its bytes. Draco's encoder
// at its highest compression level packs a regular grid of identical vertices, the most
// compressible mesh there is, into 1,107 triangles a byte at 1,000,000 vertices, 1,275 at
// 4,000,000 and 1,329 at 9,000,000 (554, 638 and 665 vertices a byte); the limits leave six
// times that. Meshes with content pack far fewer: the 1,000,000-vertex grid of distinct
// positions at 11 bits, 39 triangles a byte, 24 with normals and texture coordinates.
constexpr uint64_t kDracoMaxTrianglesPerByte = 8192;
constexpr uint64_t kDracoMaxVerticesPerByte = 4096;

enum class DracoStreamVerdict {
    kPlausible,    // the stream may go to the library
    kMalformed,    // not a Draco stream, or cut short inside its headers
    kUnsupported,  // a point cloud, or a version, method or traversal that is not accepted
    kImplausible,  // counts that no encoder writes for the bytes given, or beyond the caps
};

// What the headers of a plausible stream declare.
struct DracoStreamCounts {
    int method = -1;         // 0 sequential, 1 edgebreaker
    uint64_t triangles = 0;  // decoded triangles: exactly this many
    // Sequential: the decoded vertices, exactly. Edgebreaker: the vertices of the
    // connectivity; the decoded vertices are at least as many (attribute seams split them).
    uint64_t vertices = 0;
    uint32_t attributeConnectivities = 0;  // edgebreaker: attributes with their own connectivity
};

// Reads the Draco header, the metadata and the connectivity header of `length` bytes at
// `data`, never past them. Only triangle meshes of bitstream version 2.2, the version that
// "KHR_draco_mesh_compression" is written against, are accepted: sequential, or edgebreaker
// with the standard or the valence traversal (the two that Draco's encoder writes). `counts`
// receives what the headers declare as far as they were read (zeros for the rest), so an
// implausible stream's counts can be named.
DracoStreamVerdict CheckDracoStream(const unsigned char* data, size_t length, DracoStreamCounts& counts);

#endif
