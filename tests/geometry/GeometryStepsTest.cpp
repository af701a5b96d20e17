// Integer attributes turned into floats, sparse accessors made dense, morph targets baked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "StepDocument.h"
#include "geometry/Geometry.h"
#include "messages/Messages.h"

namespace {

// ---- Integer attributes ----

struct DequantizeRow {
    // Used as the suffix of the test name, so only letters, digits and underscores are allowed.
    const char* name;
    // glTF component codes: 5120 byte, 5121 unsigned byte, 5122 short, 5123 unsigned short, 5125
    // unsigned int, 5126 float.
    int componentType;
    bool normalized;
    int byteStride;                     // 0: tightly packed
    std::vector<unsigned char> bytes;   // two VEC2 elements as stored
    // Flattened as x0, y0, x1, y1. All four must be present, because the bounds checks index up to
    // element 3.
    std::vector<float> expected;
};

void PrintTo(const DequantizeRow& row, std::ostream* out) { *out << row.name; }

class Dequantize : public testing::TestWithParam<DequantizeRow> {};

TEST_P(Dequantize, GivesTheFloatsGltf2Defines) {
    const DequantizeRow& row = GetParam();
    StepDocument model;
    model.Put(row.bytes);
    // The stored bounds start as [0,0] so that bounds left over from the integer accessor show up
    // in the checks below. A stride of 0 leaves the member out of the JSON altogether, which is
    // how glTF marks tightly packed data.
    const std::string json =
        std::string(R"({"accessors":{"0":{"bufferView":"0","byteOffset":0,"componentType":)") +
        std::to_string(row.componentType) + R"(,"normalized":)" + (row.normalized ? "true" : "false") +
        R"(,"count":2,"type":"VEC2","min":[0,0],"max":[0,0]}},"bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":)" +
        std::to_string(row.bytes.size()) + (row.byteStride ? ",\"byteStride\":" + std::to_string(row.byteStride) : "") +
        R"(}},"meshes":{"0":{"primitives":[{"attributes":{"TEXCOORD_0":"0"}}]}}})";
    ASSERT_TRUE(testutil::LoadJson(model.document, json));
    CKLString message;
    ASSERT_TRUE(DequantizeAttributes(model.document, model.Body(), model.list, message)) << message.GetString();
    EXPECT_EQ(model.AppendedFloats("0"), row.expected);
    const CMyJsonObj* accessor = FindAccessor(model.document, "0");
    EXPECT_EQ(MemberNumber(accessor, "componentType")->ValueNumber(), 5126);
    // The flag describes how integers map to floats, so it must not remain on an accessor that now
    // holds floats.
    EXPECT_FALSE(accessor->Has("normalized"));
    // One component is checked per bound: min for x (elements 0 and 2) and max for y (elements 1
    // and 3). For "byte_normalized" these are min(-1, 1) = -1 and max(-1, 64/127) = 64/127.
    EXPECT_EQ(MemberArray(accessor, "min")->ValueArrItem(0)->ValueNumber(),
              std::min(row.expected[0], row.expected[2]));
    EXPECT_EQ(MemberArray(accessor, "max")->ValueArrItem(1)->ValueNumber(),
              std::max(row.expected[1], row.expected[3]));
}

// Writes each value as two little-endian bytes. The cast keeps the low 16 bits, so one helper
// serves signed and unsigned rows: -300 becomes 0xFED4, stored as D4 FE.
std::vector<unsigned char> Shorts(std::vector<int32_t> values) {
    std::vector<unsigned char> bytes;
    for (int32_t v : values) {
        const uint16_t u = static_cast<uint16_t>(v);
        bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    return bytes;
}

// Normalised signed types divide by their positive maximum and clamp at -1: byte 0x80 is -128, and
// -128/127 would fall below -1, while 0x81 is -127 and gives exactly -1. Unsigned types divide by
// their full range, so 51/255 and 13107/65535 both give 0.2. Rows without normalisation keep the
// number itself.
INSTANTIATE_TEST_SUITE_P(
    ComponentTypes, Dequantize,
    testing::Values(
        DequantizeRow{"byte_normalized", 5120, true, 0, {0x80, 0x81, 127, 64}, {-1.0f, -1.0f, 1.0f, 64 / 127.0f}},
        DequantizeRow{"unsigned_byte_normalized", 5121, true, 0, {0, 255, 51, 128}, {0, 1, 0.2f, 128 / 255.0f}},
        DequantizeRow{"short_normalized", 5122, true, 0, Shorts({-32768, 32767, -16384, 0}),
                      {-1.0f, 1.0f, -16384 / 32767.0f, 0}},
        DequantizeRow{"unsigned_short_normalized", 5123, true, 0, Shorts({65535, 0, 13107, 1}),
                      {1, 0, 0.2f, 1 / 65535.0f}},
        DequantizeRow{"short_as_numbers", 5122, false, 0, Shorts({-300, 2, 7, 32767}), {-300, 2, 7, 32767}},
        DequantizeRow{"unsigned_byte_as_numbers", 5121, false, 0, {0, 255, 3, 4}, {0, 255, 3, 4}},
        // Two bytes per element, four between elements: the padding is skipped.
        DequantizeRow{"strided", 5121, true, 4, {255, 0, 9, 9, 0, 255, 9, 9}, {1, 0, 0, 1}}),
    [](const testing::TestParamInfo<DequantizeRow>& info) { return std::string(info.param.name); });

TEST(DequantizeAttributes, LeavesIndicesFloatsAndDracoAccessorsAlone) {
    // Accessor 3 is an attribute in the first primitive and becomes an index accessor only in the
    // second, so index uses have to be known for all primitives before any attribute is converted.
    // Accessor 1 already holds floats, and accessor 2 has no view to read from.
    StepDocument model;
    model.Put(std::vector<uint16_t>{0, 1, 2, 0});
    ASSERT_TRUE(testutil::LoadJson(model.document, R"({"accessors":{
        "0":{"bufferView":"0","byteOffset":0,"componentType":5123,"count":3,"type":"SCALAR"},
        "1":{"bufferView":"0","byteOffset":0,"componentType":5126,"count":2,"type":"SCALAR"},
        "2":{"byteOffset":0,"componentType":5123,"normalized":true,"count":3,"type":"VEC2"},
        "3":{"bufferView":"0","byteOffset":0,"componentType":5123,"count":4,"type":"SCALAR"}},
      "bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":8}},
      "meshes":{"0":{"primitives":[{"attributes":{"A":"1","B":"2","C":"3"},"indices":"0"},
                                   {"attributes":{"D":"0"},"indices":"3"}]}}})"));
    CKLString message;
    ASSERT_TRUE(DequantizeAttributes(model.document, model.Body(), model.list, message));
    EXPECT_EQ(model.list.Count(), 0) << "an index accessor, even one an attribute names too, keeps its integers";
}

