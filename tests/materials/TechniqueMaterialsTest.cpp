// Materials that carry a KHR_techniques_webgl technique become glTF 1.0 materials.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "MaterialsTestSupport.h"
#include "materials/Materials.h"
#include "messages/Messages.h"

namespace {

struct MaterialCase {
    const char* name;
    const char* input;
    bool ok;
    std::string message;   // expected message on failure
    const char* expected;  // the document afterwards; null: unchanged
};

// Rows print by name in test failures.
void PrintTo(const MaterialCase& row, std::ostream* os) { *os << row.name; }

const MaterialCase kMaterialCases[] = {
    {"ReplacedByTechniqueAndValues",
     R"({"materials":{"3":{"name":"wall","pbrMetallicRoughness":{"metallicFactor":0},"doubleSided":true,
          "extensions":{"KHR_techniques_webgl":{"technique":0,
            "values":{"u_diffuse":{"index":2,"texCoord":0},"u_shininess":16}}}}}})",
     true, "", R"({"materials":{"3":{"name":"3","technique":"0","values":{"u_diffuse":"2","u_shininess":16}}}})"},

    {"ValueObjectsWithoutNumericIndexCopied",
     R"({"materials":{"0":{"extensions":{"KHR_techniques_webgl":{"technique":1.8,
          "values":{"a":{"texCoord":0},"b":{"index":"2"},"c":{"index":-3.5},"d":[1,2],"e":{"index":7.9}}}}}}})",
     true, "",
     R"({"materials":{"0":{"name":"0","technique":"1",
          "values":{"a":{"texCoord":0},"b":{"index":"2"},"c":"-3","d":[1,2],"e":"7"}}}})"},

    {"OthersUntouchedAndOrderKept",
     R"({"materials":{"0":{"name":"plain","pbrMetallicRoughness":{}},
                      "1":{"extensions":{"KHR_materials_unlit":{}}},
                      "2":{"extensions":{"KHR_techniques_webgl":{"technique":2,"values":{}}}},
                      "3":5,
                      "4":{"extensions":{"KHR_techniques_webgl":"x"}}}})",
     true, "",
     R"({"materials":{"0":{"name":"plain","pbrMetallicRoughness":{}},
                      "1":{"extensions":{"KHR_materials_unlit":{}}},
                      "2":{"name":"2","technique":"2","values":{}},
                      "3":5,
                      "4":{"extensions":{"KHR_techniques_webgl":"x"}}}})"},

    // Value names from the input are member names, never paths.
    {"BackslashValueNames",
     R"({"materials":{"0":{"extensions":{"KHR_techniques_webgl":{"technique":0,
          "values":{"u\\tex":{"index":1},"v\\w":3}}}}}})",
     true, "", R"({"materials":{"0":{"name":"0","technique":"0","values":{"u\\tex":"1","v\\w":3}}}})"},

    {"EmptyMaterials", R"({"materials":{}})", true, "", nullptr},

    {"MaterialsMissing", R"({"meshes":{}})", false, kMsgMaterialsObjectMissing, nullptr},
    {"MaterialsStillArray", R"({"materials":[{}]})", false, kMsgMaterialsObjectMissing, nullptr},
    {"TechniqueMissing",
     R"({"materials":{"0":{"extensions":{"KHR_techniques_webgl":{"values":{}}}}}})", false,
     Formatted(kMsgMaterialTechniqueMissing, 1), nullptr},
    {"TechniqueNotNumber",
     R"({"materials":{"0":{},"1":{"extensions":{"KHR_techniques_webgl":{"technique":"0","values":{}}}}}})", false,
     Formatted(kMsgMaterialTechniqueMissing, 2), nullptr},
    // The first material is already replaced when the second fails.
    {"SecondWithoutValues",
     R"({"materials":{"0":{"extensions":{"KHR_techniques_webgl":{"technique":0,"values":{"u":{"index":4}}}}},
                      "1":{"name":"b","extensions":{"KHR_techniques_webgl":{"technique":0}}}}})",
     false, Formatted(kMsgMaterialValuesMissing, 2),
     R"({"materials":{"0":{"name":"0","technique":"0","values":{"u":"4"}},
                      "1":{"name":"b","extensions":{"KHR_techniques_webgl":{"technique":0}}}}})"},
    {"ValuesNotObject",
     R"({"materials":{"0":{"extensions":{"KHR_techniques_webgl":{"technique":0,"values":[1]}}}}})", false,
     Formatted(kMsgMaterialValuesMissing, 1), nullptr},
};

class TechniqueMaterialsTest : public testing::TestWithParam<MaterialCase> {};

TEST_P(TechniqueMaterialsTest, ConvertsOrRefuses) {
    const MaterialCase& row = GetParam();
    auto document = LoadDocument(row.input);
    CKLString message = "previous";
    const bool ok = ConvertTechniqueMaterials(*document, message);
    ASSERT_EQ(ok, row.ok);
    if (!row.ok) {
        EXPECT_EQ(message.Bytes(), row.message);
    }
    EXPECT_EQ(Compact(*document), Canonical(row.expected ? row.expected : row.input));
}

INSTANTIATE_TEST_SUITE_P(Rows, TechniqueMaterialsTest, testing::ValuesIn(kMaterialCases),
                         [](const testing::TestParamInfo<MaterialCase>& info) { return std::string(info.param.name); });

// The material's value is replaced in place: a pointer that a later step holds to it stays valid.
TEST(TechniqueMaterialsTest, MaterialValueKeepsItsAddress) {
    auto document = LoadDocument(
        R"({"materials":{"0":{"extensions":{"KHR_techniques_webgl":{"technique":0,"values":{}}}},"1":{}}})");
    const CMyJsonObj* materials = ObjectAt(*document, "materials");
    ASSERT_NE(materials, nullptr);
    const CMyJsonValue* before = materials->ItemValue(0);
    CKLString message;
    ASSERT_TRUE(ConvertTechniqueMaterials(*document, message));
    EXPECT_EQ(materials->ItemValue(0), before);
    EXPECT_STREQ(materials->ItemKey(0), "0");
}

}  // namespace
