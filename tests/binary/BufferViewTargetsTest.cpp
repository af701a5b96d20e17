// Buffer views that glTF 1.0 viewers would not upload get the target their use calls for.
#include <gtest/gtest.h>

#include "binary/Binary.h"

namespace {

double TargetOf(const CMyJsonObj& document, const char* view) {
    const CMyJsonValue* target = MemberNumber(FindBufferView(document, view), "target");
    return target ? target->ValueNumber() : 0;
}

TEST(AddBufferViewTargets, IndicesAndAttributesGetTheirTargetsAndKeepTheirOwn) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"bufferViews":{"p":{},"i":{},"t":{"target":34962},"free":{}},)"
                              R"("accessors":{"pos":{"bufferView":"p"},"idx":{"bufferView":"i"},"uv":{"bufferView":"t"},)"
                              R"("lost":{"bufferView":"gone"}},)"
                              R"("meshes":{"m":{"primitives":[{"attributes":{"POSITION":"pos","TEXCOORD_0":"uv",)"
                              R"("COLOR_0":"lost","_X":7},"indices":"idx"},{"attributes":"none"},3]}}})"));
    AddBufferViewTargets(document);
    EXPECT_EQ(TargetOf(document, "p"), 34962);
    EXPECT_EQ(TargetOf(document, "i"), 34963);
    EXPECT_EQ(TargetOf(document, "t"), 34962);
    EXPECT_EQ(TargetOf(document, "free"), 0) << "a view no primitive reads is left alone";
}

TEST(AddBufferViewTargets, DocumentsWithoutMeshesAreLeftAlone) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"bufferViews":{"p":{}}})"));
    AddBufferViewTargets(document);
    EXPECT_EQ(TargetOf(document, "p"), 0);
}

}  // namespace
