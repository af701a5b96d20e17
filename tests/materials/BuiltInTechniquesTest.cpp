// The three built-in variants: technique, program, shaders, buffer views and appended blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "MaterialsTestSupport.h"
#include "binary/Binary.h"
#include "materials/Materials.h"
#include "materials/ShaderTexts.h"
#include "messages/Messages.h"

namespace {

using AddTechnique = bool (*)(CMyJsonObj&, AppendedDataList&, CKLString&, CKLString&);

// One row of the whole-document test. The entries of texts and lengths share one index: entry k
// belongs to shader k and to buffer view k + 1.
struct VariantCase {
    const char* name;
    AddTechnique add;
    const char* technique;  // expected technique, "program" last
    // JSON text of the program's attribute list. It need not match the attributes of the
    // technique: the ConstantColor row expects only a_pos here, although its technique also
    // declares a_texc.
    const char* programAttributes;
    const char* texts[4];  // GLSL vertex, GLSL fragment, HLSL vertex, HLSL pixel
    // Byte counts without the terminating zero, written as literals so that an accidental edit of
    // a shader text fails the test.
    int lengths[4];
};

// Rows print by name in test failures.
void PrintTo(const VariantCase& row, std::ostream* os) { *os << row.name; }

// Textured and AlphaMask use the same two vertex texts, which is why 194 and 411 appear in both
// rows; only their fragment and pixel texts differ. The technique texts are compared as JSON text
// later, so the order of their members matters while their spacing does not.
const VariantCase kVariantCases[] = {
    {"Textured", AddTexturedTechnique,
     R"({"parameters":{"tex":{"type":35678},
          "modelViewMatrix":{"semantic":"CESIUM_RTC_MODELVIEW","type":35676},
          "projectionMatrix":{"semantic":"PROJECTION","type":35676},
          "position":{"semantic":"POSITION","type":35665},"texcoord0":{"semantic":"TEXCOORD_0","type":35664}},
        "states":{"enable":[2929]},"attributes":{"a_pos":"position","a_texc":"texcoord0"},
        "uniforms":{"u_tex":"tex","u_mv":"modelViewMatrix","u_proj":"projectionMatrix"},"program":"0"})",
     R"(["a_pos","a_texc"])",
     {kGlslVertexTextured, kGlslFragmentTextured, kHlslVertexTextured, kHlslPixelTextured},
     {194, 108, 411, 195}},
    {"AlphaMask", AddAlphaMaskTechnique,
     R"({"parameters":{"tex":{"type":35678},"alphaMask":{"type":5126},
          "modelViewMatrix":{"semantic":"CESIUM_RTC_MODELVIEW","type":35676},
          "projectionMatrix":{"semantic":"PROJECTION","type":35676},
          "position":{"semantic":"POSITION","type":35665},"texcoord0":{"semantic":"TEXCOORD_0","type":35664}},
        "states":{"enable":[2929]},"attributes":{"a_pos":"position","a_texc":"texcoord0"},
        "uniforms":{"u_tex":"tex","u_alphaMask":"alphaMask","u_mv":"modelViewMatrix","u_proj":"projectionMatrix"},
        "program":"0"})",
     R"(["a_pos","a_texc"])",
     {kGlslVertexTextured, kGlslFragmentAlphaMask, kHlslVertexTextured, kHlslPixelAlphaMask},
     {194, 184, 411, 271}},
    {"ConstantColor", AddConstantColorTechnique,
     R"({"parameters":{"tex":{"type":35678},"diffuse":{"type":35666},
          "modelViewMatrix":{"semantic":"CESIUM_RTC_MODELVIEW","type":35676},
          "projectionMatrix":{"semantic":"PROJECTION","type":35676},
          "position":{"semantic":"POSITION","type":35665},"texcoord0":{"semantic":"TEXCOORD_0","type":35664}},
        "states":{"enable":[2929]},"attributes":{"a_pos":"position","a_texc":"texcoord0"},
        "uniforms":{"u_diffuse":"diffuse","u_mv":"modelViewMatrix","u_proj":"projectionMatrix"},"program":"0"})",
     R"(["a_pos"])",
     {kGlslVertexConstantColor, kGlslFragmentConstantColor, kHlslVertexConstantColor, kHlslPixelConstantColor},
     {131, 71, 442, 148}},
};