// The integer bytes leave the output with their view, unless something else still names it.
TEST(DequantizeAttributes, ReleasesTheIntegerViewOnlyWhenNothingElseNamesIt) {
    StepDocument model;
    // View "0" takes the first two shorts, view "1" the last two. Accessor 1 shares view "0" with
    // the indices; accessor 2 is the sole user of view "1".
    model.Put(std::vector<uint16_t>{0, 1, 2, 3});
    ASSERT_TRUE(testutil::LoadJson(model.document, R"({"accessors":{
        "0":{"bufferView":"0","byteOffset":0,"componentType":5123,"count":2,"type":"SCALAR"},
        "1":{"bufferView":"0","byteOffset":0,"componentType":5123,"normalized":true,"count":2,"type":"SCALAR"},
        "2":{"bufferView":"1","byteOffset":0,"componentType":5123,"normalized":true,"count":2,"type":"SCALAR"}},
      "bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":4},
                     "1":{"buffer":"binary_glTF","byteOffset":4,"byteLength":4}},
      "meshes":{"0":{"primitives":[{"attributes":{"A":"1","B":"2"},"indices":"0"}]}}})"));
    CKLString message;
    ASSERT_TRUE(DequantizeAttributes(model.document, model.Body(), model.list, message));
    EXPECT_NE(FindBufferView(model.document, "0"), nullptr) << "the indices still read it";
    // Accessor 2 was the last to name this view and now reads its floats elsewhere, so the view
    // has to go.
    EXPECT_EQ(FindBufferView(model.document, "1"), nullptr);
    EXPECT_EQ(model.AppendedFloats("2"), (std::vector<float>{2 / 65535.0f, 3 / 65535.0f}));
}

