// KHR_techniques_webgl shaders, programs and techniques become top-level glTF 1.0 entries.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "MaterialsTestSupport.h"
#include "materials/Materials.h"
#include "messages/Messages.h"

namespace {

struct ExtensionCase {
    const char* name;
    const char* input;
    bool ok;
    std::string message;   // expected message on failure; the message is not looked at on success
    const char* expected;  // the document afterwards; null: unchanged
};

// Rows print by name in test failures.
void PrintTo(const ExtensionCase& row, std::ostream* os) { *os << row.name; }

std::string NotFound(const char* key) { return std::string(kMsgTechniquesNotFound) + key; }
std::string NotObjectArray(const char* key) { return std::string(key) + kMsgTechniquesNotObjectArray; }

const ExtensionCase kExtensionCases[] = {
    // Nothing to do.
    {"NoExtensions", R"({"asset":{"version":"1.0"}})", true, "", nullptr},
    {"OtherExtensionOnly", R"({"extensions":{"CESIUM_RTC":{"center":[1,2,3]}}})", true, "", nullptr},
    {"ExtensionNotObject", R"({"extensions":{"KHR_techniques_webgl":[{"shaders":[]}]}})", true, "", nullptr},
    {"ExtensionsNotObject", R"({"extensions":[{"KHR_techniques_webgl":{}}]})", true, "", nullptr},

    // The three arrays are all looked up; the last failure names the message.
    {"ProgramsMissing", R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{}],"techniques":[{}]}}})", false,
     NotFound("programs"), nullptr},
    {"ProgramsAndTechniquesMissing", R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{}]}}})", false,
     NotFound("techniques"), nullptr},
    {"ShadersMissing", R"({"extensions":{"KHR_techniques_webgl":{"programs":[{}],"techniques":[{}]}}})", false,
     NotFound("shaders"), nullptr},
    {"ShadersNotArray", R"({"extensions":{"KHR_techniques_webgl":{"shaders":{},"programs":[{}],"techniques":[{}]}}})",
     false, NotObjectArray("shaders"), nullptr},
    {"ProgramsEmpty", R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{}],"programs":[],"techniques":[{}]}}})",
     false, NotObjectArray("programs"), nullptr},
    {"TechniquesFirstNotObject",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{}],"programs":[{}],"techniques":[5,{}]}}})", false,
     NotObjectArray("techniques"), nullptr},
    {"ShadersNotArrayThenProgramsMissing",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":7,"techniques":[{}]}}})", false, NotFound("programs"),
     nullptr},

    {"FullConversionKeepsOtherExtensions",
     R"({"extensions":{"KHR_techniques_webgl":{
          "shaders":[{"type":35633,"bufferView":4},{"type":35632,"bufferView":5,"name":"fs"}],
          "programs":[{"fragmentShader":1,"vertexShader":0}],
          "techniques":[{"program":0,
            "attributes":{"a_position":{"semantic":"POSITION"},"a_texcoord0":{"semantic":"TEXCOORD_0"}},
            "uniforms":{"u_modelViewMatrix":{"type":35676,"semantic":"MODELVIEW"}},
            "name":"dropped"}]},
        "CESIUM_RTC":{"center":[1,2,3]}}})",
     true, "",
     R"({"extensions":{"CESIUM_RTC":{"center":[1,2,3]}},
        "shaders":{
          "0":{"type":35633,"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"4"}}},
          "1":{"type":35632,"name":"fs","uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"5"}}}},
        "programs":{"0":{"fragmentShader":"1","vertexShader":"0","attributes":["a_position","a_texcoord0"]}},
        "techniques":{"0":{
          "attributes":{"a_position":"a_position","a_texcoord0":"a_texcoord0"},
          "uniforms":{"u_modelViewMatrix":"u_modelViewMatrix"},
          "parameters":{"a_position":{"semantic":"POSITION"},"a_texcoord0":{"semantic":"TEXCOORD_0"},
                        "u_modelViewMatrix":{"type":35676,"semantic":"MODELVIEW"}},
          "program":"0","states":{"enable":[2929]}}}})"},

    {"ShaderKeepsItsExtensionsAndTruncates",
     R"({"extensions":{"KHR_techniques_webgl":{
          "shaders":[{"type":1,"bufferView":2.9,"extensions":{"X":{}}},{"bufferView":-2,"extensions":5}],
          "programs":[{}],"techniques":[{"program":0,"attributes":{},"uniforms":{}}]}}})",
     true, "",
     R"({"extensions":{},
        "shaders":{"0":{"type":1,"extensions":{"X":{},"KHR_binary_glTF":{"bufferView":"2"}},"uri":"data:,"},
                   "1":{"extensions":{"KHR_binary_glTF":{"bufferView":"-2"}},"uri":"data:,"}},
        "programs":{"0":{}},
        "techniques":{"0":{"attributes":{},"uniforms":{},"parameters":{},"program":"0","states":{"enable":[2929]}}}})"},

    {"NonObjectElementsPassedOver",
     R"({"extensions":{"KHR_techniques_webgl":{
          "shaders":[{"bufferView":1},7,{"bufferView":2}],
          "programs":[{},"x"],
          "techniques":[{"program":0,"attributes":{},"uniforms":{}},null]}}})",
     true, "",
     R"({"extensions":{},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"1"}}},
                   "2":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"2"}}}},
        "programs":{"0":{}},
        "techniques":{"0":{"attributes":{},"uniforms":{},"parameters":{},"program":"0","states":{"enable":[2929]}}}})"},

    {"LaterTechniqueNamesProgramAttributes",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],
          "programs":[{"vertexShader":0}],
          "techniques":[{"program":0,"attributes":{"a":{}},"uniforms":{}},
                        {"program":0.9,"attributes":{"b":{},"c":{}},"uniforms":{}}]}}})",
     true, "",
     R"({"extensions":{},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"0"}}}},
        "programs":{"0":{"vertexShader":"0","attributes":["b","c"]}},
        "techniques":{
          "0":{"attributes":{"a":"a"},"uniforms":{},"parameters":{"a":{}},"program":"0","states":{"enable":[2929]}},
          "1":{"attributes":{"b":"b","c":"c"},"uniforms":{},"parameters":{"b":{},"c":{}},"program":"0",
               "states":{"enable":[2929]}}}})"},

    {"ProgramAttributesReplacedInPlaceOrKept",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],
          "programs":[{"attributes":["old"],"vertexShader":0},{"attributes":["keep"],"fragmentShader":"fs",
                       "d3dvs":2,"d3dfs":3.7}],
          "techniques":[{"program":0,"attributes":{"a":{}},"uniforms":{}},
                        {"program":1,"attributes":{},"uniforms":{}}]}}})",
     true, "",
     R"({"extensions":{},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"0"}}}},
        "programs":{"0":{"attributes":["a"],"vertexShader":"0"},
                    "1":{"attributes":["keep"],"fragmentShader":"fs","d3dvs":"2","d3dfs":"3"}},
        "techniques":{
          "0":{"attributes":{"a":"a"},"uniforms":{},"parameters":{"a":{}},"program":"0","states":{"enable":[2929]}},
          "1":{"attributes":{},"uniforms":{},"parameters":{},"program":"1","states":{"enable":[2929]}}}})"},

    {"UniformReplacesAttributeParameter",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{}],
          "techniques":[{"program":0,"attributes":{"x":{"semantic":"POSITION"},"y":{"semantic":"NORMAL"}},
                         "uniforms":{"x":{"type":5126}}}]}}})",
     true, "",
     R"({"extensions":{},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"0"}}}},
        "programs":{"0":{"attributes":["x","y"]}},
        "techniques":{"0":{"attributes":{"x":"x","y":"y"},"uniforms":{"x":"x"},
                           "parameters":{"x":{"type":5126},"y":{"semantic":"NORMAL"}},"program":"0",
                           "states":{"enable":[2929]}}}})"},

    // Names from the input are member names, never paths.
    {"BackslashNamesStayLiteral",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{}],
          "techniques":[{"program":0,"attributes":{"a\\b":{"semantic":"POSITION"}},
                         "uniforms":{"u\\v\\w":{"type":35676}}}]}}})",
     true, "",
     R"({"extensions":{},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"0"}}}},
        "programs":{"0":{"attributes":["a\\b"]}},
        "techniques":{"0":{"attributes":{"a\\b":"a\\b"},"uniforms":{"u\\v\\w":"u\\v\\w"},
                           "parameters":{"a\\b":{"semantic":"POSITION"},"u\\v\\w":{"type":35676}},"program":"0",
                           "states":{"enable":[2929]}}}})"},

    {"HugeNumbersSaturate",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":1e300}],"programs":[{"vertexShader":-1e300}],
          "techniques":[{"program":0,"attributes":{},"uniforms":{}},{"program":1e300,"attributes":{},"uniforms":{}}]}}})",
     true, "",
     R"({"extensions":{},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"2147483647"}}}},
        "programs":{"0":{"vertexShader":"-2147483648"}},
        "techniques":{
          "0":{"attributes":{},"uniforms":{},"parameters":{},"program":"0","states":{"enable":[2929]}},
          "1":{"attributes":{},"uniforms":{},"parameters":{},"program":"2147483647","states":{"enable":[2929]}}}})"},

    {"TopLevelShadersNotObjectReplaced",
     R"({"shaders":[1,2],"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":3}],"programs":[{}],
          "techniques":[{"program":0,"attributes":{},"uniforms":{}}]}}})",
     true, "",
     R"({"shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"3"}}}},"extensions":{},
        "programs":{"0":{}},
        "techniques":{"0":{"attributes":{},"uniforms":{},"parameters":{},"program":"0","states":{"enable":[2929]}}}})"},

    // Failures keep what was written before them, and the extension.
    {"FirstShaderByUri",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"type":35633,"uri":"vs.glsl"}],"programs":[{}],
          "techniques":[{}]}}})",
     false, Formatted(kMsgShaderBufferViewMissing, 1),
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"type":35633,"uri":"vs.glsl"}],"programs":[{}],
          "techniques":[{}]}},
        "shaders":{"0":{"type":35633,"uri":"vs.glsl"}}})"},
    {"SecondShaderBufferViewNotNumber",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":1},{"bufferView":"5"}],"programs":[{}],
          "techniques":[{}]}}})",
     false, Formatted(kMsgShaderBufferViewMissing, 2),
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":1},{"bufferView":"5"}],"programs":[{}],
          "techniques":[{}]}},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"1"}}},
                   "1":{"bufferView":"5"}}})"},
    {"SecondProgramUnused",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{},{}],
          "techniques":[{"program":0,"attributes":{},"uniforms":{}}]}}})",
     false, Formatted(kMsgProgramUnused, 2),
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{},{}],
          "techniques":[{"program":0,"attributes":{},"uniforms":{}}]}},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"0"}}}},
        "programs":{"0":{}}})"},
    {"UsingTechniqueWithoutAttributes",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{}],
          "techniques":[{"program":0,"attributes":{"a":{}},"uniforms":{}},{"program":0,"uniforms":{}}]}}})",
     false, Formatted(kMsgTechniqueAttributesMissing, 2),
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{}],
          "techniques":[{"program":0,"attributes":{"a":{}},"uniforms":{}},{"program":0,"uniforms":{}}]}},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"0"}}}},
        "programs":{}})"},
    {"TechniqueWithoutUniforms",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{}],
          "techniques":[{"program":0,"attributes":{}}]}}})",
     false, Formatted(kMsgTechniqueUniformsMissing, 1),
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{}],
          "techniques":[{"program":0,"attributes":{}}]}},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"0"}}}},
        "programs":{"0":{}},"techniques":{}})"},
    {"TechniqueProgramNotNumber",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{}],
          "techniques":[{"program":0,"attributes":{},"uniforms":{}},{"program":"0","attributes":{},"uniforms":{}}]}}})",
     false, Formatted(kMsgTechniqueProgramMissing, 2),
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{}],
          "techniques":[{"program":0,"attributes":{},"uniforms":{}},{"program":"0","attributes":{},"uniforms":{}}]}},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"0"}}}},
        "programs":{"0":{}},
        "techniques":{"0":{"attributes":{},"uniforms":{},"parameters":{},"program":"0","states":{"enable":[2929]}}}})"},
    // A technique of a program that does not exist passes the program walk and fails here.
    {"TechniqueAttributesNotObject",
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{}],
          "techniques":[{"program":0,"attributes":{},"uniforms":{}},{"program":7,"attributes":[],"uniforms":{}}]}}})",
     false, Formatted(kMsgTechniqueAttributesMissing, 2),
     R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[{}],
          "techniques":[{"program":0,"attributes":{},"uniforms":{}},{"program":7,"attributes":[],"uniforms":{}}]}},
        "shaders":{"0":{"uri":"data:,","extensions":{"KHR_binary_glTF":{"bufferView":"0"}}}},
        "programs":{"0":{}},
        "techniques":{"0":{"attributes":{},"uniforms":{},"parameters":{},"program":"0","states":{"enable":[2929]}}}})"},
};