class BuiltInVariantTest : public testing::TestWithParam<VariantCase> {};

// The whole document after one variant, in the order of creation: technique, then each
// shader's buffer view and shader, then the program.
TEST_P(BuiltInVariantTest, CreatesTechniqueProgramShadersAndBlocks) {
    const VariantCase& row = GetParam();
    // View "0" already exists, so the new views start at "1" while the shaders start at "0". A
    // mix-up of the two kinds of identifier therefore shows in the result.
    auto document = LoadDocument(R"({"bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":8}}})");
    AppendedDataList list;
    CKLString techniqueId, message;
    ASSERT_TRUE(row.add(*document, list, techniqueId, message)) << message.GetString();
    EXPECT_EQ(techniqueId.Bytes(), "0");

    std::string expected = R"({"bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":8})";
    // A new view carries a length but no byteOffset. For Textured and k = 0 this adds "1" with
    // byteLength 194.
    for (int k = 0; k < 4; ++k) {
        expected += ",\"" + std::to_string(k + 1) + "\":{\"buffer\":\"binary_glTF\",\"byteLength\":" +
                    std::to_string(row.lengths[k]) + "}";
    }
    expected += std::string("},\"techniques\":{\"0\":") + row.technique + "},\"shaders\":{";
    // The shader types alternate because the texts come as a GLSL pair followed by an HLSL pair,
    // each with its vertex stage first.
    const int types[4] = {35633, 35632, 35633, 35632};
    for (int k = 0; k < 4; ++k) {
        // The views above need no such test, since view "0" always stands before them.
        if (k) expected += ",";
        expected += "\"" + std::to_string(k) + "\":{\"type\":" + std::to_string(types[k]) +
                    ",\"extensions\":{\"KHR_binary_glTF\":{\"bufferView\":\"" + std::to_string(k + 1) + "\"}}}";
    }
    // The three braces at the end close the program, the "programs" dictionary and the document.
    expected += std::string("},\"programs\":{\"0\":{\"attributes\":") + row.programAttributes +
                R"(,"vertexShader":"0","fragmentShader":"1","d3dvs":"2","d3dfs":"3"}}})";
    EXPECT_EQ(Compact(*document), Canonical(expected));

    // Each record holds exactly its text and names the view that the document holds.
    ASSERT_EQ(list.Count(), 4);
    for (int k = 0; k < 4; ++k) {
        const AppendedData& record = *list.At(k);
        EXPECT_EQ(record.m_strBufferViewId.Bytes(), std::to_string(k + 1));
        // Compares addresses, not contents: the record has to point at the view inside this
        // document, so an equal copy would fail.
        EXPECT_EQ(record.m_pBufferView, FindBufferView(*document, record.m_strBufferViewId));
        // Stops the test on a wrong length, because the string built below reads m_nLength bytes
        // from m_pData.
        ASSERT_EQ(record.m_nLength, row.lengths[k]);
        // Checks the table itself, so a length that is wrong in the row is told apart from a wrong
        // record.
        ASSERT_EQ(std::strlen(row.texts[k]), static_cast<size_t>(row.lengths[k]));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.m_pData), static_cast<size_t>(record.m_nLength)),
                  std::string(row.texts[k]));
    }
}

// The lambda turns the row name into the test name. GoogleTest accepts only letters, digits and
// underscores there, and the names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Variants, BuiltInVariantTest, testing::ValuesIn(kVariantCases),
                         [](const testing::TestParamInfo<VariantCase>& info) { return std::string(info.param.name); });

// The identifiers expected after one textured technique is added to the input. Both vectors follow
// the order vertexShader, fragmentShader, d3dvs, d3dfs.
struct IdentifierCase {
    const char* name;
    const char* input;
    const char* techniqueId;
    const char* programId;
    std::vector<std::string> shaderIds;
    std::vector<std::string> bufferViewIds;
};

// Rows print by name in test failures.
void PrintTo(const IdentifierCase& row, std::ostream* os) { *os << row.name; }

