// The messages the restructuring steps write, against their GBK bytes written out by hand, so
// that a change in the message table or its generator shows up here.
#include <gtest/gtest.h>

#include <string>

#include "json/KLString.h"
#include "json/MyJson.h"
#include "restructure/Restructure.h"

namespace {

std::string MessageOf(bool (*step)(CMyJsonObj&, CKLString&), const char* input) {
    CMyJsonObj document;
    EXPECT_TRUE(document.Load(input));
    CKLString message;
    EXPECT_FALSE(step(document, message));
    return message.Bytes();
}

bool AccessorsToDictionary(CMyJsonObj& document, CKLString& message) {
    return ArrayToDictionary(document, "accessors", kAccessorReferenceKeys, message);
}

bool TexturesToDictionary(CMyJsonObj& document, CKLString& message) {
    return ArrayToDictionary(document, "textures", kTextureReferenceKeys, message);
}

TEST(MessageBytesTest, StepsWriteTheseGbkBytes) {
    // 未发现 accessors 数组
    EXPECT_EQ(MessageOf(AccessorsToDictionary, "{}"), "\xce\xb4\xb7\xa2\xcf\xd6 accessors \xca\xfd\xd7\xe9");
    // textures 不是对象数组
    EXPECT_EQ(MessageOf(TexturesToDictionary, R"({"textures":[1]})"),
              "textures \xb2\xbb\xca\xc7\xb6\xd4\xcf\xf3\xca\xfd\xd7\xe9");
    // 未发现 bufferViews
    EXPECT_EQ(MessageOf(ConvertBuffers, "{}"), "\xce\xb4\xb7\xa2\xcf\xd6 bufferViews");
    // buffers 属性数组长度只能是1，现在是2 (full-width comma)
    EXPECT_EQ(MessageOf(ConvertBuffers, R"({"bufferViews":{},"buffers":[{},{}]})"),
              "buffers \xca\xf4\xd0\xd4\xca\xfd\xd7\xe9\xb3\xa4\xb6\xc8\xd6\xbb\xc4\xdc\xca\xc7"
              "1\xa3\xac\xcf\xd6\xd4\xda\xca\xc7"
              "2");
    // images必须是对象数组
    EXPECT_EQ(MessageOf(ConvertImages, R"({"images":[0]})"), "images\xb1\xd8\xd0\xeb\xca\xc7\xb6\xd4\xcf\xf3\xca\xfd\xd7\xe9");
    // meshes\mesh\primitive\attributes\NORMAL 不是有效的数字
    EXPECT_EQ(MessageOf(ConvertMeshes, R"({"meshes":{"0":{"primitives":[{"attributes":{"NORMAL":"3"}}]}}})"),
              "meshes\\mesh\\primitive\\attributes\\NORMAL \xb2\xbb\xca\xc7\xd3\xd0\xd0\xa7\xb5\xc4\xca\xfd\xd7\xd6");
    // meshes\mesh\primitive\material未定义
    EXPECT_EQ(MessageOf(ConvertMeshes, R"({"meshes":{"0":{"primitives":[{"attributes":{}}]}}})"),
              "meshes\\mesh\\primitive\\material\xce\xb4\xb6\xa8\xd2\xe5");
}

}  // namespace
