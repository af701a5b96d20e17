// The checks made on a Draco stream before the library sees it (CheckDracoStream) and while
// it decodes the attributes: streams that lie about their counts are refused from their
// headers, and every stream that Draco's encoder writes still passes and decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DracoTestMesh.h"
#include "draco/DracoAttributeGuard.h"
#include "draco/DracoDecoder.h"
#include "draco/DracoStreamGuard.h"
#include "draco/compression/decode.h"
#include "draco/compression/encode.h"
#include "draco/mesh/triangle_soup_mesh_builder.h"

namespace {

// ---- Streams written byte by byte ----

struct StreamWriter {
    // Each method appends here and returns the writer, so that a stream reads as one chain in file
    // order.
    std::vector<unsigned char> bytes;

    StreamWriter& Byte(unsigned value) {
        bytes.push_back(static_cast<unsigned char>(value));
        return *this;
    }
    // Writes seven bits at a time, lowest first, with the top bit set on every byte but the last:
    // 300 becomes 0xAC 0x02. The loop tests at its end so that 0 still writes one byte.
    StreamWriter& Varint(uint64_t value) {
        do {
            const unsigned char low = value & 0x7F;
            value >>= 7;
            bytes.push_back(static_cast<unsigned char>(value ? low | 0x80 : low));
        } while (value);
        return *this;
    }
    StreamWriter& Fill(size_t count, unsigned char value = 1) {
        bytes.insert(bytes.end(), count, value);
        return *this;
    }
    // Writes neither a terminator nor a length; where the format wants a length, as for metadata
    // names, the caller writes it first.
    StreamWriter& Text(const char* text) {
        bytes.insert(bytes.end(), text, text + std::strlen(text));
        return *this;
    }
};

// Always 11 bytes: five of magic, one each for major version, minor version, geometry and method,
// then the flags with the low byte first. The tests below rely on these positions when they patch
// single bytes or compute header lengths.
StreamWriter Header(unsigned major, unsigned minor, unsigned geometry, unsigned method, unsigned flags = 0) {
    StreamWriter out;
    out.Text("DRACO").Byte(major).Byte(minor).Byte(geometry).Byte(method).Byte(flags & 0xFF).Byte(flags >> 8);
    return out;
}

// What an edgebreaker connectivity header declares; the defaults make a plausible one.
struct Edgebreaker {
    unsigned traversal = 0;  // standard
    // The defaults describe two triangles over four vertices with one symbol per triangle. They
    // satisfy every relation the checks test, so a row that changes one field breaks only the
    // relation it is about.
    uint64_t vertices = 4;
    uint64_t triangles = 2;
    unsigned attributeConnectivities = 0;
    uint64_t symbols = 2;
    uint64_t splitSymbols = 0;
    uint64_t splits = 0;
    uint64_t traversalBytes = 1;  // standard traversal only
    size_t padding = 16;          // bytes after the headers

