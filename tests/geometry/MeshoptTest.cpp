// Compressed buffer views decoded: each mode and filter against data the library's own
// encoder wrote, and the views refused before anything is decoded.
#include <meshoptimizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "StepDocument.h"
#include "geometry/Geometry.h"
#include "messages/Messages.h"

namespace {

// A document whose view "0" holds `count` * `stride` decoded bytes compressed into the body.
void MakeView(StepDocument& model, const std::vector<unsigned char>& compressed, const std::string& extension,
              const std::string& members, uint64_t viewLength) {
    // The body is padded with zero bytes to a multiple of 4, while the extension's byteLength
    // below states the unpadded size: 41 compressed bytes give a body of 44 and a byteLength of
    // 41.
    model.body = compressed;
    model.body.resize((model.body.size() + 3) / 4 * 4);
    // Two lengths meet here: the outer byteLength is the decoded size the view promises, the one
    // inside the extension is the compressed size. The outer byteStride is 8 whatever stride the
    // members give. The members are pasted in after byteLength, so a caller can leave one out or
    // add another.
    const std::string json = R"({"bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":)" +
                             std::to_string(viewLength) + R"(,"byteStride":8,"extensions":{")" + extension +
                             R"(":{"buffer":0,"byteOffset":0,"byteLength":)" + std::to_string(compressed.size()) +
                             "," + members + "}}}}}";
    // A fatal assertion leaves only this helper, not the calling test, which would go on with an
    // unloaded document.
    ASSERT_TRUE(testutil::LoadJson(model.document, json));
}

// Sizes the vector to the library's worst case, then shrinks it to the length the encoder returns.
// The encoder needs the full bound as room, and the tests need the exact length because it becomes
// the extension's byteLength.
std::vector<unsigned char> EncodeVertices(const void* data, size_t count, size_t stride) {
    std::vector<unsigned char> bytes(meshopt_encodeVertexBufferBound(count, stride));
    bytes.resize(meshopt_encodeVertexBuffer(bytes.data(), bytes.size(), data, count, stride));
    return bytes;
}

// Copies the block appended for view "0". A missing record gives an empty vector, so a decode that
// appended nothing fails the caller's comparison instead of dereferencing null.
std::vector<unsigned char> Decoded(const StepDocument& model) {
    const AppendedData* record = FindAppendedData(model.list, "0");
    if (!record) return {};
    return std::vector<unsigned char>(record->m_pData, record->m_pData + record->m_nLength);
}

// 300 vertices of two floats are 300 * 8 = 2400 bytes, the length given for the view. Without a
// filter the vertex codec is lossless, so the comparison is on bytes and needs no tolerance.
TEST(DecodeMeshoptViews, AttributesWithoutFilterComeBackExactly) {
    std::vector<float> vertices;
    for (int i = 0; i < 300; ++i) vertices.insert(vertices.end(), {i * 0.5f, -i * 1.0f});
    StepDocument model;
    MakeView(model, EncodeVertices(vertices.data(), 300, 8), "EXT_meshopt_compression",
             R"("byteStride":8,"count":300,"mode":"ATTRIBUTES")", 2400);
    CKLString message;
    ASSERT_TRUE(DecodeMeshoptViews(model.document, model.Body(), model.list, message)) << message.GetString();
    std::vector<unsigned char> expected(2400);
    std::memcpy(expected.data(), vertices.data(), 2400);
    EXPECT_EQ(Decoded(model), expected);
    // The view is looked up after decoding, to see what the step left in the document: the
    // extension and byteOffset are gone, byteStride stays, and the appended record carries the
    // flag that keeps the stride.
    const CMyJsonObj* view = FindBufferView(model.document, "0");
    EXPECT_FALSE(view->Has("extensions"));
    EXPECT_FALSE(view->Has("byteOffset")) << "the rebuild lays the decoded block";
    EXPECT_TRUE(view->Has("byteStride"));
    EXPECT_TRUE(model.list.At(0)->m_bKeepByteStride);
}

