/*
 * Checks that ConvertMeshes turns the numeric references of every primitive (attributes, indices
 * and material) into string identifiers. The table covers successful rewrites first, then
 * documents that are passed over or refused. RunStepCase compares the document even after a
 * failure, so the rows also fix how far the step got before it stopped.
 */
#include <gtest/gtest.h>

#include "StepCase.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

class MeshesTest : public ::testing::TestWithParam<StepCase> {};
TEST_P(MeshesTest, LeavesExpectedDocument) { RunStepCase(GetParam()); }

// Defined before the table because the rows copy it during initialisation, which runs from top to
// bottom. The step can fail and is therefore used without Always.
const Step kMeshes = ConvertMeshes;

// Within a primitive the attributes come first, then indices, then material, and nothing is rolled
// back. MaterialAbsent therefore expects "POSITION":"0" and "indices":"1" beside the failure, and
// in the last row mesh "0" stays converted although mesh "1" fails. Indices may be absent or
// already a string, but material must be a number. A mesh whose primitives is not an array is
// passed over, whereas meshes itself must be an object. The name A\B is written with two
// backslashes, as a JSON escape in the raw literals and as a C++ escape in the message argument.
const StepCase kMeshesCases[] = {
    {"EveryReferenceBecomesAnIdentifier", kMeshes,
     R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":1,"TEXCOORD_0":2},"indices":0,"material":0,"mode":4}]}}})",
     R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":"1","TEXCOORD_0":"2"},"indices":"0","material":"0","mode":4}]}}})",
     ""},
    {"EveryPrimitiveOfEveryMesh", kMeshes,
     R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":0},"material":1},{"attributes":{},"material":2.9}]},"1":{"primitives":[{"attributes":{"NORMAL":7},"material":1e300}]}}})",
     R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":"0"},"material":"1"},{"attributes":{},"material":"2"}]},"1":{"primitives":[{"attributes":{"NORMAL":"7"},"material":"2147483647"}]}}})",
     ""},
    {"IndicesAbsentOrNotANumberStay", kMeshes,
     R"({"meshes":{"0":{"primitives":[{"attributes":{},"material":0},{"attributes":{},"indices":"4","material":0}]}}})",
     R"({"meshes":{"0":{"primitives":[{"attributes":{},"material":"0"},{"attributes":{},"indices":"4","material":"0"}]}}})",
     ""},
    {"DracoExtensionUntouched", kMeshes,
     R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":0},"material":0,"extensions":{"KHR_draco_mesh_compression":{"bufferView":5,"attributes":{"POSITION":0}}}}]}}})",
     R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":"0"},"material":"0","extensions":{"KHR_draco_mesh_compression":{"bufferView":5,"attributes":{"POSITION":0}}}}]}}})",
     ""},
    {"AttributeNameIsNotAPath", kMeshes,
     R"({"meshes":{"0":{"primitives":[{"attributes":{"A\\B":1,"A":3},"material":0}]}}})",
     R"({"meshes":{"0":{"primitives":[{"attributes":{"A\\B":"1","A":"3"},"material":"0"}]}}})", ""},
    {"MessageNamesTheAttributeAsItIs", kMeshes,
     R"({"meshes":{"0":{"primitives":[{"attributes":{"A\\B":true},"material":0}]}}})", nullptr,
     Formatted(kMsgPrimitiveAttributeNotNumber, "A\\B")},
    {"MeshesWithoutPrimitivesPassedOver", kMeshes,
     R"({"meshes":{"0":5,"1":{"name":"m"},"2":{"primitives":{"0":{}}},"3":{"primitives":[]}}})", nullptr, ""},
    {"MeshesAbsent", kMeshes, R"({"nodes":[]})", nullptr, kMsgMeshesMissing},
    {"MeshesStillAnArray", kMeshes, R"({"meshes":[{"primitives":[]}]})", nullptr, kMsgMeshesMissing},
    {"PrimitiveNotAnObject", kMeshes, R"({"meshes":{"0":{"primitives":[[]]}}})", nullptr,
     kMsgPrimitivesNotObjectArray},
    {"AttributesAbsent", kMeshes, R"({"meshes":{"0":{"primitives":[{"material":0}]}}})", nullptr,
     kMsgPrimitiveAttributesMissing},
    {"AttributesAnArray", kMeshes, R"({"meshes":{"0":{"primitives":[{"attributes":[0],"material":0}]}}})", nullptr,
     kMsgPrimitiveAttributesMissing},
    {"AttributeAString", kMeshes,
     R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":0,"NORMAL":"3"},"material":0}]}}})",
     R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":"0","NORMAL":"3"},"material":0}]}}})",
     Formatted(kMsgPrimitiveAttributeNotNumber, "NORMAL")},
    {"MaterialAbsent", kMeshes, R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}}})",
     R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":"0"},"indices":"1"}]}}})",
     kMsgPrimitiveMaterialMissing},
    {"MaterialAString", kMeshes, R"({"meshes":{"0":{"primitives":[{"attributes":{},"material":"0"}]}}})", nullptr,
     kMsgPrimitiveMaterialMissing},
    {"LaterMeshFailsEarlierStayRewritten", kMeshes,
     R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":0},"material":0}]},"1":{"primitives":[{"attributes":{},"material":null}]}}})",
     R"({"meshes":{"0":{"primitives":[{"attributes":{"POSITION":"0"},"material":"0"}]},"1":{"primitives":[{"attributes":{},"material":null}]}}})",
     kMsgPrimitiveMaterialMissing},
};

// Each row is a test of its own, so one failing row does not stop the rest. A new row needs a name
// not yet used in this table.
INSTANTIATE_TEST_SUITE_P(Rows, MeshesTest, ::testing::ValuesIn(kMeshesCases), CaseName);

}  // namespace
