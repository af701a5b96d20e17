// Vertex colours and lit shading in the built-in techniques: which material gets which
// technique, twins for shared materials, and what each technique declares.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "MaterialsTestSupport.h"
#include "binary/Binary.h"
#include "json/Lookup.h"
#include "materials/Materials.h"

namespace {

// One mesh whose primitives have the given attributes (accessor "c3"/"c4" is a VEC3/VEC4
// colour) and materials.
std::string Document(const std::vector<std::pair<std::string, std::string>>& primitives, const std::string& materials) {
    std::string text = R"({"accessors":{"p":{"type":"VEC3"},"n":{"type":"VEC3"},"c3":{"type":"VEC3"},)"
                       R"("c4":{"type":"VEC4"},"t":{"type":"VEC2"}},"meshes":{"0":{"primitives":[)";
    for (size_t i = 0; i < primitives.size(); ++i) {
        if (i) text += ",";
        text += R"({"attributes":{)" + primitives[i].first + R"(},"material":")" + primitives[i].second + R"("})";
    }
    return text + R"(]}},"materials":)" + materials + "}";
}

const CMyJsonObj* TechniqueOf(const CMyJsonObj& document, const char* materialId) {
    return EntryOf(document, "techniques", MemberString(EntryOf(document, "materials", materialId), "technique"));
}

const char* MaterialOfPrimitive(const CMyJsonObj& document, int p) {
    const CMyJsonValue* primitives = MemberArray(EntryOf(document, "meshes", "0"), "primitives");
    return MemberString(ObjectOf(primitives->ValueArrItem(p)), "material");
}

std::set<std::string> Keys(const CMyJsonObj* object) {
    std::set<std::string> keys;
    for (int i = 0; object && i < object->ValueCount(); ++i) keys.insert(object->ItemKey(i));
    return keys;
}

std::vector<int> Enabled(const CMyJsonObj* technique) {
    std::vector<int> states;
    const CMyJsonValue* enable = MemberArray(MemberObject(technique, "states"), "enable");
    for (int i = 0; enable && i < enable->ValueArrLength(); ++i)
        states.push_back(static_cast<int>(enable->ValueArrItem(i)->ValueNumber()));
    return states;
}

// The GLSL text of the technique's shader `key` ("vertexShader", "fragmentShader").
std::string ShaderText(const CMyJsonObj& document, const AppendedDataList& list, const CMyJsonObj* technique,
                       const char* key) {
    const CMyJsonObj* program = EntryOf(document, "programs", MemberString(technique, "program"));
    const CMyJsonObj* shader = EntryOf(document, "shaders", MemberString(program, key));
    const char* view = MemberString(MemberObject(MemberObject(shader, "extensions"), "KHR_binary_glTF"), "bufferView");
    const AppendedData* block = FindAppendedData(list, view);
    return block ? std::string(reinterpret_cast<const char*>(block->m_pData), block->m_nLength) : std::string();
}

struct ShadedCase {
    const char* name;
    std::string attributes;
    std::string material;
    bool lit;                          // the option
    std::set<std::string> techniqueAttributes;
    std::vector<int> states;
};

// Rows print by name: gtest would otherwise print their bytes, padding included.
inline std::ostream& operator<<(std::ostream& out, const ShadedCase& row) { return out << row.name; }

class ShadedTechniques : public testing::TestWithParam<ShadedCase> {};

TEST_P(ShadedTechniques, DeclareWhatThePrimitiveAndMaterialAskFor) {
    const ShadedCase& row = GetParam();
    auto document = LoadDocument(Document({{row.attributes, "0"}}, R"({"0":)" + row.material + "}"));
    AppendedDataList list;
    CKLString message;
    ShadingOptions shading;
    shading.m_bVertexColors = true;
    shading.m_bLit = row.lit;
    ASSERT_TRUE(ConvertPbrMaterials(*document, list, message, shading)) << message.GetString();
    const CMyJsonObj* technique = TechniqueOf(*document, "0");
    ASSERT_NE(technique, nullptr);
    EXPECT_EQ(Keys(MemberObject(technique, "attributes")), row.techniqueAttributes);
    EXPECT_EQ(Enabled(technique), row.states);
    // The fixed constant-colour technique declares a texture coordinate its program never
    // reads; the generated ones declare exactly what their program and shader read.
    if (row.techniqueAttributes.count("a_texc") == 1 && row.material.find("baseColorTexture") == std::string::npos)
        return;
    const CMyJsonObj* program = EntryOf(*document, "programs", MemberString(technique, "program"));
    const CMyJsonValue* programAttributes = MemberArray(program, "attributes");
    ASSERT_NE(programAttributes, nullptr);
    EXPECT_EQ(programAttributes->ValueArrLength(), static_cast<int>(row.techniqueAttributes.size()));
    const std::string vertex = ShaderText(*document, list, technique, "vertexShader");
    for (const std::string& name : row.techniqueAttributes) EXPECT_NE(vertex.find(" " + name + ";"), std::string::npos) << name;
    const std::string fragment = ShaderText(*document, list, technique, "fragmentShader");
    EXPECT_EQ(fragment.find("v_color") != std::string::npos, row.techniqueAttributes.count("a_color") == 1);
    EXPECT_EQ(fragment.find("normalize(v_normal)") != std::string::npos, row.techniqueAttributes.count("a_normal") == 1);
}

const char kWhite[] = R"({"pbrMetallicRoughness":{"baseColorFactor":[1,1,1,1]}})";
const char kTextured[] = R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})";