TEST(DequantizeAttributes, RefusesAnAccessorItCannotRead) {
    StepDocument model;
    model.Put(std::vector<uint16_t>{0, 1});
    // Two VEC2 elements of shorts need 8 bytes; starting at offset 2 they would end at byte 10 of
    // a view that has 4.
    ASSERT_TRUE(testutil::LoadJson(model.document, R"({"accessors":{
        "7":{"bufferView":"0","byteOffset":2,"componentType":5123,"normalized":true,"count":2,"type":"VEC2"}},
      "bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":4}},
      "meshes":{"0":{"primitives":[{"attributes":{"TEXCOORD_0":"7"}}]}}})"));
    CKLString message;
    ASSERT_FALSE(DequantizeAttributes(model.document, model.Body(), model.list, message));
    CKLString expected;
    // The message names the accessor's id, not the attribute that uses it.
    expected.Format(kMsgAttributeUnreadable, "7");
    EXPECT_EQ(message, expected);
}

// ---- Sparse accessors ----

struct SparseRow {
    const char* name;
    bool baseView;           // the base elements 10, 20, 30, 40 from the body, else zeros
    // Component code of the indices. 5126 is not an integer type and serves as the invalid case.
    int indexType;
    // Written to the JSON as the sparse count. The values view always holds two floats, so a count
    // of 3 asks for more than it has.
    int sparseCount;
    // Index i goes with value i: the first receives -1, the second -2.
    std::vector<uint32_t> indices;
    std::vector<float> expected;  // empty: refused
};

void PrintTo(const SparseRow& row, std::ostream* out) { *out << row.name; }

class Densify : public testing::TestWithParam<SparseRow> {};

TEST_P(Densify, WritesTheSparseValuesOverTheBase) {
    const SparseRow& row = GetParam();
    StepDocument model;
    model.Put(std::vector<float>{10, 20, 30, 40});  // bytes 0..15: the base
    model.Put(std::vector<float>{-1, -2});          // bytes 16..23: the values
    // Indices begin after 16 bytes of base and 8 of values, at byte 24.
    const size_t indexOffset = model.body.size();
    // Each index is stored at the width its type calls for. Type 5126 matches none of the
    // branches, so that row adds no index bytes.
    for (uint32_t index : row.indices) {
        if (row.indexType == 5121) model.Put(std::vector<uint8_t>{static_cast<uint8_t>(index)});
        if (row.indexType == 5123) model.Put(std::vector<uint16_t>{static_cast<uint16_t>(index)});
        if (row.indexType == 5125) model.Put(std::vector<uint32_t>{index});
    }
    // Rounds the body up to a multiple of four: two byte-sized indices end at 26 and the body
    // grows to 28. The index view then covers the padding as well, which the step must not read as
    // indices, since the sparse count alone says how many there are.
    model.body.resize((model.body.size() + 3) / 4 * 4);
    // The accessor names its own view by string id, while the sparse part names views by number,
    // so the step has to match 2 with the key "2". Without a base view the "bufferView" member is
    // absent and the elements start as zeros.
    const std::string json =
        std::string(R"({"accessors":{"0":{)") + (row.baseView ? R"("bufferView":"0",)" : "") +
        R"("byteOffset":0,"componentType":5126,"count":4,"type":"SCALAR","sparse":{"count":)" +
        std::to_string(row.sparseCount) + R"(,"indices":{"bufferView":2,"componentType":)" +
        std::to_string(row.indexType) + R"(},"values":{"bufferView":1}}}},"bufferViews":{
          "0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":16},
          "1":{"buffer":"binary_glTF","byteOffset":16,"byteLength":8},
          "2":{"buffer":"binary_glTF","byteOffset":)" +
        std::to_string(indexOffset) + R"(,"byteLength":)" + std::to_string(model.body.size() - indexOffset) + "}}}";
    ASSERT_TRUE(testutil::LoadJson(model.document, json));
    CKLString message;
    const bool done = DensifySparseAccessors(model.document, model.Body(), model.list, message);
    // A refused row has to fail with the sparse message for accessor "0"; the document is not
    // examined afterwards.
    if (row.expected.empty()) {
        CKLString expected;
        expected.Format(kMsgSparseInvalid, "0");
        EXPECT_FALSE(done);
        EXPECT_EQ(message, expected);
        return;
    }
    ASSERT_TRUE(done) << message.GetString();
    EXPECT_EQ(model.AppendedFloats("0"), row.expected);
    EXPECT_FALSE(FindAccessor(model.document, "0")->Has("sparse"));
    // The views the sparse accessor named leave with it (view "0" only when it was the base).
    EXPECT_EQ(FindBufferView(model.document, "0") == nullptr, row.baseView);
    EXPECT_EQ(FindBufferView(model.document, "1"), nullptr);
    EXPECT_EQ(FindBufferView(model.document, "2"), nullptr);
}

