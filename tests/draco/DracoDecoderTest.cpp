// The decoder layer on its own: what klMeshDracoDecode hands back for streams that the
// Draco encoder made, and that it leaves every output alone when it refuses one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DracoTestMesh.h"
#include "draco/DracoDecoder.h"
#include "draco/compression/decode.h"
#include "draco/mesh/triangle_soup_mesh_builder.h"

namespace {

// Use it in a fixed order: Decode() fills the handles and counts, Snapshot() copies the handles
// into the vectors, and then Code(), Attribute() and Faces() read those vectors. Before Snapshot()
// the vectors are empty and these readers would run past their end. ExpectUntouched() looks at the
// handles and counts directly, so it needs no snapshot.
struct DecodedOutput {
    CDecoderMemory attributeData;
    CDecoderMemory attributeCodes;
    CDecoderMemory attributeExtra;
    CDecoderMemory indexData;
    int32_t attributeCount = 0;
    int32_t vertexCount = 0;
    bool indices16 = false;
    int32_t indexCount = 0;

    bool Decode(const unsigned char* data, size_t length) {
        // The members themselves are passed as the outputs, so anything a refused decode wrote
        // would show up in ExpectUntouched().
        return klMeshDracoDecode(data, static_cast<int32_t>(length), attributeData, attributeCodes, attributeExtra,
                                 attributeCount, vertexCount, indexData, indices16, indexCount);
    }
    bool Decode(const std::vector<unsigned char>& bytes) { return Decode(bytes.data(), bytes.size()); }

    int32_t Code(int k) const {
        int32_t code = 0;
        // The codes are held as raw bytes, four per attribute, and memcpy reads one without
        // relying on alignment. k must be below attributeCount, as nothing here checks it.
        std::memcpy(&code, attributeCodes_.data() + 4 * k, 4);
        return code;
    }
    // Lock each handle once and keep copies, so the checks below read plain vectors.
    void Snapshot() {
        attributeCodes_ = Copy(attributeCodes);
        attributeBytes_ = Copy(attributeData);
        indexBytes_ = Copy(indexData);
        extra_ = Copy(attributeExtra);
    }
    // Start of attribute k in the attribute block.
    const uint8_t* Attribute(int k) const {
        // The block holds all values of attribute 0, then all of attribute 1, and so on, so the
        // start of k is the summed size of those before it. For the quad's attribute 2 that is 4 *
        // 12 + 4 * 12 = 96.
        size_t offset = 0;
        for (int i = 0; i < k; ++i) offset += static_cast<size_t>(vertexCount) * DracoFormatElementSize(Code(i));
        return attributeBytes_.data() + offset;
    }
    // The width flag has to come from the same decode as the bytes, since it decides whether they
    // are read as 2-byte or 4-byte indices.
    std::vector<std::array<uint32_t, 3>> Faces() const { return FacesOf(indexBytes_.data(), indices16, indexCount); }
    void ExpectUntouched() const {
        EXPECT_TRUE(attributeData.IsEmpty());
        EXPECT_TRUE(attributeCodes.IsEmpty());
        EXPECT_TRUE(attributeExtra.IsEmpty());
        EXPECT_TRUE(indexData.IsEmpty());
        EXPECT_EQ(attributeCount, 0);
        EXPECT_EQ(vertexCount, 0);
        EXPECT_FALSE(indices16);
        EXPECT_EQ(indexCount, 0);
    }

    std::vector<uint8_t> attributeCodes_;
    std::vector<uint8_t> attributeBytes_;
    std::vector<uint8_t> indexBytes_;
    std::vector<uint8_t> extra_;

