// DecodeDraco against bytes and decoders that cannot be trusted: every run must end in a
// result without reading outside what it was given (run these under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DracoDocument.h"
#include "DracoTestMesh.h"
#include "draco/Draco.h"
#include "messages/Messages.h"

namespace {

// Unlike the default view of DracoDocumentText, whose offset is fixed at 8, this one can start
// anywhere. Tests whose body is the stream alone pass 0; the lying decoder tests keep the default
// and build the body with BodyWith.
std::string QuadText(size_t streamLength, uint64_t offset = kStreamOffset) {
    std::string text = DracoDocumentText(QuadAccessors(), QuadPrimitive(), streamLength,
                                         R"({"buffer":"binary_glTF","byteOffset":)" + std::to_string(offset) +
                                             R"(,"byteLength":)" + std::to_string(streamLength) + "}");
    return text;
}

// ---- Decoders that misreport what they hand back ----

bool RealDecode(const unsigned char* data, int32_t length, CDecoderMemory& attributeData, CDecoderMemory& codes,
                CDecoderMemory& extra, int32_t& attributeCount, int32_t& vertexCount, CDecoderMemory& indexData,
                bool& indices16, int32_t& indexCount) {
    // Passes everything through unchanged, so that each lying decoder below starts from a true
    // result and departs from it only by its own change.
    return klMeshDracoDecode(data, length, attributeData, codes, extra, attributeCount, vertexCount, indexData,
                             indices16, indexCount);
}

// `Change` runs after a successful decode and can alter the outputs by their parameter names; a
// failed decode returns false before it. The preprocessor splits macro arguments at commas that
// are not inside parentheses, and braces do not protect them, so a longer `Change` block must keep
// its commas within calls.
#define LYING_DECODER(Name, Change)                                                                           \
    bool Name(const unsigned char* data, int32_t length, CDecoderMemory& attributeData, CDecoderMemory& codes, \
              CDecoderMemory& extra, int32_t& attributeCount, int32_t& vertexCount, CDecoderMemory& indexData, \
              bool& indices16, int32_t& indexCount) {                                                          \
        if (!RealDecode(data, length, attributeData, codes, extra, attributeCount, vertexCount, indexData,     \
                        indices16, indexCount)) {                                                              \
            return false;                                                                                      \
        }                                                                                                      \
        Change;                                                                                                \
        return true;                                                                                           \
    }

// The quad decodes to 4 vertices and 6 indices of 16 bits. The first three lies therefore claim 5
// vertices, 9 indices, or 24 bytes of indices where 12 exist. IndexPastTheVertices leaves the
// sizes true and overwrites the third index (byte 4) with the vertex count, 4, the smallest value
// that is out of range when the valid ones are 0 to 3.
LYING_DECODER(OneVertexMore, vertexCount += 1)
LYING_DECODER(ThreeIndicesMore, indexCount += 3)
LYING_DECODER(WideIndicesClaimed, indices16 = false)
LYING_DECODER(NegativeVertexCount, vertexCount = -1)
LYING_DECODER(NegativeAttributeCount, attributeCount = -2)
LYING_DECODER(CodesMissing, codes.Free())
LYING_DECODER(HugeVertexCount, vertexCount = std::numeric_limits<int32_t>::max())
LYING_DECODER(HugeIndexCount, indexCount = std::numeric_limits<int32_t>::max())
LYING_DECODER(IndexPastTheVertices, {
    const uint16_t past = static_cast<uint16_t>(vertexCount);
    std::memcpy(indexData.Lock() + 4, &past, 2);
    indexData.Unlock();
})

bool Refusing(const unsigned char*, int32_t, CDecoderMemory&, CDecoderMemory&, CDecoderMemory&, int32_t&, int32_t&,
              CDecoderMemory&, bool&, int32_t&) {
    // Touches no output, so the caller has nothing but the return value to go by.
    return false;
}

// `name` also becomes the test's suffix, so it must be unique and consist of letters, digits or
// underscores.
struct LyingRow {
    const char* name;
    DracoDecodeFunction decode;
    // An owning string, because one row's text is formatted while the table is built and has to
    // outlive that expression.
    std::string message;
};

// GoogleTest prints a parameter through this operator when a test fails; without it the row would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const LyingRow& row) { return out << row.name; }

class DracoLyingDecoder : public ::testing::TestWithParam<LyingRow> {};

// The stream itself is valid, so a refusal can only come from what the decoder claims. The failed
// step must leave no appended data and exactly one change to the document: the stream's buffer
// view "1" is gone.
TEST_P(DracoLyingDecoder, IsCaughtBeforeAnythingIsRead) {
    const LyingRow& row = GetParam();
    const std::vector<unsigned char> stream = EncodeMesh(QuadMesh());
    const std::vector<unsigned char> body = BodyWith(stream);
    const std::string text = QuadText(stream.size());
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(text.c_str()));
    CMyJsonObj expected;
    ASSERT_TRUE(expected.Load(text.c_str()));
    // Building the expected document by editing a second copy of the same text makes the
    // comparison cover every other member too.
    Member(&expected, "bufferViews")->DelItem("1");

