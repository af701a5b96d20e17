// Feature ids and property tables of glTF 2.0 models made into batch ids and b3dm batch
// tables: a table of every value kind, implicit ids, the choice among several sets, a whole
// conversion read back as a b3dm, and a table of lying inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <ostream>

#include "TestModels.h"
#include "support/Gltf1Invariants.h"
#include "json/Lookup.h"
#include "tiles/FeatureMetadata.h"
#include "tiles/Tiles.h"

namespace {

// The _BATCHID accessor of the model's one primitive; -1 without one.
double BatchIdAccessor(const CMyJsonObj& document) {
    const CMyJsonObj* mesh = ObjectOf(MemberArray(document, "meshes")->ValueArrItem(0));
    const CMyJsonObj* primitive = ObjectOf(MemberArray(mesh, "primitives")->ValueArrItem(0));
    const CMyJsonValue* id = MemberNumber(MemberObject(primitive, "attributes"), "_BATCHID");
    return id != nullptr ? id->ValueNumber() : -1;
}

// A model's body built view by view, each view at a multiple of 8.
struct Body {
    std::vector<unsigned char> m_bytes;
    std::vector<std::pair<size_t, size_t>> m_views;  // offset, length

    template <typename T>
    int Add(const std::vector<T>& values) {
        // Copies the values in the host's byte order. glTF buffers are little-endian, so the tests
        // expect a little-endian host.
        std::vector<unsigned char> bytes(values.size() * sizeof(T));
        if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
        return AddBytes(bytes);
    }
    int AddText(const std::string& text) { return AddBytes(std::vector<unsigned char>(text.begin(), text.end())); }
    int AddBytes(const std::vector<unsigned char>& bytes) {
        // Padding goes in before the view, so the recorded length stays the true one and the last
        // view ends unpadded. Example: the 36 bytes of positions in view 0 are followed by 4 zero
        // bytes, since (36 + 7) / 8 * 8 is 40, and view 1 starts there.
        m_bytes.resize((m_bytes.size() + 7) / 8 * 8, 0);
        m_views.push_back({m_bytes.size(), bytes.size()});
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        // The result is the index of the view in Views(), and so the number the JSON uses for it.
        return static_cast<int>(m_views.size() - 1);
    }
    std::string Views() const {
        std::string text;
        for (const auto& view : m_views) {
            text += std::string(text.empty() ? "" : ",") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(view.first) +
                    ",\"byteLength\":" + std::to_string(view.second) + "}";
        }
        return text;
    }
};

// A triangle whose vertices carry feature ids 0, 1 and 2 as floats (view 1), positions in view 0.
struct Model {
    Body m_body;
    std::string m_strFeatureIds = R"([{"featureCount":3,"attribute":0,"propertyTable":0}])";
    std::string m_strMetadata;  // the EXT_structural_metadata object; empty for none

    Model() {
        // Order matters: the accessors in Json() name views 0 and 1 by number. The views
        // EveryKind() adds therefore start at 2.
        m_body.Add(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0});
        m_body.Add(std::vector<float>{0, 1, 2});
    }

    // Builds the document anew from the current fields, so changes to ids, metadata or view
    // lengths have to come before Json(), Prepared() or Glb() is called.
    std::string Json() const {
        std::string extensions = "\"extensionsUsed\":[\"EXT_mesh_features\"";
        if (!m_strMetadata.empty()) extensions += ",\"EXT_structural_metadata\"";
        extensions += "],";
        return "{\"asset\":{\"version\":\"2.0\"}," + extensions +
               (m_strMetadata.empty() ? "" : "\"extensions\":{\"EXT_structural_metadata\":" + m_strMetadata + "},") +
               R"("buffers":[{"byteLength":)" + std::to_string(m_body.m_bytes.size()) + R"(}],"bufferViews":[)" +
               m_body.Views() +
               R"(],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
               R"({"bufferView":1,"componentType":5126,"count":3,"type":"SCALAR"}],)"
               R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0.5,0,1]}}],)"
               R"("meshes":[{"primitives":[{"material":0,"attributes":{"POSITION":0,"_FEATURE_ID_0":1},)"
               R"("extensions":{"EXT_mesh_features":{"featureIds":)" +
               m_strFeatureIds + R"(}}}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
    }

    // Hands ExtractFeatureMetadata the parsed document and the body directly, without a GLB in
    // between. The load is checked with EXPECT because ASSERT returns without a value and does not
    // compile in a function that returns one.
    Gltf2Model Prepared() const {
        Gltf2Model model;
        model.m_pDocument.reset(new CMyJsonObj());
        const std::string json = Json();
        EXPECT_TRUE(model.m_pDocument->Load(json.c_str())) << json;
        model.m_body = m_body.m_bytes;
        return model;
    }

    // GLB chunks end on a multiple of 4: the JSON is filled with spaces, the body with zeros. The
    // buffer's byteLength is taken before that and keeps the unpadded size.
    std::vector<unsigned char> Glb() const {
        std::string json = Json();
        while (json.size() % 4 != 0) json += ' ';
        std::vector<unsigned char> body = m_body.m_bytes;
        body.resize((body.size() + 3) / 4 * 4, 0);
        return GlbOf(TestModel{json, std::string(body.begin(), body.end())});
    }
};

