// Every fixture through the tile road, and what the material, texture and scene steps make
// of the fixtures written for them: nothing of glTF 2.0 may be left in any output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <webp/encode.h>

#include <cstring>

#include "GlbBuilder.h"
#include "TestModels.h"
#include "cli/Convert.h"
#include "cli/FileIO.h"
#include "json/Lookup.h"
#include "support/Gltf1Invariants.h"
#include "tiles/Tiles.h"

namespace {

namespace fs = std::filesystem;

// What one conversion gave, read back from its output. m_bOk stays false until the last read
// succeeds; before that m_strError tells which step failed and m_gltf is not to be used.
struct Output {
    bool m_bOk = false;
    std::string m_strError;
    std::vector<std::string> m_warnings;
    Gltf1File m_gltf;
};

// Runs a model file through ConvertModel in memory and parses the result again, so the tests look
// at what was written and not at the converter's own state. A failing step returns early with its
// message in m_strError.
Output ConvertFile(const fs::path& path, OutputContainer container, bool lit) {
    Output out;
    std::vector<unsigned char> input;
    if (!ReadWholeFile(path.string(), input, out.m_strError)) return out;
    ModelConversion options;
    options.m_strPrefix = "p";
    options.m_output = container;
    options.m_bEmbedImages = true;
    options.m_bLitShading = lit;
    ConvertedModel converted;
    // Buffers, images and shaders named by a relative URI are looked up in the folder of the
    // model, as glTF resolves them.
    if (!ConvertModel(input.data(), input.size(), FolderResourceReader(path.parent_path()), options, converted,
                      out.m_strError))
        return out;
    out.m_warnings = converted.m_warnings;
    const unsigned char* glb = converted.m_bytes.data();
    uint64_t length = converted.m_bytes.size();
    // Declared outside the branch because the pointer taken from it is used after the branch; the
    // tile and the converted bytes both live until the model is read.
    B3dmContent tile;
    if (container == OutputContainer::B3dm) {
        // A b3dm carries the GLB behind its header and tables. Pointing at that inner part lets
        // both containers share the read below.
        if (!ReadB3dm(glb, length, tile, out.m_strError)) return out;
        glb = tile.m_pGlb;
        length = tile.m_nGlbLength;
    }
    out.m_bOk = ReadGltf1Glb(glb, static_cast<size_t>(length), out.m_gltf, out.m_strError);
    return out;
}

// An empty list gives an empty text, so comparing with "" passes when there are no problems and
// prints them line by line when there are.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Collects the models by listing folders, so a .glb or .gltf added to one of them is tested
// without a change here. The order is whatever the file system gives.
std::vector<fs::path> EveryFixture() {
    std::vector<fs::path> fixtures;
    const fs::path data = fs::path(FixturePath("textured.glb")).parent_path();
    // directory_iterator does not descend into subfolders, which is why cli and materials are
    // named beside their parent.
    for (const fs::path& folder : {data, data / "cli", data / "materials"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string extension = entry.path().extension().string();
            // The one fixture that must be refused has its own test below.
            if ((extension == ".glb" || extension == ".gltf") && entry.path().filename() != "required_unknown.glb")
                fixtures.push_back(entry.path());
        }
    }
    return fixtures;
}

TEST(TileOutputs, EveryFixtureConvertsWithNothingOfGltf2Left) {
    const std::vector<fs::path> fixtures = EveryFixture();
    // Without a lower limit the loop would pass with nothing tested if a folder were empty.
    // Removing fixtures may call for a lower number.
    ASSERT_GE(fixtures.size(), 15u);
    for (const fs::path& fixture : fixtures) {
        // Four runs for a fixture: both containers, each unlit and lit. The name built below tells
        // in a failure which of the four it was.
        for (OutputContainer container : {OutputContainer::Glb, OutputContainer::B3dm}) {
            for (bool lit : {false, true}) {
                const std::string name = fixture.filename().string() + (lit ? " lit" : "") +
                                         (container == OutputContainer::B3dm ? " b3dm" : " glb");
                const Output out = ConvertFile(fixture, container, lit);
                // Stops the whole test at the first fixture that fails to convert, since its
                // document must not be examined.
                ASSERT_TRUE(out.m_bOk) << name << ": " << out.m_strError;
                const CMyJsonObj& document = *out.m_gltf.m_pDocument;
                EXPECT_EQ(Joined(CheckGltf1Invariants(document, out.m_gltf.m_body.data(), out.m_gltf.m_body.size(), true)),
                          "")
                    << name;
                EXPECT_EQ(Joined(CheckNothingOfGltf2(document)), "") << name;
            }
        }
    }
}

fs::path MaterialFixture(const char* name) { return fs::path(FixturePath("textured.glb")).parent_path() / "materials" / name; }

// Follows the string ids of glTF 1.0 from the mesh through its first primitive and that
// primitive's material to the technique. Further primitives of the mesh are not looked at.
const CMyJsonObj* TechniqueOfPrimitive(const CMyJsonObj& document, const char* meshId) {
    const CMyJsonValue* primitives = MemberArray(EntryOf(document, "meshes", meshId), "primitives");
    const CMyJsonObj* primitive = primitives ? ObjectOf(primitives->ValueArrItem(0)) : nullptr;
    const CMyJsonObj* material = EntryOf(document, "materials", MemberString(primitive, "material"));
    return EntryOf(document, "techniques", MemberString(material, "technique"));
}

bool HasSemantic(const CMyJsonObj* technique, const char* semantic) {
    const CMyJsonObj* parameters = MemberObject(technique, "parameters");
    // A technique without parameters simply has no semantic; the null test in the loop condition
    // covers that case.
    for (int i = 0; parameters && i < parameters->ValueCount(); ++i) {
        // A parameter need not have a semantic, for example a uniform with a fixed value, so the
        // pointer is tested before the comparison.
        const char* found = MemberString(parameters->ItemObj(i), "semantic");
        if (found && std::string(found) == semantic) return true;
    }
    return false;
}

TEST(MaterialFixtures, VertexColoursReachTheTechniqueOfThePrimitiveThatHasThem) {
    const Output out = ConvertFile(MaterialFixture("vertex_colors.glb"), OutputContainer::Glb, false);
    ASSERT_TRUE(out.m_bOk) << out.m_strError;
    const CMyJsonObj& document = *out.m_gltf.m_pDocument;
    // Mesh 0 has vertex colours and mesh 1 has none. A technique shared by both would ask mesh 1
    // for an attribute it lacks, so the two must differ.
    EXPECT_TRUE(HasSemantic(TechniqueOfPrimitive(document, "0"), "COLOR_0"));
    EXPECT_FALSE(HasSemantic(TechniqueOfPrimitive(document, "1"), "COLOR_0"));
    // Goes from the technique to its program, to the id of the fragment shader and on to the
    // shader's text in the body. The semantic alone would not show that the colour is used.
    const std::string fragment = ShaderTextOf(
        out.m_gltf, StringAt(*EntryOf(document, "programs", MemberString(TechniqueOfPrimitive(document, "0"), "program")),
                             "fragmentShader"));
    EXPECT_NE(fragment.find("v_color"), std::string::npos) << fragment;
    // The camera with a far plane, and its node.
    const CMyJsonObj* perspective = MemberObject(EntryOf(document, "cameras", "0"), "perspective");
    ASSERT_NE(perspective, nullptr);
    EXPECT_DOUBLE_EQ(MemberNumber(perspective, "zfar")->ValueNumber(), 1.0e5);
    // Cameras are referred to by string id in glTF 1.0, so the node holds "0" and not the number
    // 0.
    EXPECT_STREQ(MemberString(EntryOf(document, "nodes", "2"), "camera"), "0");
}

TEST(MaterialFixtures, LitShadingLightsAndCullsFromTheNormals) {
    const Output out = ConvertFile(MaterialFixture("texture_transform.glb"), OutputContainer::Glb, true);
    ASSERT_TRUE(out.m_bOk) << out.m_strError;
    const CMyJsonObj& document = *out.m_gltf.m_pDocument;
    for (const char* mesh : {"0", "1"}) {
        const CMyJsonObj* technique = TechniqueOfPrimitive(document, mesh);
        // Lighting needs the normal as an attribute and the inverse transpose of the model-view
        // matrix to turn it into eye space; a plain model-view matrix would tilt normals under
        // uneven scaling.
        EXPECT_TRUE(HasSemantic(technique, "NORMAL")) << mesh;
        EXPECT_TRUE(HasSemantic(technique, "MODELVIEWINVERSETRANSPOSE")) << mesh;
        const CMyJsonValue* enable = MemberArray(MemberObject(technique, "states"), "enable");
        ASSERT_NE(enable, nullptr);
        // Material 1 is double-sided: no culling there.
        EXPECT_EQ(enable->ValueArrLength(), std::string(mesh) == "0" ? 2 : 1) << mesh;
    }
}

// The parameter is the file name of a fixture in the materials folder. Both files must satisfy the
// same numbers.
class PlacedTextures : public testing::TestWithParam<const char*> {};

// The same model plain and Draco-compressed (whose coordinates come out of the decoder).
TEST_P(PlacedTextures, TextureCoordinatesOfTheSetAndTransformTheMaterialNames) {
    const Output out = ConvertFile(MaterialFixture(GetParam()), OutputContainer::Glb, false);
    ASSERT_TRUE(out.m_bOk) << out.m_strError;
    const CMyJsonObj& document = *out.m_gltf.m_pDocument;
    // Gives the id of the accessor that the first primitive of a mesh uses for its first
    // coordinate set. Equal ids mean that two sets share one accessor.
    auto texcoord0 = [&](const char* mesh) {
        const CMyJsonValue* primitives = MemberArray(EntryOf(document, "meshes", mesh), "primitives");
        return std::string(MemberString(MemberObject(ObjectOf(primitives->ValueArrItem(0)), "attributes"), "TEXCOORD_0"));
    };
    auto texcoord1 = [&](const char* mesh) {
        const CMyJsonValue* primitives = MemberArray(EntryOf(document, "meshes", mesh), "primitives");
        return std::string(MemberString(MemberObject(ObjectOf(primitives->ValueArrItem(0)), "attributes"), "TEXCOORD_1"));
    };
    // Mesh 1 reads set 1 as it is; mesh 0 reads its set 0 placed, in an accessor of its own
    // whose corners are the placed corners of the unit square.
    EXPECT_EQ(texcoord0("1"), texcoord1("1"));
    // The accessor is found by its id, and its min and max stand for the placed coordinates in the
    // checks below.
    const CMyJsonObj* placed = EntryOf(document, "accessors", texcoord0("0").c_str());
    ASSERT_NE(placed, nullptr);
    const CMyJsonValue* minimum = MemberArray(placed, "min");
    const CMyJsonValue* maximum = MemberArray(placed, "max");
    ASSERT_TRUE(minimum && maximum);
    // offset (0.5, 0.25), rotation 0.3, scale 2: u' = 2(cos u + sin v) + 0.5, v' = 2(-sin u + cos v) + 0.25.
    const double c = std::cos(0.3), s = std::sin(0.3);
    // Draco keeps texture coordinates to 12 bits.
    const double tolerance = 2e-3;
    // On the unit square u' is smallest at the corner (0, 0), where both products vanish and the
    // offset 0.5 remains. It is largest at (1, 1): 2 * (0.9553 + 0.2955) + 0.5, about 3.002.
    EXPECT_NEAR(minimum->ValueArrItem(0)->ValueNumber(), 0.5, tolerance);
    EXPECT_NEAR(maximum->ValueArrItem(0)->ValueNumber(), 2 * (c + s) + 0.5, tolerance);
    // v' falls with u and grows with v, so its extremes lie at the other two corners: at (1, 0) it
    // is -2 * 0.2955 + 0.25, about -0.341, and at (0, 1) it is 2 * 0.9553 + 0.25, about 2.161.
    EXPECT_NEAR(minimum->ValueArrItem(1)->ValueNumber(), -2 * s + 0.25, tolerance);
    EXPECT_NEAR(maximum->ValueArrItem(1)->ValueNumber(), 2 * c + 0.25, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlacedTextures, testing::Values("texture_transform.glb", "texture_transform_draco.glb"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // The file names contain a dot, which GoogleTest does not accept in a
                             // test name, so short words replace them.
                             return std::string(info.param).find("draco") != std::string::npos ? "Draco" : "Plain";
                         });

TEST(MaterialFixtures, SkinsAndAnimationsLeaveTheBindPoseAndAWarning) {
    const Output out = ConvertFile(MaterialFixture("skinned.glb"), OutputContainer::B3dm, false);
    ASSERT_TRUE(out.m_bOk) << out.m_strError;
    // Exactly one warning: skins and animations share a message, and a second one would mean that
    // something else in the fixture was dropped too.
    ASSERT_EQ(out.m_warnings.size(), 1u);
    EXPECT_NE(out.m_warnings[0].find("skins and animations were removed"), std::string::npos);
    // Searching the whole JSON as text catches a leftover wherever it sits, be it in an attribute,
    // a technique or a node.
    const std::string json = out.m_gltf.m_pDocument->CreateJson(false).Bytes();
    EXPECT_EQ(json.find("JOINTS_0"), std::string::npos);
    EXPECT_EQ(json.find("WEIGHTS_0"), std::string::npos);
    // This short text also matches "skins", so one search covers the top-level list and the
    // reference in a node.
    EXPECT_EQ(json.find("skin"), std::string::npos);
    // Shows that the mesh itself was kept; without this line an output emptied of everything would
    // pass the searches above.
    EXPECT_NE(json.find("\"POSITION\""), std::string::npos);
}

TEST(MaterialFixtures, ARequiredExtensionNoStepConvertsIsNamed) {
    const Output out = ConvertFile(MaterialFixture("required_unknown.glb"), OutputContainer::Glb, false);
    EXPECT_FALSE(out.m_bOk);
    // The message has to name the extension, so that a user learns which feature of the model
    // stands in the way.
    EXPECT_NE(out.m_strError.find("requires the extension KHR_materials_pbrSpecularGlossiness"), std::string::npos)
        << out.m_strError;
}

TEST(MaterialFixtures, ShaderFilesBesideAGltfMoveIntoTheBody) {
    const Output out = ConvertFile(MaterialFixture("external_shaders.gltf"), OutputContainer::Glb, false);
    ASSERT_TRUE(out.m_bOk) << out.m_strError;
    std::vector<unsigned char> vertex, fragment;
    std::string error;
    ASSERT_TRUE(ReadWholeFile(MaterialFixture("external_shaders.vert").string(), vertex, error));
    ASSERT_TRUE(ReadWholeFile(MaterialFixture("external_shaders.frag").string(), fragment, error));
    const CMyJsonObj* program = EntryOf(*out.m_gltf.m_pDocument, "programs", "0");
    ASSERT_NE(program, nullptr);
    // The text is read through the buffer view in the body, so equality shows that the files were
    // carried over byte for byte and that offset and length are right.
    EXPECT_EQ(ShaderTextOf(out.m_gltf, MemberString(program, "vertexShader")), std::string(vertex.begin(), vertex.end()));
    EXPECT_EQ(ShaderTextOf(out.m_gltf, MemberString(program, "fragmentShader")),
              std::string(fragment.begin(), fragment.end()));
}

// The build has to define GLTF2TO1_BINARY_DIR as a string literal, because it is joined with the
// literal behind it. The tool must be built before these tests run.
const char kProgram[] = GLTF2TO1_BINARY_DIR "/cli/gltf2to1";

// Returns the status of std::system, which the tests compare with 0 and nothing else. The
// arguments go to a shell as they are, so paths must hold no spaces. Standard error is dropped
// here; the test of the warnings starts the tool itself to keep it.
int RunTool(const std::string& arguments) { return std::system((std::string(kProgram) + " " + arguments + " 2>/dev/null").c_str()); }

// A textured triangle whose texture's only image is `image` (WebP or KTX2) behind the
// texture extension `extension`.
std::vector<unsigned char> TriangleWithTexture(const std::string& image, const char* extension, const char* mimeType) {
    // Positions (36 bytes), texture coordinates (24), indices (6, padded to 8), the image.
    std::string bin(68, '\0');
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float uvs[6] = {0, 0, 1, 0, 0, 1};
    const unsigned short indices[3] = {0, 1, 2};
    // The three blocks lie at 0, 36 and 60. The indices end at 66, and the two zero bytes up to 68
    // are already in the string, which aligns the image to 4 bytes.
    std::memcpy(&bin[0], positions, 36);
    std::memcpy(&bin[36], uvs, 24);
    std::memcpy(&bin[60], indices, 6);
    // The image starts at 68, the byteOffset of the fourth buffer view. An image of 50 bytes makes
    // 118, padded to 120: the buffer declares 120, while the view keeps the true 50.
    bin += image;
    while (bin.size() % 4) bin += '\0';
    // The texture has no source of its own, only the one inside the extension, and the extension
    // is listed as required. A converter therefore cannot fall back on another image.
    std::string json =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(bin.size()) +
        R"(}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24},)"
        R"({"buffer":0,"byteOffset":60,"byteLength":6},{"buffer":0,"byteOffset":68,"byteLength":)" +
        std::to_string(image.size()) +
        R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
        R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"},{"bufferView":2,"componentType":5123,"count":3,)"
        R"("type":"SCALAR"}],"images":[{"bufferView":3,"mimeType":")" + mimeType +
        R"("}],"textures":[{"extensions":{")" + extension + R"(":{"source":0}}}],)"
        R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,"material":0}]}],)"
        R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"extensionsUsed":[")" + extension +
        R"("],"extensionsRequired":[")" + extension + R"("]})";
    while (json.size() % 4) json += ' ';
    // A GLB chunk must have a length divisible by 4; the JSON is filled with spaces, which JSON
    // ignores, and the binary part with zeros.
    return BuildGlb({{kGlbChunkJson, json}, {kGlbChunkBin, bin}});
}