// The search for a free identifier starts at the number of members and counts up. With "0" and "1"
// present the next technique is "2". In OnlyOneTaken the shaders go on from "2": the count is then
// 2 and "2" is taken, so "3" follows, and so on. A dictionary of the wrong type counts as empty,
// so its identifiers start at "0".
const IdentifierCase kIdentifierCases[] = {
    {"NothingYet", R"({"bufferViews":{}})", "0", "0", {"0", "1", "2", "3"}, {"0", "1", "2", "3"}},
    {"TechniquesZeroAndOne", R"({"bufferViews":{},"techniques":{"0":{},"1":{}}})", "2", "0", {"0", "1", "2", "3"},
     {"0", "1", "2", "3"}},
    // The count is 1 and "1" is taken, so the next try is count + 1.
    {"OnlyOneTaken", R"({"bufferViews":{"1":{}},"techniques":{"1":{}},"programs":{"1":{}},"shaders":{"1":{}}})", "2",
     "2", {"2", "3", "4", "5"}, {"2", "3", "4", "5"}},
    {"DictionariesNotObjects", R"({"bufferViews":{"0":{}},"techniques":[{}],"programs":5,"shaders":"x"})", "0", "0",
     {"0", "1", "2", "3"}, {"1", "2", "3", "4"}},
    // Without a "bufferViews" object one is made, so no record names a view the document lacks.
    {"BufferViewsMissing", R"({"techniques":{}})", "0", "0", {"0", "1", "2", "3"}, {"0", "1", "2", "3"}},
};

class BuiltInIdentifierTest : public testing::TestWithParam<IdentifierCase> {};

