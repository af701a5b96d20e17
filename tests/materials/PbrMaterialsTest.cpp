// glTF 2.0 materials get the built-in techniques: choice of variant, values, stripping, sharing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "MaterialsTestSupport.h"
#include "binary/Binary.h"
#include "materials/Materials.h"
#include "materials/ShaderTexts.h"
#include "messages/Messages.h"

namespace {

// sRGB encodings of the linear components used below (standard transfer function).
constexpr double kSrgb08 = 0.9063317533440594;
// The digits in the name give the linear value, here 0.1: 1.055 * 0.1^(1/2.4) - 0.055 is about
// 0.3492.
constexpr double kSrgb01 = 0.3491902126282938;
constexpr double kSrgb07 = 0.85430583154494;
constexpr double kSrgb02 = 0.48452920448170694;
// The linear value 0.002 lies below the threshold 0.0031308, where the curve is a straight line:
// 12.92 * 0.002 = 0.02584.
constexpr double kSrgb0002 = 0.02584;

// The variant a material is expected to get. The tests recognise it by the lengths of the four
// blocks it appends.
enum class Expect { Textured, AlphaMask, ConstantColor };

// Block lengths in creation order. Textured and AlphaMask agree in the first and third value, so
// the second and fourth are what tells them apart.
const std::vector<int> kTexturedLengths = {194, 108, 411, 195};
const std::vector<int> kAlphaMaskLengths = {194, 184, 411, 271};
const std::vector<int> kConstantColorLengths = {131, 71, 442, 148};

// There is no default label, so a compiler can warn when an enumerator is added without a case.
// Textured leaves the switch and reaches the final return.
const std::vector<int>& LengthsOf(Expect variant) {
    switch (variant) {
        case Expect::AlphaMask:
            return kAlphaMaskLengths;
        case Expect::ConstantColor:
            return kConstantColorLengths;
        case Expect::Textured:
            break;
    }
    return kTexturedLengths;
}

// Lengths in list order, so a comparison checks the number of records and their sequence at once.
std::vector<int> RecordLengths(const AppendedDataList& list) {
    std::vector<int> lengths;
    for (int i = 0; i < list.Count(); ++i) lengths.push_back(list.At(i)->m_nLength);
    return lengths;
}

// The text is pasted in directly after the key "0". A caller can therefore close that material and
// append more members, such as ,"1":{...}, to get several materials. The existing view "0" makes
// the shader views start at "1".
std::string WithMaterial(const std::string& material) {
    return R"({"bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":4}},"materials":{"0":)" +
           material + "}}";
}

struct MaterialCase {
    const char* name;
    const char* material;
    Expect variant;
    // Null marks a constant colour row, which is checked through the numbers in diffuse instead of
    // as text.
    const char* expected;        // the material afterwards, when it has no colour
    std::vector<double> diffuse;  // the "diffuse" values of a constant colour material
};

// Rows print by name in test failures.
void PrintTo(const MaterialCase& row, std::ostream* os) { *os << row.name; }

// A baseColorTexture object decides for a texture variant, even beside other members; without one
// the colour factor is used. A numeric alphaCutoff selects AlphaMask whatever alphaMode says: MASK
// without a cutoff stays Textured, OPAQUE with 0.5 does not. The index becomes a 32-bit integer,
// so 2.7 gives "2" and -1e300 stops at -2147483648. A factor with three elements is ignored as a
// whole and every component falls back, whereas in [1,"x",0,0.5] only the second one takes the
// default 0.8.
const MaterialCase kMaterialCases[] = {
    {"Textured", R"({"name":"m","pbrMetallicRoughness":{"baseColorTexture":{"index":2}}})", Expect::Textured,
     R"({"name":"m","technique":"0","values":{"tex":"2"}})", {}},
    {"IndexTruncated", R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":2.7}}})", Expect::Textured,
     R"({"technique":"0","values":{"tex":"2"}})", {}},
    {"IndexNegative", R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":-1}}})", Expect::Textured,
     R"({"technique":"0","values":{"tex":"-1"}})", {}},
    {"IndexHuge", R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":-1e300}}})", Expect::Textured,
     R"({"technique":"0","values":{"tex":"-2147483648"}})", {}},
    {"TexCoordIgnored", R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0,"texCoord":1}}})",
     Expect::Textured, R"({"technique":"0","values":{"tex":"0"}})", {}},
    {"MaskWithoutCutoff", R"({"alphaMode":"MASK","pbrMetallicRoughness":{"baseColorTexture":{"index":4}}})",
     Expect::Textured, R"({"technique":"0","values":{"tex":"4"}})", {}},
    {"CutoffString", R"({"alphaCutoff":"0.5","pbrMetallicRoughness":{"baseColorTexture":{"index":4}}})",
     Expect::Textured, R"({"technique":"0","values":{"tex":"4"}})", {}},
    {"CutoffWithOpaque",
     R"({"alphaMode":"OPAQUE","alphaCutoff":0.5,"pbrMetallicRoughness":{"baseColorTexture":{"index":1}}})",
     Expect::AlphaMask, R"({"technique":"0","values":{"alphaMask":0.5,"tex":"1"}})", {}},
    {"StripsAllButName",
     R"({"extensions":{"X":{}},"name":"m","pbrMetallicRoughness":{"baseColorTexture":{"index":3},
         "metallicFactor":0.2},"doubleSided":true,"normalTexture":{"index":1},"emissiveFactor":[1,1,1],"extras":{}})",
     Expect::Textured, R"({"name":"m","technique":"0","values":{"tex":"3"}})", {}},
    {"NameInAnyLetterCaseKept",
     R"({"NAME":"x","doubleSided":false,"Name":"y","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})",
     Expect::Textured, R"({"NAME":"x","Name":"y","technique":"0","values":{"tex":"0"}})", {}},

    // Constant colour: the linear colour is written sRGB-encoded, alpha as it is.
    {"NoPbr", R"({"name":"plain"})", Expect::ConstantColor, nullptr, {kSrgb08, kSrgb08, kSrgb08, 1}},
    {"PbrNotObject", R"({"pbrMetallicRoughness":5})", Expect::ConstantColor, nullptr,
     {kSrgb08, kSrgb08, kSrgb08, 1}},
    {"Factor", R"({"pbrMetallicRoughness":{"baseColorFactor":[0.1,0.7,0.2,0.25]}})", Expect::ConstantColor, nullptr,
     {kSrgb01, kSrgb07, kSrgb02, 0.25}},
    {"TextureNotObjectUsesFactor", R"({"pbrMetallicRoughness":{"baseColorTexture":3,"baseColorFactor":[0.1,0.7,0.2,1]}})",
     Expect::ConstantColor, nullptr, {kSrgb01, kSrgb07, kSrgb02, 1}},
    {"FactorThreeElements", R"({"pbrMetallicRoughness":{"baseColorFactor":[0.1,0.2,0.3]}})", Expect::ConstantColor,
     nullptr, {kSrgb08, kSrgb08, kSrgb08, 1}},
    {"FactorNotArray", R"({"pbrMetallicRoughness":{"baseColorFactor":{"0":0.1}}})", Expect::ConstantColor, nullptr,
     {kSrgb08, kSrgb08, kSrgb08, 1}},
    {"FactorNonNumbersKeepDefault", R"({"pbrMetallicRoughness":{"baseColorFactor":[1,"x",0,0.5]}})",
     Expect::ConstantColor, nullptr, {1, kSrgb08, 0, 0.5}},
    {"FactorClamped", R"({"pbrMetallicRoughness":{"baseColorFactor":[2,-1,0.002,0.3]}})", Expect::ConstantColor,
     nullptr, {1, 0, kSrgb0002, 0.3}},
};