    // The bytes of a handle (locked once).
    static std::vector<uint8_t> Copy(CDecoderMemory& memory) {
        // Lock() and Unlock() are paired here so that the lock count is back where it was on
        // return. The parameter is not const because locking changes the handle.
        const unsigned char* data = memory.Lock();
        std::vector<uint8_t> bytes(data, data + memory.Size());
        memory.Unlock();
        return bytes;
    }
};

TEST(DracoDecoder, QuadComesBackExactlyInUniqueIdOrder) {
    const SourceMesh source = QuadMesh();
    // The two methods take different paths through the library, and edgebreaker may renumber
    // points and reorder faces. The geometry is therefore compared as triangles with their
    // attribute values, not byte by byte.
    for (int method : {draco::MESH_SEQUENTIAL_ENCODING, draco::MESH_EDGEBREAKER_ENCODING}) {
        SCOPED_TRACE(method);
        DecodedOutput out;
        ASSERT_TRUE(out.Decode(EncodeMesh(source, method)));
        out.Snapshot();
        // Fatal, because the calls to Code() and Attribute() below index up to attribute 2.
        ASSERT_EQ(out.attributeCount, 3);
        EXPECT_EQ(out.vertexCount, 4);
        EXPECT_TRUE(out.indices16);
        EXPECT_EQ(out.indexCount, 6);
        // The low hex digit of a code is the component count and the high digit stands for the
        // data type, so 0x13 and 0x12 differ just in having three or two components.
        EXPECT_EQ(out.Code(0), 0x13);  // float x3
        EXPECT_EQ(out.Code(1), 0x13);
        EXPECT_EQ(out.Code(2), 0x12);  // float x2
        // Four points with 12 bytes of position, 12 of normal and 8 of texture coordinate make 128
        // bytes, with no padding between the attributes.
        EXPECT_EQ(out.attributeBytes_.size(), 4u * (12 + 12 + 8));
        EXPECT_EQ(out.indexBytes_.size(), 6u * 2);
        EXPECT_EQ(out.extra_.size(), 3u * 4);
        const std::vector<AttributeView> decoded = {{out.Attribute(0), 12}, {out.Attribute(1), 12}, {out.Attribute(2), 8}};
        EXPECT_EQ(CanonicalTriangles(out.Faces(), decoded), SourceTriangles(source, {0, 1, 2}));
    }
}

// Position k is unique id k, whatever order the attributes were added or decoded in.
TEST(DracoDecoder, PositionFollowsUniqueIdNotAttributeOrder) {
    SourceMesh source = QuadMesh();
    // With these ids the output order becomes normal, texture coordinate, position, which differs
    // from the order in which the attributes were added.
    source.attributes[0].uniqueId = 2;  // POSITION
    source.attributes[1].uniqueId = 0;  // NORMAL
    source.attributes[2].uniqueId = 1;  // TEX_COORD
    for (int method : {draco::MESH_SEQUENTIAL_ENCODING, draco::MESH_EDGEBREAKER_ENCODING}) {
        SCOPED_TRACE(method);
        DecodedOutput out;
        ASSERT_TRUE(out.Decode(EncodeMesh(source, method)));
        out.Snapshot();
        ASSERT_EQ(out.attributeCount, 3);
        // The texture coordinate is the one attribute with two components, so its code shows that
        // id 1 landed in position 1.
        EXPECT_EQ(out.Code(1), 0x12);
        // The views are listed in source order, position first, so that they line up with {0, 1,
        // 2} on the source side: the position is read from output slot 2, the normal from 0 and
        // the texture coordinate from 1.
        const std::vector<AttributeView> decoded = {{out.Attribute(2), 12}, {out.Attribute(0), 12}, {out.Attribute(1), 8}};
        EXPECT_EQ(CanonicalTriangles(out.Faces(), decoded), SourceTriangles(source, {0, 1, 2}));
        int32_t semantic = -1;
        // attributeExtra holds one 32-bit value per attribute, here the Draco geometry type. Entry
        // 2 starts at byte 8 and belongs to the attribute with unique id 2, the position.
        std::memcpy(&semantic, out.extra_.data() + 4 * 2, 4);
        EXPECT_EQ(semantic, draco::GeometryAttribute::POSITION);
    }
}

// Every data type keeps its width and count; even codes are signed, odd ones unsigned. Bools
// come out as unsigned bytes; doubles have no glTF type and take no bytes.
TEST(DracoDecoder, DataTypesKeepTheirWidthAndRawValues) {
    struct Row {
        draco::DataType type;
        int components;
        int32_t code;
    };
    const Row rows[] = {{draco::DT_FLOAT32, 1, 0x11}, {draco::DT_INT32, 2, 0x22}, {draco::DT_UINT32, 3, 0x33},
                        {draco::DT_INT16, 3, 0x43},   {draco::DT_UINT16, 4, 0x54}, {draco::DT_INT8, 2, 0x62},
                        {draco::DT_UINT8, 4, 0x74},   {draco::DT_BOOL, 1, 0x71},   {draco::DT_FLOAT64, 2, 0x02}};
    // The quad's position stays as attribute 0 and each row is appended after it, so rows[i]
    // becomes attribute i + 1.
    SourceMesh source = QuadMesh();
    source.attributes.resize(1);
    // Lists the source attributes to compare. It has to leave out the same ones as the loop that
    // builds `decoded`, or the two sides would no longer pair up.
    std::vector<int> order = {0};
    uint32_t seed = 1;
    for (const Row& row : rows) {
        SourceAttribute attribute{draco::GeometryAttribute::GENERIC, row.type, row.components, {}};
        const size_t count = static_cast<size_t>(row.components) * source.points;
        if (row.type == draco::DT_FLOAT32 || row.type == draco::DT_FLOAT64) {
            // Eight numbers cover the larger of the two floating-point rows: 2 components * 4
            // points. A row with more components would make begin() + count run past the end of
            // this vector.
            const std::vector<double> numbers = {-1.5, 3.25e-5, 7e8, 0.0, 2.0, -0.0, 1e-3, 42.0};
            std::vector<float> floats(numbers.begin(), numbers.begin() + count);
            attribute.values = row.type == draco::DT_FLOAT32
                                   ? BytesOf(floats)
                                   : BytesOf(std::vector<double>(numbers.begin(), numbers.begin() + count));
        } else if (row.type == draco::DT_INT32 || row.type == draco::DT_UINT32) {
            // The encoder takes 32-bit values well inside the 31-bit range only.
            std::vector<int32_t> numbers;
            for (size_t i = 0; i < count; ++i) {
                // The first two magnitudes are 7919 and 15838. The product is unsigned, so it may
                // wrap without undefined behaviour, and the remainder stays below 100000000, which
                // fits int32_t with either sign.
                const int32_t magnitude = static_cast<int32_t>((seed++ * 7919u) % 100000000u);
                // In the signed row every second value is negated, so a decoder that lost the sign
                // would be noticed. The unsigned row keeps the plain magnitudes, whose bytes are
                // the same in int32_t and uint32_t.
                numbers.push_back(row.type == draco::DT_INT32 && i % 2 ? -magnitude : magnitude);
            }
            attribute.values = BytesOf(numbers);
        } else if (row.type == draco::DT_BOOL) {
            attribute.values = {1, 0, 0, 1};
        } else {
            // Distinct bytes with the sign bit set, so that any narrowing or sign change shows.
            attribute.values.resize(attribute.ElementSize() * source.points);
            for (uint8_t& byte : attribute.values) byte = static_cast<uint8_t>(seed++ * 37u + 0x80u);
        }
        // Taken before the push_back, size() is the index the new attribute is about to get.
        // Doubles are still encoded but not compared, since they come out without bytes.
        if (row.type != draco::DT_FLOAT64) order.push_back(static_cast<int>(source.attributes.size()));
        source.attributes.push_back(attribute);
    }
    for (int method : {draco::MESH_SEQUENTIAL_ENCODING, draco::MESH_EDGEBREAKER_ENCODING}) {
        SCOPED_TRACE(method);
        DecodedOutput out;
        ASSERT_TRUE(out.Decode(EncodeMesh(source, method)));
        out.Snapshot();
        // Nine rows plus the position make 10. The check is fatal because the loop below uses the
        // decoded count to index `rows`.
        ASSERT_EQ(out.attributeCount, 1 + static_cast<int32_t>(std::size(rows)));
        std::vector<AttributeView> decoded;
        for (int k = 0; k < out.attributeCount; ++k) {
            if (k > 0) {
                EXPECT_EQ(out.Code(k), rows[k - 1].code) << k;
                // The double's code has been checked by now; no view is added for it, matching its
                // absence from `order`.
                if (rows[k - 1].type == draco::DT_FLOAT64) continue;
            }
            decoded.push_back({out.Attribute(k), DracoFormatElementSize(out.Code(k))});
        }
        EXPECT_EQ(CanonicalTriangles(out.Faces(), decoded), SourceTriangles(source, order));
    }
}

// Points that share values come out one element per point (the library maps them).
TEST(DracoDecoder, SharedValuesAreExpandedPerPoint) {
    // A cube of 12 triangles with one normal per face: corners share positions across faces.
    const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // Each face lists its corners in cyclic order, so that a fan from the first corner splits it
    // into two triangles with the same winding.
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
    draco::TriangleSoupMeshBuilder builder;
    builder.Start(12);
    const int position = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    const int normal = builder.AddAttribute(draco::GeometryAttribute::NORMAL, 3, draco::DT_FLOAT32);
    SourceMesh source;  // the same triangles, one point per corner, for the comparison
    std::vector<float> sourcePositions;
    std::vector<float> sourceNormals;
    for (int q = 0; q < 6; ++q) {
        for (int t = 0; t < 2; ++t) {
            // The fan takes corners 0, 1, 2 for t = 0 and 0, 2, 3 for t = 1. The first face {0, 3,
            // 2, 1} gives the triangles (0, 3, 2) and (0, 2, 1).
            const int c[3] = {quads[q][0], quads[q][1 + t], quads[q][2 + t]};
            // Runs from 0 to 11, matching the 12 faces announced to Start().
            const draco::FaceIndex face(static_cast<uint32_t>(q * 2 + t));
            builder.SetAttributeValuesForFace(position, face, corners[c[0]], corners[c[1]], corners[c[2]]);
            builder.SetAttributeValuesForFace(normal, face, normals[q], normals[q], normals[q]);
            for (int k = 0; k < 3; ++k) {
                // The comparison mesh shares nothing: every triangle corner adds its own position
                // and normal, which ends at 36 points for the cube.
                sourcePositions.insert(sourcePositions.end(), corners[c[k]], corners[c[k]] + 3);
                sourceNormals.insert(sourceNormals.end(), normals[q], normals[q] + 3);
            }
            // Read before points grows, so the face refers to the three points whose values were
            // just appended: 0, 1, 2 for the first triangle and 3, 4, 5 for the second.
            const uint32_t first = source.points;
            source.faces.push_back({first, first + 1, first + 2});
            source.points += 3;
        }
    }
    source.attributes = {{draco::GeometryAttribute::POSITION, draco::DT_FLOAT32, 3, BytesOf(sourcePositions)},
                         {draco::GeometryAttribute::NORMAL, draco::DT_FLOAT32, 3, BytesOf(sourceNormals)}};
    std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
    ASSERT_TRUE(mesh);
    draco::Encoder encoder;
    encoder.SetEncodingMethod(draco::MESH_EDGEBREAKER_ENCODING);
    draco::EncoderBuffer buffer;
    ASSERT_TRUE(encoder.EncodeMeshToBuffer(*mesh, &buffer).ok());
    const std::vector<unsigned char> bytes = ToBytes(buffer);

    // The library keeps fewer position values than points: the per-point copy is exercised.
    draco::DecoderBuffer check;
    // The decoder buffer refers to the encoder buffer's bytes without copying them, so `buffer`
    // has to stay alive and unchanged until the decode is done.
    check.Init(buffer.data(), buffer.size());
    draco::Decoder decoder;
    std::unique_ptr<draco::Mesh> library = decoder.DecodeMeshFromBuffer(&check).value();
    const draco::PointAttribute* libraryPositions = library->GetNamedAttribute(draco::GeometryAttribute::POSITION);
    // These two assertions guard the premise of the test. With an identity mapping, or as many
    // values as points, a decoder that ignored the mapping would pass as well.
    ASSERT_FALSE(libraryPositions->is_mapping_identity());
    ASSERT_LT(libraryPositions->size(), library->num_points());

    DecodedOutput out;
    ASSERT_TRUE(out.Decode(bytes));
    out.Snapshot();
    // The count follows points, not stored values: a corner where three faces meet needs a
    // separate point for each normal even though its position is stored once.
    EXPECT_EQ(out.vertexCount, static_cast<int32_t>(library->num_points()));
    const std::vector<AttributeView> decoded = {{out.Attribute(0), 12}, {out.Attribute(1), 12}};
    EXPECT_EQ(CanonicalTriangles(out.Faces(), decoded), SourceTriangles(source, {0, 1}));
}

// 16-bit indices while every index fits, 32-bit from 65537 points on.
TEST(DracoDecoder, IndexWidthFollowsTheLargestIndex) {
    // Indices start at 0, so 65536 points end at index 65535, the largest 16-bit value, while one
    // more point brings in index 65536 and forces 32 bits.
    for (uint32_t points : {65536u, 65537u}) {
        SCOPED_TRACE(points);
        const SourceMesh source = StripMesh(points);
        DecodedOutput out;
        ASSERT_TRUE(out.Decode(EncodeMesh(source)));
        out.Snapshot();
        EXPECT_EQ(out.indices16, points <= 65536);
        EXPECT_EQ(out.vertexCount, static_cast<int32_t>(points));
        EXPECT_EQ(out.indexCount, static_cast<int32_t>(source.faces.size() * 3));
        EXPECT_EQ(out.indexBytes_.size(), source.faces.size() * 3 * (points <= 65536 ? 2 : 4));
        EXPECT_EQ(CanonicalTriangles(out.Faces(), {{out.Attribute(0), 12}}), SourceTriangles(source, {0}));
    }
}

// More points than 16 bits number, but faces that use only the first 65536: the indices are
// copied at 32 bits while their largest is found, then narrowed, every one kept.
TEST(DracoDecoder, FacesOnTheFirstPointsOfALargerMeshGetSixteenBitIndices) {
    SourceMesh source = StripMesh(65540);
    // A face goes if even one of its corners is above 65535. The points themselves stay in the
    // mesh, so the point count alone would still suggest 32-bit indices.
    source.faces.erase(std::remove_if(source.faces.begin(), source.faces.end(),
                                      [](const std::array<uint32_t, 3>& face) {
                                          return *std::max_element(face.begin(), face.end()) > 65535;
                                      }),
                       source.faces.end());
    DecodedOutput out;
    ASSERT_TRUE(out.Decode(EncodeMesh(source)));
    out.Snapshot();
    // Confirms that the unused points survived encoding. If they had been dropped, the mesh would
    // fit 16 bits anyway and the narrowing would not be tested.
    ASSERT_EQ(out.vertexCount, 65540);
    EXPECT_TRUE(out.indices16);
    EXPECT_EQ(out.indexCount, static_cast<int32_t>(source.faces.size() * 3));
    EXPECT_EQ(out.indexBytes_.size(), source.faces.size() * 3 * 2);
    EXPECT_EQ(CanonicalTriangles(out.Faces(), {{out.Attribute(0), 12}}), SourceTriangles(source, {0}));
}

// The conversion's decoder hands the attributes over in blocks of their own: they are the
// joined block of klMeshDracoDecode cut at each attribute's end, in unique-id order, with the
// same codes, counts and indices.
TEST(DracoDecoder, ApartBlocksAreTheJoinedBlockCutAtEachAttribute) {
    // The quads cover three attributes under both encoding methods, and the strip of 65537 points
    // adds the case of 32-bit indices.
    const std::vector<std::vector<unsigned char>> streams = {
        EncodeMesh(QuadMesh(), draco::MESH_SEQUENTIAL_ENCODING), EncodeMesh(QuadMesh(), draco::MESH_EDGEBREAKER_ENCODING),
        EncodeMesh(StripMesh(65537))};
    for (size_t s = 0; s < streams.size(); ++s) {
        SCOPED_TRACE(s);
        DecodedOutput joined;
        ASSERT_TRUE(joined.Decode(streams[s]));
        joined.Snapshot();
        DracoDecodedMesh apart;
        ASSERT_TRUE(DecodeDracoStreamApart(streams[s].data(), static_cast<int32_t>(streams[s].size()), apart));
        // Both sizes are settled before the loop, which uses one index k for the codes, the
        // separate blocks and the joined output.
        ASSERT_EQ(apart.codes.size(), static_cast<size_t>(joined.attributeCount));
        ASSERT_EQ(apart.attributes.size(), apart.codes.size());
        EXPECT_EQ(apart.vertexCount, joined.vertexCount);
        EXPECT_EQ(apart.indexCount, joined.indexCount);
        EXPECT_EQ(apart.indices16, joined.indices16);
        for (size_t k = 0; k < apart.codes.size(); ++k) {
            EXPECT_EQ(apart.codes[k], joined.Code(static_cast<int>(k))) << "attribute " << k;
            // Attribute() gives just the start, so the length is worked out here. For the quad's
            // third attribute it is 4 * 8 = 32 bytes, starting at byte 96 of the joined block.
            const size_t size = static_cast<size_t>(joined.vertexCount) * DracoFormatElementSize(apart.codes[k]);
            // The separate blocks are handles too, so they are copied out by the same lock and
            // unlock helper as the joined one.
            const std::vector<uint8_t> block = DecodedOutput::Copy(apart.attributes[k]);
            const uint8_t* expected = joined.Attribute(static_cast<int>(k));
            EXPECT_EQ(block, std::vector<uint8_t>(expected, expected + size)) << "attribute " << k;
        }
        EXPECT_EQ(DecodedOutput::Copy(apart.indices), joined.indexBytes_);
    }
}

TEST(DracoDecoder, EmptyMeshDecodesToEmptyBlocks) {
    // One attribute is declared, but with no values, points or faces. Such a stream counts as
    // valid and has to be accepted, unlike the refused ones in the next test.
    SourceMesh source;
    source.attributes = {{draco::GeometryAttribute::POSITION, draco::DT_FLOAT32, 3, {}}};
    DecodedOutput out;
    ASSERT_TRUE(out.Decode(EncodeMesh(source)));
    out.Snapshot();
    EXPECT_EQ(out.vertexCount, 0);
    EXPECT_EQ(out.indexCount, 0);
    EXPECT_FALSE(out.indexData.IsEmpty());  // zero-byte blocks, still handed over
    EXPECT_EQ(out.attributeBytes_.size(), 0u);
    // The number of attributes is left open here; what must hold is that there are four bytes of
    // code for each one reported.
    EXPECT_EQ(out.attributeCodes_.size(), 4u * out.attributeCount);
}

// Refused streams: nothing is handed back and the outputs keep their initial values.
TEST(DracoDecoder, RefusedStreamsLeaveTheOutputsAlone) {
    SourceMesh gap = QuadMesh();
    // Three attributes need the ids 0, 1 and 2 to fill the output positions; 5 lies beyond them
    // and leaves position 2 without an attribute.
    gap.attributes[2].uniqueId = 5;  // ids 0, 1, 5
    SourceMesh twice = QuadMesh();
    // Two attributes now claim position 0 and none claims position 1, although the number of
    // attributes is still three.
    twice.attributes[1].uniqueId = 0;  // ids 0, 0, 2
    SourceMesh wide = QuadMesh();
    // The 64 bytes are 16 one-byte components for each of the quad's 4 points. The three usual
    // attributes stay in place, so the component count is what sets this stream apart.
    wide.attributes.push_back({draco::GeometryAttribute::GENERIC, draco::DT_UINT8, 16, std::vector<uint8_t>(64, 7)});
    const std::vector<unsigned char> garbage = {'D', 'R', 'A', 'C', 'O', 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
    } rows[] = {
        {"point cloud", EncodePointCloud(QuadMesh())},
        {"unique ids with a gap", EncodeMesh(gap)},
        {"unique id twice", EncodeMesh(twice)},
        {"16 components", EncodeMesh(wide)},
        {"garbage after the header", garbage},
        {"not Draco", std::vector<unsigned char>(64, 0xAB)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Makes sure the encoder really produced a stream. An empty one would be refused for its
        // length, and the row would pass without testing its own case.
        ASSERT_FALSE(row.bytes.empty());
        DecodedOutput out;
        EXPECT_FALSE(out.Decode(row.bytes));
        out.ExpectUntouched();
    }
    DecodedOutput none;
    const unsigned char byte = 'D';
    // A null pointer with a length and a valid pointer with length 0 are separate cases. Both
    // calls share `none`, since neither may change it, and one check afterwards covers the two.
    EXPECT_FALSE(none.Decode(nullptr, 10));
    EXPECT_FALSE(none.Decode(&byte, 0));
    none.ExpectUntouched();
}

// Every prefix of a stream is refused without reading past it (the copies are exactly as
// long as the prefix, so AddressSanitizer sees any overread).
TEST(DracoDecoder, TruncatedStreamsAreRefused) {
    for (int method : {draco::MESH_SEQUENTIAL_ENCODING, draco::MESH_EDGEBREAKER_ENCODING}) {
        const std::vector<unsigned char> bytes = EncodeMesh(QuadMesh(), method);
        // Starts at the empty prefix and stops one byte short of the full stream, which would
        // decode. Cutting at every length puts the end of the data inside each part of the stream
        // in turn.
        for (size_t length = 0; length < bytes.size(); ++length) {
            // For length 0 this still yields a non-null pointer, so the empty prefix tests the
            // length and not the null check. The memcpy is skipped as there is nothing to copy.
            std::unique_ptr<unsigned char[]> prefix(new unsigned char[length]);
            if (length > 0) std::memcpy(prefix.get(), bytes.data(), length);
            DecodedOutput out;
            EXPECT_FALSE(out.Decode(prefix.get(), length)) << method << " " << length;
            out.ExpectUntouched();
        }
    }
}

TEST(DracoDecoderMemory, LockGivesTheBlockUntilFree) {
    CDecoderMemory memory;
    // A handle without a block has nothing to lock and gives null, which is how it differs from
    // the zero-byte block allocated next.
    EXPECT_EQ(memory.Lock(), nullptr);
    memory.Allocate(0);
    EXPECT_NE(memory.Lock(), nullptr);  // a zero-byte block is still a block
    memory.Unlock();
    // Allocating again on a handle that already has a block replaces it; the size of 8 is
    // confirmed after the move below.
    memory.Allocate(8);
    unsigned char* first = memory.Lock();
    ASSERT_NE(first, nullptr);
    // Locks nest: a second Lock() returns the same address and just raises the count, so each one
    // needs its own Unlock().
    EXPECT_EQ(memory.Lock(), first);
    EXPECT_EQ(memory.LockCount(), 2);
    memory.Unlock();
    memory.Unlock();
    // One Unlock() more than there were locks. The count has to stop at 0 and not become -1, which
    // would throw off the next Lock().
    memory.Unlock();
    EXPECT_EQ(memory.LockCount(), 0);
    CDecoderMemory moved(std::move(memory));
    // The moved-from handle is read on purpose: moving has to leave it empty with size 0, so that
    // the block has a single owner and is released once.
    EXPECT_TRUE(memory.IsEmpty());
    EXPECT_EQ(memory.Size(), 0u);
    EXPECT_EQ(moved.Size(), 8u);
    // Free() drops the block at once instead of waiting for the destructor, and the handle then
    // behaves like a new one, with Lock() giving null again.
    moved.Free();
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(moved.Lock(), nullptr);
}

}  // namespace
