// The two public entry points: results, ownership of the caller's buffers, and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gltf2to1/GLTF2ToGLTF1.h"
#include "json/MyJson.h"
#include "messages/Messages.h"

namespace {

// A small triangle: 3 float positions (36 bytes) and 3 16-bit indices (6 bytes + 2 padding).
std::vector<unsigned char> TriangleBody() {
    // The vector starts as 44 zeros: positions fill bytes 0 to 35, indices 36 to 41, and the last
    // two stay zero as padding.
    std::vector<unsigned char> body(44, 0);
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::memcpy(body.data(), positions, sizeof positions);
    const unsigned short indices[3] = {0, 1, 2};
    std::memcpy(body.data() + 36, indices, sizeof indices);
    return body;
}

// The argument is pasted in as it is, so it must be a complete JSON array. With "[]" the primitive
// still names material 0, which then does not exist; with one object the reference resolves.
std::string TriangleJson(const std::string& materials) {
    return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":44}],)"
           R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
           R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
           R"("materials":)" + materials +
           R"(,"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
}

// The in-out arguments of an entry point, together with the vector that owns the original block.
// After a successful call the body pointer may refer to a different block, which the vector does
// not own.
struct CallerState {
    CString json;
    std::vector<unsigned char> bodyBytes;
    void* body;
    unsigned int bodyLength;
    CString error;
};

// The pointer is taken only after the bytes have moved into the state; returning the state keeps
// it valid, as moving a vector keeps its buffer. An empty vector gives a null body of length 0.
// The error starts as "untouched", so a test can tell whether the call wrote to it.
CallerState MakeCaller(const std::string& json, std::vector<unsigned char> bytes) {
    CallerState state{CString(json), std::move(bytes), nullptr, 0, CString("untouched")};
    state.body = state.bodyBytes.empty() ? nullptr : state.bodyBytes.data();
    state.bodyLength = static_cast<unsigned int>(state.bodyBytes.size());
    return state;
}

// The caller owns the result. A parse failure is recorded but the object is returned all the same,
// so later lookups fail as well.
CMyJsonObj* Parse(const CString& text) {
    auto* document = new CMyJsonObj();
    EXPECT_TRUE(document->Load(text.GetString(), static_cast<size_t>(text.GetLength()))) << text.GetString();
    return document;
}

// The path separates member names by backslashes, and dictionary identifiers such as "1" are
// ordinary names in it. A path that is not found fails the test and yields -1.
double NumberAt(const CMyJsonObj& document, const char* path) {
    CMyJsonValue* value = nullptr;
    EXPECT_TRUE(document.ValueEx(path, value, false)) << path;
    return value ? value->ValueNumber() : -1;
}

// The last text is valid JSON, but its root is an array where an object is needed, so it has to
// fail like the broken ones.
TEST(EntryPoints, NotJsonFailsWithParserMessageAndLeavesEverything) {
    for (const char* text : {"not json", "{\"accessors\": [", "", "[1,2]"}) {
        CallerState caller = MakeCaller(text, TriangleBody());
        void* const bodyBefore = caller.body;
        EXPECT_FALSE(GLTF2ToGLTF1::GLTF2ToGLTF1(CString("p"), caller.json, caller.body, caller.bodyLength, caller.error));
        EXPECT_EQ(std::string(text), caller.json.GetString());
        EXPECT_EQ(bodyBefore, caller.body);
        EXPECT_EQ(44u, caller.bodyLength);
        EXPECT_FALSE(caller.error.IsEmpty());
        EXPECT_NE(CString("untouched"), caller.error);

        // The overload without a body is held to the same rule; the error starts empty here, so
        // any text in it comes from the call.
        CString json(text), error;
        EXPECT_FALSE(GLTF2ToGLTF1::GLTF2ToGLTF1(CString("p"), json, error));
        EXPECT_EQ(std::string(text), json.GetString());
        EXPECT_FALSE(error.IsEmpty());
    }
}

// The document is well formed and lacks only "accessors", so the failure comes from a conversion
// step and not from the parser. The message is spelled in byte escapes, which keeps the comparison
// independent of the encoding this source is read in.
TEST(EntryPoints, MissingAccessorsFailsWithStepMessage) {
    const std::string text = R"({"asset":{"version":"2.0"},"bufferViews":[],"buffers":[{"byteLength":0}]})";
    CallerState caller = MakeCaller(text, {});
    EXPECT_FALSE(GLTF2ToGLTF1::GLTF2ToGLTF1(CString(""), caller.json, caller.body, caller.bodyLength, caller.error));
    EXPECT_STREQ("\xce\xb4\xb7\xa2\xcf\xd6 accessors \xca\xfd\xd7\xe9", caller.error.GetString());
    EXPECT_EQ(text, caller.json.GetString());
}

// Without a material object nothing is appended, and the same pointer comes back, so there is no
// new block to free. The second view keeps its offset of 36.
TEST(EntryPoints, NoAppendedBytesKeepsTheCallersBody) {
    CallerState caller = MakeCaller(TriangleJson("[]"), TriangleBody());
    void* const bodyBefore = caller.body;
    ASSERT_TRUE(GLTF2ToGLTF1::GLTF2ToGLTF1(CString(""), caller.json, caller.body, caller.bodyLength, caller.error));
    EXPECT_EQ(bodyBefore, caller.body);
    EXPECT_EQ(44u, caller.bodyLength);
    std::unique_ptr<CMyJsonObj> output(Parse(caller.json));
    EXPECT_EQ(44, NumberAt(*output, "buffers\\binary_glTF\\byteLength"));
    EXPECT_EQ(36, NumberAt(*output, "bufferViews\\1\\byteOffset"));
}

// One material brings in shader texts, so the body has to grow. Each block is rounded up to a
// multiple of 4: 6 index bytes take 8, and the shaders take 132, 72, 444 and 148, which with the
// 36 position bytes makes 840.
TEST(EntryPoints, AppendedBytesGiveANewBodyAndKeepTheOldOne) {
    CallerState caller = MakeCaller(TriangleJson(R"([{"name":"m"}])"), TriangleBody());
    const std::vector<unsigned char> original = caller.bodyBytes;
    void* const bodyBefore = caller.body;
    ASSERT_TRUE(GLTF2ToGLTF1::GLTF2ToGLTF1(CString(""), caller.json, caller.body, caller.bodyLength, caller.error));
    // Fatal on purpose: were the pointer unchanged, the delete[] at the end would free memory that
    // belongs to the vector.
    ASSERT_NE(bodyBefore, caller.body);
    EXPECT_EQ(original, caller.bodyBytes);  // the caller's block is read, never written
    std::unique_ptr<CMyJsonObj> output(Parse(caller.json));
    EXPECT_EQ(static_cast<double>(caller.bodyLength), NumberAt(*output, "buffers\\binary_glTF\\byteLength"));
    // The old views come first, packed at multiples of 4, with their bytes.
    const auto* newBody = static_cast<const unsigned char*>(caller.body);
    EXPECT_EQ(0, std::memcmp(newBody, original.data(), 36));
    // Only the 6 index bytes are compared; the 2 after them are padding.
    EXPECT_EQ(0, std::memcmp(newBody + 36, original.data() + 36, 6));
    // Constant colour: four shader texts of 131, 71, 442 and 148 bytes follow the old views.
    EXPECT_EQ(36u + 8 + 132 + 72 + 444 + 148, caller.bodyLength);
    // A new body belongs to the caller, who frees it as an array of unsigned char.
    delete[] static_cast<unsigned char*>(caller.body);
}

// Text in the error does not mean failure; the return value decides. The source has neither
// "images" nor "textures", and the message about the textures is the one that remains.
TEST(EntryPoints, MissingImagesAndTexturesLeaveTheLastRenamingMessage) {
    CallerState caller = MakeCaller(TriangleJson("[]"), TriangleBody());
    ASSERT_TRUE(GLTF2ToGLTF1::GLTF2ToGLTF1(CString(""), caller.json, caller.body, caller.bodyLength, caller.error));
    EXPECT_STREQ(kMsgRenameTexturesMissing, caller.error.GetString());
}

TEST(EntryPoints, ErrorStringKeepsCallerTextWhenNothingWritesIt) {
    const std::string text = TriangleJson("[]");
    std::string withDictionaries = text;
    // Position 1 is just behind the opening brace, and the trailing comma joins the new members to
    // "asset". Both arrays are empty but present, so there is no absence to report.
    withDictionaries.insert(1, R"("images":[],"textures":[],)");
    CallerState caller = MakeCaller(withDictionaries, TriangleBody());
    ASSERT_TRUE(GLTF2ToGLTF1::GLTF2ToGLTF1(CString(""), caller.json, caller.body, caller.bodyLength, caller.error));
    EXPECT_STREQ("untouched", caller.error.GetString());
}

TEST(EntryPoints, JsonOnlyKeepsTheShaderViewsOfDiscardedBlocks) {
    CString json(TriangleJson(R"([{"name":"m"}])"));
    CString error;
    ASSERT_TRUE(GLTF2ToGLTF1::GLTF2ToGLTF1(CString(""), json, error));
    std::unique_ptr<CMyJsonObj> output(Parse(json));
    CMyJsonValue* views = nullptr;
    ASSERT_TRUE(output->Value("bufferViews", views));
    // Two source views plus the four shader views, which have no byteOffset without a body.
    EXPECT_EQ(6, views->ValueObj()->ValueCount());
    CMyJsonValue* offset = nullptr;
    // Identifier 2 is the first view after the two source views, and the count above has shown
    // that it exists, so a failed lookup means that the offset itself is absent.
    EXPECT_FALSE(output->ValueEx("bufferViews\\2\\byteOffset", offset, false));
}

// The index view is moved from offset 36 to 40, so it would end at byte 46 of a 44-byte body.
TEST(EntryPoints, ViewPastTheBodyIsRefusedBeforeAnyRead) {
    std::string text = TriangleJson(R"([{"name":"m"}])");
    const std::string from = R"("byteOffset":36,"byteLength":6)";
    // The search text must match the output of TriangleJson exactly; if it is not found, replace
    // throws std::out_of_range.
    text.replace(text.find(from), from.size(), R"("byteOffset":40,"byteLength":6)");
    CallerState caller = MakeCaller(text, TriangleBody());
    void* const bodyBefore = caller.body;
    EXPECT_FALSE(GLTF2ToGLTF1::GLTF2ToGLTF1(CString(""), caller.json, caller.body, caller.bodyLength, caller.error));
    EXPECT_EQ(bodyBefore, caller.body);
    EXPECT_EQ(44u, caller.bodyLength);
    EXPECT_EQ(text, caller.json.GetString());
    EXPECT_FALSE(caller.error.IsEmpty());
}

// Malformed documents through both overloads: each converts or fails with a message; nothing
// crashes, leaks or touches the caller's data on failure (run under the sanitizers in CI).
class MalformedDocument : public ::testing::TestWithParam<const char*> {};

// Either outcome is accepted, because the table does not say which rows convert. Each overload
// gets its own copy of the text, so the first call cannot affect the second.
TEST_P(MalformedDocument, FailsCleanlyOrConverts) {
    const std::string text = GetParam();
    {
        CallerState caller = MakeCaller(text, TriangleBody());
        void* const bodyBefore = caller.body;
        const bool ok =
            GLTF2ToGLTF1::GLTF2ToGLTF1(CString("x"), caller.json, caller.body, caller.bodyLength, caller.error);
        if (ok) {
            std::unique_ptr<CMyJsonObj> output(Parse(caller.json));
            // Freed only when the pointer changed; otherwise it still refers to the vector's own
            // memory.
            if (caller.body != bodyBefore) delete[] static_cast<unsigned char*>(caller.body);
        } else {
            EXPECT_EQ(text, caller.json.GetString());
            EXPECT_EQ(bodyBefore, caller.body);
            EXPECT_EQ(44u, caller.bodyLength);
            EXPECT_FALSE(caller.error.IsEmpty());
        }
    }
    {
        CString json(text), error;
        if (!GLTF2ToGLTF1::GLTF2ToGLTF1(CString("x"), json, error)) {
            EXPECT_EQ(text, json.GetString());
            EXPECT_FALSE(error.IsEmpty());
        }
    }
}

// The arrays sit inside a member so that the root is an object. At 100000 levels, code that makes
// one nested call per level can run out of stack.
std::string DeepNesting() { return "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"; }

// Kept at namespace scope because the table stores only the pointer from c_str(), which must stay
// valid while the tests run.
const std::string kDeep = DeepNesting();

// The rows go from absent members and values of the wrong kind to numbers out of range: negative
// indices and offsets, references such as 1e300 that fit no 32-bit integer, and an accessor
// claiming 4294967295 elements from a 44-byte view.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedDocument,
    ::testing::Values(
        "{}", "{\"accessors\":{}}", "{\"accessors\":[1]}", "{\"accessors\":[],\"bufferViews\":7}",
        R"({"accessors":[],"bufferViews":[],"buffers":"x"})",
        R"({"accessors":[],"bufferViews":[],"buffers":[{}],"meshes":[{"primitives":[{}]}]})",
        R"({"accessors":[],"bufferViews":[],"buffers":[{}],"meshes":[{"primitives":[{"attributes":{"P":"0"}}]}]})",
        R"({"accessors":[],"bufferViews":[],"buffers":[{}],"meshes":[{"primitives":[{"attributes":{"P":0},"material":1e300}]}],"materials":[{}]})",
        R"({"accessors":[{"bufferView":-5,"count":-1}],"bufferViews":[{"byteOffset":-4,"byteLength":1e20}],"buffers":[{}],"meshes":[],"materials":[]})",
        R"({"accessors":[{"bufferView":0,"componentType":5125,"count":4294967295,"type":"SCALAR"}],"bufferViews":[{"byteOffset":0,"byteLength":44}],"buffers":[{}],"meshes":[{"primitives":[{"attributes":{"P":0},"indices":0,"material":0}]}],"materials":[]})",
        R"({"accessors":[],"bufferViews":[],"buffers":[{}],"meshes":[],"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{}}}]})",
        R"({"accessors":[],"bufferViews":[],"buffers":[{}],"meshes":[],"materials":[{"pbrMetallicRoughness":{"baseColorFactor":["a",null,{},[]]}}],"textures":[{"source":99}],"images":[5]})",
        R"({"accessors":[],"bufferViews":[],"buffers":[{}],"meshes":[],"materials":[],"extensions":{"KHR_techniques_webgl":{"shaders":[{}],"programs":[{}],"techniques":[{}]}}})",
        R"({"accessors":[],"bufferViews":[],"buffers":[{}],"meshes":[],"materials":[],"nodes":[{"mesh":1e99,"children":[1e99,-1e99,"x"]}],"scenes":[{"nodes":[1e99]}],"scene":1e99})",
        kDeep.c_str()));

}  // namespace