class PbrMaterialTest : public testing::TestWithParam<MaterialCase> {};

// Converts a document with a single material and checks two results: the variant, through the
// appended blocks, and the rewritten material.
TEST_P(PbrMaterialTest, ChoosesVariantAndValues) {
    const MaterialCase& row = GetParam();
    auto document = LoadDocument(WithMaterial(row.material));
    AppendedDataList list;
    CKLString message;
    ASSERT_TRUE(ConvertPbrMaterials(*document, list, message)) << message.GetString();
    EXPECT_EQ(RecordLengths(list), LengthsOf(row.variant));

    const CMyJsonObj* materials = ObjectAt(*document, "materials");
    ASSERT_NE(materials, nullptr);
    const CMyJsonObj* material = ObjectAt(*materials, "0");
    ASSERT_NE(material, nullptr);
    // Rows without a colour have an exact text. Encoded colours come from floating-point
    // arithmetic, so those rows go on to a comparison with a tolerance.
    if (row.expected) {
        EXPECT_EQ(Compact(*material), Canonical(row.expected));
        return;
    }
    // The result holds "technique" and "values", preceded by "name" if the material had one. The
    // count proves that all other members were removed, and the position that the name stayed in
    // front.
    const bool named = material->Find("name") != nullptr;
    ASSERT_EQ(material->ValueCount(), named ? 3 : 2);
    EXPECT_STREQ(material->ItemKey(named ? 1 : 0), "technique");
    EXPECT_STREQ(material->Find("technique")->ValueStr(), "0");
    const CMyJsonObj* values = ObjectAt(*material, "values");
    ASSERT_NE(values, nullptr);
    // The colour is the only value: no "tex" is written, although the technique of this variant
    // still lists that parameter.
    ASSERT_EQ(values->ValueCount(), 1);
    const CMyJsonValue* diffuse = values->Find("diffuse");
    ASSERT_NE(diffuse, nullptr);
    // Must hold before the loop, which reads four elements by index.
    ASSERT_EQ(diffuse->ValueArrLength(), 4);
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(diffuse->ValueArrItem(k)->IsNumber());
        // The fourth component is compared with the plain alpha of the row, for example 0.25 in
        // the Factor row, so encoding alpha by mistake would fail here.
        EXPECT_NEAR(diffuse->ValueArrItem(k)->ValueNumber(), row.diffuse[static_cast<size_t>(k)], 1e-12)
            << "component " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PbrMaterialTest, testing::ValuesIn(kMaterialCases),
                         [](const testing::TestParamInfo<MaterialCase>& info) { return std::string(info.param.name); });

