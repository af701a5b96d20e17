// A batched tile's centre moved into its glTF 1.0 model's root nodes: from the feature table
// (JSON or binary), from the glTF's own CESIUM_RTC, or both; every way a root is placed; and
// the centres and roots that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestModels.h"
#include "tiles/Tiles.h"

namespace {

// One case: the inputs, then what is expected. Rows with m_pError set leave m_roots and
// m_pFeatureAfter unchecked, because the test returns once the error has matched.
struct RtcRow {
    const char* m_pName;
    const char* m_pFeatureJson;
    // A std::string rather than a char pointer, because the bytes of a float contain zeros that
    // would end a C string.
    std::string m_featureBinary;
    const char* m_pGltf;  // glTF 1.0 JSON
    std::vector<std::vector<double>> m_roots;  // RootTranslations afterwards
    const char* m_pFeatureAfter;
    const char* m_pError;  // a part of the error; null when it succeeds
};

// Found by GoogleTest through overloading, so that a failing row is printed by its name.
void PrintTo(const RtcRow& row, std::ostream* out) { *out << row.m_pName; }

// 1.0, 2.0, 3.0 as little-endian float32 values.
const std::string kBinaryCenter("\x00\x00\x80\x3F\x00\x00\x00\x40\x00\x00\x40\x40", 12);

// "n" is a root of both scenes, so moving the roots scene by scene would shift it twice. "child"
// is in no scene and must not move at all.
const char kTwoScenes[] = R"({"scenes":{"a":{"nodes":["n","m"]},"b":{"nodes":["n"]}},
    "nodes":{"n":{"translation":[10,20,30]},"m":{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1]},"child":{}}})";

class RtcCenters : public ::testing::TestWithParam<RtcRow> {};

// Loads the row's tables and model, moves the centre, then checks each place it could be: the
// roots, the feature table and the glTF extension.
TEST_P(RtcCenters, MoveIntoTheRoots) {
    const RtcRow& row = GetParam();
    B3dmTables tables;
    tables.m_strFeatureTableJson = row.m_pFeatureJson;
    tables.m_featureTableBinary.assign(row.m_featureBinary.begin(), row.m_featureBinary.end());
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(row.m_pGltf)) << document.GetErrMsg().Bytes();
    std::string error;
    const bool moved = MoveRtcCenterIntoModel(tables, document, error);
    if (row.m_pError != nullptr) {
        EXPECT_FALSE(moved);
        EXPECT_NE(error.find(row.m_pError), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(moved) << error;
    // Exact comparison of doubles holds here because the coordinates are whole numbers, which both
    // float32 and double represent exactly.
    EXPECT_EQ(RootTranslations(document), row.m_roots);
    EXPECT_EQ(tables.m_strFeatureTableJson, row.m_pFeatureAfter);
    // The centre now sits in the roots, so an extension left in place would make a viewer add it a
    // second time. Having no "extensions" object at all passes too.
    EXPECT_EQ(document.FindObj("extensions") ? document.FindObj("extensions")->FindObj("CESIUM_RTC") : nullptr, nullptr);
    // The rest of a matrix stays.
    if (const CMyJsonObj* m = document.FindObj("nodes")->FindObj("m")) {
        EXPECT_EQ(m->Find("matrix")->ValueArrItem(0)->ValueNumber(), 1.0);
    }
    // A node that is not a root must not gain a translation. Rows without a "child" count as 0.
    EXPECT_EQ(document.FindObj("nodes")->FindObj("child") ? document.FindObj("nodes")->FindObj("child")->ValueCount() : 0, 0);
}

// With the centre turned to (1, 3, -2), translation (10, 20, 30) becomes (11, 23, 28) and the
// matrix's (5, 6, 7) becomes (6, 9, 5). The glTF's own centre is turned the same way: (100, 200,
// 300) gives (100, 300, -200), and the sum with the table's is (101, 303, -202). The binary centre
// at offset 4 is refused because its 12 bytes would end at 16, past the 12 there are. Roots that
// name no node read back as zeros.
INSTANTIATE_TEST_SUITE_P(
    Rows, RtcCenters,
    ::testing::Values(
        // z up (1, 2, 3) is y up (1, 3, -2); each root once, however many scenes list it.
        RtcRow{"JsonCenterAddsToTranslationAndMatrix", R"({"BATCH_LENGTH":0,"RTC_CENTER":[1,2,3]})", "", kTwoScenes,
               {{11, 23, 28}, {6, 9, 5}, {11, 23, 28}}, R"({"BATCH_LENGTH":0})", nullptr},
        RtcRow{"BinaryCenter", R"({"RTC_CENTER":{"byteOffset":0}})", kBinaryCenter,
               R"({"scenes":{"s":{"nodes":["r"]}},"nodes":{"r":{}}})", {{1, 3, -2}}, "{}", nullptr},
        // The viewers that know both add them.
        RtcRow{"TableAndGltfCentresAdd", R"({"RTC_CENTER":[1,2,3]})", "",
               R"({"extensions":{"CESIUM_RTC":{"center":[100,200,300]}},"scenes":{"s":{"nodes":["r"]}},"nodes":{"r":{}}})",
               {{101, 303, -202}}, "{}", nullptr},
        RtcRow{"GltfCentreAlone", R"({"BATCH_LENGTH":1})", "",
               R"({"extensions":{"CESIUM_RTC":{"center":[6378137,0,0]}},"scenes":{"s":{"nodes":["r"]}},"nodes":{"r":{}}})",
               {{6378137, 0, 0}}, R"({"BATCH_LENGTH":1})", nullptr},
        RtcRow{"NoCentreChangesNothing", R"({"BATCH_LENGTH":0})", "", kTwoScenes, {{10, 20, 30}, {5, 6, 7}, {10, 20, 30}},
               R"({"BATCH_LENGTH":0})", nullptr},
        RtcRow{"RootsNamingNoNodeAreSkipped", R"({"RTC_CENTER":[1,2,3]})", "",
               R"({"scenes":{"s":{"nodes":["gone",7,"r"]}},"nodes":{"r":{}}})", {{0, 0, 0}, {0, 0, 0}, {1, 3, -2}}, "{}", nullptr},
        RtcRow{"MatrixOfNoNumbers", R"({"RTC_CENTER":[1,2,3]})", "",
               R"({"scenes":{"s":{"nodes":["r"]}},"nodes":{"r":{"matrix":[1,0,0]}}})", {}, "", "root node \"r\""},
        RtcRow{"TranslationOfStrings", R"({"RTC_CENTER":[1,2,3]})", "",
               R"({"scenes":{"s":{"nodes":["r"]}},"nodes":{"r":{"translation":["1","2","3"]}}})", {}, "",
               "cannot be added to it"},
        RtcRow{"GltfCentreNotNumbers", R"({})", "",
               R"({"extensions":{"CESIUM_RTC":{"center":[1,"x",3]}},"scenes":{},"nodes":{}})", {}, "",
               "CESIUM_RTC centre of the glTF"},
        RtcRow{"BinaryCenterOutside", R"({"RTC_CENTER":{"byteOffset":4}})", kBinaryCenter,
               R"({"scenes":{},"nodes":{}})", {}, "", "outside its binary part"},
        RtcRow{"TableNotJson", R"({"RTC_CENTER":)", "", R"({"scenes":{},"nodes":{}})", {}, "", "not valid JSON"}),
    [](const ::testing::TestParamInfo<RtcRow>& info) { return std::string(info.param.m_pName); });

}  // namespace