// A fragment without the braces around it: EveryKind() puts "{" in front and appends the
// propertyTables. One row of LieRows() searches for this exact text to swap the schema out. "tags"
// has no count, so its arrays vary in length and need arrayOffsets, while "dims" has a fixed count
// of 2 and needs none.
const char* const kSchema =
    R"("schema":{"enums":{"Kind":{"valueType":"UINT8","values":[{"name":"House","value":0},{"name":"Shop","value":5}]}},)"
    R"("classes":{"building":{"properties":{"name":{"type":"STRING"},"height":{"type":"SCALAR","componentType":"FLOAT32"},)"
    R"("pos":{"type":"VEC3","componentType":"UINT16"},"big":{"type":"SCALAR","componentType":"INT64"},)"
    R"("flag":{"type":"BOOLEAN"},"kind":{"type":"ENUM","enumType":"Kind"},"tags":{"type":"STRING","array":true},)"
    R"("dims":{"type":"SCALAR","componentType":"UINT8","array":true,"count":2},)"
    R"("ratio":{"type":"SCALAR","componentType":"UINT8","normalized":true},)"
    R"("scaled":{"type":"SCALAR","componentType":"FLOAT32","offset":10,"scale":2},)"
    R"("m":{"type":"MAT2","componentType":"INT8"}}}}})";

// A property table of every kind of value for the triangle's three features.
Model EveryKind() {
    // The Add calls number the views in order from 2: name 2, nameOffsets 3, height 4 and so on to
    // m at 15. LieRows() refers to views 2 and 4 by number, so a view added ahead of those would
    // shift them.
    Model model;
    Body& b = model.m_body;
    // Strings lie end to end and n rows need n + 1 offsets: 0, 1, 3, 5 cut the text into a, bc and
    // "d. The quote makes the JSON output escape it. The offsets are 32-bit, the type assumed when
    // no stringOffsetType is given.
    const int name = b.AddText("abc\"d"), nameOffsets = b.Add(std::vector<uint32_t>{0, 1, 3, 5});
    const int height = b.Add(std::vector<float>{1.5f, 2.5f, 3.5f});
    const int pos = b.Add(std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9});
    // 4294967296 is 2 to the power 32, which would be lost if the value passed through 32 bits.
    // The batch table binary has no 64-bit integer type, so these values are expected in the JSON.
    const int big = b.Add(std::vector<int64_t>{-1, 1, 4294967296LL});
    // One bit per row from the lowest up: 0x5 is binary 101, so true, false, true.
    const int flag = b.Add(std::vector<uint8_t>{0x5});
    const int kind = b.Add(std::vector<uint8_t>{5, 0, 5});
    // Two levels of offsets: tagArrays picks ranges of strings, tagStrings picks the bytes of a
    // string. Ranges 0 to 2, 2 to 2 and 2 to 3 give [x, y], an empty array and [z].
    const int tags = b.AddText("xyz"), tagStrings = b.Add(std::vector<uint8_t>{0, 1, 2, 3}),
              tagArrays = b.Add(std::vector<uint16_t>{0, 2, 2, 3});
    const int dims = b.Add(std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
    // Normalized bytes are divided by 255, so 51 becomes 0.2.
    const int ratio = b.Add(std::vector<uint8_t>{0, 255, 51});
    // The table's own scale of 3 wins over the schema's 2, while the schema's offset of 10 still
    // holds: 1 * 3 + 10 is 13.
    const int scaled = b.Add(std::vector<float>{0, 1, 2});
    const int m = b.Add(std::vector<int8_t>{1, 2, 3, 4, -1, -2, -3, -4, 0, 0, 0, 0});
    auto v = [](int view) { return std::to_string(view); };
    model.m_strMetadata = std::string("{") + kSchema + R"(,"propertyTables":[{"class":"building","count":3,"properties":{)" +
                          R"("name":{"values":)" + v(name) + R"(,"stringOffsets":)" + v(nameOffsets) + "}," +
                          R"("height":{"values":)" + v(height) + "}," + R"("pos":{"values":)" + v(pos) + "}," +
                          R"("big":{"values":)" + v(big) + "}," + R"("flag":{"values":)" + v(flag) + "}," +
                          R"("kind":{"values":)" + v(kind) + "}," + R"("tags":{"values":)" + v(tags) +
                          R"(,"stringOffsets":)" + v(tagStrings) + R"(,"stringOffsetType":"UINT8","arrayOffsets":)" +
                          v(tagArrays) + R"(,"arrayOffsetType":"UINT16"},)" + R"("dims":{"values":)" + v(dims) + "}," +
                          R"("ratio":{"values":)" + v(ratio) + "}," + R"("scaled":{"values":)" + v(scaled) +
                          R"(,"scale":3},)" + R"("m":{"values":)" + v(m) + "}}}]}";
    return model;
}