    // The order of the writes is the order of the fields in the stream. `metadata` comes straight
    // after the fixed header and is only read as such when `flags` has 0x8000 set, so callers pass
    // the two together.
    std::vector<unsigned char> Bytes(unsigned flags = 0, const std::vector<unsigned char>& metadata = {}) const {
        StreamWriter out = Header(2, 2, 1, 1, flags);
        out.bytes.insert(out.bytes.end(), metadata.begin(), metadata.end());
        out.Byte(traversal).Varint(vertices).Varint(triangles).Byte(attributeConnectivities).Varint(symbols);
        out.Varint(splitSymbols).Varint(splits);
        // Each split is written as two varints, followed by one bit per split rounded up to whole
        // bytes: 3 splits add 6 bytes and then 1.
        for (uint64_t s = 0; s < splits; ++s) out.Varint(1).Varint(1);
        out.Fill((splits + 7) / 8, 0);
        // Only the standard traversal has this length-prefixed block of symbol bits. For the other
        // values nothing is written, so the padding follows the split data directly.
        if (traversal == 0) out.Varint(traversalBytes).Fill(traversalBytes, 0);
        // The padding stands for the rest of the stream. Its contents do not matter to the header
        // checks, but its size does, because counts are weighed against the bytes available.
        return out.Fill(padding).bytes;
    }
};

// Triangles come before vertices here, the reverse of the edgebreaker header. The rows set
// `padding` around three bytes per triangle, one for each corner: 6 is just enough for 2
// triangles, and 2999 is one short for 1000.
std::vector<unsigned char> Sequential(uint64_t triangles, uint64_t vertices, size_t padding) {
    return Header(2, 2, 1, 0).Varint(triangles).Varint(vertices).Fill(padding).bytes;
}

// `change` receives a default header by reference, so each row states only the fields in which it
// differs.
template <typename Change>
std::vector<unsigned char> EdgebreakerWith(Change change) {
    Edgebreaker header;
    change(header);
    return header.Bytes();
}

// A metadata block: one attribute block with an entry and two nested blocks, then the
// geometry's block with none.
std::vector<unsigned char> Metadata(uint64_t nested = 2, uint64_t entrySize = 3) {
    // With the defaults the block is 27 bytes long. An `entrySize` of 0 gives an entry without a
    // value, which the checks must refuse.
    StreamWriter out;
    out.Varint(1).Varint(0);                                   // one attribute block, unique id 0
    out.Varint(1).Byte(4).Text("name").Varint(entrySize).Fill(entrySize, 'x');
    out.Varint(nested);
    // At most two nested blocks are written, whatever count was declared above. A `nested` of
    // 1000000 therefore promises blocks that the bytes do not contain. Each block is a name
    // followed by zero entries and zero blocks of its own.
    for (uint64_t n = 0; n < 2 && n < nested; ++n) out.Byte(3).Text("sub").Varint(0).Varint(0);
    out.Varint(0).Varint(0);                                   // the geometry's block: empty
    return out.bytes;
}

// The row owns its bytes, since most are built from temporaries while the table is made.
struct VerdictRow {
    const char* name;
    std::vector<unsigned char> bytes;
    DracoStreamVerdict verdict;
};

std::ostream& operator<<(std::ostream& out, const VerdictRow& row) { return out << row.name; }

// Rows that patch a finished stream go by the fixed header: b[4] is the last letter of the magic,
// b[5] the major version and b[6] the minor one. The remaining rows keep the other relations
// valid, so that the verdict follows from the field they change.
std::vector<VerdictRow> VerdictRows() {
    using V = DracoStreamVerdict;
    const uint64_t cap = kDracoMaxTriangles;
    return {
        {"PlausibleStandard", Edgebreaker().Bytes(), V::kPlausible},
        {"PlausibleValence", EdgebreakerWith([](Edgebreaker& e) { e.traversal = 2; }), V::kPlausible},
        {"PlausibleSequential", Sequential(2, 4, 6), V::kPlausible},
        {"PlausibleWithMetadata", Edgebreaker().Bytes(0x8000, Metadata()), V::kPlausible},
        // The caps themselves are allowed, given the bytes.
        {"TrianglesAtTheCap", EdgebreakerWith([cap](Edgebreaker& e) {
             // Traversal 2 has no block of symbol bits, so the padding alone has to carry the
             // triangles: the cap divided by the number allowed per byte.
             e.traversal = 2, e.triangles = e.symbols = cap, e.vertices = cap / 2, e.padding = cap / kDracoMaxTrianglesPerByte;
         }), V::kPlausible},

        {"Empty", {}, V::kMalformed},
        {"NotDraco", std::vector<unsigned char>(32, 0xAB), V::kMalformed},
        {"HeaderOnly", Header(2, 2, 1, 1).bytes, V::kMalformed},
        {"OtherMagic", [] { auto b = Edgebreaker().Bytes(); b[4] = 'A'; return b; }(), V::kMalformed},
        {"Version11", [] { auto b = Edgebreaker().Bytes(); b[5] = 1, b[6] = 1; return b; }(), V::kUnsupported},
        {"Version21", [] { auto b = Edgebreaker().Bytes(); b[6] = 1; return b; }(), V::kUnsupported},
        {"Version23", [] { auto b = Edgebreaker().Bytes(); b[6] = 3; return b; }(), V::kUnsupported},
        {"Version32", [] { auto b = Edgebreaker().Bytes(); b[5] = 3; return b; }(), V::kUnsupported},
        {"PointCloud", Header(2, 2, 0, 0).Fill(16).bytes, V::kUnsupported},
        {"MethodTwo", Header(2, 2, 1, 2).Fill(16).bytes, V::kUnsupported},
        {"PredictiveTraversal", EdgebreakerWith([](Edgebreaker& e) { e.traversal = 1; }), V::kUnsupported},
        {"TraversalThree", EdgebreakerWith([](Edgebreaker& e) { e.traversal = 3; }), V::kUnsupported},
        {"MetadataNestedPastTheBytes", Edgebreaker().Bytes(0x8000, Metadata(1000000)), V::kMalformed},
        {"MetadataEmptyEntry", Edgebreaker().Bytes(0x8000, Metadata(2, 0)), V::kMalformed},
        {"TraversalBlockPastTheBytes", [] {
             // The block declares 100 bytes and nothing follows it; dropping the last byte leaves
             // 99, so it ends one byte past the stream.
             std::vector<unsigned char> bytes = EdgebreakerWith([](Edgebreaker& e) { e.traversalBytes = 100, e.padding = 0; });
             bytes.resize(bytes.size() - 1);
             return bytes;
         }(), V::kMalformed},

        // Counts that Draco's own checks refuse, refused before its tables exist.
        {"SequentialTrianglesPastTheBytes", Sequential(1000, 1000, 2999), V::kImplausible},
        {"SequentialVerticesAboveThreePerTriangle", Sequential(2, 7, 6), V::kImplausible},
        {"VerticesAboveThreePerTriangle", EdgebreakerWith([](Edgebreaker& e) { e.vertices = 7; }), V::kImplausible},
        {"SymbolsAboveTriangles", EdgebreakerWith([](Edgebreaker& e) { e.symbols = 3; }), V::kImplausible},
        {"TrianglesAboveSymbols", EdgebreakerWith([](Edgebreaker& e) { e.triangles = 4, e.symbols = 2; }),
         V::kImplausible},
        {"SplitSymbolsAboveSymbols", EdgebreakerWith([](Edgebreaker& e) { e.splitSymbols = 3; }), V::kImplausible},
        {"SplitsAboveTriangles", EdgebreakerWith([](Edgebreaker& e) { e.splits = 3; }), V::kImplausible},
        // Counts that the bytes cannot hold, or past the caps.
        {"StandardSymbolsPastTheTraversalBits", EdgebreakerWith([](Edgebreaker& e) {
             // The single default traversal byte holds 8 bits, and nine symbols need at least one
             // bit each. Nine vertices stay well below three per triangle, so that limit is not
             // what refuses the row.
             e.triangles = e.symbols = 9, e.vertices = 9;
         }), V::kImplausible},
        {"TrianglesPerByte", EdgebreakerWith([](Edgebreaker& e) {
             // A million triangles with only the 16 default padding bytes behind the header; the
             // relations between the counts are all in order.
             e.traversal = 2, e.triangles = e.symbols = 1000000, e.vertices = 500000;
         }), V::kImplausible},
        {"TrianglesAboveTheCap", EdgebreakerWith([cap](Edgebreaker& e) {
             // The padding is about twice what the cap itself would need, so the limit per byte is
             // met and only the one triangle above the cap is left to refuse.
             e.traversal = 2, e.triangles = e.symbols = cap + 1, e.vertices = cap / 2, e.padding = 2 * cap / kDracoMaxTrianglesPerByte;
         }), V::kImplausible},
        {"VerticesAboveTheCap", EdgebreakerWith([](Edgebreaker& e) {
             // This many triangles keeps the vertices below three per triangle, and the padding is
             // twice what the limit per byte asks for, which rules out both as the reason for the
             // refusal.
             e.traversal = 2, e.triangles = e.symbols = kDracoMaxVertices, e.vertices = kDracoMaxVertices + 1;
             e.padding = 2 * kDracoMaxVertices / kDracoMaxVerticesPerByte;
         }), V::kImplausible},
        {"SequentialVerticesAboveTheCap", Sequential(kDracoMaxVertices / 3 + 1, kDracoMaxVertices + 1, kDracoMaxVertices + 3),
         V::kImplausible},
        // Each attribute with its own connectivity adds tables the size of the mesh's.
        {"ManyAttributeConnectivities", EdgebreakerWith([](Edgebreaker& e) {
             // This row and the next describe the same mesh of 4194304 triangles and 2097152
             // vertices in the same padding. Only the number of attribute connectivities differs,
             // 30 against 4, so it alone turns the verdict.
             e.traversal = 2, e.triangles = e.symbols = 1 << 22, e.vertices = 1 << 21, e.attributeConnectivities = 30;
             e.padding = 1024;
         }), V::kImplausible},
        {"FewAttributeConnectivities", EdgebreakerWith([](Edgebreaker& e) {
             e.traversal = 2, e.triangles = e.symbols = 1 << 22, e.vertices = 1 << 21, e.attributeConnectivities = 4;
             e.padding = 1024;
         }), V::kPlausible},
    };
}

class DracoStreamVerdicts : public ::testing::TestWithParam<VerdictRow> {};

TEST_P(DracoStreamVerdicts, HeadersDecideTheVerdict) {
    const VerdictRow& row = GetParam();
    // An exact-size copy, so that AddressSanitizer sees any read past the end.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[row.bytes.size() + 1]);
    // An empty vector may return a null pointer from data(), which memcpy must not be given even
    // for zero bytes.
    if (!row.bytes.empty()) std::memcpy(bytes.get(), row.bytes.data(), row.bytes.size());
    DracoStreamCounts counts;
    EXPECT_EQ(CheckDracoStream(bytes.get(), row.bytes.size(), counts), row.verdict);
}

INSTANTIATE_TEST_SUITE_P(Rows, DracoStreamVerdicts, ::testing::ValuesIn(VerdictRows()),
                         [](const ::testing::TestParamInfo<VerdictRow>& info) { return std::string(info.param.name); });

// Cut anywhere inside the headers, a stream is malformed; the counts read so far are named.
TEST(DracoStreamGuard, TruncatedHeadersAreMalformed) {
    struct Row {
        const char* name;
        std::vector<unsigned char> bytes;
        size_t headerLength;  // through the last field that the checks read
    };
    const std::vector<unsigned char> metadata = Metadata();
    // All counts are below 128, so each varint is one byte. After the 11 fixed bytes, the
    // edgebreaker header has seven fields, from the traversal to the splits. The standard one adds
    // the length of its symbol block and that block's single byte, giving 11 + 27 + 8 + 1 = 47
    // with metadata. Valence ends at 18 and sequential, with two counts, at 13.
    const Row rows[] = {
        {"standard", Edgebreaker().Bytes(0x8000, metadata), 11 + metadata.size() + 8 + 1},
        {"valence", EdgebreakerWith([](Edgebreaker& e) { e.traversal = 2; }), 11 + 7},
        {"sequential", Sequential(2, 4, 6), 11 + 2},
    };
    for (const Row& row : rows) {
        // Stops short of `headerLength` itself, because from there on the fields are complete and
        // the verdict need no longer be malformed.
        for (size_t length = 0; length < row.headerLength; ++length) {
            SCOPED_TRACE(testing::Message() << row.name << " length " << length);
            std::unique_ptr<unsigned char[]> prefix(new unsigned char[length + 1]);
            if (length > 0) std::memcpy(prefix.get(), row.bytes.data(), length);
            DracoStreamCounts counts;
            EXPECT_EQ(CheckDracoStream(prefix.get(), length, counts), DracoStreamVerdict::kMalformed);
        }
    }
}

// A refusal must still fill in the counts, so that a caller can report what the stream declared.
TEST(DracoStreamGuard, ImplausibleCountsAreNamed) {
    DracoStreamCounts counts;
    const std::vector<unsigned char> lying = EdgebreakerWith([](Edgebreaker& e) {
        e.traversal = 2, e.triangles = e.symbols = 1000000, e.vertices = 500000, e.attributeConnectivities = 3;
    });
    ASSERT_EQ(CheckDracoStream(lying.data(), lying.size(), counts), DracoStreamVerdict::kImplausible);
    EXPECT_EQ(counts.method, 1);
    EXPECT_EQ(counts.triangles, 1000000u);
    EXPECT_EQ(counts.vertices, 500000u);
    EXPECT_EQ(counts.attributeConnectivities, 3u);
}

// ---- Streams from Draco's encoder ----

// A cylinder of `around` x `along` quads: the texture coordinates wrap, so they have a seam
// and their own connectivity; optional flat normals (a seam at every face), a colour, a
// float and a 16-bit generic attribute, and noise that makes the entropy coder pick tagged
// symbols.
std::unique_ptr<draco::Mesh> Cylinder(int around, int along, bool noise, bool flat, bool extras) {
    // `around` x `along` quads make twice as many triangles, a number that the builder needs
    // before any face is set; `face` below has to run through exactly that range. The 24 x 12
    // cylinder of the tests has 576.
    draco::TriangleSoupMeshBuilder builder;
    builder.Start(around * along * 2);
    const int position = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    const int normal = builder.AddAttribute(draco::GeometryAttribute::NORMAL, 3, draco::DT_FLOAT32);
    const int uv = builder.AddAttribute(draco::GeometryAttribute::TEX_COORD, 2, draco::DT_FLOAT32);
    // The -1 ids are placeholders that no builder call receives, as every use is inside an
    // `extras` branch.
    const int colour = extras ? builder.AddAttribute(draco::GeometryAttribute::COLOR, 4, draco::DT_UINT8) : -1;
    const int scalar = extras ? builder.AddAttribute(draco::GeometryAttribute::GENERIC, 1, draco::DT_FLOAT32) : -1;
    const int pair = extras ? builder.AddAttribute(draco::GeometryAttribute::GENERIC, 2, draco::DT_INT16) : -1;
    // A fixed seed gives the same mesh on every run, so a failure can be repeated. The
    // multiplication may overflow: unsigned arithmetic wraps. The shift returns the upper 16 bits,
    // 0 to 65535.
    uint32_t seed = 7;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    auto point = [&](int i, int j, float* p) {
        // The modulo makes the angle at i == around identical, bit for bit, to the one at 0;
        // computing it from 2 pi would leave a rounding difference.
        const float angle = 6.2831853f * static_cast<float>(i % around) / static_cast<float>(around);
        // The noise is a pattern of the grid position, not random: it adds 0 to 12 steps of 0.01
        // to the radius.
        const float radius = 1.0f + (noise ? 0.01f * static_cast<float>((i * 31 + j * 17) % 13) : 0.0f);
        p[0] = radius * std::cos(angle), p[1] = radius * std::sin(angle), p[2] = 0.1f * static_cast<float>(j);
    };
    int face = 0;
    for (int j = 0; j < along; ++j) {
        for (int i = 0; i < around; ++i) {
            float corners[4][3];
            point(i, j, corners[0]), point(i + 1, j, corners[1]), point(i + 1, j + 1, corners[2]), point(i, j + 1, corners[3]);
            // Here i + 1 is not wrapped. The last column ends at 1.0 where the first begins at
            // 0.0, although the angle is back at its start, and this creates the seam.
            const float uvs[4][2] = {{float(i) / around, float(j) / along}, {float(i + 1) / around, float(j) / along},
                                     {float(i + 1) / around, float(j + 1) / along}, {float(i) / around, float(j + 1) / along}};
            for (int t = 0; t < 2; ++t, ++face) {
                // Gives corners 0, 1, 2 for the first triangle and 0, 2, 3 for the second, which
                // share the diagonal from 0 to 2.
                const int c[3] = {0, 1 + t, 2 + t};
                const draco::FaceIndex f(static_cast<uint32_t>(face));
                builder.SetAttributeValuesForFace(position, f, corners[c[0]], corners[c[1]], corners[c[2]]);
                float normals[3][3];
                for (int k = 0; k < 3; ++k) {
                    // The flat variant uses corner 0 for all three corners, so the triangle has
                    // one normal; otherwise each corner takes its own position. Without the z part
                    // the vector points straight out from the axis.
                    const float* from = corners[flat ? c[0] : c[k]];
                    normals[k][0] = from[0], normals[k][1] = from[1], normals[k][2] = 0.0f;
                }
                builder.SetAttributeValuesForFace(normal, f, normals[0], normals[1], normals[2]);
                builder.SetAttributeValuesForFace(uv, f, uvs[c[0]], uvs[c[1]], uvs[c[2]]);
                if (extras) {
                    const uint8_t rgba[4] = {uint8_t(i), uint8_t(j), uint8_t(next()), 255};
                    builder.SetAttributeValuesForFace(colour, f, rgba, rgba, rgba);
                    // Elements of a braced list are evaluated from left to right, so the calls to
                    // `next` have a fixed order and the values stay reproducible.
                    const float values[3] = {float(next() % 1000) / 7.0f, float(next() % 1000) / 7.0f, 0.5f};
                    builder.SetAttributeValuesForFace(scalar, f, &values[0], &values[1], &values[2]);
                    // The remainder keeps the value within int16_t, whose maximum is 32767. The
                    // negative entries make sure that signed values are covered too.
                    const int16_t ints[3][2] = {{int16_t(next() % 30000), int16_t(-i)}, {int16_t(j), int16_t(i * j)}, {7, -7}};
                    builder.SetAttributeValuesForFace(pair, f, ints[0], ints[1], ints[2]);
                }
            }
        }
    }
    // Finalize merges equal values and points, which turns the loose triangles into a connected
    // mesh. It can return null, which the encoder test checks before using the result.
    return builder.Finalize();
}

// Every encoder setting that changes what the attribute data looks like: both methods, the
// speeds that pick the traversals and prediction schemes, quantisation on and off (generic
// values without it), entropy coding off (raw values), seams, extra attributes and noise.
TEST(DracoStreamGuard, EncoderStreamsPassAndDecodeAsTheLibraryDecodesThem) {
    int encoded = 0;
    for (int method : {draco::MESH_SEQUENTIAL_ENCODING, draco::MESH_EDGEBREAKER_ENCODING}) {
        for (int speed : {0, 1, 3, 5, 7, 10}) {
            for (int variant = 0; variant < 16; ++variant) {
                // Each bit of `variant` switches one property, so 0 to 15 covers all combinations:
                // 5, for instance, is noise (1) with extras (4).
                const bool noise = variant & 1, flat = variant & 2, extras = variant & 4, quantised = variant & 8;
                SCOPED_TRACE(testing::Message() << "method " << method << " speed " << speed << " variant " << variant);
                const std::unique_ptr<draco::Mesh> mesh = Cylinder(24, 12, noise, flat, extras);
                ASSERT_TRUE(mesh);
                draco::Encoder encoder;
                encoder.SetEncodingMethod(method);
                encoder.SetSpeedOptions(speed, speed);
                if (quantised) {
                    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 11);
                    encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, 8);
                    encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, 10);
                    encoder.SetAttributeQuantization(draco::GeometryAttribute::COLOR, 8);
                    encoder.SetAttributeQuantization(draco::GeometryAttribute::GENERIC, 8);
                }
                // Switches the built-in attribute compression off at one speed and only for the
                // noisy variants, so 16 of the 192 runs take this path and the others keep the
                // normal one.
                if (speed == 3 && noise) encoder.options().SetGlobalBool("use_built_in_attribute_compression", false);
                draco::EncoderBuffer buffer;
                const draco::Status status = encoder.EncodeMeshToBuffer(*mesh, &buffer);
                ASSERT_TRUE(status.ok()) << status.error_msg_string();
                const std::vector<unsigned char> bytes = ToBytes(buffer);

                // Decoding moves a buffer's read position, so the library and the guarded decoder
                // each get a buffer of their own over the same bytes.
                draco::DecoderBuffer plain;
                plain.Init(buffer.data(), buffer.size());
                draco::Decoder decoder;
                const std::unique_ptr<draco::Mesh> library = decoder.DecodeMeshFromBuffer(&plain).value();
                ASSERT_TRUE(library);

                DracoStreamCounts counts;
                ASSERT_EQ(CheckDracoStream(bytes.data(), bytes.size(), counts), DracoStreamVerdict::kPlausible);
                // The walk of the attribute data ends where the library's reading ends.
                draco::DecoderBuffer guarded;
                guarded.Init(buffer.data(), buffer.size());
                // Starts out true so that the check below proves the call cleared it. The tests
                // that expect a refusal start from false for the same reason.
                bool refusedAttributes = true;
                EXPECT_TRUE(DecodeGuardedDracoMesh(guarded, method, refusedAttributes));
                EXPECT_FALSE(refusedAttributes);
                EXPECT_EQ(counts.method, method);
                EXPECT_EQ(counts.triangles, library->num_faces());
                // A sequential header declares the points themselves. An edgebreaker header
                // declares the vertices of the connectivity, and seams can split one of these into
                // several points, so its count is only a lower bound.
                if (method == draco::MESH_SEQUENTIAL_ENCODING) {
                    EXPECT_EQ(counts.vertices, library->num_points());
                } else {
                    EXPECT_LE(counts.vertices, library->num_points());
                }

                CDecoderMemory data, codes, extra, indices;
                int32_t attributeCount = 0, vertexCount = 0, indexCount = 0;
                bool indices16 = false;
                // After the separate checks, the same stream goes through the complete decoder,
                // whose counts must match those of the library.
                ASSERT_TRUE(klMeshDracoDecode(bytes.data(), static_cast<int32_t>(bytes.size()), data, codes, extra,
                                              attributeCount, vertexCount, indices, indices16, indexCount));
                EXPECT_EQ(attributeCount, library->num_attributes());
                EXPECT_EQ(static_cast<uint32_t>(vertexCount), library->num_points());
                EXPECT_EQ(static_cast<uint32_t>(indexCount), 3 * library->num_faces());
                ++encoded;
            }
        }
    }
    // Two methods, six speeds and sixteen variants make 192 runs; a smaller number would mean that
    // some combination was skipped.
    EXPECT_EQ(encoded, 2 * 6 * 16);
}

