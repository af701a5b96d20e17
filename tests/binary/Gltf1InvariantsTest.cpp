// The invariant checker that the end-to-end tests rely on must itself catch broken output.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Gltf1Invariants.h"
#include "TestUtil.h"

namespace {

// A small but complete glTF 1.0 document: a triangle drawn through a technique, a shader and an
// image in the body. Body: positions at 0 (36 bytes), indices at 36 (12 bytes, read as three
// 16-bit or three 32-bit values), shader bytes at 48 (4 bytes).
const char kValidDocument[] = R"({
 "asset":{"generator":"korvel","premultipliedAlpha":0,"version":"1.0","profile":{"api":"WebGL","version":"1.0.2"}},
 "extensionsUsed":["KHR_binary_glTF"],
 "buffers":{"binary_glTF":{"byteLength":52,"type":"arraybuffer","uri":"data:,"}},
 "bufferViews":{
  "0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":36,"target":34962},
  "1":{"buffer":"binary_glTF","byteOffset":36,"byteLength":12,"target":34963},
  "2":{"buffer":"binary_glTF","byteOffset":48,"byteLength":4}},
 "accessors":{
  "0":{"bufferView":"0","byteOffset":0,"componentType":5126,"count":3,"type":"VEC3"},
  "1":{"bufferView":"1","byteOffset":0,"componentType":5123,"count":3,"type":"SCALAR"},
  "2":{"bufferView":"1","byteOffset":0,"componentType":5125,"count":3,"type":"SCALAR"}},
 "meshes":{"0":{"primitives":[{"attributes":{"POSITION":"0"},"indices":"1","material":"m","mode":4}]}},
 "materials":{"m":{"technique":"t","values":{"diffuse":"x"}}},
 "techniques":{"t":{"program":"p","parameters":{},"attributes":{},"uniforms":{}}},
 "programs":{"p":{"vertexShader":"vs","fragmentShader":"fs","attributes":[]}},
 "shaders":{"vs":{"type":35633,"extensions":{"KHR_binary_glTF":{"bufferView":"2"}}},"fs":{"type":35632,"uri":"data:,"}},
 "images":{"i":{"extensions":{"KHR_binary_glTF":{"bufferView":"2","mimeType":"image/png"}}}},
 "samplers":{"s":{}},
 "textures":{"x":{"source":"i","sampler":"s"}},
 "nodes":{"0":{"children":["1"]},"1":{"meshes":["0"]}},
 "scenes":{"defaultScene":{"nodes":["0"]}},
 "scene":"defaultScene"
})";

// The length has to equal the byteLength of 52 in the document above. Both readings of the index
// bytes stay below the three vertices of accessor "0": the largest 32-bit index is 2 and the
// largest 16-bit one is 1. The remaining bytes can stay zero because the tests look at positions
// and shader bytes just by their ranges.
std::vector<unsigned char> ValidBody() {
    std::vector<unsigned char> body(52, 0);
    body[40] = 1;  // 32-bit indices 0, 1, 2; as 16-bit values 0, 0, 1
    body[44] = 2;
    return body;
}

// Sets `path` (backslash steps) to the JSON value `text`.
void Set(CMyJsonObj& document, const char* path, const std::string& text) {
    // Wrapping the text as member "v" lets a caller pass any JSON value, such as a quoted string,
    // a number or an array, where the loader is given an object. A failed ASSERT returns from this
    // helper alone; the test that called it goes on.
    CMyJsonObj holder;
    ASSERT_TRUE(testutil::LoadJson(holder, "{\"v\":" + text + "}"));
    // The holder is destroyed on return, so the document is given a clone of the value instead of
    // the holder's own one.
    document.SetItem(path, holder.Find("v")->Clone(), false, false);
}

// Removes member `key` of the object at `path` ("" for the document itself).
void Remove(CMyJsonObj& document, const char* path, const char* key) {
    // Starts from the document itself, because an empty path has no step to look up and the member
    // then belongs to the top level, as with "scene".
    CMyJsonObj* object = &document;
    if (*path) {
        CMyJsonValue* value = nullptr;
        ASSERT_TRUE(document.ValueEx(path, value, false));
        object = value->ValueObj();
    }
    // Ends the helper before the deletion when the path led to something that holds no members.
    ASSERT_NE(object, nullptr);
    object->DelItem(key);
}

// Puts one problem on each line, both for failure messages and so that a test can search all
// problems with a single find.
std::string Joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) text += problem + "\n";
    return text;
}