// In the first row -1 goes to element 3 and -2 to element 1, turning 10, 20, 30, 40 into 10, -2,
// 30, -1; the indices need not ascend. With a count of 4 the last valid index is 3, so index 4 is
// refused. Three float values need 12 bytes, but the values view has 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, Densify,
    testing::Values(SparseRow{"over_a_base_byte_indices", true, 5121, 2, {3, 1}, {10, -2, 30, -1}},
                    SparseRow{"over_a_base_short_indices", true, 5123, 2, {0, 2}, {-1, 20, -2, 40}},
                    SparseRow{"over_zeros_int_indices", false, 5125, 2, {2, 3}, {0, 0, -1, -2}},
                    SparseRow{"index_past_the_count", true, 5123, 2, {1, 4}, {}},
                    SparseRow{"more_values_than_the_view_holds", true, 5121, 3, {0, 1, 2}, {}},
                    SparseRow{"index_type_of_floats", true, 5126, 2, {0, 1}, {}}),
    [](const testing::TestParamInfo<SparseRow>& info) { return std::string(info.param.name); });

// Which accessors become floats: integer attributes on a view, once however many primitives
// name them; float attributes, attributes that also serve as indices and attributes without a
// view stay as they are.
TEST(DequantizeAttributes, ConvertsIntegerAttributesOnViewsOnly) {
    StepDocument model;
    // The first four bytes belong to view "0", read both as two VEC2 elements and as four scalars;
    // the remaining eight are the two floats of view "1".
    model.Put(std::vector<unsigned char>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 128, 63});
    const char* json = R"({"accessors":{
        "integer":{"bufferView":"0","byteOffset":0,"componentType":5121,"count":2,"type":"VEC2"},
        "float":{"bufferView":"1","byteOffset":0,"componentType":5126,"count":2,"type":"SCALAR"},
        "alsoIndices":{"bufferView":"0","byteOffset":0,"componentType":5121,"count":4,"type":"SCALAR"},
        "noView":{"byteOffset":0,"componentType":5123,"count":2,"type":"SCALAR"}},
      "bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":4},
                     "1":{"buffer":"binary_glTF","byteOffset":4,"byteLength":8}},
      "meshes":{"0":{"primitives":[{"attributes":{"TEXCOORD_0":"integer","_A":"float","_B":"alsoIndices"}},
                                   {"attributes":{"TEXCOORD_0":"integer","_C":"noView"},"indices":"alsoIndices"}]}}})";
    ASSERT_TRUE(testutil::LoadJson(model.document, json));
    CKLString message;
    ASSERT_TRUE(DequantizeAttributes(model.document, model.Body(), model.list, message)) << message.GetString();
    // Both primitives name "integer", yet its floats are appended only once.
    EXPECT_EQ(model.list.Count(), 1);
    EXPECT_EQ(model.AppendedFloats("integer"), (std::vector<float>{1, 2, 3, 4}));
    const struct {
        const char* id;
        double componentType;
        // Null: the accessor has no bufferView to start with and must not gain one.
        const char* view;
    } kept[] = {{"float", 5126, "1"}, {"alsoIndices", 5121, "0"}, {"noView", 5123, nullptr}};
    for (const auto& row : kept) {
        const CMyJsonObj* accessor = FindAccessor(model.document, row.id);
        ASSERT_NE(accessor, nullptr) << row.id;
        EXPECT_EQ(MemberNumber(accessor, "componentType")->ValueNumber(), row.componentType) << row.id;
        if (row.view) EXPECT_STREQ(MemberString(accessor, "bufferView"), row.view) << row.id;
        else EXPECT_FALSE(accessor->Has("bufferView")) << row.id;
    }
}

