// Valid glTF 2.0 that the legacy entry points refuse, accepted by the whole-model API when
// asked (and by default); compressed views and quantised batch ids; fallback buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StepDocument.h"
#include "batchids/BatchIds.h"
#include "gltf2to1/Convert.h"
#include "gltf2to1/GLTF2ToGLTF1.h"
#include "messages/Messages.h"
#include "messages/TextEncoding.h"
#include "model/Model.h"
#include "tiles/Tiles.h"

namespace {

// Drives the conversion at two levels. Whole-model tests read a stored fixture, hand its bytes to
// Convert and look at the message or at the output bytes; one test sends the same kind of bytes
// through ReadGlb2 and the legacy converter instead. The batch id and fallback buffer tests build
// a small JSON document in place and call a single step on it, so a failure there points at that
// step and not at the whole pipeline. Rows of the parameterised tests hold the input together with
// the outcome expected of it.
std::vector<unsigned char> Fixture(const std::string& name) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(testutil::ReadFileBytes(std::string(GLTF2TO1_TEST_DATA) + "/geometry/" + name, bytes)) << name;
    return bytes;
}

// Only the container and the acceptance flag are set, so every other option keeps its default and
// two calls that differ in `acceptValid` differ in nothing else.
gltf2to1::ConvertResult ConvertFixture(const std::string& name, bool acceptValid, gltf2to1::Container output) {
    const std::vector<unsigned char> bytes = Fixture(name);
    gltf2to1::ConvertOptions options;
    options.m_output = output;
    options.m_bAcceptValidGltf2 = acceptValid;
    return gltf2to1::Convert(bytes.data(), bytes.size(), options);
}

struct AcceptedRow {
    const char* fixture;
    std::string refusal;  // the fixed steps' message (GBK) without the option; empty: converts anyway
};

// googletest finds this overload through the row's namespace and uses it in failure output;
// without it the row would be printed as raw bytes.
void PrintTo(const AcceptedRow& row, std::ostream* out) { *out << row.fixture; }

class AcceptedInput : public testing::TestWithParam<AcceptedRow> {};

TEST_P(AcceptedInput, ConvertsWithTheOptionAndKeepsTheFixedRefusalWithout) {
    const AcceptedRow& row = GetParam();
    const gltf2to1::ConvertResult accepted = ConvertFixture(row.fixture, true, gltf2to1::Container::Glb);
    EXPECT_TRUE(accepted) << accepted.m_strMessage;
    const gltf2to1::ConvertResult fixed = ConvertFixture(row.fixture, false, gltf2to1::Container::Glb);
    // An empty refusal means the flag makes no difference for this fixture: it has to convert with
    // the flag off as well.
    if (row.refusal.empty()) {
        EXPECT_TRUE(fixed) << fixed.m_strMessage;
        return;
    }
    EXPECT_FALSE(fixed);
    // The whole-model API puts a prefix before the step's message and reports in UTF-8, so the GBK
    // constant is converted before the two are compared.
    EXPECT_EQ(fixed.m_strMessage, "conversion failed: " + GbkToUtf8(row.refusal));
}

// This message has placeholders for the attribute and its component count, so the row needs the
// formatted text. Returning a std::string copies it out before the local `message` is destroyed.
std::string DracoVec4Refusal() {
    CKLString message;
    message.Format(kMsgDracoAccessorTypeInvalid, "COLOR_0", "4");
    return message.GetString();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AcceptedInput,
                         testing::Values(AcceptedRow{"no_material.glb", kMsgPrimitiveMaterialMissing},
                                         AcceptedRow{"draco_vec4.glb", DracoVec4Refusal()},
                                         AcceptedRow{"meshopt.glb", ""},
                                         AcceptedRow{"quantized.glb", ""},
                                         AcceptedRow{"sparse.glb", ""},
                                         AcceptedRow{"morph_quantized.glb", ""}),
                         [](const testing::TestParamInfo<AcceptedRow>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // extension is cut off at the dot: "draco_vec4.glb" gives
                             // "draco_vec4".
                             std::string name = info.param.fixture;
                             return name.substr(0, name.find('.'));
                         });

// The legacy entry point keeps refusing a primitive without material.
TEST(AcceptedInput, LegacyEntryPointKeepsItsRefusal) {
    const std::vector<unsigned char> bytes = Fixture("no_material.glb");
    Glb2Content content;
    std::string error;
    ASSERT_TRUE(ReadGlb2(bytes.data(), bytes.size(), content, error)) << error;
    CString json(content.m_pJson, static_cast<int>(content.m_nJsonLength));
    // The converter takes a pointer to mutable data, so it gets a copy of the body; the vector has
    // to stay alive until the call returns.
    std::vector<unsigned char> body(content.m_pBody, content.m_pBody + content.m_nBodyLength);
    void* data = body.data();
    unsigned int length = static_cast<unsigned int>(body.size());
    CString message;
    EXPECT_FALSE(GLTF2ToGLTF1::GLTF2ToGLTF1(CString("p"), json, data, length, message));
    // Here the GBK constant is compared as it is: the legacy entry point adds neither the prefix
    // nor the change to UTF-8.
    EXPECT_STREQ(message.GetString(), kMsgPrimitiveMaterialMissing);
}