TEST(DecodeMeshoptViews, IndexModesComeBackExactly) {
    // Four triangles over vertices 0 to 7, hence the 12 indices and 8 vertices given to the bound
    // functions. The triangle codec may rotate the corners of a triangle, so the byte comparison
    // below needs a list that it leaves as it is; the sequence codec keeps the order of any list.
    const std::vector<uint32_t> triangles = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
    for (const char* mode : {"TRIANGLES", "INDICES"}) {
        // Each mode has its own bound and its own encoder, and the two calls must be chosen by the
        // same test of the mode: a stream written by one codec can't be read by the other.
        std::vector<unsigned char> bytes(std::string(mode) == "TRIANGLES"
                                             ? meshopt_encodeIndexBufferBound(12, 8)
                                             : meshopt_encodeIndexSequenceBound(12, 8));
        bytes.resize(std::string(mode) == "TRIANGLES"
                         ? meshopt_encodeIndexBuffer(bytes.data(), bytes.size(), triangles.data(), 12)
                         : meshopt_encodeIndexSequence(bytes.data(), bytes.size(), triangles.data(), 12));
        StepDocument model;
        // 12 indices of 4 bytes make the 48 bytes of the view. This test uses the KHR name of the
        // extension where the one above uses EXT, so both spellings are covered.
        MakeView(model, bytes, "KHR_meshopt_compression",
                 std::string(R"("byteStride":4,"count":12,"mode":")") + mode + "\"", 48);
        CKLString message;
        ASSERT_TRUE(DecodeMeshoptViews(model.document, model.Body(), model.list, message)) << mode;
        std::vector<unsigned char> expected(48);
        std::memcpy(expected.data(), triangles.data(), 48);
        EXPECT_EQ(Decoded(model), expected) << mode;
    }
}

// One filter case. The filter string goes into the document and also picks the source data, the
// encoder and the tolerance. The stride is the size of one filtered element: 4 means four 8-bit
// components, 8 means four 16-bit components or, for EXPONENTIAL, two 32-bit values.
struct FilterRow {
    const char* name;
    const char* filter;
    int stride;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const FilterRow& row, std::ostream* out) { *out << row.name; }

class MeshoptFilter : public testing::TestWithParam<FilterRow> {};

