/*
 * Runs ConvertAsset and ConvertExtensionLists on small JSON documents and compares the whole
 * compact document afterwards as text. Each table row becomes one parameterised test, and
 * RunStepCase does the loading, the call and the comparison. Neither step reports failure, so the
 * rows wrap them with Always and leave the message empty.
 */
#include <gtest/gtest.h>

#include "StepCase.h"
#include "restructure/Restructure.h"

namespace {

class AssetAndExtensionsTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(AssetAndExtensionsTest, LeavesExpectedDocument) { RunStepCase(GetParam()); }

// A macro rather than a constant, because adjacent string literals join only at compile time. The
// comparison is textual, so the order of the members here is checked too.
#define GLTF1_ASSET \
    R"({"generator":"korvel","premultipliedAlpha":0,"version":"1.0","profile":{"api":"WebGL","version":"1.0.2"}})"

// A replaced asset keeps its place in the document, while an added one goes last. CESIUM_RTC
// survives only as a whole string entry, compared without regard to case: "Cesium_Rtc" and
// "CESIUM_RTC" together give one entry.
const StepCase kAssetAndExtensionsCases[] = {
    {"AssetReplacedAsAWhole", Always(ConvertAsset),
     R"({"asset":{"version":"2.0","generator":"x","copyright":"c","extras":{"a":1}},"nodes":[]})",
     R"({"asset":)" GLTF1_ASSET R"(,"nodes":[]})", ""},
    {"AssetOfAnotherKindReplaced", Always(ConvertAsset), R"({"asset":"2.0"})", R"({"asset":)" GLTF1_ASSET "}", ""},
    {"AssetAddedWhenAbsent", Always(ConvertAsset), R"({"nodes":[]})", R"({"nodes":[],"asset":)" GLTF1_ASSET "}", ""},
    {"ExtensionsUsedAddedWhenAbsent", Always(ConvertExtensionLists), R"({"asset":{}})",
     R"({"asset":{},"extensionsUsed":["KHR_binary_glTF"]})", ""},
    {"CesiumRtcInAnyCaseKeptRequiredRemoved", Always(ConvertExtensionLists),
     R"({"extensionsUsed":["KHR_draco_mesh_compression","cesium_rtc"],"extensionsRequired":["KHR_draco_mesh_compression"],"nodes":[]})",
     R"({"extensionsUsed":["KHR_binary_glTF","CESIUM_RTC"],"nodes":[]})", ""},
    {"OtherNamesDropped", Always(ConvertExtensionLists),
     R"({"extensionsUsed":["KHR_techniques_webgl","KHR_materials_unlit"],"extensions":{"CESIUM_RTC":{"center":[1,2,3]}}})",
     R"({"extensionsUsed":["KHR_binary_glTF"],"extensions":{"CESIUM_RTC":{"center":[1,2,3]}}})", ""},
    {"NonStringNamesPassedOver", Always(ConvertExtensionLists),
     R"({"extensionsUsed":[1,{"CESIUM_RTC":1},["CESIUM_RTC"],"Cesium_Rtc","CESIUM_RTC"]})",
     R"({"extensionsUsed":["KHR_binary_glTF","CESIUM_RTC"]})", ""},
    {"NearNamesDoNotCount", Always(ConvertExtensionLists),
     R"({"extensionsUsed":["CESIUM_RTC_X","CESIUM_RT","CESIUM_RTC\u0000"," CESIUM_RTC"]})",
     R"({"extensionsUsed":["KHR_binary_glTF"]})", ""},
    {"ExtensionsUsedNotAnArray", Always(ConvertExtensionLists), R"({"extensionsUsed":"CESIUM_RTC"})",
     R"({"extensionsUsed":["KHR_binary_glTF"]})", ""},
    {"RequiredOfAnyKindRemoved", Always(ConvertExtensionLists), R"({"extensionsRequired":"x","extensionsUsed":[]})",
     R"({"extensionsUsed":["KHR_binary_glTF"]})", ""},
};

#undef GLTF1_ASSET

// CaseName turns the row names into test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, AssetAndExtensionsTest, ::testing::ValuesIn(kAssetAndExtensionsCases), CaseName);

}  // namespace