// This is the baseline for the broken rows below. They make one edit to the same document and
// body, so a problem they report can be put down to the edit only while the unedited pair reports
// none.
TEST(Gltf1Invariants, ValidDocumentHasNoProblem) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, kValidDocument));
    const std::vector<unsigned char> body = ValidBody();
    const std::vector<std::string> problems = CheckGltf1Invariants(document, body.data(), body.size(), true);
    EXPECT_TRUE(problems.empty()) << Joined(problems);
}

// The last argument of the checker decides about 32-bit indices: false accepts componentType 5125
// for indices, true reports it.
TEST(Gltf1Invariants, ThirtyTwoBitIndicesOnlyWhenAllowed) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, kValidDocument));
    // Points the primitive at accessor "2", which reads the same 12 bytes as accessor "1" but as
    // three 32-bit values. These are 0, 1 and 2, so they stay within the vertex count and the
    // component type is the one thing left to report.
    Set(document, "meshes\\0\\primitives", R"([{"attributes":{"POSITION":"0"},"indices":"2","material":"m"}])");
    const std::vector<unsigned char> body = ValidBody();
    EXPECT_TRUE(CheckGltf1Invariants(document, body.data(), body.size(), false).empty());
    const std::vector<std::string> problems = CheckGltf1Invariants(document, body.data(), body.size(), true);
    // An ASSERT rather than an EXPECT, because the next line reads the first problem and must not
    // run on an empty list.
    ASSERT_EQ(problems.size(), 1u) << Joined(problems);
    EXPECT_NE(problems[0].find("componentType 5125"), std::string::npos) << problems[0];
}

// One way to damage the valid document, together with the words the checker must use for it. The
// edit is a function because some rows set a value and others remove a member.
struct BrokenRow {
    const char* name;
    std::function<void(CMyJsonObj&)> breakIt;
    const char* expected;  // a fragment of one problem line
};

// Prints the name, since the stored function has no readable form in a failure message.
void PrintTo(const BrokenRow& row, std::ostream* out) { *out << row.name; }