// Draco records one texture-coordinate orientation per predicted value, and loops over as
// many as the stream declares. Patched connectivity (four bytes set to a count, at every
// offset in turn) can leave the texture coordinates fewer values than the orientations that
// the unchanged attribute data declares; the library still decodes such streams, after
// reading every orientation, and the guard refuses them for their attribute data.
TEST(DracoStreamGuard, OrientationsAboveTheValuesAreRefused) {
    const std::unique_ptr<draco::Mesh> mesh = Cylinder(24, 12, false, false, false);
    draco::Encoder encoder;
    encoder.SetEncodingMethod(draco::MESH_EDGEBREAKER_ENCODING);
    encoder.SetSpeedOptions(3, 3);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 11);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, 8);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, 10);
    draco::EncoderBuffer buffer;
    ASSERT_TRUE(encoder.EncodeMeshToBuffer(*mesh, &buffer).ok());
    const std::vector<unsigned char> stream = ToBytes(buffer);
    // One more than the mesh has corners: 3 * 576 + 1 = 1729. The memcpy below writes it in the
    // byte order of the machine.
    const int32_t count = static_cast<int32_t>(3 * mesh->num_faces() + 1);

    int refused = 0;
    // Adding to `at` instead of subtracting from the size keeps the unsigned comparison correct
    // for a stream shorter than four bytes as well.
    for (size_t at = 0; at + 4 <= stream.size(); ++at) {
        // A fresh copy for every offset, so that only one patch is in place at a time.
        std::vector<unsigned char> patched = stream;
        std::memcpy(patched.data() + at, &count, 4);
        draco::DecoderBuffer plain;
        plain.Init(reinterpret_cast<const char*>(patched.data()), patched.size());
        draco::Decoder decoder;
        DracoStreamCounts counts;
        // Only streams that the library decodes and whose headers pass are of interest, so a
        // refusal further down can only concern the attribute data. Getting past this condition
        // also means that CheckDracoStream has run, which the use of counts.method below depends
        // on.
        if (!decoder.DecodeMeshFromBuffer(&plain).ok() ||
            CheckDracoStream(patched.data(), patched.size(), counts) != DracoStreamVerdict::kPlausible) {
            continue;
        }
        draco::DecoderBuffer guarded;
        guarded.Init(reinterpret_cast<const char*>(patched.data()), patched.size());
        bool refusedAttributes = false;
        // Acceptance is no failure here, since many patches leave the attribute data consistent. A
        // refusal, however, has to be attributed to the attributes.
        if (!DecodeGuardedDracoMesh(guarded, counts.method, refusedAttributes)) {
            EXPECT_TRUE(refusedAttributes) << "at " << at;
            ++refused;
        }
    }
    // Without this the test would also pass if no offset ever led to a refusal.
    EXPECT_GT(refused, 0);
}