// ---- Morph targets ----

struct MorphRow {
    const char* name;
    // An empty string leaves the "weights" member out, which is not the same as giving weights of
    // zero; the same holds for the node's weights.
    const char* meshWeights;  // JSON array or ""
    const char* nodeWeights;
    std::vector<float> expected;  // POSITION of the one vertex; empty: left as it was
    // Nodes around the one that draws mesh 0 ("{...}," before, ",{...}" after).
    const char* nodesBefore = "";
    // With nodes placed around it, the node carrying `nodeWeights` is no longer at index 0, so a
    // row can test which node the weights are taken from.
    const char* nodesAfter = "";
};

void PrintTo(const MorphRow& row, std::ostream* out) { *out << row.name; }

class Morph : public testing::TestWithParam<MorphRow> {};

// One vertex at (1, 2, 3); target 0 moves it by (1, 0, 0), target 1 by (0, 10, 0).
TEST_P(Morph, BakesTheDefaultWeightsAndRemovesTheTargets) {
    const MorphRow& row = GetParam();
    StepDocument model;
    // Nine floats make three views of 12 bytes: the base at 0, target 0 at 12 and target 1 at 24.
    model.Put(std::vector<float>{1, 2, 3, 1, 0, 0, 0, 10, 0});
    // The primitive names its base accessor by string id, but the targets name theirs by number;
    // the step has to resolve both forms.
    std::string mesh = R"({"primitives":[{"attributes":{"POSITION":"0"},"targets":[{"POSITION":1},{"POSITION":2}]}])";
    if (*row.meshWeights) mesh += std::string(R"(,"weights":)") + row.meshWeights;
    mesh += "}";
    std::string node = R"({"mesh":0)";
    if (*row.nodeWeights) node += std::string(R"(,"weights":)") + row.nodeWeights;
    node += "}";
    std::string accessors;
    for (int i = 0; i < 3; ++i) {
        // Accessor i reads view i, so dropping a target's accessor leaves its view without a user.
        accessors += (i ? "," : "") + std::string("\"") + std::to_string(i) + R"(":{"bufferView":")" +
                     std::to_string(i) + R"(","byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"})";
    }
    const std::string json = R"({"accessors":{)" + accessors + R"(},"bufferViews":{
        "0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":12},
        "1":{"buffer":"binary_glTF","byteOffset":12,"byteLength":12},
        "2":{"buffer":"binary_glTF","byteOffset":24,"byteLength":12}},
      "meshes":{"0":)" + mesh + R"(},"nodes":[)" + row.nodesBefore + node + row.nodesAfter + "]}";
    ASSERT_TRUE(testutil::LoadJson(model.document, json));
    CKLString message;
    // Having nothing to bake counts as success, so the rows without usable weights also pass here.
    ASSERT_TRUE(BakeMorphTargets(model.document, model.Body(), model.list, message)) << message.GetString();
    const CMyJsonObj* mesh0 = EntryOf(model.document, "meshes", "0");
    const CMyJsonObj* primitive = ObjectOf(MemberArray(mesh0, "primitives")->ValueArrItem(0));
    // Targets and weights are removed in every row, including those where the shape does not
    // change.
    EXPECT_FALSE(primitive->Has("targets"));
    EXPECT_FALSE(mesh0->Has("weights"));
    // Node 0 is not always the one that draws mesh 0: in the rows with `nodesBefore` it refers to
    // mesh 1, and its weights must be gone all the same.
    EXPECT_FALSE(ObjectOf(MemberArray(model.document, "nodes")->ValueArrItem(0))->Has("weights"));
    const char* position = MemberString(MemberObject(primitive, "attributes"), "POSITION");
    // The targets' accessors and views leave with the targets.
    EXPECT_EQ(FindAccessor(model.document, "1"), nullptr);
    EXPECT_EQ(FindBufferView(model.document, "2"), nullptr);
    // With weights of zero, or none that apply, the primitive keeps its base accessor and no copy
    // of the vertex is appended.
    if (row.expected.empty()) {
        EXPECT_STREQ(position, "0");
        EXPECT_EQ(model.list.Count(), 0);
        return;
    }
    // In this document only the one primitive used accessor "0", so once it points at the new
    // shape the base is removed.
    EXPECT_EQ(FindAccessor(model.document, "0"), nullptr) << "nothing names the unmorphed base any more";
    EXPECT_STRNE(position, "0") << "the base accessor may be shared: the morphed shape is a new one";
    EXPECT_EQ(model.AppendedFloats(position), row.expected);
}