// Unit vectors (octahedral), unit quaternions and plain floats (exponential), filtered by the
// library's encoder: the decoded components are the originals within the filter's precision.
TEST_P(MeshoptFilter, GivesBackTheFilteredValues) {
    const FilterRow& row = GetParam();
    const size_t count = 64;
    std::vector<float> data;
    for (size_t i = 0; i < count; ++i) {
        // Over 64 elements a runs from 0 to 6.3, about a full turn, and b from 0 to 3.15, about
        // half a turn, so the components take both signs.
        const float a = 0.1f * i, b = 0.05f * i;
        if (std::string(row.filter) == "EXPONENTIAL") {
            data.insert(data.end(), {a - 3, b * 100});
        } else if (std::string(row.filter) == "OCTAHEDRAL") {
            // The first three components have length 1, because cos(b)^2 * (cos(a)^2 + sin(a)^2) +
            // sin(b)^2 = 1. The fourth is there because the octahedral encoder reads four floats
            // per element.
            data.insert(data.end(), {std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b), 1});
        } else {
            // Dividing by n makes (1, a, b, 0.5) a unit quaternion; the 0.25 under the root is 0.5
            // squared.
            const float n = std::sqrt(1 + a * a + b * b + 0.25f);
            data.insert(data.end(), {1 / n, a / n, b / n, 0.5f / n});
        }
    }
    // Floats per element in the source data, not in the filtered output. The exponential encoder
    // reads stride / 4 = 2 floats, the other two read 4 at either stride.
    const int components = std::string(row.filter) == "EXPONENTIAL" ? 2 : 4;
    std::vector<unsigned char> filtered(count * row.stride);
    // The fourth argument is the precision in bits. Both octahedral rows use 8 bits, even the one
    // stored in 16-bit components, so one tolerance of 0.02 serves both.
    if (std::string(row.filter) == "OCTAHEDRAL") meshopt_encodeFilterOct(filtered.data(), count, row.stride, 8, data.data());
    if (std::string(row.filter) == "QUATERNION") meshopt_encodeFilterQuat(filtered.data(), count, row.stride, 12, data.data());
    if (std::string(row.filter) == "EXPONENTIAL") meshopt_encodeFilterExp(filtered.data(), count, row.stride, 20, data.data());
    StepDocument model;
    // The filter runs first and the vertex codec compresses its output, so decoding has to undo
    // them in the opposite order.
    MakeView(model, EncodeVertices(filtered.data(), count, row.stride), "EXT_meshopt_compression",
             R"("byteStride":)" + std::to_string(row.stride) + R"(,"count":64,"mode":"ATTRIBUTES","filter":")" +
                 row.filter + "\"",
             count * row.stride);
    CKLString message;
    ASSERT_TRUE(DecodeMeshoptViews(model.document, model.Body(), model.list, message)) << message.GetString();
    const std::vector<unsigned char> decoded = Decoded(model);
    // Fatal, because the loops below index the decoded bytes up to count * stride without further
    // checks.
    ASSERT_EQ(decoded.size(), count * row.stride);
    for (size_t i = 0; i < count; ++i) {
        // Octahedral elements are compared on x, y and z only. The source still advances by 4
        // floats per element through components.
        for (int c = 0; c < (components == 4 && std::string(row.filter) == "OCTAHEDRAL" ? 3 : components); ++c) {
            float value = 0;
            if (std::string(row.filter) == "EXPONENTIAL") {
                std::memcpy(&value, decoded.data() + i * row.stride + c * 4, 4);
            } else if (row.stride == 4) {
                // The cast to a signed byte must come before the division: 0x81 is 129 unsigned
                // but -127 signed, which gives -1.0.
                value = static_cast<int8_t>(decoded[i * row.stride + c]) / 127.0f;
            } else {
                int16_t v;
                // The decoded block is a byte array, so the value is copied out instead of being
                // read through a cast pointer.
                std::memcpy(&v, decoded.data() + i * row.stride + c * 2, 2);
                value = v / 32767.0f;
            }
            const float original = data[i * components + c];
            // A quaternion may come back negated: the same rotation.
            const float sign = std::string(row.filter) == "QUATERNION" && original * value < 0 ? -1.0f : 1.0f;
            // The exponent is shared by the element's components: precision follows the largest.
            const float largest = std::max(std::fabs(data[i * components]), std::fabs(data[i * components + 1]));
            EXPECT_NEAR(sign * value, original, std::string(row.filter) == "EXPONENTIAL" ? 1e-5 * (1 + largest) : 0.02)
                << "element " << i << " component " << c;
        }
    }
}

// The generator's result becomes part of the test name, so each row name must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Filters, MeshoptFilter,
                         testing::Values(FilterRow{"octahedral_8bit", "OCTAHEDRAL", 4},
                                         FilterRow{"octahedral_16bit", "OCTAHEDRAL", 8},
                                         FilterRow{"quaternion", "QUATERNION", 8},
                                         FilterRow{"exponential", "EXPONENTIAL", 8}),
                         [](const testing::TestParamInfo<FilterRow>& info) { return std::string(info.param.name); });

// One refusal case: what the view declares, how the compressed bytes are damaged, and the message
// that must come back. A null detail means that the pattern takes only the view id and the
// extension name.
struct RefusalRow {
    const char* name;
    const char* extension;
    std::string members;     // the extension's members after byteLength
    uint64_t viewLength;
    int damage;              // 0 none, 1 version byte 0xA1, 2 compressed bytes cut to 40
    const char* pattern;
    const char* detail;      // the pattern's last argument, when it has one
};

void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

class MeshoptRefusal : public testing::TestWithParam<RefusalRow> {};