// Follows the identifiers from technique to program, shader and view instead of comparing the
// whole document, so a row needs to list only identifiers.
TEST_P(BuiltInIdentifierTest, TakesFreeIdentifiers) {
    const IdentifierCase& row = GetParam();
    auto document = LoadDocument(row.input);
    AppendedDataList list;
    CKLString techniqueId, message;
    ASSERT_TRUE(AddTexturedTechnique(*document, list, techniqueId, message));
    EXPECT_EQ(techniqueId.Bytes(), row.techniqueId);

    const CMyJsonObj* techniques = ObjectAt(*document, "techniques");
    ASSERT_NE(techniques, nullptr);
    const CMyJsonObj* technique = ObjectAt(*techniques, row.techniqueId);
    ASSERT_NE(technique, nullptr);
    CMyJsonValue* programId = nullptr;
    ASSERT_TRUE(technique->Value("program", programId));
    EXPECT_STREQ(programId->ValueStr(), row.programId);

    const CMyJsonObj* programs = ObjectAt(*document, "programs");
    ASSERT_NE(programs, nullptr);
    const CMyJsonObj* program = ObjectAt(*programs, row.programId);
    ASSERT_NE(program, nullptr);
    // The index k selects the program member here, and below also the expected identifiers and the
    // record, so this order must match the order in which the blocks are appended.
    const char* shaderKeys[4] = {"vertexShader", "fragmentShader", "d3dvs", "d3dfs"};
    const CMyJsonObj* shaders = ObjectAt(*document, "shaders");
    ASSERT_NE(shaders, nullptr);
    ASSERT_EQ(list.Count(), 4);
    for (int k = 0; k < 4; ++k) {
        CMyJsonValue* shaderId = nullptr;
        ASSERT_TRUE(program->Value(shaderKeys[k], shaderId));
        EXPECT_EQ(shaderId->ValueStr(), row.shaderIds[k]);
        const CMyJsonObj* shader = ObjectAt(*shaders, shaderId->ValueStr());
        ASSERT_NE(shader, nullptr);
        CMyJsonValue* viewId = nullptr;
        // ValueEx takes a path whose parts are separated by a single backslash, doubled here only
        // for the C++ literal.
        ASSERT_TRUE(shader->ValueEx("extensions\\KHR_binary_glTF\\bufferView", viewId, false));
        EXPECT_EQ(viewId->ValueStr(), row.bufferViewIds[k]);
        EXPECT_EQ(list.At(k)->m_strBufferViewId.Bytes(), row.bufferViewIds[k]);
        // Looks the view up in the document again. This is what proves, in the BufferViewsMissing
        // row, that the new "bufferViews" object really became part of the document.
        const CMyJsonObj* view = FindBufferView(*document, viewId->ValueStr());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(list.At(k)->m_pBufferView, view);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BuiltInIdentifierTest, testing::ValuesIn(kIdentifierCases),
                         [](const testing::TestParamInfo<IdentifierCase>& info) { return std::string(info.param.name); });

struct TemplateCase {
    const char* name;
    const char* templateText;
    bool parses;  // the message then names the missing members, else the parser's message
};

// Rows print by name in test failures.
void PrintTo(const TemplateCase& row, std::ostream* os) { *os << row.name; }

// The first two rows fail while loading, so an array at the top level counts as a load error. The
// last two load, but "parameters" or "uniforms" is not there as an object; a member of the wrong
// type is treated like a missing one.
const TemplateCase kTemplateCases[] = {
    {"DoesNotParse", "{\"parameters\":{", false},
    {"NotAnObject", "[1,2]", false},
    {"UniformsMissing", "{\"parameters\":{}}", true},
    {"ParametersNotObject", "{\"parameters\":[],\"uniforms\":{}}", true},
};

class BuiltInTemplateTest : public testing::TestWithParam<TemplateCase> {};

TEST_P(BuiltInTemplateTest, RefusesAndAddsNothing) {
    const TemplateCase& row = GetParam();
    const char* input = R"({"bufferViews":{"0":{}},"techniques":{"0":{}}})";
    auto document = LoadDocument(input);
    AppendedDataList list;
    // Both outputs start with recognisable values: a refusal must leave the identifier alone but
    // replace the message.
    CKLString techniqueId = "unchanged";
    CKLString message = "previous";
    EXPECT_FALSE(
        AddBuiltInTechnique(*document, list, BuiltInVariant::Textured, row.templateText, techniqueId, message));
    std::string expected = kMsgTechniqueTemplateIncomplete;
    // Loads the same text into a separate object to obtain the parser's own wording, so the test
    // does not have to repeat it.
    if (!row.parses) {
        CMyJsonObj probe;
        ASSERT_FALSE(probe.Load(row.templateText));
        expected = std::string(kMsgTechniqueTemplateLoadFailed) + probe.GetErrMsg().Bytes();
        // Without this check an empty parser message would go unnoticed, because both sides of the
        // comparison below would then consist of the prefix alone.
        EXPECT_GT(probe.GetErrMsg().GetLength(), 0);
    }
    EXPECT_EQ(message.Bytes(), expected);
    EXPECT_EQ(techniqueId.Bytes(), "unchanged");
    EXPECT_EQ(list.Count(), 0);
    // The template has to be checked before anything is added; otherwise a view, shader or program
    // would be left behind here.
    EXPECT_EQ(Compact(*document), Canonical(input));
}

INSTANTIATE_TEST_SUITE_P(Rows, BuiltInTemplateTest, testing::ValuesIn(kTemplateCases),
                         [](const testing::TestParamInfo<TemplateCase>& info) { return std::string(info.param.name); });

// The dictionary keeps the very object handed in, so later edits through it show.
TEST(AddToDictionaryTest, KeepsTheObjectItself) {
    auto document = LoadDocument(R"({"programs":{"0":{}}})");
    // Not deleted in this test, since the dictionary holds on to the object after the call.
    auto* program = new CMyJsonObj;
    CKLString id;
    AddToDictionary(*document, "programs", program, id);
    // One member exists, so the count 1 gives the first candidate "1", which is free.
    EXPECT_EQ(id.Bytes(), "1");
    program->AddItem("late", 1);
    EXPECT_EQ(Compact(*document), Canonical(R"({"programs":{"0":{},"1":{"late":1}}})"));
}

// The new object must take the position of the old array between "a" and "b". Removing the member
// and appending it again would move it behind "b" and change the text. Adding "x" only after the
// call also shows that the object was not copied.
TEST(SetObjectItemTest, ReplacesInPlace) {
    auto document = LoadDocument(R"({"a":1,"values":[2],"b":3})");
    auto* child = new CMyJsonObj;
    SetObjectItem(document.get(), "values", child, false, false);
    child->AddItem("x", 4);
    EXPECT_EQ(Compact(*document), Canonical(R"({"a":1,"values":{"x":4},"b":3})"));
}

}  // namespace
