/*
 * Tests the step that makes batch ids usable in a converted tile: CountBatchIds finds the batch
 * length, and AddBatchIdSemantic makes techniques, programs and shaders declare the _BATCHID
 * attribute. The first half converts whole models to b3dm, opens the result and follows primitive,
 * material, technique, program and shader by name. The second half calls the step's functions on
 * small glTF 1.0 documents and on shader texts. Changed shader text goes into new buffer views
 * collected in an AppendedDataList, and RebuildBinaryBody later writes these into the body, so the
 * list must be handed on between the two calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestModels.h"
#include "tiles/Tiles.h"
#include "batchids/BatchIds.h"
#include "cli/Convert.h"
#include "cli/FileIO.h"
#include "support/Gltf1Invariants.h"

namespace {

// The built-in constant-colour shaders before this step touches them.
const char kConstantColorVertexShader[] =
    "attribute vec3 a_pos;\n"
    "uniform mat4 u_mv;\n"
    "uniform mat4 u_proj;\n"
    "void main(void)\n"
    "{\n"
    "  gl_Position = u_proj * u_mv * vec4(a_pos, 1.0);\n"
    "}";

// A converted tile, opened.
struct Tile {
    // Holds a bare pointer to the glTF, m_pGlb, which refers to the bytes in m_bytes. The two
    // therefore belong together and m_bytes must not change once the content is read.
    B3dmContent m_content;
    std::vector<unsigned char> m_bytes;
    Gltf1File m_gltf;
};

::testing::AssertionResult ConvertToTile(const std::vector<unsigned char>& input, Tile& tile) {
    // Converts, then reads the tile and the glTF inside it, and names the stage that failed. Input
    // may be a glb or a b3dm; it has to be self-contained, since the options come with
    // NoResourceReader.
    ModelConversion options;
    options.m_strPrefix = "tile.b3dm";
    options.m_output = OutputContainer::B3dm;
    ConvertedModel converted;
    std::string error;
    if (!ConvertModel(input.data(), input.size(), NoResourceReader(), options, converted, error))
        return ::testing::AssertionFailure() << "conversion: " << error;
    // Stored in the tile before it is parsed: `converted` ends with this function, and the content
    // read next would be left pointing at freed bytes.
    tile.m_bytes = converted.m_bytes;
    if (!ReadB3dm(tile.m_bytes.data(), tile.m_bytes.size(), tile.m_content, error))
        return ::testing::AssertionFailure() << "tile: " << error;
    if (!ReadGltf1Glb(tile.m_content.m_pGlb, static_cast<size_t>(tile.m_content.m_nGlbLength), tile.m_gltf, error))
        return ::testing::AssertionFailure() << "glb: " << error;
    // Every converted tile passes the general glTF 1.0 checks first, so the tests only look at
    // what concerns batch ids. Only the first problem is reported.
    const std::vector<std::string> problems =
        CheckGltf1Invariants(*tile.m_gltf.m_pDocument, tile.m_gltf.m_body.data(), tile.m_gltf.m_body.size(), true);
    if (!problems.empty()) return ::testing::AssertionFailure() << "invariants: " << problems.front();
    return ::testing::AssertionSuccess();
}

// Paths are names joined by backslashes. A missing path gives nullptr, which ExpectUntouched uses
// to prove that a parameter is absent.
const CMyJsonObj* Member(const CMyJsonObj& object, const std::string& path) {
    CMyJsonValue* value = nullptr;
    if (!object.ValueEx(path.c_str(), value, false)) return nullptr;
    return value->ValueObj();
}

// Looks in the mesh named "0" only. A missing mesh or a primitive index past the end gives an
// empty string, so the comparison in the test fails instead of crashing.
std::string MaterialOf(const Tile& tile, int primitive) {
    CMyJsonValue* primitives = nullptr;
    if (!tile.m_gltf.m_pDocument->ValueEx("meshes\\0\\primitives", primitives, false)) return "";
    CMyJsonValue* item = primitives->ValueArrItem(primitive);
    return item != nullptr ? StringAt(*item->ValueObj(), "material") : "";
}

// Together with MaterialOf and ProgramOf this walks from a primitive to its program, one name at a
// time. The tests need the names because a twin differs from its original first of all by name.
std::string TechniqueOf(const Tile& tile, const std::string& material) {
    return StringAt(*tile.m_gltf.m_pDocument, ("materials\\" + material + "\\technique").c_str());
}

std::string ProgramOf(const Tile& tile, const std::string& technique) {
    return StringAt(*tile.m_gltf.m_pDocument, ("techniques\\" + technique + "\\program").c_str());
}

// Keeps the order of the array, so the tests also see that the new attribute is added behind the
// existing ones.
std::vector<std::string> ProgramAttributes(const Tile& tile, const std::string& program) {
    std::vector<std::string> names;
    CMyJsonValue* attributes = nullptr;
    if (!tile.m_gltf.m_pDocument->ValueEx(("programs\\" + program + "\\attributes").c_str(), attributes, false))
        return names;
    for (int i = 0; i < attributes->ValueArrLength(); ++i) names.push_back(attributes->ValueArrItem(i)->ValueStr());
    return names;
}

// The technique declares the batch id parameter and binding, its program lists the
// attribute, its vertex shaders declare it.
void ExpectDeclaresBatchId(const Tile& tile, const std::string& technique) {
    const CMyJsonObj& document = *tile.m_gltf.m_pDocument;
    // The parameter carries the semantic, and the attribute checked below binds the shader's
    // a_batchId to that parameter. Both are needed for the accessor to reach the shader.
    EXPECT_EQ(StringAt(document, ("techniques\\" + technique + "\\parameters\\batchId\\semantic").c_str()), "_BATCHID");
    CMyJsonValue* type = nullptr;
    ASSERT_TRUE(document.ValueEx(("techniques\\" + technique + "\\parameters\\batchId\\type").c_str(), type, false));
    // 5126 is float. It is expected even when the accessor holds 5123, unsigned short, because the
    // shader declares a float attribute in either case.
    EXPECT_EQ(type->ValueNumber(), 5126);
    EXPECT_EQ(StringAt(document, ("techniques\\" + technique + "\\attributes\\a_batchId").c_str()), "batchId");
    const std::string program = ProgramOf(tile, technique);
    // This list fits only the constant-colour material. The textured test further down checks its
    // longer list itself.
    EXPECT_EQ(ProgramAttributes(tile, program), (std::vector<std::string>{"a_pos", "a_batchId"}));
    const std::string vertexShader = StringAt(document, ("programs\\" + program + "\\vertexShader").c_str());
    // Compares the whole text: one line in front, and not a character of the original changed.
    EXPECT_EQ(ShaderTextOf(tile.m_gltf, vertexShader),
              std::string("attribute float a_batchId;\n") + kConstantColorVertexShader);
    // The Direct3D vertex shader needs the input too. It comes first in the struct and takes
    // TEXCOORD2, the first index the built-in shader leaves free.
    const std::string hlsl = ShaderTextOf(tile.m_gltf, StringAt(document, ("programs\\" + program + "\\d3dvs").c_str()));
    EXPECT_NE(hlsl.find("struct VS_INPUT\n{\n  float batchId: TEXCOORD2;\n  float4 position: POSITION;\n"),
              std::string::npos)
        << hlsl;
}

// The counterpart of ExpectDeclaresBatchId: no parameter, the old attribute list and the old
// vertex shader text. It catches a change made to a technique that plain primitives still use.
void ExpectUntouched(const Tile& tile, const std::string& technique) {
    const CMyJsonObj& document = *tile.m_gltf.m_pDocument;
    EXPECT_EQ(Member(document, "techniques\\" + technique + "\\parameters\\batchId"), nullptr);
    const std::string program = ProgramOf(tile, technique);
    EXPECT_EQ(ProgramAttributes(tile, program), std::vector<std::string>{"a_pos"});
    EXPECT_EQ(ShaderTextOf(tile.m_gltf, StringAt(document, ("programs\\" + program + "\\vertexShader").c_str())),
              kConstantColorVertexShader);
}

// A missing dictionary gives -1, so it cannot pass for an empty one.
int Count(const Tile& tile, const char* dictionary) {
    const CMyJsonObj* object = Member(*tile.m_gltf.m_pDocument, dictionary);
    return object != nullptr ? object->ValueCount() : -1;
}

TEST(BatchIds, GlbWithBatchIdsGetsBatchLengthAndDeclaringTechnique) {
    // Float and unsigned short accessors must lead to the same tables and the same declarations.
    for (int componentType : {5126, 5123}) {
        TestPrimitive primitive;
        primitive.m_bBatchIds = true;
        primitive.m_nBatchIdComponentType = componentType;
        // The batch length is the largest id plus one: 7 + 1 = 8. Neither the two different ids
        // nor the three vertices would give that number.
        primitive.m_batchIds = {4, 7, 4};
        Tile tile;
        ASSERT_TRUE(ConvertToTile(GlbOf(BuildTestModel({primitive}, 1)), tile)) << componentType;
        EXPECT_EQ(tile.m_content.m_tables.m_strFeatureTableJson, "{\"BATCH_LENGTH\":8}");
        EXPECT_EQ(tile.m_content.m_tables.m_strBatchTableJson, "");
        const std::string technique = TechniqueOf(tile, MaterialOf(tile, 0));
        ExpectDeclaresBatchId(tile, technique);
        // Changed in place: nothing was shared with primitives without batch ids.
        EXPECT_EQ(Count(tile, "techniques"), 1);
        EXPECT_EQ(Count(tile, "programs"), 1);
        EXPECT_EQ(Count(tile, "shaders"), 4);
        EXPECT_EQ(Count(tile, "materials"), 1);
    }
}

// Converts the same glb twice, once to a plain glb and once to a tile. The plain result shows what
// the body was before the batch id step, so the tile can be compared with it.
TEST(BatchIds, OldShaderTextsStayInTheBody) {
    TestPrimitive primitive;
    primitive.m_bBatchIds = true;
    ModelConversion options;
    options.m_output = OutputContainer::Glb;
    ConvertedModel plain;
    std::string error;
    const std::vector<unsigned char> glb = GlbOf(BuildTestModel({primitive}, 1));
    ASSERT_TRUE(ConvertModel(glb.data(), glb.size(), NoResourceReader(), options, plain, error)) << error;
    Gltf1File library;
    ASSERT_TRUE(ReadGltf1Glb(plain.m_bytes.data(), plain.m_bytes.size(), library, error)) << error;
    Tile tile;
    ASSERT_TRUE(ConvertToTile(glb, tile));
    // The library's body is the start of the tile's body; the new texts follow it.
    ASSERT_GT(tile.m_gltf.m_body.size(), library.m_body.size());
    EXPECT_EQ(std::vector<unsigned char>(tile.m_gltf.m_body.begin(),
                                         tile.m_gltf.m_body.begin() + static_cast<std::ptrdiff_t>(library.m_body.size())),
              library.m_body);
    // Two new views, one for the changed GLSL text and one for the changed HLSL text. The old
    // views stay although no shader may use them any more.
    EXPECT_EQ(Count(tile, "bufferViews"), library.m_pDocument->Find("bufferViews")->ValueObj()->ValueCount() + 2);
}

// Both primitives share a material, so changing it in place would make the plain one use a shader
// with an attribute it lacks. Material, technique and program are therefore doubled, and only the
// primitive with batch ids moves to the copies.
TEST(BatchIds, SharedMaterialGetsATwinAndPlainPrimitivesDrawAsBefore) {
    TestPrimitive batched;
    batched.m_bBatchIds = true;
    TestPrimitive plain;  // same material 0, no batch ids
    Tile tile;
    ASSERT_TRUE(ConvertToTile(GlbOf(BuildTestModel({batched, plain}, 1)), tile));
    EXPECT_EQ(tile.m_content.m_tables.m_strFeatureTableJson, "{\"BATCH_LENGTH\":3}");
    const std::string plainMaterial = MaterialOf(tile, 1);
    const std::string batchedMaterial = MaterialOf(tile, 0);
    // The plain primitive keeps the original name and the copy gets the suffix.
    EXPECT_EQ(batchedMaterial, plainMaterial + "_batchId");
    EXPECT_EQ(Count(tile, "materials"), 2);
    // The twin keeps the material's values.
    const CMyJsonObj* plainValues = Member(*tile.m_gltf.m_pDocument, "materials\\" + plainMaterial + "\\values");
    const CMyJsonObj* twinValues = Member(*tile.m_gltf.m_pDocument, "materials\\" + batchedMaterial + "\\values");
    ASSERT_NE(plainValues, nullptr);
    ASSERT_NE(twinValues, nullptr);
    EXPECT_EQ(plainValues->CreateJson(false).Bytes(), twinValues->CreateJson(false).Bytes());
    const std::string plainTechnique = TechniqueOf(tile, plainMaterial);
    const std::string batchedTechnique = TechniqueOf(tile, batchedMaterial);
    EXPECT_NE(plainTechnique, batchedTechnique);
    ExpectUntouched(tile, plainTechnique);
    ExpectDeclaresBatchId(tile, batchedTechnique);
    // The program has to be doubled as well, because the attribute list and the vertex shaders
    // hang on it and not on the technique.
    EXPECT_NE(ProgramOf(tile, plainTechnique), ProgramOf(tile, batchedTechnique));
    // The conversion yields 4 shaders. GLSL and HLSL vertex shaders are copied, which makes 6,
    // while the fragment shaders need no change and stay shared.
    EXPECT_EQ(Count(tile, "shaders"), 6);  // two vertex shader copies
}

// Here the materials differ and only the technique is shared. The material with batch ids can be
// pointed at the copied technique directly, so no third material appears.
TEST(BatchIds, SharedTechniqueGetsATwinForTheBatchIdMaterials) {
    TestPrimitive batched;
    batched.m_bBatchIds = true;
    batched.m_nMaterial = 0;
    TestPrimitive plain;
    plain.m_nMaterial = 1;  // another constant-colour material: the same built-in technique
    Tile tile;
    ASSERT_TRUE(ConvertToTile(GlbOf(BuildTestModel({batched, plain}, 2)), tile));
    EXPECT_EQ(Count(tile, "materials"), 2);
    const std::string plainTechnique = TechniqueOf(tile, MaterialOf(tile, 1));
    const std::string batchedTechnique = TechniqueOf(tile, MaterialOf(tile, 0));
    EXPECT_NE(plainTechnique, batchedTechnique);
    ExpectUntouched(tile, plainTechnique);
    ExpectDeclaresBatchId(tile, batchedTechnique);
}

// The tile still gets a feature table, with length 0, because the feature table of a b3dm has to
// state BATCH_LENGTH.
TEST(BatchIds, ModelWithoutBatchIdsGetsBatchLengthZeroAndNoChange) {
    const std::vector<unsigned char> glb = GlbOf(BuildTestModel({TestPrimitive()}, 1));
    Tile tile;
    ASSERT_TRUE(ConvertToTile(glb, tile));
    EXPECT_EQ(tile.m_content.m_tables.m_strFeatureTableJson, "{\"BATCH_LENGTH\":0}");
    ExpectUntouched(tile, TechniqueOf(tile, MaterialOf(tile, 0)));
    EXPECT_EQ(Count(tile, "shaders"), 4);
}

// A b3dm made from a public-tool fixture (textured.glb with _BATCHID added), with feature and
// batch tables, JSON and binary.
TEST(BatchIds, B3dmWithBatchTableKeepsItsTablesAndDeclaresTheBatchId) {
    std::vector<unsigned char> fixture;
    std::string error;
    ASSERT_TRUE(ReadWholeFile(FixturePath("textured.glb"), fixture, error)) << error;
    // Four vertices for each face. The integer division gives vertices 0 to 3 the id 0 and
    // vertices 20 to 23 the id 5, which matches the batch length of 6 in the feature table.
    std::vector<float> ids(24);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<float>(i / 4);  // six faces
    const std::vector<unsigned char> glb = WithBatchIds(fixture, ids);
    ASSERT_FALSE(glb.empty());
    // The centre is given as an offset into the binary table and not as numbers in the JSON, so it
    // has to be read from there before it can move into the glTF.
    const std::string featureJson = R"({"BATCH_LENGTH":6,"RTC_CENTER":{"byteOffset":0}})";
    const std::string featureBinary("\x00\x00\x80\x3F\x00\x00\x00\x40\x00\x00\x40\x40\x00\x00\x00\x00", 16);
    const std::string batchJson =
        R"({"face":["+x","-x","+y","-y","+z","-z"],"area":{"byteOffset":0,"componentType":"FLOAT","type":"SCALAR"}})";
    // Six values of 4 bytes for the property "area". Their content does not matter, as the table
    // only has to come through unchanged.
    const std::string batchBinary(24, '\x01');
    Tile tile;
    ASSERT_TRUE(ConvertToTile(BuildB3dm(28, featureJson, featureBinary, batchJson, batchBinary, glb), tile));
    // The centre moves into the glTF, the rest of the tables stays.
    EXPECT_EQ(tile.m_content.m_tables.m_strFeatureTableJson, R"({"BATCH_LENGTH":6})");
    // (1, 2, 3) z up moves the y-up root by (1, 3, -2).
    EXPECT_EQ(RootTranslations(*tile.m_gltf.m_pDocument), (std::vector<std::vector<double>>{{1, 3, -2}}));
    // All 16 bytes stay although the centre is no longer referred to. Cutting them out would shift
    // the offsets of other properties that might lie behind them.
    EXPECT_EQ(std::string(tile.m_content.m_tables.m_featureTableBinary.begin(),
                          tile.m_content.m_tables.m_featureTableBinary.end()),
              featureBinary);
    EXPECT_EQ(tile.m_content.m_tables.m_strBatchTableJson, batchJson);
    EXPECT_EQ(std::string(tile.m_content.m_tables.m_batchTableBinary.begin(),
                          tile.m_content.m_tables.m_batchTableBinary.end()),
              batchBinary);

    const CMyJsonObj& document = *tile.m_gltf.m_pDocument;
    const std::string technique = TechniqueOf(tile, MaterialOf(tile, 0));
    EXPECT_EQ(StringAt(document, ("techniques\\" + technique + "\\parameters\\batchId\\semantic").c_str()), "_BATCHID");
    EXPECT_EQ(StringAt(document, ("techniques\\" + technique + "\\attributes\\a_batchId").c_str()), "batchId");
    const std::string program = ProgramOf(tile, technique);
    // The texture coordinate attribute stays where it was and the batch id goes to the end of the
    // list.
    EXPECT_EQ(ProgramAttributes(tile, program), (std::vector<std::string>{"a_pos", "a_texc", "a_batchId"}));
    const std::string glsl = ShaderTextOf(tile.m_gltf, StringAt(document, ("programs\\" + program + "\\vertexShader").c_str()));
    // 49 characters are the first two lines: 27 for the new declaration with its line break and 22
    // for the old first line.
    EXPECT_EQ(glsl.substr(0, 49), "attribute float a_batchId;\nattribute vec3 a_pos;\n");
    const std::string hlsl = ShaderTextOf(tile.m_gltf, StringAt(document, ("programs\\" + program + "\\d3dvs").c_str()));
    EXPECT_NE(hlsl.find("float batchId: TEXCOORD2;"), std::string::npos) << hlsl;
    // The batch ids reach the output as the attribute the technique binds.
    CMyJsonValue* primitives = nullptr;
    ASSERT_TRUE(document.ValueEx("meshes\\0\\primitives", primitives, false));
    // The declarations are useless if the conversion drops the accessor, so the primitive must
    // still name one under _BATCHID.
    EXPECT_NE(StringAt(*primitives->ValueArrItem(0)->ValueObj(), "attributes\\_BATCHID"), "");
}

// ---- The step on hand-made glTF 1.0 documents ----

const char kVertexShader[] = "attribute vec3 a_pos;\nvoid main(void) { gl_Position = vec4(a_pos, 1.0); }";

// One primitive with a batch id accessor `batchAccessor`, a material, a technique, a program
// and a vertex shader kept in the body at offset 0.
std::string Gltf1Document(const std::string& batchAccessor, const std::string& extra = "") {
    // sizeof counts the terminating NUL, which is not part of the text in the body.
    const std::string length = std::to_string(sizeof kVertexShader - 1);
    // The views "sv" and "v" both start at offset 0, so the same bytes serve as shader text and as
    // vertex data. That keeps the body small, and the step on its own does not care. "vs" also
    // stands in as the fragment shader. `extra` goes in front of the last brace and has to start
    // with a comma.
    return R"({"meshes":{"m":{"primitives":[{"attributes":{"POSITION":"p","_BATCHID":"b"},"material":"mat"}]}},)"
           R"("accessors":{"p":{"bufferView":"v","byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"},)"
           R"("b":)" + batchAccessor + R"(},"materials":{"mat":{"technique":"t"}},)"
           R"("techniques":{"t":{"parameters":{"position":{"semantic":"POSITION","type":35665}},)"
           R"("attributes":{"a_pos":"position"},"program":"prog"}},)"
           R"("programs":{"prog":{"attributes":["a_pos"],"vertexShader":"vs","fragmentShader":"vs"}},)"
           R"("shaders":{"vs":{"type":35633,"extensions":{"KHR_binary_glTF":{"bufferView":"sv"}}}},)"
           R"("bufferViews":{"sv":{"buffer":"binary_glTF","byteOffset":0,"byteLength":)" + length +
           R"(},"v":{"buffer":"binary_glTF","byteOffset":0,"byteLength":12}},)"
           R"("buffers":{"binary_glTF":{"byteLength":)" + length + "}}" + extra + "}";
}

// The accessor that is accepted. The refusal rows change its type or its component type.
const char kScalarFloat[] = R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":1,"type":"SCALAR"})";

TEST(AddBatchIdSemantic, ChoosesFreeNamesAndAppendsAlignedText) {
    // The technique already binds "a_batchId" and has a parameter "batchId" of its own.
    std::string text = Gltf1Document(kScalarFloat);
    const std::string from = R"("attributes":{"a_pos":"position"})";
    // Takes the name a_batchId without declaring the semantic. The step must not mistake the name
    // for a finished declaration and must not overwrite the binding either.
    text.replace(text.find(from), from.size(), R"("attributes":{"a_pos":"position","a_batchId":"batchId"})");
    const std::string parameters = R"("parameters":{)";
    // The parameter has no semantic, so it blocks the name batchId but says nothing about batch
    // ids.
    text.insert(text.find(parameters) + parameters.size(), R"("batchId":{"type":5126},)");
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(text.c_str()));
    std::vector<unsigned char> body(kVertexShader, kVertexShader + sizeof kVertexShader - 1);
    // The text has 73 bytes, this makes 74. The extra byte lies in no view, so the rebuild has no
    // reason to carry it over.
    body.push_back('x');  // a body whose length is no multiple of 4
    AppendedDataList list;
    CKLString message;
    // BinaryBody only refers to the bytes of `body`, so the vector must live and stay unchanged
    // until the rebuild below is done.
    ASSERT_TRUE(AddBatchIdSemantic(document, BinaryBody{body.data(), body.size()}, list, message)) << message.Bytes();
    // Attribute and parameter names are each tried with a growing number until one is free, here 1
    // for both.
    EXPECT_EQ(StringAt(document, "techniques\\t\\attributes\\a_batchId1"), "batchId1");
    EXPECT_EQ(StringAt(document, "techniques\\t\\parameters\\batchId1\\semantic"), "_BATCHID");
    // The old binding still points to its own parameter.
    EXPECT_EQ(StringAt(document, "techniques\\t\\attributes\\a_batchId"), "batchId");
    const std::string view = StringAt(document, "shaders\\vs\\extensions\\KHR_binary_glTF\\bufferView");
    // The longer text does not fit in the old view, so the shader is pointed to a new one.
    ASSERT_NE(view, "sv");
    // The changed text waits in the appended list; the rebuild lays it behind the old views.
    const std::string expected = std::string("attribute float a_batchId1;\n") + kVertexShader;
    const AppendedData* block = FindAppendedData(list, view.c_str());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->m_pData), static_cast<size_t>(block->m_nLength)),
              expected);
    RebuiltBody rebuilt;
    // The second half of the job: only now do the waiting bytes get their place and the views
    // their final offsets, so offsets must not be read before this call.
    ASSERT_TRUE(RebuildBinaryBody(document, BinaryBody{body.data(), body.size()}, list, rebuilt, message));
    CMyJsonValue* offset = nullptr;
    ASSERT_TRUE(document.ValueEx(("bufferViews\\" + view + "\\byteOffset").c_str(), offset, false));
    // "sv" (73 bytes) at 0, "v" (12 bytes) at 76, the new text at 88.
    EXPECT_EQ(offset->ValueNumber(), 88);
    // The text is 28 + 73 = 101 bytes long, which makes 189 in all. Views are aligned to 4 at
    // their start, but no padding follows the last one.
    ASSERT_EQ(rebuilt.m_nLength, 88 + expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rebuilt.m_pData.get()) + 88, expected.size()), expected);
    CMyJsonValue* byteLength = nullptr;
    ASSERT_TRUE(document.ValueEx("buffers\\binary_glTF\\byteLength", byteLength, false));
    // The buffer's length has to follow the rebuilt body, otherwise the new view would reach
    // beyond the declared buffer.
    EXPECT_EQ(byteLength->ValueNumber(), static_cast<double>(rebuilt.m_nLength));
    // Not a copy: the program now names the attribute, the old view is still there.
    EXPECT_NE(Member(document, "bufferViews\\sv"), nullptr);
}

TEST(AddBatchIdSemantic, TechniqueThatDeclaresItAlreadyIsLeftAlone) {
    std::string text = Gltf1Document(kScalarFloat);
    const std::string parameters = R"("parameters":{)";
    // The parameter is called "id", so it can be recognised by its semantic alone. No attribute
    // binds it, and the technique still counts as declaring the batch id.
    text.insert(text.find(parameters) + parameters.size(), R"("id":{"semantic":"_BATCHID","type":5126},)");
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(text.c_str()));
    const std::string before = document.CreateJson(false).Bytes();
    std::vector<unsigned char> body(kVertexShader, kVertexShader + sizeof kVertexShader - 1);
    AppendedDataList list;
    CKLString message;
    ASSERT_TRUE(AddBatchIdSemantic(document, BinaryBody{body.data(), body.size()}, list, message)) << message.Bytes();
    EXPECT_EQ(document.CreateJson(false).Bytes(), before);
    // An empty list shows that no shader text was prepared for nothing, which would have grown the
    // body.
    EXPECT_EQ(list.Count(), 0);
}

struct RefusalRow {
    const char* name;
    std::string document;
    std::string message;
};

// Changes the first match only. A pattern that is not found returns the text as it was; the row
// then fails in the test, because the unchanged document is not refused.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Each row breaks one link of the chain from primitive to shader text. The links are cut by
// renaming one end, so the other end still asks for the old name and the message can quote it.
std::vector<RefusalRow> RefusalRows() {
    const std::string base = Gltf1Document(kScalarFloat);
    const std::string noMaterial = Replaced(base, R"("materials":{"mat")", R"("materials":{"other")");
    const std::string noTechnique = Replaced(base, R"({"technique":"t"})", R"({"technique":"q"})");
    const std::string noProgram = Replaced(base, R"("program":"prog")", R"("program":"gone")");
    // Offset 8 plus 73 bytes ends at 81, but the body has only 73.
    const std::string textOutside = Replaced(base, R"("sv":{"buffer":"binary_glTF","byteOffset":0)",
                                             R"("sv":{"buffer":"binary_glTF","byteOffset":8)");
    // The key is renamed to one the step does not look for, which keeps the document valid JSON.
    const std::string noShaderView =
        Replaced(base, R"("vs":{"type":35633,"extensions")", R"("vs":{"type":35633,"extension_")");
    return {
        {"Vec3Accessor", Gltf1Document(R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":1,"type":"VEC3"})"),
         "mesh \"m\" primitive 0: its _BATCHID accessor \"b\" is not SCALAR"},
        {"UnsignedIntComponents",
         Gltf1Document(R"({"bufferView":"v","byteOffset":0,"componentType":5125,"count":1,"type":"SCALAR"})"),
         "mesh \"m\" primitive 0: its _BATCHID accessor \"b\" has no vertex component type (5120, 5121, 5122, 5123 or "
         "5126)"},
        {"MissingAccessor", Replaced(base, R"("_BATCHID":"b")", R"("_BATCHID":"z")"),
         "mesh \"m\" primitive 0: its _BATCHID accessor \"z\" does not exist"},
        {"MissingMaterial", noMaterial, "material \"mat\" of a primitive with _BATCHID does not exist"},
        {"MissingTechnique", noTechnique, "technique \"q\" of material \"mat\" does not exist"},
        {"MissingProgram", noProgram, "program \"gone\" of technique \"t\" does not exist"},
        {"ShaderTextOutsideBody", textOutside, "the text of shader \"vs\" does not lie in the body"},
        {"ShaderWithoutView", noShaderView, "shader \"vs\" has no KHR_binary_glTF buffer view"},
    };
}

class AddBatchIdSemanticRefusals : public testing::TestWithParam<RefusalRow> {};

TEST_P(AddBatchIdSemanticRefusals, RefusesAndChangesNothing) {
    const RefusalRow& row = GetParam();
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(row.document.c_str())) << document.GetErrMsg().GetString();
    // Saved to prove that a refusal changes nothing. The shader rows fail at the end of the chain,
    // after material, technique and program were found, so an edit made along the way would show
    // here.
    const std::string before = document.CreateJson(false).Bytes();
    std::vector<unsigned char> body(kVertexShader, kVertexShader + sizeof kVertexShader - 1);
    AppendedDataList list;
    CKLString message;
    EXPECT_FALSE(AddBatchIdSemantic(document, BinaryBody{body.data(), body.size()}, list, message));
    EXPECT_EQ(message.Bytes(), row.message);
    EXPECT_EQ(document.CreateJson(false).Bytes(), before);
    // A leftover entry would be written into the body by a later rebuild.
    EXPECT_EQ(list.Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, AddBatchIdSemanticRefusals, testing::ValuesIn(RefusalRows()),
                         [](const testing::TestParamInfo<RefusalRow>& info) { return info.param.name; });

// Ids must be whole numbers from 0 to 16777215. Above that, neighbouring integers share one float:
// 16777217 is stored as 16777216, so two batches could no longer be told apart. 4e9 still fits in
// 32 unsigned bits and must be refused by the same limit.
TEST(CountBatchIds, RefusesValuesThatAreNoBatchIds) {
    const struct {
        float value;
        const char* message;
    } rows[] = {
        {-1.0f, "the _BATCHID accessor \"b\" holds -1.000000 at element 0, which is no batch id"},
        {2.5f, "the _BATCHID accessor \"b\" holds 2.500000 at element 0, which is no batch id"},
        {16777216.0f, "the _BATCHID accessor \"b\" holds 16777216 at element 0, above 16777215, the largest batch id "
                      "a float vertex attribute holds exactly"},
        {4e9f, "the _BATCHID accessor \"b\" holds 4000000000 at element 0, above 16777215, the largest batch id a "
               "float vertex attribute holds exactly"},
    };
    for (const auto& row : rows) {
        CMyJsonObj document;
        ASSERT_TRUE(document.Load(Gltf1Document(kScalarFloat).c_str()));
        // Twelve bytes fill the view "v", and the accessor reads its single float from the first
        // four. The shader view would not fit in this body, which does not matter as CountBatchIds
        // has no use for it.
        std::vector<unsigned char> body(12, 0);
        std::memcpy(body.data(), &row.value, sizeof row.value);
        // A value no row could produce, to show that a refusal leaves the output alone.
        uint32_t batchLength = 99;
        CKLString message;
        EXPECT_FALSE(CountBatchIds(document, BinaryBody{body.data(), body.size()}, batchLength, message));
        EXPECT_EQ(message.Bytes(), row.message);
        EXPECT_EQ(batchLength, 99u);
    }
    {
        // The largest one that is still exact.
        CMyJsonObj document;
        ASSERT_TRUE(document.Load(Gltf1Document(kScalarFloat).c_str()));
        const float largest = 16777215.0f;
        std::vector<unsigned char> body(12, 0);
        std::memcpy(body.data(), &largest, sizeof largest);
        uint32_t batchLength = 0;
        CKLString message;
        EXPECT_TRUE(CountBatchIds(document, BinaryBody{body.data(), body.size()}, batchLength, message)) << message.Bytes();
        // Largest id plus one. The length itself may pass the limit, because it is kept as an
        // integer and not as a vertex attribute.
        EXPECT_EQ(batchLength, 16777216u);
    }
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(Gltf1Document(kScalarFloat).c_str()));
    // Two bytes cannot hold the one float of the accessor, so the read has to be refused before it
    // touches the body.
    std::vector<unsigned char> shortBody(2, 0);
    uint32_t batchLength = 99;
    CKLString message;
    EXPECT_FALSE(CountBatchIds(document, BinaryBody{shortBody.data(), shortBody.size()}, batchLength, message));
    EXPECT_EQ(message.Bytes(), "the _BATCHID accessor \"b\" cannot be read from the body");
}

// GLSL wants #version ahead of everything but blanks and comments, and #extension ahead of other
// code, so the declaration goes behind the last such line. Without any it becomes the first line.
// It may stand before the precision statement, as floats have a default precision in vertex
// shaders.
TEST(ShaderDeclarations, GlslGoesBehindVersionAndExtensionLines) {
    EXPECT_EQ(DeclareGlslAttribute("void main() {}", "a_id"), "attribute float a_id;\nvoid main() {}");
    EXPECT_EQ(DeclareGlslAttribute("#version 100\n#extension GL_OES_standard_derivatives : enable\n\n// note\n"
                                   "precision highp float;\n",
                                   "a_id"),
              "#version 100\n#extension GL_OES_standard_derivatives : enable\nattribute float a_id;\n\n// note\n"
              "precision highp float;\n");
    // Leading blanks do not hide the directive. The text ends without a line break, so one is
    // added first; otherwise the declaration would become part of the #version line.
    EXPECT_EQ(DeclareGlslAttribute("  #version 100", "a_id"), "  #version 100\nattribute float a_id;\n");
    EXPECT_EQ(DeclareGlslAttribute("", "a_id"), "attribute float a_id;\n");
}

// The new input goes right behind the opening brace. A struct on one line gets it on that line, a
// struct with a line break after the brace gets a line of its own, indented by two blanks.
TEST(ShaderDeclarations, HlslInputTakesTheFirstFreeTexcoord) {
    std::string out = "untouched";
    EXPECT_TRUE(DeclareHlslInput("struct VS_INPUT {float4 p: POSITION; float2 uv: TEXCOORD0; float2 w: TEXCOORD1;};",
                                 "batchId", out));
    EXPECT_EQ(out, "struct VS_INPUT { float batchId: TEXCOORD2;float4 p: POSITION; float2 uv: TEXCOORD0; float2 w: "
                   "TEXCOORD1;};");
    // TEXCOORD10 does not take index 1.
    EXPECT_TRUE(DeclareHlslInput("struct VS_INPUT\n{\n  float2 a: TEXCOORD10;\n};", "id", out));
    EXPECT_EQ(out, "struct VS_INPUT\n{\n  float id: TEXCOORD0;\n  float2 a: TEXCOORD10;\n};");
    // Set again because the successful calls above have overwritten it.
    out = "untouched";
    // VS_INPUT_EX only begins with the wanted name and is a different struct. The next text has no
    // struct at all. Both return false, since there is no place for the input.
    EXPECT_FALSE(DeclareHlslInput("struct VS_INPUT_EX { float4 p: POSITION; };", "id", out));
    EXPECT_FALSE(DeclareHlslInput("float4 VS(float4 p: POSITION) : POSITION { return p; }", "id", out));
    EXPECT_EQ(out, "untouched");
}

// Only whole words "TEXCOORDn" with n written as a number take n; the first free n is
// chosen also when the taken ones have gaps or come in any order.
TEST(ShaderDeclarations, HlslInputTexcoordCountsOnlyWholeWords) {
    struct Row {
        const char* m_inputs;
        const char* m_semantic;
    };
    // Row one leaves index 0 free: 01 has a leading zero and the other two are parts of longer
    // words. Row two has a gap at 2, which a search for the highest index would miss. Row three
    // has a semantic without a number, which takes nothing, so 2 follows 0 and 1. The number in
    // row four is too large for 32 bits; it must neither overflow into a small index nor push the
    // result up, so 1 is chosen.
    const Row rows[] = {
        {"float2 a: TEXCOORD01; float2 b: xTEXCOORD0; float2 c: TEXCOORD0_x;", "TEXCOORD0"},
        {"float2 a: TEXCOORD1; float2 b: TEXCOORD0; float2 c: TEXCOORD3;", "TEXCOORD2"},
        {"float2 a: TEXCOORD0;float2 b:TEXCOORD1 ; float2 c: TEXCOORD", "TEXCOORD2"},
        {"float2 a: TEXCOORD99999999999; float2 b: TEXCOORD0", "TEXCOORD1"},
    };
    for (const Row& row : rows) {
        std::string out;
        ASSERT_TRUE(DeclareHlslInput(std::string("struct VS_INPUT {") + row.m_inputs + "};", "id", out));
        // Searches for the whole declaration with its semicolon, so that TEXCOORD2 is not found
        // inside TEXCOORD20.
        EXPECT_NE(out.find(std::string("float id: ") + row.m_semantic + ";"), std::string::npos) << out;
    }
}

}  // namespace