TEST(QuantisedBatchIds, DracoTileGetsItsBatchLength) {
    const gltf2to1::ConvertResult tile = ConvertFixture("draco_batch_ids.glb", true, gltf2to1::Container::B3dm);
    ASSERT_TRUE(tile) << tile.m_strMessage;
    // The tile is binary and contains zero bytes, so the string is built from the whole range; a
    // construction from a C string would end at the first zero.
    const std::string text(tile.m_bytes.begin(), tile.m_bytes.end());
    EXPECT_NE(text.find(R"({"BATCH_LENGTH":3})"), std::string::npos);
}

struct BatchIdRow {
    const char* name;
    std::vector<float> values;
    // False covers two cases: a value too far from an integer, and values that are all whole
    // already, where there is nothing to rewrite.
    bool snapped;
};

void PrintTo(const BatchIdRow& row, std::ostream* out) { *out << row.name; }

class SnapBatchIds : public testing::TestWithParam<BatchIdRow> {};

TEST_P(SnapBatchIds, TakesValuesWithinAHundredthAsTheirIntegers) {
    const BatchIdRow& row = GetParam();
    StepDocument model;
    model.Put(row.values);
    // Count and byteLength both follow from the row, four bytes per float: four values give a view
    // of 16 bytes.
    ASSERT_TRUE(testutil::LoadJson(model.document, R"({"accessors":{"0":{"bufferView":"0","byteOffset":0,"componentType":5126,"count":)" +
                                                       std::to_string(row.values.size()) +
                                                       R"(,"type":"SCALAR"}},"bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":)" +
                                                       std::to_string(row.values.size() * 4) +
                                                       R"(}},"meshes":{"0":{"primitives":[{"attributes":{"_BATCHID":"0"}}]}}})"));
    SnapQuantisedBatchIds(model.document, model.Body(), model.list);
    if (!row.snapped) {
        // Snapping is all or nothing per accessor: a single value out of range leaves the others
        // unrounded too, and no new data is appended.
        EXPECT_EQ(model.list.Count(), 0);
        return;
    }
    std::vector<float> rounded;
    for (float v : row.values) rounded.push_back(std::round(v));
    EXPECT_EQ(model.AppendedFloats("0"), rounded);
}

// The limit lies between the rows: 3.0099 is 0.0099 from 3 and is snapped, while 1.02 is 0.02 from
// 1 and keeps its whole accessor, 3.0099 included, as it was.
INSTANTIATE_TEST_SUITE_P(Values, SnapBatchIds,
                         testing::Values(BatchIdRow{"draco_12_bits", {0, 2.000489f, 0.9999f, 1}, true},
                                         BatchIdRow{"just_within", {3.0099f, 0.0f}, true},
                                         BatchIdRow{"one_too_far", {3.0099f, 1.02f}, false},
                                         BatchIdRow{"already_whole", {0, 1, 2}, false}),
                         [](const testing::TestParamInfo<BatchIdRow>& info) { return std::string(info.param.name); });

// A fallback buffer brings no bytes: its views must be the compressed ones, whose compressed
// bytes move with the other buffers.
TEST(FallbackBuffers, AcceptedForCompressedViewsOnly) {
    // Buffer 0 carries six real bytes in its data URI; buffer 1 declares 64 bytes but has no
    // source for them.
    const std::string buffers =
        R"("buffers":[{"byteLength":6,"uri":"data:application/octet-stream;base64,AAECAwQF"},
                      {"byteLength":64,"extensions":{"EXT_meshopt_compression":{"fallback":true}}}],)";
    // The outer view describes the decoded size, 16 elements of 4 bytes = 64, in the fallback
    // buffer; the extension points at the 4 compressed bytes in buffer 0.
    const std::string compressed =
        R"({"buffer":1,"byteOffset":0,"byteLength":64,"byteStride":4,"extensions":{"EXT_meshopt_compression":
             {"buffer":0,"byteOffset":2,"byteLength":4,"byteStride":4,"count":16,"mode":"ATTRIBUTES"}}})";
    {
        CMyJsonObj document;
        ASSERT_TRUE(testutil::LoadJson(document, "{" + buffers + R"("bufferViews":[)" + compressed + "]}"));
        std::vector<unsigned char> body;
        bool changed = false;
        std::string error;
        ASSERT_TRUE(MergeBuffers(document, nullptr, 0, NoResourceReader(), body, changed, error)) << error;
        EXPECT_EQ(body.size(), 6u) << "the fallback buffer adds no bytes";
        // Despite its name, `offset` receives the whole bufferViews array; the view is its element
        // 0.
        CMyJsonValue* offset = nullptr;
        ASSERT_TRUE(document.ValueEx("bufferViews", offset, false));
        const CMyJsonObj* view = ObjectOf(offset->ValueArrItem(0));
        // Buffer 0 starts the merged body, so the compressed offset becomes 0 + 2 and stays 2.
        EXPECT_EQ(MemberNumber(MemberObject(MemberObject(view, "extensions"), "EXT_meshopt_compression"), "byteOffset")
                      ->ValueNumber(),
                  2);
    }
    // A fresh document is needed because the merge edits the one it is given. The view now lacks
    // the extension, so its 64 bytes could come from nowhere and the merge has to fail.
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, "{" + buffers +
                                                 R"("bufferViews":[{"buffer":1,"byteOffset":0,"byteLength":64}]})"));
    std::vector<unsigned char> body;
    bool changed = false;
    std::string error;
    EXPECT_FALSE(MergeBuffers(document, nullptr, 0, NoResourceReader(), body, changed, error));
    EXPECT_EQ(error, "bufferView 0 lies in buffer 1, a fallback buffer without bytes, and is not meshopt-compressed");
}

}  // namespace