// Compared as text, so the order of the members and the form of the numbers count too. Only height
// and pos go to the binary part; pos starts at 16 because the 12 bytes of height are rounded up to
// a multiple of 8. 0.2 appears with 17 significant digits.
const char* const kEveryKindJson =
    R"({"name":["a","bc","\"d"],"height":{"byteOffset":0,"componentType":"FLOAT","type":"SCALAR"},)"
    R"("pos":{"byteOffset":16,"componentType":"UNSIGNED_SHORT","type":"VEC3"},"big":[-1,1,4294967296],)"
    R"("flag":[true,false,true],"kind":["Shop","House","Shop"],"tags":[["x","y"],[],["z"]],"dims":[[1,2],[3,4],[5,6]],)"
    R"("ratio":[0,1,0.20000000000000001],"scaled":[10,13,16],"m":[[1,2,3,4],[-1,-2,-3,-4],[0,0,0,0]]})";

TEST(FeatureMetadata, PropertyTableOfEveryKindBecomesTheBatchTable) {
    Gltf2Model model = EveryKind().Prepared();
    FeatureTables tables;
    std::string error;
    ASSERT_TRUE(ExtractFeatureMetadata(model, "", tables, error)) << error;
    EXPECT_TRUE(tables.m_bHasFeatures);
    EXPECT_EQ(tables.m_nBatchLength, 3u);
    EXPECT_EQ(tables.m_strBatchTableJson, kEveryKindJson);
    ASSERT_EQ(tables.m_batchTableBinary.size(), 16u + 18u);
    float heights[3];
    std::memcpy(heights, tables.m_batchTableBinary.data(), 12);
    EXPECT_EQ(heights[2], 3.5f);
    uint16_t pos[9];
    std::memcpy(pos, tables.m_batchTableBinary.data() + 16, 18);
    EXPECT_EQ(pos[8], 9);
    // The extensions are gone; the feature id attribute is the batch id.
    std::string json;
    model.m_pDocument->CreateJson(false, json);
    EXPECT_EQ(json.find("EXT_"), std::string::npos) << json;
    // Accessor 1 held _FEATURE_ID_0 in the source, so the ids are taken over without a new
    // accessor.
    EXPECT_EQ(BatchIdAccessor(*model.m_pDocument), 1);
}