// Most edits are chosen to break one rule while the rest still holds. A view offset of 46 ends at
// 46 + 4 = 50, inside the 52 bytes, so its alignment is what fails; a length of 5 ends at 53 and
// is past the body. Accessor "0" fills its 36-byte view exactly with 3 * 12 bytes. Offset 4
// therefore ends at 40, count 4 at 48 and stride 16 at 2 * 16 + 12 = 44, all too far, while stride
// 8 is smaller than the 12-byte element.
const BrokenRow kBrokenRows[] = {
    {"AssetVersion", [](CMyJsonObj& d) { Set(d, "asset\\version", "\"2.0\""); }, "asset"},
    {"AssetVersionNumber", [](CMyJsonObj& d) { Set(d, "asset\\version", "1"); }, "asset"},
    {"NoBinaryExtensionUsed", [](CMyJsonObj& d) { Set(d, "extensionsUsed", "[\"CESIUM_RTC\"]"); }, "extensionsUsed"},
    {"SecondBuffer", [](CMyJsonObj& d) { Set(d, "buffers\\other", "{}"); }, "exactly"},
    {"BufferRenamed", [](CMyJsonObj& d) { Set(d, "buffers", R"({"0":{"byteLength":52}})"); }, "exactly"},
    {"BufferLengthStale", [](CMyJsonObj& d) { Set(d, "buffers\\binary_glTF\\byteLength", "48"); }, "byteLength"},
    {"BuffersArray", [](CMyJsonObj& d) { Set(d, "buffers", R"([{"byteLength":52}])"); }, "buffers"},
    {"ViewNamesOtherBuffer", [](CMyJsonObj& d) { Set(d, "bufferViews\\2\\buffer", "\"0\""); }, "binary_glTF"},
    {"ViewOffsetNotMultipleOfFour", [](CMyJsonObj& d) { Set(d, "bufferViews\\2\\byteOffset", "46"); }, "multiple of 4"},
    {"ViewOffsetMissing", [](CMyJsonObj& d) { Remove(d, "bufferViews\\2", "byteOffset"); }, "byteOffset"},
    {"ViewOffsetFractional", [](CMyJsonObj& d) { Set(d, "bufferViews\\2\\byteOffset", "44.5"); }, "byteOffset"},
    {"ViewOneBytePastBody", [](CMyJsonObj& d) { Set(d, "bufferViews\\2\\byteLength", "5"); }, "past the body"},
    {"ViewsArray", [](CMyJsonObj& d) { Set(d, "bufferViews", "[]"); }, "bufferViews is not an object"},
    {"AccessorsMissing", [](CMyJsonObj& d) { Remove(d, "", "accessors"); }, "accessors is missing"},
    {"AccessorViewMissing", [](CMyJsonObj& d) { Set(d, "accessors\\0\\bufferView", "\"9\""); }, "bufferView"},
    {"AccessorViewNumber", [](CMyJsonObj& d) { Set(d, "accessors\\0\\bufferView", "0"); }, "bufferView"},
    {"AccessorOffsetMissing", [](CMyJsonObj& d) { Remove(d, "accessors\\0", "byteOffset"); }, "byteOffset"},
    {"AccessorPastView", [](CMyJsonObj& d) { Set(d, "accessors\\0\\byteOffset", "4"); }, "past the end of its buffer view"},
    {"AccessorCountPastView", [](CMyJsonObj& d) { Set(d, "accessors\\0\\count", "4"); }, "past the end"},
    {"AccessorCountZero", [](CMyJsonObj& d) { Set(d, "accessors\\0\\count", "0"); }, "count"},
    {"AccessorStrideBelowElement", [](CMyJsonObj& d) { Set(d, "accessors\\0\\byteStride", "8"); }, "byteStride"},
    {"AccessorStridePastView", [](CMyJsonObj& d) { Set(d, "accessors\\0\\byteStride", "16"); }, "past the end"},
    {"AccessorType", [](CMyJsonObj& d) { Set(d, "accessors\\0\\type", "\"vec3\""); }, "type"},
    {"AccessorComponentType", [](CMyJsonObj& d) { Set(d, "accessors\\0\\componentType", "5124"); }, "componentType"},
    {"IndicesFloat", [](CMyJsonObj& d) { Set(d, "accessors\\1\\componentType", "5126"); }, "componentType 5126"},
    {"IndicesNotScalar", [](CMyJsonObj& d) { Set(d, "accessors\\1\\type", "\"VEC2\""); }, "SCALAR"},
    {"IndexBeyondVertices", [](CMyJsonObj& d) { Set(d, "accessors\\0\\count", "1"); }, "vertex count"},
    {"IndicesMissingAccessor", [](CMyJsonObj& d) { Set(d, "meshes\\0\\primitives", R"([{"attributes":{"POSITION":"0"},"indices":"7","material":"m"}])"); },
     "indices"},
    {"AttributeMissingAccessor", [](CMyJsonObj& d) { Set(d, "meshes\\0\\primitives", R"([{"attributes":{"POSITION":"5"},"material":"m"}])"); },
     "POSITION"},
    {"NoAttributes", [](CMyJsonObj& d) { Set(d, "meshes\\0\\primitives", R"([{"indices":"1","material":"m"}])"); }, "attributes"},
    {"MaterialMissing", [](CMyJsonObj& d) { Set(d, "meshes\\0\\primitives", R"([{"attributes":{"POSITION":"0"}}])"); }, "material"},
    {"MaterialUnknown", [](CMyJsonObj& d) { Set(d, "meshes\\0\\primitives", R"([{"attributes":{"POSITION":"0"},"material":"q"}])"); },
     "material"},
    {"PrimitivesNotArray", [](CMyJsonObj& d) { Set(d, "meshes\\0\\primitives", "{}"); }, "primitives"},
    {"MeshesArray", [](CMyJsonObj& d) { Set(d, "meshes", "[]"); }, "meshes is not an object"},
    {"NodeMeshUnknown", [](CMyJsonObj& d) { Set(d, "nodes\\1\\meshes", "[\"0\",\"3\"]"); }, "meshes[1]"},
    {"NodeMeshNumber", [](CMyJsonObj& d) { Set(d, "nodes\\1\\meshes", "[0]"); }, "meshes[0]"},
    {"NodeChildUnknown", [](CMyJsonObj& d) { Set(d, "nodes\\0\\children", "[\"2\"]"); }, "children[0]"},
    {"SceneNodeUnknown", [](CMyJsonObj& d) { Set(d, "scenes\\defaultScene\\nodes", "[\"0\",\"9\"]"); }, "nodes[1]"},
    {"SceneUnknown", [](CMyJsonObj& d) { Set(d, "scene", "\"other\""); }, "scene"},
    {"SceneMissing", [](CMyJsonObj& d) { Remove(d, "", "scene"); }, "scene"},
    {"TextureSourceUnknown", [](CMyJsonObj& d) { Set(d, "textures\\x\\source", "\"j\""); }, "source"},
    {"TextureSamplerUnknown", [](CMyJsonObj& d) { Set(d, "textures\\x\\sampler", "0"); }, "sampler"},
    {"MaterialTechniqueUnknown", [](CMyJsonObj& d) { Set(d, "materials\\m\\technique", "\"u\""); }, "technique"},
    {"MaterialWithoutTechnique", [](CMyJsonObj& d) { Remove(d, "materials\\m", "technique"); }, "technique"},
    {"TechniqueProgramUnknown", [](CMyJsonObj& d) { Set(d, "techniques\\t\\program", "\"q\""); }, "program"},
    {"ProgramShaderUnknown", [](CMyJsonObj& d) { Set(d, "programs\\p\\fragmentShader", "\"gs\""); }, "fragmentShader"},
    {"ProgramWithoutVertexShader", [](CMyJsonObj& d) { Remove(d, "programs\\p", "vertexShader"); }, "vertexShader"},
    {"ShaderViewUnknown", [](CMyJsonObj& d) { Set(d, "shaders\\vs\\extensions\\KHR_binary_glTF\\bufferView", "\"8\""); },
     "bufferView"},
    {"ShaderWithoutSource", [](CMyJsonObj& d) { Remove(d, "shaders\\fs", "uri"); }, "neither"},
    {"ImageViewUnknown", [](CMyJsonObj& d) { Set(d, "images\\i\\extensions\\KHR_binary_glTF\\bufferView", "2"); },
     "bufferView"},
    {"DictionaryEntryNotObject", [](CMyJsonObj& d) { Set(d, "samplers\\t", "3"); }, "samplers/t is not an object"},
};