// Each result is base + sum of weight x target: [0.5,0.25] gives x = 1 + 0.5 and y = 2 + 0.25 x 10
// = 4.5. Mesh weights win over node weights, so [0,0.1] gives y = 3 and the node's [1,1] is
// ignored. A missing weight counts as 0. In the row with surrounding nodes, the node for mesh 1 is
// passed over, as is the first node for mesh 0, which has no weights; the next one supplies [1,0],
// and the last node's [0,1] comes too late.
INSTANTIATE_TEST_SUITE_P(
    Weights, Morph,
    testing::Values(MorphRow{"mesh_weights", "[0.5,0.25]", "", {1.5f, 4.5f, 3}},
                    MorphRow{"node_weights_without_mesh_weights", "", "[1,0]", {2, 2, 3}},
                    MorphRow{"mesh_weights_before_node_weights", "[0,0.1]", "[1,1]", {1, 3, 3}},
                    MorphRow{"fewer_weights_than_targets", "[2]", "", {3, 2, 3}},
                    MorphRow{"zero_weights", "[0,0]", "[0,0]", {}},
                    MorphRow{"no_weights", "", "", {}},
                    MorphRow{"weights_of_the_first_node_that_draws_the_mesh", "", "[1,0]", {2, 2, 3},
                             R"({"mesh":1,"weights":[0,1]},{"mesh":0},)", R"(,{"mesh":0,"weights":[0,1]})"},
                    MorphRow{"no_node_draws_the_mesh_with_weights", "", "", {}, R"({"mesh":1,"weights":[1,1]},)"}),
    [](const testing::TestParamInfo<MorphRow>& info) { return std::string(info.param.name); });

TEST(BakeMorphTargets, RefusesATargetOfAnotherCountAndDracoBases) {
    // In the second case the base accessor has no view because its data lies in the Draco
    // extension, so there are no base floats to add the target to.
    const char* const cases[] = {
        // The target has two elements, the base one.
        R"({"accessors":{"0":{"bufferView":"0","byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"},
                        "1":{"bufferView":"0","byteOffset":0,"componentType":5126,"count":2,"type":"VEC3"}},
            "bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":24}},
            "meshes":{"0":{"primitives":[{"attributes":{"POSITION":"0"},"targets":[{"POSITION":1}]}],"weights":[1]}}})",
        R"({"accessors":{"0":{"byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"},
                        "1":{"bufferView":"0","byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"}},
            "bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":24}},
            "meshes":{"0":{"primitives":[{"attributes":{"POSITION":"0"},"targets":[{"POSITION":1}],
              "extensions":{"KHR_draco_mesh_compression":{"bufferView":0,"attributes":{"POSITION":0}}}}],"weights":[1]}}})",
    };
    for (const char* json : cases) {
        StepDocument model;
        // Six floats fill the 24-byte view, enough for two VEC3 elements. The two-element target
        // is therefore readable, and the first case fails on the differing counts, not on a view
        // that is too short.
        model.Put(std::vector<float>(6, 1.0f));
        ASSERT_TRUE(testutil::LoadJson(model.document, json));
        CKLString message;
        EXPECT_FALSE(BakeMorphTargets(model.document, model.Body(), model.list, message));
        CKLString expected;
        // Both cases share one message, with mesh id "0" and index 0 filled in.
        expected.Format(kMsgMorphTargetInvalid, "0", 0);
        EXPECT_EQ(message, expected);
    }
}

}  // namespace