    AppendedDataList list;
    // Starts with text in it to show that the step replaces an old message and does not append to
    // it.
    CKLString error("earlier text");
    EXPECT_FALSE(DecodeDraco(document, BinaryBody{body.data(), body.size()}, list, error, row.decode));
    EXPECT_EQ(error.Bytes(), row.message);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(document.CreateJson(false).Bytes(), expected.CreateJson(false).Bytes());
}

// Small or negative wrong counts must be reported as a size mismatch, whereas the two int32 maxima
// must run into the size limit. The index row expects the offending index and the vertex count,
// both 4, in its message.
INSTANTIATE_TEST_SUITE_P(
    Rows, DracoLyingDecoder,
    ::testing::Values(LyingRow{"Refusing", Refusing, kMsgDracoDecodeFailed},
                      LyingRow{"OneVertexMore", OneVertexMore, kMsgDracoDecodedSizeMismatch},
                      LyingRow{"ThreeIndicesMore", ThreeIndicesMore, kMsgDracoDecodedSizeMismatch},
                      LyingRow{"WideIndicesClaimed", WideIndicesClaimed, kMsgDracoDecodedSizeMismatch},
                      LyingRow{"NegativeVertexCount", NegativeVertexCount, kMsgDracoDecodedSizeMismatch},
                      LyingRow{"NegativeAttributeCount", NegativeAttributeCount, kMsgDracoDecodedSizeMismatch},
                      LyingRow{"CodesMissing", CodesMissing, kMsgDracoDecodedSizeMismatch},
                      LyingRow{"HugeVertexCount", HugeVertexCount, kMsgDracoDecodedTooLarge},
                      LyingRow{"HugeIndexCount", HugeIndexCount, kMsgDracoDecodedTooLarge},
                      LyingRow{"IndexPastTheVertices", IndexPastTheVertices,
                               Formatted(kMsgDracoDecodedIndexInvalid, 4u, 4)}),
    [](const ::testing::TestParamInfo<LyingRow>& info) { return std::string(info.param.name); });

// ---- Streams cut short or damaged ----

bool IsImplausibleMessage(const std::string& text) {
    // Only the text before the first '%' is compared, because what follows depends on the counts
    // in the stream. Were the pattern to lose its placeholders, find would return npos and the
    // whole text would have to match.
    const std::string pattern = kMsgDracoStreamImplausible;
    return text.compare(0, pattern.find('%'), pattern, 0, pattern.find('%')) == 0;
}