// Covers both parts of the curve and its ends. At the threshold 0.0031308 the straight part gives
// 12.92 * 0.0031308 = 0.040449936. Values outside 0 to 1 are clamped, so -0.5 gives 0 and 7 gives
// 1; infinity gives 1 and NaN gives 0.
TEST(LinearToSrgbTest, StandardTransferFunction) {
    const struct {
        double linear;
        double encoded;
    } rows[] = {
        {0.0, 0.0},     {1.0, 1.0},       {0.8, kSrgb08},  {0.5, 0.7353569830524495},
        {0.002, kSrgb0002}, {0.0031308, 0.040449936}, {-0.5, 0.0}, {7.0, 1.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0}, {std::numeric_limits<double>::infinity(), 1.0},
    };
    // The expected values are all finite, so the comparison also works for the NaN and infinity
    // rows, and a NaN result would fail it.
    for (const auto& row : rows) EXPECT_NEAR(LinearToSrgb(row.linear), row.encoded, 1e-9) << row.linear;
}

// Keeps the document, the records and the message of one conversion, so that the tests can look up
// the results by identifier. The lookup helpers report a missing part through their return value
// instead of following a null pointer.
class PbrMaterialsTest : public testing::Test {
protected:
    // A failed assertion in here ends only this helper, not the calling test. The list is not
    // cleared, so a second call within one test would append to the records of the first.
    void Convert(const std::string& json, bool expectOk = true) {
        document_ = LoadDocument(json);
        message_ = "previous";
        ASSERT_EQ(ConvertPbrMaterials(*document_, list_, message_), expectOk) << message_.GetString();
    }
    const CMyJsonObj& Dictionary(const char* key) const {
        // Static, so the returned reference stays valid after the call. A missing dictionary then
        // simply has no members, and a count or lookup on it fails as an ordinary expectation.
        static const CMyJsonObj empty;
        const CMyJsonObj* dictionary = ObjectAt(*document_, key);
        return dictionary ? *dictionary : empty;
    }
    std::string Material(const char* id) const {
        const CMyJsonObj* material = ObjectAt(Dictionary("materials"), id);
        return material ? Compact(*material) : "";
    }
    // The word "none" stands for a missing material as well as for a technique that is absent or
    // not a string.
    std::string TechniqueOf(const char* materialId) const {
        const CMyJsonObj* material = ObjectAt(Dictionary("materials"), materialId);
        const CMyJsonValue* technique = material ? material->Find("technique") : nullptr;
        return technique && technique->IsStr() ? technique->ValueStr() : "none";
    }
    // The text that the document's chain technique -> program -> shader -> buffer view -> record
    // leads to, for one program member ("vertexShader", ...).
    std::string TextOf(const char* techniqueId, const char* shaderKey) const {
        const CMyJsonObj* technique = ObjectAt(Dictionary("techniques"), techniqueId);
        if (!technique) return "no technique";
        const CMyJsonValue* programId = technique->Find("program");
        if (!programId) return "no program member";
        const CMyJsonObj* program = ObjectAt(Dictionary("programs"), programId->ValueStr());
        if (!program) return "no program";
        const CMyJsonValue* shaderId = program->Find(shaderKey);
        if (!shaderId) return "no shader member";
        const CMyJsonObj* shader = ObjectAt(Dictionary("shaders"), shaderId->ValueStr());
        if (!shader) return "no shader";
        CMyJsonValue* viewId = nullptr;
        if (!shader->ValueEx("extensions\\KHR_binary_glTF\\bufferView", viewId, false)) return "no view member";
        const CMyJsonObj* view = FindBufferView(*document_, viewId->ValueStr());
        // The view and the record are searched separately by the same identifier, then compared by
        // address: the record must refer to the very view that the shader names.
        const AppendedData* record = FindAppendedData(list_, viewId->ValueStr());
        if (!view || !record || record->m_pBufferView != view) return "no record";
        // Starts at -1, which is no possible length. The length in the document must equal that of
        // the record before the record's bytes are read.
        int32_t byteLength = -1;
        if (!GetIntValue(view->Find("byteLength"), byteLength) || byteLength != record->m_nLength) return "bad length";
        return std::string(reinterpret_cast<const char*>(record->m_pData), static_cast<size_t>(record->m_nLength));
    }

