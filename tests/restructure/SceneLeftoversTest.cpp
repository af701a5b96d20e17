// Cameras, skins and animations, glTF 2.0 leftovers and required extensions: each step on the
// documents the tile road hands it.
#include <gtest/gtest.h>

#include "StepCase.h"
#include "messages/TileMessages.h"
#include "restructure/Restructure.h"

namespace {

// One fixture serves four steps with different signatures; the constants below adapt each of them
// to the common Step type.
class SceneLeftoversTest : public ::testing::TestWithParam<StepCase> {};
TEST_P(SceneLeftoversTest, LeavesExpectedDocument) { RunStepCase(GetParam()); }

// A node's camera survives only as a number that points into the array. With one camera, 0 becomes
// "0", while 3 and the string "0" are removed. A perspective camera without zfar gets a million
// times its znear, so 0.25 gives 250000, or 10000 when znear is absent too. If the entries are not
// objects, the cameras go and so do the references to them.
const Step kCameras = Always(ConvertCameras);
// Extension objects are filtered by name and place: the rows keep CESIUM_RTC at the top level and
// KHR_binary_glTF on images and shaders. An "extensions" member left without content is removed as
// a whole. An image loses its mimeType beside a uri, but keeps the one inside KHR_binary_glTF.
const Step kLeftovers = Always(RemoveGltf2Leftovers);
// True means that nothing was refused. The step stops at the first required name it cannot
// convert, so the row with two such names expects only the first in the message. Entries that are
// not strings are passed over, and extensionsUsed is not consulted.
const Step kRefusal = [](CMyJsonObj& document, CKLString& message) {
    return RefuseUnconvertibleExtensions(document, message);
};
// The step's result says whether anything was removed; the table checks the document.
const Step kSkins = [](CMyJsonObj& document, CKLString&) {
    // Passing the step's own result on would make RunStepCase read "nothing removed" as a failure,
    // so the lambda drops it and returns true.
    RemoveSkinsAndAnimations(document);
    return true;
};

// Rows are grouped by step, and a null document means that the input must stay as it was. JOINTS
// and WEIGHTS attributes go only when the document has skins, which is why
// SkinAttributesStayWithoutSkins expects no change. AConvertedDocumentStaysAsItIs guards against
// removing members that belong in the converted form, such as a node's "meshes" and "camera". Long
// documents are split over several raw literals that the compiler joins, so each piece must
// continue exactly where the last one ended.
const StepCase kCases[] = {
    {"CamerasBecomeADictionaryWithTheirNodes", kCameras,
     R"({"cameras":[{"type":"orthographic","orthographic":{"xmag":1,"ymag":1,"znear":0.1,"zfar":9}},)"
     R"({"type":"perspective","perspective":{"yfov":1,"znear":0.5,"zfar":50}}],"nodes":{"0":{"camera":1},"1":{}}})",
     R"({"cameras":{"0":{"type":"orthographic","orthographic":{"xmag":1,"ymag":1,"znear":0.1,"zfar":9}},)"
     R"("1":{"type":"perspective","perspective":{"yfov":1,"znear":0.5,"zfar":50}}},"nodes":{"0":{"camera":"1"},"1":{}}})",
     ""},
    {"InfinitePerspectiveGetsAFarPlane", kCameras,
     R"({"cameras":[{"type":"perspective","perspective":{"yfov":1,"znear":0.25}}]})",
     R"({"cameras":{"0":{"type":"perspective","perspective":{"yfov":1,"znear":0.25,"zfar":250000}}}})", ""},
    {"InfinitePerspectiveWithoutNearPlane", kCameras, R"({"cameras":[{"type":"perspective","perspective":{"yfov":1}}]})",
     R"({"cameras":{"0":{"type":"perspective","perspective":{"yfov":1,"zfar":10000}}}})", ""},
    {"DanglingNodeCamerasRemoved", kCameras,
     R"({"cameras":[{"type":"perspective","perspective":{"yfov":1,"znear":1,"zfar":2}}],)"
     R"("nodes":{"0":{"camera":3},"1":{"camera":"0"},"2":{"camera":0}}})",
     R"({"cameras":{"0":{"type":"perspective","perspective":{"yfov":1,"znear":1,"zfar":2}}},)"
     R"("nodes":{"0":{},"1":{},"2":{"camera":"0"}}})",
     ""},
    {"CamerasNotObjectsRemoved", kCameras, R"({"cameras":[1,2],"nodes":{"0":{"camera":0}}})",
     R"({"nodes":{"0":{}}})", ""},
    {"NoCamerasNothingChanges", kCameras, R"({"nodes":{"0":{"mesh":"0"}}})", nullptr, ""},

    {"SkinsAnimationsAndSkinAttributesRemoved", kSkins,
     R"({"skins":[{"joints":[1]}],"animations":[{}],"nodes":{"0":{"skin":0,"meshes":["0"]},"1":{}},)"
     R"("meshes":{"0":{"primitives":[{"attributes":{"POSITION":"0","JOINTS_0":"1","WEIGHTS_0":"2","JOINTS_1":"3",)"
     R"("WEIGHTS_1":"4","TEXCOORD_0":"5"}}]}}})",
     R"({"nodes":{"0":{"meshes":["0"]},"1":{}},"meshes":{"0":{"primitives":[{"attributes":{"POSITION":"0",)"
     R"("TEXCOORD_0":"5"}}]}}})",
     ""},
    {"SkinAttributesStayWithoutSkins", kSkins,
     R"({"meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":1}}]}]})", nullptr, ""},
    {"AnimationAloneRemoved", kSkins, R"({"animations":[{"channels":[]}],"nodes":[{"mesh":0}]})",
     R"({"nodes":[{"mesh":0}]})", ""},

    {"ExtensionObjectsAndMembersGlTF1Lacks", kLeftovers,
     R"({"extensionsRequired":["X"],"extensions":{"CESIUM_RTC":{"center":[1,2,3]},"KHR_lights_punctual":{}},)"
     R"("meshes":{"0":{"weights":[1],"primitives":[{"attributes":{},"targets":[{}],)"
     R"("extensions":{"CESIUM_primitive_outline":{"indices":3}}}]}},)"
     R"("nodes":{"0":{"weights":[0.5],"mesh":"x","extensions":{"KHR_lights_punctual":{"light":0}}}},)"
     R"("materials":{"0":{"technique":"0","extensions":{"KHR_materials_emissive_strength":{}}}},)"
     R"("textures":{"0":{"source":"0","extensions":{"EXT_texture_webp":{"source":1}}}},)"
     R"("images":{"0":{"uri":"a.png","mimeType":"image/png"},"1":{"extensions":{"KHR_binary_glTF":{"bufferView":"2",)"
     R"("mimeType":"image/png"},"EXT_other":{}}}},"accessors":{"0":{"extensions":{"EXT_x":{}}}},)"
     R"("samplers":{"0":{"extensions":5}},"shaders":{"0":{"extensions":{"KHR_binary_glTF":{"bufferView":"1"}}}}})",
     R"({"extensions":{"CESIUM_RTC":{"center":[1,2,3]}},"meshes":{"0":{"primitives":[{"attributes":{}}]}},)"
     R"("nodes":{"0":{}},"materials":{"0":{"technique":"0"}},"textures":{"0":{"source":"0"}},)"
     R"("images":{"0":{"uri":"a.png"},"1":{"extensions":{"KHR_binary_glTF":{"bufferView":"2","mimeType":"image/png"}}}},)"
     R"("accessors":{"0":{}},"samplers":{"0":{}},"shaders":{"0":{"extensions":{"KHR_binary_glTF":{"bufferView":"1"}}}}})",
     ""},
    {"AConvertedDocumentStaysAsItIs", kLeftovers,
     R"({"extensionsUsed":["KHR_binary_glTF"],"buffers":{"binary_glTF":{"byteLength":4}},"meshes":{"0":{"primitives":)"
     R"([{"attributes":{"POSITION":"0"},"material":"m"}]}},"nodes":{"0":{"meshes":["0"],"camera":"0"}}})",
     nullptr, ""},

    {"ConvertibleRequirementsPass", kRefusal,
     R"({"extensionsRequired":["KHR_draco_mesh_compression","KHR_texture_transform","KHR_techniques_webgl",)"
     R"("KHR_mesh_quantization","EXT_meshopt_compression","CESIUM_RTC",1]})",
     nullptr, ""},
    {"UnconvertibleRequirementNamed", kRefusal,
     R"({"extensionsRequired":["KHR_texture_transform","KHR_materials_pbrSpecularGlossiness","EXT_other"]})", nullptr,
     Formatted(kMsgRequiredExtensionUnsupported, "KHR_materials_pbrSpecularGlossiness")},
    {"OnlyUsedExtensionsNeverRefused", kRefusal, R"({"extensionsUsed":["KHR_materials_variants"]})", nullptr, ""},
};

// All four groups share this one suite, so a row name must be unique across the whole table, not
// just within its step.
INSTANTIATE_TEST_SUITE_P(Rows, SceneLeftoversTest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