// Each prefix of the stream is the whole body, in a block exactly that long.
TEST(DracoTruncated, EveryPrefixFailsCleanly) {
    // The two methods lay out their connectivity differently, so a cut at the same length ends in
    // different fields.
    for (int method : {draco::MESH_SEQUENTIAL_ENCODING, draco::MESH_EDGEBREAKER_ENCODING}) {
        const std::vector<unsigned char> stream = EncodeMesh(QuadMesh(), method);
        for (size_t length = 0; length < stream.size(); ++length) {
            SCOPED_TRACE(testing::Message() << "method " << method << " length " << length);
            // A heap block of the exact length lets AddressSanitizer report a read of even one
            // byte past the end, which spare capacity in a vector could hide. For length 0 the
            // pointer is still not null, but there is nothing to copy.
            std::unique_ptr<unsigned char[]> body(new unsigned char[length]);
            if (length > 0) std::memcpy(body.get(), stream.data(), length);
            CMyJsonObj document;
            // The view starts at 0 and is as long as the shortened body. It therefore fits the
            // body, and the failure has to come from the stream.
            ASSERT_TRUE(document.Load(QuadText(length, 0).c_str()));
            AppendedDataList list;
            CKLString error;
            EXPECT_FALSE(DecodeDraco(document, BinaryBody{body.get(), length}, list, error));
            // Cut inside the data, the counts that the headers declare may no longer fit.
            EXPECT_TRUE(error.Bytes() == kMsgDracoDecodeFailed || IsImplausibleMessage(error.Bytes())) << error.Bytes();
            EXPECT_EQ(list.Count(), 0);
        }
    }
}

// Every byte flipped in turn: the library may decode something else or nothing; either way
// the step ends, and what it hands on is consistent with the document.
TEST(DracoDamaged, FlippedBytesNeverBreakTheStep) {
    for (int method : {draco::MESH_SEQUENTIAL_ENCODING, draco::MESH_EDGEBREAKER_ENCODING}) {
        const std::vector<unsigned char> stream = EncodeMesh(QuadMesh(), method);
        for (size_t at = 0; at < stream.size(); ++at) {
            SCOPED_TRACE(testing::Message() << "method " << method << " byte " << at);
            std::unique_ptr<unsigned char[]> body(new unsigned char[stream.size()]);
            std::memcpy(body.get(), stream.data(), stream.size());
            // XOR with 0xFF inverts all eight bits, so the byte is certain to differ from the
            // original.
            body[at] ^= 0xFF;
            CMyJsonObj document;
            ASSERT_TRUE(document.Load(QuadText(stream.size(), 0).c_str()));
            AppendedDataList list;
            CKLString error;
            // A refusal is a valid outcome as long as it comes with a message; the checks below
            // are for streams that still decode.
            if (!DecodeDraco(document, BinaryBody{body.get(), stream.size()}, list, error)) {
                EXPECT_FALSE(error.IsEmpty());
                continue;
            }
            // One entry for each accessor of QuadAccessors, in the order "0" to "3". This has to
            // be an ASSERT, since the lines below index into the list.
            ASSERT_EQ(list.Count(), 4);
            const CMyJsonObj* indexAccessor = FindAccessor(document, "0");
            // The counts are read back from the document and not assumed to be 4 and 6, because a
            // damaged stream may decode to another mesh. What must hold is that accessors and data
            // agree.
            const int64_t vertexCount = static_cast<int64_t>(NumberMember(FindAccessor(document, "1"), "count"));
            const int64_t indexCount = static_cast<int64_t>(NumberMember(indexAccessor, "count"));
            // 5123 is glTF's unsigned short. The document declared 5125, unsigned int, so 5123
            // here means that the step rewrote the accessor to suit the decoded indices.
            const bool narrow = NumberMember(indexAccessor, "componentType") == 5123;
            // Six indices, for example, take 12 bytes when narrow and 24 when wide.
            EXPECT_EQ(list.At(0)->m_nLength, indexCount * (narrow ? 2 : 4));
            // A position is three floats, 12 bytes, and a texture coordinate below is two, 8
            // bytes: 4 vertices give 48 and 32.
            EXPECT_EQ(list.At(1)->m_nLength, vertexCount * 12);
            EXPECT_EQ(list.At(3)->m_nLength, vertexCount * 8);
            for (const auto& face : FacesOf(list.At(0)->m_pData, narrow, static_cast<int32_t>(indexCount))) {
                for (uint32_t index : face) EXPECT_LT(index, vertexCount);
            }
        }
    }
}

}  // namespace