class TechniquesExtensionTest : public testing::TestWithParam<ExtensionCase> {};

TEST_P(TechniquesExtensionTest, ConvertsOrRefuses) {
    const ExtensionCase& row = GetParam();
    auto document = LoadDocument(row.input);
    CKLString message = "previous";
    const bool ok = ConvertTechniquesExtension(*document, message);
    ASSERT_EQ(ok, row.ok);
    if (!row.ok) {
        EXPECT_EQ(message.Bytes(), row.message);
    }
    EXPECT_EQ(Compact(*document), Canonical(row.expected ? row.expected : row.input));
}

INSTANTIATE_TEST_SUITE_P(Rows, TechniquesExtensionTest, testing::ValuesIn(kExtensionCases),
                         [](const testing::TestParamInfo<ExtensionCase>& info) { return std::string(info.param.name); });

TEST(TechniquesExtensionTest, NothingCreatedWithoutExtension) {
    auto document = LoadDocument(R"({"materials":{}})");
    CKLString message;
    ASSERT_TRUE(ConvertTechniquesExtension(*document, message));
    EXPECT_EQ(document->Find("shaders"), nullptr);
    EXPECT_EQ(document->Find("programs"), nullptr);
    EXPECT_EQ(document->Find("techniques"), nullptr);
}