TEST_P(MeshoptRefusal, NamesWhatItCannotDecode) {
    const RefusalRow& row = GetParam();
    // 600 floats are 300 vertices of 8 bytes. Each row starts from this valid stream, so a refusal
    // comes from the row's members, length or damage.
    std::vector<float> vertices(600, 0.25f);
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<float>(i % 7);
    std::vector<unsigned char> compressed = EncodeVertices(vertices.data(), 300, 8);
    // Damage is done after encoding and before MakeView. The patched first byte leaves the rest of
    // the stream intact, and a cut stream is declared with its real length of 40, so it still lies
    // inside the body.
    if (row.damage == 1) compressed[0] = 0xA1;
    if (row.damage == 2) compressed.resize(40);
    StepDocument model;
    MakeView(model, compressed, row.extension, row.members, row.viewLength);
    CKLString message;
    EXPECT_FALSE(DecodeMeshoptViews(model.document, model.Body(), model.list, message));
    CKLString expected;
    if (row.detail) {
        expected.Format(row.pattern, "0", row.extension, row.detail);
    } else {
        expected.Format(row.pattern, "0", row.extension);
    }
    EXPECT_EQ(testutil::GbkToUtf8(message.GetString()), testutil::GbkToUtf8(expected.GetString()));
    // A refused view must leave no block behind in the list.
    EXPECT_EQ(model.list.Count(), 0);
}

// Valid members for the stream above: 8 * 300 = 2400 bytes. Rows that test something else start
// from these.
const char* const kAttributes = R"("byteStride":8,"count":300,"mode":"ATTRIBUTES")";

// Apart from the size row, the sizes agree, so that another check is reached: 6 * 400, 8 * 300 and
// 4 * 600 are all 2400, and 256 * 1000000 is 256000000. With 40 compressed bytes the 256-fold
// limit is 10240, which that last view exceeds, while the cut stream's 2400 stays below it and
// fails in the decoder. The offset row adds a second byteOffset after the 0 from MakeView and
// relies on the later one being used.
INSTANTIATE_TEST_SUITE_P(
    Views, MeshoptRefusal,
    testing::Values(
        RefusalRow{"unknown_mode", "EXT_meshopt_compression", R"("byteStride":8,"count":300,"mode":"POINTS")", 2400, 0,
                   kMsgMeshoptUnsupported, "mode \"POINTS\""},
        RefusalRow{"colour_filter", "KHR_meshopt_compression", std::string(kAttributes) + R"(,"filter":"COLOR")", 2400,
                   0, kMsgMeshoptUnsupported, "filter \"COLOR\""},
        RefusalRow{"vertex_encoding_version_1", "KHR_meshopt_compression", kAttributes, 2400, 1,
                   kMsgMeshoptUnsupported, "encoding version 1"},
        RefusalRow{"stride_not_a_multiple_of_4", "EXT_meshopt_compression",
                   R"("byteStride":6,"count":400,"mode":"ATTRIBUTES")", 2400, 0, kMsgMeshoptViewInvalid, "byteStride"},
        RefusalRow{"index_stride_of_8", "EXT_meshopt_compression", R"("byteStride":8,"count":300,"mode":"INDICES")",
                   2400, 0, kMsgMeshoptViewInvalid, "byteStride"},
        RefusalRow{"quaternion_in_4_bytes", "EXT_meshopt_compression",
                   R"("byteStride":4,"count":600,"mode":"ATTRIBUTES","filter":"QUATERNION")", 2400, 0,
                   kMsgMeshoptViewInvalid, "filter"},
        RefusalRow{"decoded_size_not_the_view", "EXT_meshopt_compression", kAttributes, 2404, 0,
                   kMsgMeshoptViewInvalid, "count * byteStride != bufferView byteLength"},
        RefusalRow{"compressed_bytes_past_the_body", "EXT_meshopt_compression",
                   std::string(kAttributes) + R"(,"byteOffset":4096)", 2400, 0, kMsgMeshoptViewInvalid,
                   "byteOffset + byteLength > buffer"},
        RefusalRow{"more_than_256_times_the_compressed_bytes", "EXT_meshopt_compression",
                   R"("byteStride":256,"count":1000000,"mode":"ATTRIBUTES")", 256000000, 2, kMsgMeshoptViewInvalid,
                   "byteLength"},
        RefusalRow{"cut_stream", "EXT_meshopt_compression", kAttributes, 2400, 2, kMsgMeshoptDecodeFailed, nullptr},
        RefusalRow{"count_missing", "EXT_meshopt_compression", R"("byteStride":8,"mode":"ATTRIBUTES")", 2400, 0,
                   kMsgMeshoptViewInvalid, "buffer, byteOffset, byteLength, byteStride, count"}),
    [](const testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

}  // namespace