    std::unique_ptr<CMyJsonObj> document_;
    AppendedDataList list_;
    CKLString message_;
};

// The technique is made for the first material and reused for the second, so only "tex" differs.
// That leaves one program, four shaders, four records and five views, counting the one already in
// the input.
TEST_F(PbrMaterialsTest, TwoTexturedMaterialsShareOneTechnique) {
    Convert(WithMaterial(R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}},
                            "1":{"name":"b","pbrMetallicRoughness":{"baseColorTexture":{"index":5}}})"));
    EXPECT_EQ(Material("0"), Canonical(R"({"technique":"0","values":{"tex":"0"}})"));
    EXPECT_EQ(Material("1"), Canonical(R"({"name":"b","technique":"0","values":{"tex":"5"}})"));
    EXPECT_EQ(Dictionary("techniques").ValueCount(), 1);
    EXPECT_EQ(Dictionary("programs").ValueCount(), 1);
    EXPECT_EQ(Dictionary("shaders").ValueCount(), 4);
    EXPECT_EQ(Dictionary("bufferViews").ValueCount(), 5);
    EXPECT_EQ(list_.Count(), 4);
}

// Variants are created in the order of their first materials; twelve blocks in that order,
// each reached from its technique through the document.
TEST_F(PbrMaterialsTest, ThreeVariantsInOrderOfFirstUse) {
    // Material "0" is empty and so takes the constant colour variant as technique "0". Material
    // "1" brings in Textured as "1" and material "2" AlphaMask as "2". Materials "3" and "4" then
    // reuse "0" and "2".
    Convert(WithMaterial(R"({},
        "1":{"pbrMetallicRoughness":{"baseColorTexture":{"index":1}}},
        "2":{"alphaCutoff":0.25,"pbrMetallicRoughness":{"baseColorTexture":{"index":2}}},
        "3":{"pbrMetallicRoughness":{"baseColorFactor":[0,0,0,1]}},
        "4":{"alphaCutoff":1,"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})"));
    EXPECT_EQ(TechniqueOf("0"), "0");
    EXPECT_EQ(Material("1"), Canonical(R"({"technique":"1","values":{"tex":"1"}})"));
    EXPECT_EQ(Material("2"), Canonical(R"({"technique":"2","values":{"alphaMask":0.25,"tex":"2"}})"));
    EXPECT_EQ(TechniqueOf("3"), "0");
    EXPECT_EQ(Material("4"), Canonical(R"({"technique":"2","values":{"alphaMask":1,"tex":"0"}})"));

    // Joined in the order in which the variants first occur, not in the order of the enum.
    std::vector<int> expectedLengths = kConstantColorLengths;
    expectedLengths.insert(expectedLengths.end(), kTexturedLengths.begin(), kTexturedLengths.end());
    expectedLengths.insert(expectedLengths.end(), kAlphaMaskLengths.begin(), kAlphaMaskLengths.end());
    EXPECT_EQ(RecordLengths(list_), expectedLengths);
    EXPECT_EQ(Dictionary("techniques").ValueCount(), 3);
    EXPECT_EQ(Dictionary("programs").ValueCount(), 3);
    EXPECT_EQ(Dictionary("shaders").ValueCount(), 12);
    // Twelve shader views plus view "0" of the input. Shader texts used by two variants are stored
    // once for each, which is why the number is not smaller.
    EXPECT_EQ(Dictionary("bufferViews").ValueCount(), 13);

    // Indexed by technique number, which works because the identifiers "0" to "2" were given out
    // in this order.
    const struct {
        const char* technique;
        const char* texts[4];
    } chains[] = {
        {"0", {kGlslVertexConstantColor, kGlslFragmentConstantColor, kHlslVertexConstantColor, kHlslPixelConstantColor}},
        {"1", {kGlslVertexTextured, kGlslFragmentTextured, kHlslVertexTextured, kHlslPixelTextured}},
        {"2", {kGlslVertexTextured, kGlslFragmentAlphaMask, kHlslVertexTextured, kHlslPixelAlphaMask}},
    };
    const char* keys[4] = {"vertexShader", "fragmentShader", "d3dvs", "d3dfs"};
    for (const auto& chain : chains) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(TextOf(chain.technique, keys[k]), chain.texts[k]) << keys[k];
    }
    // The records follow the creation order: blocks of technique 0, then 1, then 2.
    for (int i = 0; i < 12; ++i) {
        // Four records belong to each technique: i / 4 picks the technique and i % 4 the text.
        // Record 6, for example, is text 2 of technique "1", the HLSL vertex text.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(list_.At(i)->m_pData),
                              static_cast<size_t>(list_.At(i)->m_nLength)),
                  chains[i / 4].texts[i % 4])
            << "record " << i;
    }
}