TEST(FeatureMetadata, ImplicitIdsGoBehindTheBodyAndTheLabelledSetIsChosen) {
    Model source;
    // The second set has no attribute, so its ids come from the vertex number: vertex / 2 rounded
    // down, plus 1, gives 1, 1, 2 for the three vertices, below the featureCount of 3.
    source.m_strFeatureIds = R"([{"featureCount":9,"attribute":0},{"featureCount":3,"offset":1,"repeat":2,"label":"parts"}])";
    Gltf2Model model = source.Prepared();
    const size_t before = model.m_body.size();
    FeatureTables tables;
    std::string error;
    ASSERT_TRUE(ExtractFeatureMetadata(model, "parts", tables, error)) << error;
    EXPECT_EQ(tables.m_nBatchLength, 3u);
    EXPECT_EQ(tables.m_strBatchTableJson, "");
    EXPECT_EQ(BatchIdAccessor(*model.m_pDocument), 2);  // a new accessor
    // The body is rounded up to 4 and three floats follow: its 52 bytes are already a multiple of
    // 4, so 64 are expected.
    ASSERT_EQ(model.m_body.size(), (before + 3) / 4 * 4 + 12);
    float ids[3];
    std::memcpy(ids, model.m_body.data() + model.m_body.size() - 12, 12);
    EXPECT_EQ(std::vector<float>(ids, ids + 3), (std::vector<float>{1, 1, 2}));
    const CMyJsonObj* buffer = ObjectOf(MemberArray(*model.m_pDocument, "buffers")->ValueArrItem(0));
    // The buffer has to grow with the body, or the new accessor would read past its stated length.
    EXPECT_EQ(MemberNumber(buffer, "byteLength")->ValueNumber(), static_cast<double>(model.m_body.size()));
    // Without the label, the first set: its attribute, ids below 9.
    Gltf2Model first = source.Prepared();
    ASSERT_TRUE(ExtractFeatureMetadata(first, "", tables, error)) << error;
    EXPECT_EQ(tables.m_nBatchLength, 9u);
}

TEST(FeatureMetadata, WholeConversionWritesTheTablesIntoTheB3dm) {
    const std::vector<unsigned char> glb = EveryKind().Glb();
    ModelConversion options;
    options.m_output = OutputContainer::B3dm;
    options.m_strPrefix = "t";
    ConvertedModel converted;
    std::string error;
    ASSERT_TRUE(ConvertModel(glb.data(), glb.size(), NoResourceReader(), options, converted, error)) << error;
    B3dmContent tile;
    ASSERT_TRUE(ReadB3dm(converted.m_bytes.data(), converted.m_bytes.size(), tile, error)) << error;
    EXPECT_EQ(tile.m_tables.m_strFeatureTableJson, R"({"BATCH_LENGTH":3})");
    EXPECT_EQ(tile.m_tables.m_strBatchTableJson, kEveryKindJson);
    EXPECT_EQ(tile.m_tables.m_batchTableBinary.size(), 40u);  // padded to 8
    Gltf1File gltf;
    ASSERT_TRUE(ReadGltf1Glb(tile.m_pGlb, static_cast<size_t>(tile.m_nGlbLength), gltf, error)) << error;
    EXPECT_EQ(CheckGltf1Invariants(*gltf.m_pDocument, gltf.m_body.data(), gltf.m_body.size(), true),
              std::vector<std::string>());
    std::string json;
    gltf.m_pDocument->CreateJson(false, json);
    EXPECT_EQ(json.find("EXT_"), std::string::npos);
    EXPECT_NE(json.find("_BATCHID"), std::string::npos);
}

TEST(FeatureMetadata, TexturesAndPropertyTexturesAreRemovedWithWarnings) {
    Model source;
    source.m_strFeatureIds = R"([{"featureCount":4,"texture":{"index":0}}])";
    source.m_strMetadata = R"({"schema":{"classes":{}},"propertyTextures":[{"class":"c"}]})";
    Gltf2Model model = source.Prepared();
    FeatureTables tables;
    std::string error;
    ASSERT_TRUE(ExtractFeatureMetadata(model, "", tables, error)) << error;
    EXPECT_EQ(tables.m_warnings, (std::vector<std::string>{"a feature id texture has no b3dm form and is removed",
                                                          "the propertyTextures have no b3dm form and are removed"}));
    std::string json;
    model.m_pDocument->CreateJson(false, json);
    EXPECT_EQ(json.find("EXT_"), std::string::npos);
    EXPECT_EQ(json.find("_BATCHID"), std::string::npos);
}

// ---- Lying inputs ----

struct LieRow {
    const char* name;
    std::string featureIds;                     // empty: the default set
    std::function<void(Model&)> change;         // applied to EveryKind()
    std::string message;                        // a part of the error
};

void PrintTo(const LieRow& row, std::ostream* out) { *out << row.name; }