INSTANTIATE_TEST_SUITE_P(
    Rows, ShadedTechniques,
    testing::Values(
        ShadedCase{"VertexColourVec4", R"("POSITION":"p","COLOR_0":"c4")", kWhite, false, {"a_pos", "a_color"}, {2929}},
        ShadedCase{"VertexColourVec3Textured", R"("POSITION":"p","TEXCOORD_0":"t","COLOR_0":"c3")", kTextured, false,
                   {"a_pos", "a_texc", "a_color"}, {2929}},
        ShadedCase{"ColourNotAVectorIgnored", R"("POSITION":"p","COLOR_0":"t")", kWhite, false, {"a_pos", "a_texc"},
                   {2929}},
        ShadedCase{"LitCullsSingleSided", R"("POSITION":"p","NORMAL":"n")", kWhite, true, {"a_pos", "a_normal"},
                   {2929, 2884}},
        ShadedCase{"LitDoubleSidedNotCulled", R"("POSITION":"p","NORMAL":"n")",
                   R"({"doubleSided":true,"pbrMetallicRoughness":{"baseColorFactor":[1,1,1,1]}})", true,
                   {"a_pos", "a_normal"}, {2929}},
        ShadedCase{"LitWithoutNormalsOnlyCulled", R"("POSITION":"p")", kWhite, true, {"a_pos"}, {2929, 2884}},
        ShadedCase{"UnlitMaterialNotLit", R"("POSITION":"p","NORMAL":"n")",
                   R"({"extensions":{"KHR_materials_unlit":{}},"doubleSided":true})", true, {"a_pos", "a_texc"},
                   {2929}},
        ShadedCase{"LitTexturedWithColour", R"("POSITION":"p","NORMAL":"n","TEXCOORD_0":"t","COLOR_0":"c4")", kTextured,
                   true, {"a_pos", "a_texc", "a_color", "a_normal"}, {2929, 2884}}),
    [](const testing::TestParamInfo<ShadedCase>& info) { return std::string(info.param.name); });

TEST(ShadedTechniques, SharedMaterialGetsATwinPerNeedAndTechniquesAreShared) {
    auto document = LoadDocument(Document({{R"("POSITION":"p","COLOR_0":"c4")", "0"},
                                           {R"("POSITION":"p")", "0"},
                                           {R"("POSITION":"p","COLOR_0":"c4")", "0"},
                                           {R"("POSITION":"p")", "1"},
                                           {R"("POSITION":"p","COLOR_0":"c4")", "1"}},
                                          std::string(R"({"0":)") + kWhite + R"(,"1":)" + kWhite + "}"));
    AppendedDataList list;
    CKLString message;
    ShadingOptions shading;
    shading.m_bVertexColors = true;
    ASSERT_TRUE(ConvertPbrMaterials(*document, list, message, shading)) << message.GetString();
    EXPECT_STREQ(MaterialOfPrimitive(*document, 0), "0");
    EXPECT_STREQ(MaterialOfPrimitive(*document, 2), "0");
    const std::string twin0 = MaterialOfPrimitive(*document, 1);
    const std::string twin1 = MaterialOfPrimitive(*document, 4);
    EXPECT_NE(twin0, "0");
    EXPECT_NE(twin1, "1");
    EXPECT_NE(twin0, twin1);
    EXPECT_EQ(MemberObject(*document, "materials")->ValueCount(), 4);
    // Two techniques in all: the coloured one and the fixed constant colour.
    EXPECT_EQ(MemberObject(*document, "techniques")->ValueCount(), 2);
    EXPECT_EQ(TechniqueOf(*document, "0"), TechniqueOf(*document, twin1.c_str()));
    EXPECT_EQ(TechniqueOf(*document, "1"), TechniqueOf(*document, twin0.c_str()));
    EXPECT_NE(TechniqueOf(*document, "0"), TechniqueOf(*document, "1"));
}

TEST(ShadedTechniques, WithoutShadingTheFixedTechniquesAsBefore) {
    const std::string text = Document({{R"("POSITION":"p","COLOR_0":"c4","NORMAL":"n")", "0"}},
                                      std::string(R"({"0":)") + kWhite + "}");
    auto plain = LoadDocument(text);
    auto shaded = LoadDocument(text);
    AppendedDataList plainList, shadedList;
    CKLString message;
    ASSERT_TRUE(ConvertPbrMaterials(*plain, plainList, message));
    ASSERT_TRUE(ConvertPbrMaterials(*shaded, shadedList, message, ShadingOptions()));
    EXPECT_EQ(Compact(*plain), Compact(*shaded));
    EXPECT_EQ(Keys(MemberObject(TechniqueOf(*plain, "0"), "attributes")), (std::set<std::string>{"a_pos", "a_texc"}));
}

}  // namespace