// Goes through a file because ConvertFile takes a path. The folder is deleted on return, which
// does no harm: Output owns its document and body.
Output ConvertBytes(const std::vector<unsigned char>& input) {
    TemporaryFolder folder;
    folder.Write("model.glb", input);
    return ConvertFile(folder / "model.glb", OutputContainer::Glb, false);
}

TEST(TextureFormats, AWebpOnlyTextureComesOutAsPng) {
    // Four RGBA pixels, two in a row; the last has an alpha of 128, so the image is not fully
    // opaque.
    const unsigned char pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    uint8_t* encoded = nullptr;
    // The 8 is the stride: 2 pixels of 4 bytes. The encoder allocates the output, so it is copied
    // into a string and then released with WebPFree.
    const size_t size = WebPEncodeLosslessRGBA(pixels, 2, 2, 8, &encoded);
    const std::string webp(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    const Output out = ConvertBytes(TriangleWithTexture(webp, "EXT_texture_webp", "image/webp"));
    ASSERT_TRUE(out.m_bOk) << out.m_strError;
    const CMyJsonObj& document = *out.m_gltf.m_pDocument;
    EXPECT_EQ(Joined(CheckNothingOfGltf2(document)), "");
    const CMyJsonObj* texture = MemberObject(document, "textures")->ItemObj(0);
    const CMyJsonObj* image = EntryOf(document, "images", MemberString(texture, "source"));
    // In a binary glTF 1.0 file an embedded image keeps its buffer view and MIME type in this
    // extension object.
    const CMyJsonObj* binary = MemberObject(MemberObject(image, "extensions"), "KHR_binary_glTF");
    ASSERT_NE(binary, nullptr);
    EXPECT_STREQ(MemberString(binary, "mimeType"), "image/png");
    const CMyJsonObj* view = EntryOf(document, "bufferViews", MemberString(binary, "bufferView"));
    ASSERT_NE(view, nullptr);
    const size_t offset = static_cast<size_t>(MemberNumber(view, "byteOffset")->ValueNumber());
    // The comparison below reads 8 bytes from this offset, so they have to exist first.
    ASSERT_GE(out.m_gltf.m_body.size(), offset + 8);
    // These are the 8 bytes that open a PNG file. Finding them shows that the image was really
    // encoded again and that the MIME type was not merely relabelled.
    EXPECT_EQ(std::memcmp(out.m_gltf.m_body.data() + offset, "\x89PNG\r\n\x1a\n", 8), 0);
}

TEST(TextureFormats, AWebpFileBesideAGltfIsEmbeddedAsPngEvenWhenImagesStayFiles) {
    const unsigned char pixels[4] = {10, 200, 30, 255};
    uint8_t* encoded = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(pixels, 1, 1, 4, &encoded);
    const std::string webp(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    // The triangle's glb, taken apart into a .gltf, its .bin and the WebP file.
    const std::vector<unsigned char> glb = TriangleWithTexture(webp, "EXT_texture_webp", "image/webp");
    // A GLB has a 12-byte header; the length of the JSON chunk follows at 12, its type at 16 and
    // its text at 20.
    const uint32_t jsonLength = Uint32At(glb, 12);
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(reinterpret_cast<const char*>(glb.data()) + 20, jsonLength));
    // Skips the JSON and the 8 bytes of length and type that precede the binary chunk.
    const std::string bin(glb.begin() + 20 + jsonLength + 8, glb.end());
    // The buffer of a GLB has no URI, since it means the binary chunk. In a .gltf it must name its
    // file.
    MemberArray(document, "buffers")->ValueArrItem(0)->ValueObj()->SetMember("uri", new CMyJsonValue("t.bin"));
    CMyJsonObj* image = MemberArray(document, "images")->ValueArrItem(0)->ValueObj();
    // glTF 2.0 lets an image have a buffer view or a URI but not both, so the view goes before the
    // URI is set.
    image->DelItem("bufferView");
    image->DelItem("mimeType");
    image->SetMember("uri", new CMyJsonValue("t.webp"));
    TemporaryFolder folder;
    folder.Write("in/t.gltf", document.CreateJson(false).Bytes());
    folder.Write("in/t.bin", bin);
    folder.Write("in/t.webp", webp);
    // The option asks for images to stay files. A WebP file cannot stay as it is for glTF 1.0, so
    // the image must be embedded in spite of the option.
    ASSERT_EQ(RunTool((folder / "in/t.gltf") + " -o " + (folder / "out.glb") + " --keep-external-images"), 0);
    // The tool would put a kept image beside the output, which here is the top folder and not
    // "in".
    EXPECT_FALSE(fs::exists(folder / "t.webp"));
    std::vector<unsigned char> bytes;
    std::string error;
    Gltf1File gltf;
    ASSERT_TRUE(ReadWholeFile(folder / "out.glb", bytes, error));
    ASSERT_TRUE(ReadGltf1Glb(bytes.data(), bytes.size(), gltf, error)) << error;
    EXPECT_EQ(Joined(CheckNothingOfGltf2(*gltf.m_pDocument)), "");
    const std::string json = gltf.m_pDocument->CreateJson(false).Bytes();
    EXPECT_NE(json.find("\"mimeType\":\"image/png\""), std::string::npos) << json;
    EXPECT_EQ(json.find("t.webp"), std::string::npos) << json;
}

TEST(TextureFormats, AKtx2OnlyTextureIsRefusedByName) {
    // The 12 bytes are the identifier of a KTX 2 file and 68 zeros fill it up to 80, the size of
    // the fixed header. No pixel data is needed, because the texture is refused.
    const std::string ktx2 = std::string("\xABKTX 20\xBB\r\n\x1A\n", 12) + std::string(68, '\0');
    const Output out = ConvertBytes(TriangleWithTexture(ktx2, "KHR_texture_basisu", "image/ktx2"));
    EXPECT_FALSE(out.m_bOk);
    EXPECT_NE(out.m_strError.find("KHR_texture_basisu"), std::string::npos) << out.m_strError;
    // The texture has no source besides the one in the extension, and the message must say so
    // along with the extension's name.
    EXPECT_NE(out.m_strError.find("no fallback"), std::string::npos) << out.m_strError;
}

// ---- the tool's options ----

std::string ImageUriOf(const std::string& glbPath) {
    std::vector<unsigned char> bytes;
    std::string error;
    Gltf1File gltf;
    // A file that cannot be read gives "?", so that a failed run is not taken for an embedded
    // image, which gives "".
    if (!ReadWholeFile(glbPath, bytes, error) || !ReadGltf1Glb(bytes.data(), bytes.size(), gltf, error)) return "?";
    const CMyJsonObj* images = MemberObject(*gltf.m_pDocument, "images");
    // The URI is looked at only when there is exactly one image; with none or several the result
    // is "" as well.
    const char* uri = images && images->ValueCount() == 1 ? MemberString(images->ItemObj(0), "uri") : nullptr;
    return uri ? uri : "";
}

TEST(ImageFiles, EmbeddedByDefaultCopiedBesideTheOutputOnRequest) {
    TemporaryFolder folder;
    const std::string model = fs::path(FixturePath("cli/two_buffers.gltf")).string();
    // The folder is made before the tool runs, so the test does not depend on the tool creating
    // it.
    fs::create_directories(folder / "out");
    ASSERT_EQ(RunTool(model + " -o " + (folder / "out/embedded.glb")), 0);
    EXPECT_EQ(ImageUriOf(folder / "out/embedded.glb"), "");
    EXPECT_FALSE(fs::exists(folder / "out/checker.png"));

    ASSERT_EQ(RunTool(model + " -o " + (folder / "out/kept.glb") + " --keep-external-images"), 0);
    // The URI is the bare file name: it is relative to the output, and the copy lies right beside
    // it.
    EXPECT_EQ(ImageUriOf(folder / "out/kept.glb"), "checker.png");
    std::vector<unsigned char> original, copy;
    std::string error;
    ASSERT_TRUE(ReadWholeFile(FixturePath("cli/checker.png"), original, error));
    ASSERT_TRUE(ReadWholeFile(folder / "out/checker.png", copy, error)) << error;
    EXPECT_EQ(copy, original);

    // A different file of that name is never replaced without -f.
    folder.Write("other/checker.png", std::string("not the image"));
    // The tool has to notice the clash before it writes: the file in the way keeps its content and
    // no model appears either.
    EXPECT_NE(RunTool(model + " -o " + (folder / "other/kept.glb") + " --keep-external-images"), 0);
    EXPECT_EQ(folder.Read("other/checker.png"), "not the image");
    EXPECT_FALSE(fs::exists(folder / "other/kept.glb"));
    // With -f the same command succeeds and the file in the way is overwritten.
    EXPECT_EQ(RunTool(model + " -o " + (folder / "other/kept.glb") + " --keep-external-images -f"), 0);
    EXPECT_NE(folder.Read("other/checker.png"), "not the image");

    // Two options that contradict each other and an unknown shading name must both fail; the last
    // line shows that a valid name works with the same model.
    EXPECT_NE(RunTool(model + " -o " + (folder / "x.glb") + " --keep-external-images --embed-images"), 0);
    EXPECT_NE(RunTool(model + " -o " + (folder / "y.glb") + " --shading shiny"), 0);
    EXPECT_EQ(RunTool(model + " -o " + (folder / "z.glb") + " --shading lit"), 0);
}

// What the tool prints on standard error for a model and for a tileset holding it.
TEST(Warnings, ShownForAModelAndForATileOfATileset) {
    TemporaryFolder folder;
    std::vector<unsigned char> skinned;
    std::string error;
    ASSERT_TRUE(ReadWholeFile(MaterialFixture("skinned.glb").string(), skinned, error));
    // The same model is converted twice, first directly and then as the content of the small
    // tileset written next.
    folder.Write("ts/tiles/skinned.glb", skinned);
    folder.Write("ts/tileset.json",
                 std::string(R"({"asset":{"version":"1.0"},"geometricError":1,"root":{"boundingVolume":)"
                             R"({"sphere":[0,0,0,2]},"geometricError":0,"content":{"uri":"tiles/skinned.glb"}}})"));
    const std::string log = folder / "log.txt";
    // Calls the shell directly because RunTool throws standard error away, and the warnings are
    // printed there.
    ASSERT_EQ(std::system((std::string(kProgram) + " " + (folder / "ts/tiles/skinned.glb") + " -o " +
                           (folder / "model.glb") + " 2>" + log)
                              .c_str()),
              0);
    // For a single model the warning names the path as it was given on the command line; for a
    // tileset, below, the path relative to the tileset's folder.
    EXPECT_NE(folder.Read("log.txt").find("warning: " + (folder / "ts/tiles/skinned.glb") + ": the model's skins"),
              std::string::npos)
        << folder.Read("log.txt");
    // The single > empties the log first, so what is found afterwards comes from this second run.
    ASSERT_EQ(std::system((std::string(kProgram) + " " + (folder / "ts") + " -o " + (folder / "out") + " 2>" + log).c_str()),
              0);
    EXPECT_NE(folder.Read("log.txt").find("warning: tiles/skinned.glb: the model's skins"), std::string::npos)
        << folder.Read("log.txt");
}

}  // namespace