// Every program is used by the technique of the same index, in reverse order, so each
// program's lookup must find its technique far from the front.
TEST(TechniquesExtensionTest, ManyProgramsEachFindTheirTechnique) {
    constexpr int kCount = 3000;
    std::string programs, techniques;
    for (int i = 0; i < kCount; ++i) {
        if (i) {
            programs += ",";
            techniques += ",";
        }
        programs += "{}";
        const int program = kCount - 1 - i;
        techniques += "{\"program\":" + std::to_string(program) + ",\"attributes\":{\"a" + std::to_string(program) +
                      "\":{}},\"uniforms\":{}}";
    }
    auto document = LoadDocument(R"({"extensions":{"KHR_techniques_webgl":{"shaders":[{"bufferView":0}],"programs":[)" +
                                 programs + "],\"techniques\":[" + techniques + "]}}}");
    CKLString message;
    ASSERT_TRUE(ConvertTechniquesExtension(*document, message)) << message.GetString();
    const CMyJsonObj* converted = ObjectAt(*document, "programs");
    ASSERT_NE(converted, nullptr);
    ASSERT_EQ(converted->ValueCount(), kCount);
    for (int p : {0, 1, kCount / 2, kCount - 1}) {
        const CMyJsonObj* program = ObjectAt(*converted, std::to_string(p).c_str());
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program->CreateJson(false).Bytes(), "{\"attributes\":[\"a" + std::to_string(p) + "\"]}");
    }
}

}  // namespace