// The rows about indices are sized so that the range check stays satisfied. Three floats, or three
// pairs of 16-bit values, still take the 12 bytes of view "1", leaving the type to be reported.
// With one vertex left in accessor "0", the 16-bit index 1 is the first that is out of range.
class Gltf1InvariantsBroken : public ::testing::TestWithParam<BrokenRow> {};

// Each row loads its own copy of the valid document, so the edits do not add up from row to row.
TEST_P(Gltf1InvariantsBroken, ReportsTheFault) {
    const BrokenRow& row = GetParam();
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, kValidDocument));
    // The edit comes after loading and before the check. The body stays the valid one, so rows
    // about lengths change the document's numbers and not the bytes.
    row.breakIt(document);
    const std::vector<unsigned char> body = ValidBody();
    const std::vector<std::string> problems = CheckGltf1Invariants(document, body.data(), body.size(), true);
    ASSERT_FALSE(problems.empty());
    bool named = false;
    // One edit may break several rules: removing the accessors also leaves the primitive's
    // POSITION and indices pointing at nothing. The expected words may therefore stand in any of
    // the lines, whatever their order.
    for (const std::string& problem : problems) named = named || problem.find(row.expected) != std::string::npos;
    EXPECT_TRUE(named) << "expected a problem naming \"" << row.expected << "\", got:\n" << Joined(problems);
}

// The row names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, Gltf1InvariantsBroken, ::testing::ValuesIn(kBrokenRows),
                         [](const ::testing::TestParamInfo<BrokenRow>& info) { return std::string(info.param.name); });

// The opposite case to the broken rows: the document is left valid, and the body handed to the
// checker is what disagrees with it.
TEST(Gltf1Invariants, BodyThatDoesNotMatchTheDocument) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, kValidDocument));
    const std::vector<unsigned char> body = ValidBody();
    // The block still has 52 bytes, but 51 are announced. Two rules fail at once: the stated
    // byteLength of 52 differs from the length, and view "2" ends at 48 + 4 = 52, one byte past
    // the end.
    const std::vector<std::string> shorter = CheckGltf1Invariants(document, body.data(), 51, true);
    EXPECT_NE(Joined(shorter).find("byteLength is not the body length 51"), std::string::npos) << Joined(shorter);
    EXPECT_NE(Joined(shorter).find("bufferViews/2: reaches past the body's end"), std::string::npos) << Joined(shorter);
    // A null pointer with a matching length of 52 must be reported as a body without bytes. The
    // lengths alone would agree, and reading the indices needs real memory.
    const std::vector<std::string> missing = CheckGltf1Invariants(document, nullptr, 52, true);
    EXPECT_NE(Joined(missing).find("no bytes"), std::string::npos) << Joined(missing);
}

}  // namespace