// Replaces the first match only. The assertion makes a row fail when the JSON text it means to
// damage has changed, instead of quietly testing an undamaged model.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The first five rows swap the feature id set and leave the rest of EveryKind() alone; the others
// keep the default set and damage the metadata text or a view. Examples: with ids 0, 1, 2 and a
// featureCount of 2, vertex 2 is the first to fail; with view 2 cut to 4 bytes, the string offsets
// 0, 1, 3, 5 run out at string 2, which ends at 5.
std::vector<LieRow> LieRows() {
    return {
        {"FeatureIdBeyondFeatureCount", R"([{"featureCount":2,"attribute":0,"propertyTable":0}])", nullptr,
         "feature ids: feature id 2.000000 of vertex 2 is not below featureCount 2"},
        {"NullFeatureIdInsideTheCount", R"([{"featureCount":3,"attribute":0,"nullFeatureId":1}])", nullptr,
         "the null feature id 1 is below featureCount"},
        {"ImplicitIdsBeyondFeatureCount", R"([{"featureCount":2,"offset":2}])", nullptr,
         "the implicit feature id 2 is not below featureCount 2"},
        {"MissingFeatureIdAttribute", R"([{"featureCount":3,"attribute":4}])", nullptr,
         "the feature id attribute _FEATURE_ID_4 is missing"},
        {"NoFeatureCount", R"([{"attribute":0}])", nullptr, "a feature id set without a featureCount"},
        {"FewerRowsThanFeatures", "", [](Model& m) { Replace(m.m_strMetadata, "\"count\":3", "\"count\":2"); },
         "property table 0: it holds 2 rows for 3 features"},
        {"StringOffsetsLeaveTheValues", "",
         [](Model& m) { m.m_body.m_views[2].second = 4; },
         "property \"name\": its string offsets lie at string 2"},
        {"ArrayOffsetsDecrease", "",
         [](Model& m) {
             // Read as single bytes, the 16-bit offsets 0, 2, 2, 3 begin 0, 0, 2, 0, so row 2
             // would run from 2 back to 0.
             Replace(m.m_strMetadata, "\"arrayOffsetType\":\"UINT16\"", "\"arrayOffsetType\":\"UINT8\"");
         },
         "property \"tags\": its array offsets lie at row 2"},
        {"BinaryValuesShorterThanTheRows", "",
         [](Model& m) { m.m_body.m_views[4].second = 8; },
         "property \"height\": its values hold 8 bytes, fewer than the 12 of its rows"},
        {"ValuesViewLeavesTheBody", "",
         [](Model& m) { Replace(m.m_strMetadata, "\"height\":{\"values\":4}", "\"height\":{\"values\":99}"); },
         "property \"height\": buffer view 99 does not exist"},
        {"UnknownEnumValue", "",
         [](Model& m) { Replace(m.m_strMetadata, "\"value\":5", "\"value\":6"); },
         "property \"kind\": its enum value 5.000000 has no name"},
        {"UnknownComponentType", "",
         [](Model& m) { Replace(m.m_strMetadata, "\"componentType\":\"INT64\"", "\"componentType\":\"INT128\""); },
         "property \"big\": the type SCALAR INT128 is unknown"},
        {"SchemaInAnotherFile", "",
         [](Model& m) { Replace(m.m_strMetadata, std::string("{") + kSchema, "{\"schemaUri\":\"s.json\""); },
         "its schema lies in another file"},
    };
}

class FeatureMetadataLies : public testing::TestWithParam<LieRow> {};

TEST_P(FeatureMetadataLies, FailTheTileWithAClearMessage) {
    const LieRow& row = GetParam();
    Model source = EveryKind();
    if (!row.featureIds.empty()) source.m_strFeatureIds = row.featureIds;
    // Both edits come before Prepared(), which renders the JSON from them. A row with nullptr
    // holds an empty std::function, and calling that would throw.
    if (row.change) row.change(source);
    Gltf2Model model = source.Prepared();
    FeatureTables tables;
    std::string error;
    EXPECT_FALSE(ExtractFeatureMetadata(model, "", tables, error));
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
    EXPECT_FALSE(tables.m_bHasFeatures);
}

INSTANTIATE_TEST_SUITE_P(Models, FeatureMetadataLies, testing::ValuesIn(LieRows()),
                         [](const testing::TestParamInfo<LieRow>& info) { return std::string(info.param.name); });

}  // namespace