// ---- The streams that fuzzing found ----

std::vector<std::filesystem::path> RegressionStreams() {
    // The directory is found through a path fixed at build time. If it is missing,
    // directory_iterator throws and the test fails instead of running on nothing.
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(GLTF2TO1_SOURCE_DIR) / "fuzz/regressions/draco_decode")) {
        files.push_back(entry.path());
    }
    // The order in which a directory is listed is unspecified; sorting makes every run go through
    // the files in the same order.
    std::sort(files.begin(), files.end());
    return files;
}

// A file that cannot be opened gives an empty vector, which the caller has to check. Binary mode
// keeps Windows from translating line ends inside the stream.
std::vector<unsigned char> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Each made Draco take gigabytes or seconds; each is refused, leaving every output alone. The
// one whose headers are honest is refused once its attribute data declares more texture
// coordinate orientations than the mesh has vertices.
TEST(DracoStreamGuard, FuzzFindingsAreRefused) {
    const std::vector<std::filesystem::path> files = RegressionStreams();
    // A lower bound, so new findings can be added freely while an emptied directory still fails
    // the test.
    ASSERT_GE(files.size(), 6u);
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<unsigned char> bytes = ReadFile(file);
        ASSERT_FALSE(bytes.empty());
        DracoStreamCounts counts;
        const DracoStreamVerdict verdict = CheckDracoStream(bytes.data(), bytes.size(), counts);
        // The exception is recognised by its file name, so renaming the file would send it to the
        // other branch, where its plausible headers fail the test.
        if (file.filename() == "slow-texcoord-prediction.drc") {
            ASSERT_EQ(verdict, DracoStreamVerdict::kPlausible);
            draco::DecoderBuffer buffer;
            buffer.Init(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            bool refusedAttributes = false;
            EXPECT_FALSE(DecodeGuardedDracoMesh(buffer, counts.method, refusedAttributes));
            EXPECT_TRUE(refusedAttributes) << "the library, not the checks, refused it: after reading every orientation";
        } else {
            EXPECT_NE(verdict, DracoStreamVerdict::kPlausible);
        }
        CDecoderMemory data, codes, extra, indices;
        int32_t attributeCount = 0, vertexCount = 0, indexCount = 0;
        bool indices16 = false;
        // Every file, including the one with plausible headers, must also be refused by the
        // complete decoder.
        EXPECT_FALSE(klMeshDracoDecode(bytes.data(), static_cast<int32_t>(bytes.size()), data, codes, extra,
                                       attributeCount, vertexCount, indices, indices16, indexCount));
        // The memories were empty and the counts zero before the call, so these checks show that a
        // refused stream leaves no partial result in them.
        EXPECT_TRUE(data.IsEmpty() && codes.IsEmpty() && extra.IsEmpty() && indices.IsEmpty());
        EXPECT_EQ(attributeCount + vertexCount + indexCount, 0);
    }
}

}  // namespace