// Two techniques exist, so the new one becomes "2". Material "0" already has "values" and keeps
// its own technique, even though the built-in one is added beside it.
TEST_F(PbrMaterialsTest, FirstBuiltInTechniqueFollowsExistingOnes) {
    Convert(R"({"bufferViews":{},"techniques":{"0":{"program":"0"},"1":{"program":"0"}},
               "materials":{"0":{"name":"0","technique":"1","values":{}},"1":{}}})");
    EXPECT_EQ(TechniqueOf("1"), "2");
    EXPECT_EQ(Material("0"), Canonical(R"({"name":"0","technique":"1","values":{}})"));
}

// The presence of "values" is enough to skip a material, whatever its type, here the number 7. The
// entries "1" and "2" are not objects and are passed over without an error, so the conversion
// succeeds and appends nothing.
TEST_F(PbrMaterialsTest, MaterialWithValuesUntouched) {
    const std::string input = WithMaterial(
        R"({"values":7,"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}},"1":5,"2":[{}])");
    Convert(input);
    EXPECT_EQ(Compact(*document_), Canonical(input));
    EXPECT_EQ(list_.Count(), 0);
}

TEST_F(PbrMaterialsTest, NoMaterialsNothingToDo) {
    // Here "materials" is an array instead of a dictionary with identifiers. That counts as having
    // no materials and is not an error.
    const std::string input = R"({"bufferViews":{},"materials":[{}]})";
    Convert(input);
    EXPECT_EQ(Compact(*document_), Canonical(input));
    EXPECT_EQ(list_.Count(), 0);
}

// A refused material keeps every member, and no technique is made for it.
TEST_F(PbrMaterialsTest, TextureWithoutIndexLeavesMaterialUnchanged) {
    // The members "name" and "doubleSided" show that the index is checked before the material is
    // stripped; in the other order "doubleSided" would already be gone.
    const std::string input = WithMaterial(
        R"({"name":"bad","doubleSided":true,"pbrMetallicRoughness":{"baseColorTexture":{"texCoord":0}}})");
    Convert(input, false);
    EXPECT_EQ(message_.Bytes(), kMsgBaseColorTextureIndexMissing);
    EXPECT_EQ(Compact(*document_), Canonical(input));
    EXPECT_EQ(list_.Count(), 0);
}

// Conversion stops at the first refused material and does not roll back. Material "0" keeps its
// new form and its four blocks stay in the list, so a caller that gets false holds a partly
// converted document.
TEST_F(PbrMaterialsTest, FailureKeepsEarlierMaterialsConverted) {
    Convert(WithMaterial(R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}},
                            "1":{"alphaCutoff":0.5,"pbrMetallicRoughness":{"baseColorTexture":{"index":"1"}}})"),
            false);
    // The index "1" is a string and is reported like a missing one; only a number is accepted.
    EXPECT_EQ(message_.Bytes(), kMsgBaseColorTextureIndexMissing);
    EXPECT_EQ(Material("0"), Canonical(R"({"technique":"0","values":{"tex":"0"}})"));
    EXPECT_EQ(Material("1"),
              Canonical(R"({"alphaCutoff":0.5,"pbrMetallicRoughness":{"baseColorTexture":{"index":"1"}}})"));
    EXPECT_EQ(RecordLengths(list_), kTexturedLengths);
    // Material "1" has a cutoff and would need AlphaMask. The count of one shows that the index is
    // checked before the technique for a variant is made.
    EXPECT_EQ(Dictionary("techniques").ValueCount(), 1);
}

// Names are matched without regard to letter case, so "name" and "nAmE" both stay. One key
// contains a backslash, the character that separates the parts of a ValueEx path, and has to be
// removed as a plain key. Removed members stand before, between and after kept ones, so the loop
// must not skip an entry when the positions shift.
TEST(StripMaterialTest, KeepsOnlyName) {
    auto material = LoadDocument(R"({"a":1,"name":"n","a\\b":{},"b":[2],"nAmE":3})");
    StripMaterial(*material);
    EXPECT_EQ(Compact(*material), Canonical(R"({"name":"n","nAmE":3})"));
}

}  // namespace
