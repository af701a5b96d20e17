// Whole conversions of glTF 2.0 models made by public tools: the output structure that viewers
// depend on, through both entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ConversionSupport.h"
#include "Gltf1Invariants.h"
#include "TestUtil.h"
#include "gltf2to1/GLTF2ToGLTF1.h"
#include "json/MyJson.h"
#include "materials/ShaderTexts.h"
#include "messages/Messages.h"

namespace {

using namespace e2e;

// Both entry points get this prefix, and DigestId hashes it together with an index. Materials,
// textures and images are expected under such digests, while nodes, meshes and source accessors
// keep their plain index as id.
const char kPrefix[] = "tile_7/";

// Picks the expected technique: FactsOf turns it into names and shader texts, and ExpectMaterials
// uses it to choose which material values to compare.
enum class Variant { kTextured, kAlphaMask, kConstantColor };

struct SamplerValues {
    int m_magFilter;
    int m_minFilter;
    int m_wrapS;
    int m_wrapT;
};
// All four values differ, so a conversion that mixed up two sampler members would fail the
// comparison.
constexpr SamplerValues kBoxSampler{9728, 9729, 33071, 10497};
// Expected where the source texture names no sampler and the conversion has to supply one, as in
// the "no_byteoffset" row.
constexpr SamplerValues kDefaultSampler{9729, 9986, 10497, 10497};
// Placeholder for rows without textures. Sampler values are compared once per source texture, so
// with no textures these zeros are not read.
constexpr SamplerValues kNoSampler{0, 0, 0, 0};

// One row of the test table. Rows are filled by position, so a change to the order of the fields
// must be repeated in Plain, NeedsDracoOrIndexSteps and the row written out by hand in
// kPlainCases.
struct FixtureCase {
    const char* m_name;
    std::string m_path;
    bool m_optional;                   // outside the repository: skipped when absent
    // When set, JsonOnlyOverload stops before it compares its JSON with that of the body overload.
    bool m_needsDracoOrIndexSteps;     // a fixture of kStepFixtures
    Variant m_variant;
    std::vector<std::string> m_roots;  // of "defaultScene"
    SamplerValues m_sampler;           // the sampler the texture names afterwards
    bool m_samplerAdded;               // the source texture has none: the conversion adds it
    // Decides how geometry is checked: true compares accessor ids and element bytes one to one,
    // false falls back to index totals and position bounds in ExpectDecodedGeometry.
    bool m_sameAccessors;              // every source accessor comes out with the same elements
    // Zero turns the extra stride check off.
    int m_interleavedStride;           // the vertex accessors share one view of this stride
    const char* m_errorAfter;          // the error string after success; null: untouched
};

// GoogleTest finds this function through argument-dependent lookup, so it has to stay in the
// namespace of FixtureCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const FixtureCase& row, std::ostream* out) { *out << row.m_name; }

// Builds a row for a required fixture that needs neither Draco nor index steps and whose accessors
// must survive unchanged. The two false values are m_optional and m_needsDracoOrIndexSteps, and
// the later true is m_sameAccessors.
FixtureCase Plain(const char* name, Variant variant, std::vector<std::string> roots, SamplerValues sampler,
                  bool samplerAdded, int interleavedStride, const char* errorAfter) {
    return {name,    FixturePath(name), false, false, variant, std::move(roots), sampler, samplerAdded, true,
            interleavedStride, errorAfter};
}

// These fixtures share one expectation: textured, root node "0", the box sampler and an untouched
// error string. m_sameAccessors is false because the steps may replace accessors or split
// primitives.
FixtureCase NeedsDracoOrIndexSteps(const char* name) {
    return {name, FixturePath(name), false, true, Variant::kTextured, {"0"}, kBoxSampler, false, false, 0, nullptr};
}

// The last row is written out in full because it takes its path from SharedSamplePath and is
// optional, neither of which Plain can express.
const FixtureCase kPlainCases[] = {
    Plain("textured", Variant::kTextured, {"0"}, kBoxSampler, false, 0, nullptr),
    Plain("alpha_mask", Variant::kAlphaMask, {"0"}, kBoxSampler, false, 0, nullptr),
    // Without images and textures the renaming steps of those two leave their messages.
    Plain("constant_color", Variant::kConstantColor, {"0"}, kNoSampler, false, 0, kMsgRenameTexturesMissing),
    Plain("no_byteoffset", Variant::kTextured, {"1"}, kDefaultSampler, true, 0, nullptr),
    Plain("interleaved", Variant::kConstantColor, {"0"}, kNoSampler, false, 24, kMsgRenameTexturesMissing),
    {"box_textured_sample", SharedSamplePath("box-textured-binary.gltf2.glb"), true, false, Variant::kTextured,
     {"0"}, {9729, 9986, 10497, 10497}, false, true, 0, nullptr},
};

// Derives the rows from kStepFixtures, so a name added to that list is tested here without another
// edit.
std::vector<FixtureCase> DracoAndIndexCases() {
    std::vector<FixtureCase> rows;
    for (const char* name : kStepFixtures) rows.push_back(NeedsDracoOrIndexSteps(name));
    return rows;
}

std::string Id(int index) { return std::to_string(index); }
// DigestId(0) is the MD5 hex text of "tile_7/0". A source reference that is absent and read as -1
// gives the digest of "tile_7/-1", which is not the id expected for an entry.
std::string DigestId(int index) { return Md5Hex(std::string(kPrefix) + Id(index)); }

// What one built-in variant puts into the document.
struct VariantFacts {
    // Order matters in these lists: they are compared as vectors with the keys or strings in
    // document order.
    std::vector<std::string> m_parameters;
    std::vector<std::string> m_uniforms;
    // What the program itself lists, which can be shorter than the technique's attributes: the
    // constant colour program has only "a_pos", though its technique still maps "a_texc" as well.
    std::vector<std::string> m_programAttributes;
    // The order must match kRoles in ExpectBuiltInTechnique, which walks both arrays with the same
    // index.
    const char* m_texts[4];  // GLSL vertex, GLSL fragment, HLSL vertex, HLSL pixel
};

// The constant colour case leaves the switch and takes the return at the end, so every path
// returns a value. A new variant without a case of its own would get the constant colour facts
// too.
VariantFacts FactsOf(Variant variant) {
    switch (variant) {
        case Variant::kTextured:
            return {{"tex", "modelViewMatrix", "projectionMatrix", "position", "texcoord0"},
                    {"u_tex", "u_mv", "u_proj"},
                    {"a_pos", "a_texc"},
                    {kGlslVertexTextured, kGlslFragmentTextured, kHlslVertexTextured, kHlslPixelTextured}};
        // Differs from the textured variant by one parameter, one uniform and the two
        // fragment-stage texts; the vertex texts are shared.
        case Variant::kAlphaMask:
            return {{"tex", "alphaMask", "modelViewMatrix", "projectionMatrix", "position", "texcoord0"},
                    {"u_tex", "u_alphaMask", "u_mv", "u_proj"},
                    {"a_pos", "a_texc"},
                    {kGlslVertexTextured, kGlslFragmentAlphaMask, kHlslVertexTextured, kHlslPixelAlphaMask}};
        case Variant::kConstantColor:
            break;
    }
    // "tex" stays among the parameters although no uniform refers to it here, and the materials of
    // this variant set only "diffuse".
    return {{"tex", "diffuse", "modelViewMatrix", "projectionMatrix", "position", "texcoord0"},
            {"u_diffuse", "u_mv", "u_proj"},
            {"a_pos"},
            {kGlslVertexConstantColor, kGlslFragmentConstantColor, kHlslVertexConstantColor,
             kHlslPixelConstantColor}};
}

// A converted document with the body it describes (null for the JSON-only overload).
struct Output {
    // Held by reference, so the parsed document has to outlive the Output built on it.
    const CMyJsonObj& m_document;
    // Null switches off the checks that read bytes and changes which buffer length is expected.
    const unsigned char* m_body;
    size_t m_bodyLength;

    const CMyJsonObj* Dictionary(const char* key) const { return ObjectMember(&m_document, key); }
    // glTF 1.0 keeps its collections as objects keyed by string id, where 2.0 uses arrays. That is
    // why converted entries are looked up by text here and source entries by index through
    // SourceEntry.
    const CMyJsonObj* Entry(const char* key, const std::string& id) const {
        return ObjectMember(Dictionary(key), id.c_str());
    }
};

void ExpectHeaderAndBuffer(const CMyJsonObj& source, const Output& out) {
    // Comparing the serialised text pins the order of the members as well as their values.
    EXPECT_EQ(R"({"generator":"korvel","premultipliedAlpha":0,"version":"1.0","profile":{"api":"WebGL","version":"1.0.2"}})",
              Serialize(out.Dictionary("asset")));
    EXPECT_EQ(std::vector<std::string>{"KHR_binary_glTF"}, StringArray(Member(&out.m_document, "extensionsUsed")));
    EXPECT_EQ(nullptr, Member(&out.m_document, "extensionsRequired"));

    EXPECT_EQ(std::vector<std::string>{"binary_glTF"}, Keys(out.Dictionary("buffers")));
    const CMyJsonObj* buffer = out.Entry("buffers", "binary_glTF");
    // With a body the buffer must cover all of it, appended shader texts included. Without one
    // nothing has been laid out anew, so the length the source declared for its buffer 0 has to
    // remain.
    const int64_t expectedLength =
        out.m_body ? static_cast<int64_t>(out.m_bodyLength) : IntMember(SourceEntry(source, "buffers", 0), "byteLength", -1);
    EXPECT_EQ(expectedLength, IntMember(buffer, "byteLength", -1));
    EXPECT_EQ("arraybuffer", StringMember(buffer, "type"));
    // The bytes are in the body that travels with the JSON, so the uri is just an empty data URI.
    EXPECT_EQ("data:,", StringMember(buffer, "uri"));
}

// Checks that the node graph survives the move from numeric indices to string ids, node by node,
// with each node still found under its source index.
void ExpectScenesAndNodes(const FixtureCase& row, const CMyJsonObj& source, const Output& out) {
    EXPECT_EQ("defaultScene", StringMember(&out.m_document, "scene"));
    EXPECT_EQ(std::vector<std::string>{"defaultScene"}, Keys(out.Dictionary("scenes")));
    EXPECT_EQ(row.m_roots, StringArray(Member(out.Entry("scenes", "defaultScene"), "nodes")));

    ASSERT_EQ(static_cast<size_t>(SourceCount(source, "nodes")), Keys(out.Dictionary("nodes")).size());
    for (int i = 0; i < SourceCount(source, "nodes"); ++i) {
        SCOPED_TRACE("node " + Id(i));
        const CMyJsonObj* sourceNode = SourceEntry(source, "nodes", i);
        const CMyJsonObj* node = out.Entry("nodes", Id(i));
        ASSERT_NE(nullptr, node);
        // A 2.0 node has a single "mesh" number and a 1.0 node a "meshes" array, so mesh 3 must
        // come out as ["3"] and the old member must be gone.
        EXPECT_EQ(nullptr, Member(node, "mesh"));
        const int64_t mesh = IntMember(sourceNode, "mesh", -1);
        if (mesh >= 0) {
            EXPECT_EQ(std::vector<std::string>{Id(static_cast<int>(mesh))}, StringArray(Member(node, "meshes")));
        } else {
            // A node without a mesh gets no "meshes" member at all, not an empty array.
            EXPECT_EQ(nullptr, Member(node, "meshes"));
        }
        std::vector<std::string> children;
        // Child indices become string ids in the same order: [1, 2] is expected as ["1", "2"].
        for (double child : NumberArray(Member(sourceNode, "children"))) children.push_back(Id(static_cast<int>(child)));
        EXPECT_EQ(children, StringArray(Member(node, "children")));
        for (const char* kept : {"matrix", "translation"}) {
            EXPECT_EQ(NumberArray(Member(sourceNode, kept)), NumberArray(Member(node, kept))) << kept;
        }
    }
}

// The one technique of the fixture's variant, its program and the four shaders whose buffer
// views hold the built-in texts.
void ExpectBuiltInTechnique(Variant variant, const std::string& techniqueId, const Output& out) {
    // The walk follows the references of the document itself, from technique to program to shader
    // to buffer view, so a dangling id fails at the step where it occurs.
    const VariantFacts facts = FactsOf(variant);
    EXPECT_EQ(std::vector<std::string>{techniqueId}, Keys(out.Dictionary("techniques")));
    EXPECT_EQ(1u, Keys(out.Dictionary("programs")).size());
    EXPECT_EQ(4u, Keys(out.Dictionary("shaders")).size());

    const CMyJsonObj* technique = out.Entry("techniques", techniqueId);
    ASSERT_NE(nullptr, technique);
    EXPECT_EQ((std::vector<std::string>{"parameters", "states", "attributes", "uniforms", "program"}), Keys(technique));
    EXPECT_EQ(facts.m_parameters, Keys(ObjectMember(technique, "parameters")));
    EXPECT_EQ(facts.m_uniforms, Keys(ObjectMember(technique, "uniforms")));
    EXPECT_EQ(R"({"enable":[2929]})", Serialize(ObjectMember(technique, "states")));
    // The same for all three variants, whichever attributes the program declares.
    EXPECT_EQ(R"({"a_pos":"position","a_texc":"texcoord0"})", Serialize(ObjectMember(technique, "attributes")));

    const CMyJsonObj* program = out.Entry("programs", StringMember(technique, "program"));
    ASSERT_NE(nullptr, program) << "technique program " << StringMember(technique, "program");
    static const char* const kRoles[4] = {"vertexShader", "fragmentShader", "d3dvs", "d3dfs"};
    // The HLSL entries carry the same type numbers as their GLSL counterparts, so the vertex and
    // fragment values repeat.
    static const int kTypes[4] = {35633, 35632, 35633, 35632};
    EXPECT_EQ((std::vector<std::string>{"attributes", kRoles[0], kRoles[1], kRoles[2], kRoles[3]}), Keys(program));
    EXPECT_EQ(facts.m_programAttributes, StringArray(Member(program, "attributes")));

    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(kRoles[k]);
        const CMyJsonObj* shader = out.Entry("shaders", StringMember(program, kRoles[k]));
        ASSERT_NE(nullptr, shader);
        // No other member is allowed, so the text can be reached only through the buffer view
        // named in the extension.
        EXPECT_EQ((std::vector<std::string>{"type", "extensions"}), Keys(shader));
        EXPECT_EQ(kTypes[k], IntMember(shader, "type", -1));
        const std::string viewId =
            StringMember(ObjectMember(ObjectMember(shader, "extensions"), "KHR_binary_glTF"), "bufferView");
        const CMyJsonObj* view = out.Entry("bufferViews", viewId);
        ASSERT_NE(nullptr, view) << "shader view " << viewId;
        EXPECT_EQ("binary_glTF", StringMember(view, "buffer"));
        // Built from a C string, so its size leaves out the terminating zero, and the view's
        // byteLength must leave it out too.
        const std::string text = facts.m_texts[k];
        EXPECT_EQ(static_cast<int64_t>(text.size()), IntMember(view, "byteLength", -1));
        // The length is checked with or without a body, but the text can be compared only when
        // there is a body to read it from.
        if (out.m_body) {
            std::vector<unsigned char> bytes;
            ASSERT_TRUE(ReadView(*view, out.m_body, out.m_bodyLength, bytes));
            EXPECT_EQ(text, std::string(bytes.begin(), bytes.end()));
        } else {
            EXPECT_EQ(nullptr, Member(view, "byteOffset")) << "no body holds the text";
        }
    }
}

// Checks each material against its source, collects the technique id they share and finally hands
// that id to ExpectBuiltInTechnique.
void ExpectMaterials(const FixtureCase& row, const CMyJsonObj& source, const Output& out) {
    const int count = SourceCount(source, "materials");
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(DigestId(i));
    // The comparison includes order: converted materials must appear in the order of the source
    // array. The assertion also keeps the loop below from running on a set of ids that does not
    // match.
    ASSERT_EQ(ids, Keys(out.Dictionary("materials")));

    std::string techniqueId;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("material " + Id(i));
        const CMyJsonObj* sourceMaterial = SourceEntry(source, "materials", i);
        const CMyJsonObj* pbr = ObjectMember(sourceMaterial, "pbrMetallicRoughness");
        const CMyJsonObj* material = out.Entry("materials", ids[i]);
        ASSERT_NE(nullptr, material);
        EXPECT_EQ((std::vector<std::string>{"name", "technique", "values"}), Keys(material));
        EXPECT_EQ(ids[i], StringMember(material, "name"));
        // The first material sets the id that the remaining ones have to repeat.
        if (techniqueId.empty()) techniqueId = StringMember(material, "technique");
        EXPECT_EQ(techniqueId, StringMember(material, "technique")) << "one variant, one shared technique";

        const CMyJsonObj* values = ObjectMember(material, "values");
        // Computed for all variants but compared only for the textured and alpha mask ones. The
        // texture index from the source becomes the digest id of that texture.
        const std::string textureId =
            DigestId(static_cast<int>(IntMember(ObjectMember(pbr, "baseColorTexture"), "index", -1)));
        switch (row.m_variant) {
            case Variant::kTextured:
                EXPECT_EQ(std::vector<std::string>{"tex"}, Keys(values));
                EXPECT_EQ(textureId, StringMember(values, "tex"));
                break;
            case Variant::kAlphaMask: {
                EXPECT_EQ((std::vector<std::string>{"alphaMask", "tex"}), Keys(values));
                const CMyJsonValue* cutoff = Member(sourceMaterial, "alphaCutoff");
                const CMyJsonValue* mask = Member(values, "alphaMask");
                // The fixture has to state its cutoff explicitly; the format's default value is
                // not filled in here.
                ASSERT_NE(nullptr, cutoff);
                ASSERT_TRUE(mask && mask->IsNumber());
                // Compared exactly, because the cutoff is carried over and not recalculated.
                EXPECT_EQ(cutoff->ValueNumber(), mask->ValueNumber());
                EXPECT_EQ(textureId, StringMember(values, "tex"));
                break;
            }
            case Variant::kConstantColor: {
                EXPECT_EQ(std::vector<std::string>{"diffuse"}, Keys(values));
                const std::vector<double> factor = NumberArray(Member(pbr, "baseColorFactor"));
                // All four components must be written in the source, since a missing factor is not
                // replaced by its default here.
                ASSERT_EQ(4u, factor.size());
                const std::vector<double> diffuse = NumberArray(Member(values, "diffuse"));
                ASSERT_EQ(4u, diffuse.size());
                // The factor is linear in glTF 2.0, while the expected "diffuse" is sRGB encoded.
                // The small tolerance covers rounding in the encoding; alpha, which is copied, is
                // compared exactly below.
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(SrgbFromLinear(factor[k]), diffuse[k], 1e-9) << k;
                EXPECT_EQ(factor[3], diffuse[3]) << "alpha is not encoded";
                break;
            }
        }
    }
    ExpectBuiltInTechnique(row.m_variant, techniqueId, out);
}

// Pairs each converted primitive with the source primitive it came from, then compares material
// and mode and, where accessors are kept, the attribute and index references.
void ExpectMeshes(const FixtureCase& row, const CMyJsonObj& source, const Output& out) {
    ASSERT_EQ(static_cast<size_t>(SourceCount(source, "meshes")), Keys(out.Dictionary("meshes")).size());
    for (int i = 0; i < SourceCount(source, "meshes"); ++i) {
        const CMyJsonValue* sourcePrimitives = Member(SourceEntry(source, "meshes", i), "primitives");
        const CMyJsonValue* primitives = Member(out.Entry("meshes", Id(i)), "primitives");
        ASSERT_NE(nullptr, sourcePrimitives);
        ASSERT_NE(nullptr, primitives);
        // A split primitive's pieces all come from the mesh's one source primitive.
        const bool oneToOne = primitives->ValueArrLength() == sourcePrimitives->ValueArrLength();
        // With several source primitives and a different number of results there would be no way
        // to tell which piece belongs to which source, so such a fixture is rejected.
        if (!oneToOne) {
            ASSERT_EQ(1, sourcePrimitives->ValueArrLength());
        }
        for (int j = 0; j < primitives->ValueArrLength(); ++j) {
            SCOPED_TRACE("mesh " + Id(i) + " primitive " + Id(j));
            const CMyJsonObj* primitive = primitives->ValueArrItem(j)->ValueObj();
            // Equal counts are paired by position. If one source primitive became three, pieces 0,
            // 1 and 2 are all compared with source item 0.
            const CMyJsonObj* sourcePrimitive = sourcePrimitives->ValueArrItem(oneToOne ? j : 0)->ValueObj();
            EXPECT_EQ(DigestId(static_cast<int>(IntMember(sourcePrimitive, "material", -1))),
                      StringMember(primitive, "material"));
            // Both sides default to 4, the glTF default mode, so a primitive that omits the member
            // equals one that spells it out.
            EXPECT_EQ(IntMember(sourcePrimitive, "mode", 4), IntMember(primitive, "mode", 4));
            // The Draco and index steps can give primitives new accessors, so ids cannot be
            // compared with the source for those rows.
            if (!row.m_sameAccessors) continue;
            const CMyJsonObj* sourceAttributes = ObjectMember(sourcePrimitive, "attributes");
            const CMyJsonObj* attributes = ObjectMember(primitive, "attributes");
            EXPECT_EQ(Keys(sourceAttributes), Keys(attributes));
            for (const std::string& name : Keys(sourceAttributes)) {
                // The number becomes a string id with the same digits: accessor 5 is expected as
                // "5".
                EXPECT_EQ(Id(static_cast<int>(IntMember(sourceAttributes, name.c_str(), -1))),
                          StringMember(attributes, name.c_str()))
                    << name;
            }
            EXPECT_EQ(Id(static_cast<int>(IntMember(sourcePrimitive, "indices", -1))), StringMember(primitive, "indices"));
        }
    }
}

// Follows each texture to its image and sampler, then checks that each image still leads to the
// same encoded bytes.
void ExpectTexturesAndImages(const FixtureCase& row, const CMyJsonObj& source, const std::vector<unsigned char>& sourceBody,
                             const Output& out) {
    const int textures = SourceCount(source, "textures");
    const int images = SourceCount(source, "images");
    // For a model without textures the members must be absent, not present and empty.
    if (textures == 0) {
        EXPECT_EQ(nullptr, Member(&out.m_document, "textures"));
        EXPECT_EQ(nullptr, Member(&out.m_document, "samplers"));
    }
    std::vector<std::string> textureIds;
    for (int i = 0; i < textures; ++i) textureIds.push_back(DigestId(i));
    EXPECT_EQ(textureIds, Keys(out.Dictionary("textures")));
    for (int i = 0; i < textures; ++i) {
        SCOPED_TRACE("texture " + Id(i));
        const CMyJsonObj* sourceTexture = SourceEntry(source, "textures", i);
        const CMyJsonObj* texture = out.Entry("textures", textureIds[i]);
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(DigestId(static_cast<int>(IntMember(sourceTexture, "source", -1))), StringMember(texture, "source"));
        const std::string samplerId = StringMember(texture, "sampler");
        // An added sampler has no source id to compare with, so for those rows only its contents
        // are checked below.
        if (!row.m_samplerAdded) {
            EXPECT_EQ(Id(static_cast<int>(IntMember(sourceTexture, "sampler", -1))), samplerId);
        }
        // Looked up through the texture's own reference, so the values checked are those of the
        // sampler it really uses.
        const CMyJsonObj* sampler = out.Entry("samplers", samplerId);
        ASSERT_NE(nullptr, sampler) << "sampler " << samplerId;
        EXPECT_EQ(row.m_sampler.m_magFilter, IntMember(sampler, "magFilter", -1));
        EXPECT_EQ(row.m_sampler.m_minFilter, IntMember(sampler, "minFilter", -1));
        EXPECT_EQ(row.m_sampler.m_wrapS, IntMember(sampler, "wrapS", -1));
        EXPECT_EQ(row.m_sampler.m_wrapT, IntMember(sampler, "wrapT", -1));
    }

    std::vector<std::string> imageIds;
    for (int i = 0; i < images; ++i) imageIds.push_back(DigestId(i));
    EXPECT_EQ(imageIds, Keys(out.Dictionary("images")));
    for (int i = 0; i < images; ++i) {
        SCOPED_TRACE("image " + Id(i));
        const CMyJsonObj* sourceImage = SourceEntry(source, "images", i);
        const CMyJsonObj* image = out.Entry("images", imageIds[i]);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ((std::vector<std::string>{"extensions", "name"}), Keys(image));
        EXPECT_EQ(imageIds[i], StringMember(image, "name"));
        const CMyJsonObj* binary = ObjectMember(ObjectMember(image, "extensions"), "KHR_binary_glTF");
        const int64_t sourceView = IntMember(sourceImage, "bufferView", -1);
        // The view keeps its index as id, but the reference and the mimeType move from the image
        // itself into its extension object.
        EXPECT_EQ(Id(static_cast<int>(sourceView)), StringMember(binary, "bufferView"));
        EXPECT_EQ(StringMember(sourceImage, "mimeType"), StringMember(binary, "mimeType"));
        if (!out.m_body) continue;
        // The two views share an id but may lie at different offsets in the two bodies, so the
        // contents are read from each and compared.
        std::vector<unsigned char> before;
        std::vector<unsigned char> after;
        ASSERT_TRUE(ReadView(*SourceEntry(source, "bufferViews", static_cast<int>(sourceView)), sourceBody.data(),
                             sourceBody.size(), before));
        const CMyJsonObj* view = out.Entry("bufferViews", StringMember(binary, "bufferView"));
        ASSERT_NE(nullptr, view);
        ASSERT_TRUE(ReadView(*view, out.m_body, out.m_bodyLength, after));
        EXPECT_EQ(before, after) << "the image bytes moved with their view";
    }
}

// Every accessor reads back, through the glTF 1.0 members, the elements the source held.
void ExpectSameAccessorElements(const FixtureCase& row, const CMyJsonObj& source,
                                const std::vector<unsigned char>& sourceBody, const Output& out) {
    // Equal counts show that these rows neither gain nor lose accessors, so index i and id "i"
    // denote the same one.
    const int count = SourceCount(source, "accessors");
    ASSERT_EQ(static_cast<size_t>(count), Keys(out.Dictionary("accessors")).size());
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("accessor " + Id(i));
        const CMyJsonObj* sourceAccessor = SourceEntry(source, "accessors", i);
        const CMyJsonObj* sourceView =
            SourceEntry(source, "bufferViews", static_cast<int>(IntMember(sourceAccessor, "bufferView", -1)));
        const CMyJsonObj* accessor = out.Entry("accessors", Id(i));
        ASSERT_NE(nullptr, accessor);
        ASSERT_NE(nullptr, sourceView);
        const CMyJsonObj* view = out.Entry("bufferViews", StringMember(accessor, "bufferView"));
        ASSERT_NE(nullptr, view);
        // The fallbacks differ on purpose: a member missing on both sides gives -1 against -2 and
        // fails instead of passing as equal.
        for (const char* key : {"count", "componentType"}) {
            EXPECT_EQ(IntMember(sourceAccessor, key, -1), IntMember(accessor, key, -2)) << key;
        }
        EXPECT_EQ(StringMember(sourceAccessor, "type"), StringMember(accessor, "type"));
        // The stride belongs to the buffer view in 2.0 and to the accessor in 1.0. Here both
        // fallbacks are -1, so a view without a stride requires an accessor without one.
        EXPECT_EQ(IntMember(sourceView, "byteStride", -1), IntMember(accessor, "byteStride", -1));
        // Restricted to views with the vertex target, so an index accessor in the same model is
        // not held to the stride. It pins the number itself, 24 in the "interleaved" row, besides
        // its equality with the source.
        if (row.m_interleavedStride != 0 && IntMember(sourceView, "target", 0) == 34962) {
            EXPECT_EQ(row.m_interleavedStride, IntMember(accessor, "byteStride", -1));
        }

        std::vector<unsigned char> before;
        std::vector<unsigned char> after;
        std::string problem;
        // The flag is false for the source model and true for converted output. On failure the
        // text in problem becomes part of the test message.
        ASSERT_TRUE(ReadElements(*sourceAccessor, *sourceView, false, sourceBody.data(), sourceBody.size(), before,
                                 problem))
            << problem;
        ASSERT_TRUE(ReadElements(*accessor, *view, true, out.m_body, out.m_bodyLength, after, problem)) << problem;
        EXPECT_EQ(before, after);
    }
}

// After the Draco and index steps: no compressed primitive is left, the triangles of each
// mesh, split or not, are the ones its source primitive listed, and every position lies in the
// bounds the source declared (up to the quantisation of the compressed data).
void ExpectDecodedGeometry(const CMyJsonObj& source, const Output& out) {
    // Allowed on both sides of the bounds, in model units: with a declared minimum of -0.5, a
    // component down to -0.501 passes.
    constexpr double kQuantisation = 1e-3;
    for (int i = 0; i < SourceCount(source, "meshes"); ++i) {
        SCOPED_TRACE("mesh " + Id(i));
        const CMyJsonValue* sourcePrimitives = Member(SourceEntry(source, "meshes", i), "primitives");
        ASSERT_NE(nullptr, sourcePrimitives);
        // The index counts of all resulting pieces are added up and compared with one source
        // primitive, so a mesh with several could not be judged this way.
        ASSERT_EQ(1, sourcePrimitives->ValueArrLength());
        const CMyJsonObj* sourcePrimitive = sourcePrimitives->ValueArrItem(0)->ValueObj();
        const int sourceIndices = static_cast<int>(IntMember(sourcePrimitive, "indices", -1));
        const int sourcePositions =
            static_cast<int>(IntMember(ObjectMember(sourcePrimitive, "attributes"), "POSITION", -1));
        // The declared bounds are plain JSON on the source accessor, so they give a reference
        // without decoding the compressed data in the test.
        const CMyJsonObj* bounds = SourceEntry(source, "accessors", sourcePositions);
        const std::vector<double> minimum = NumberArray(Member(bounds, "min"));
        const std::vector<double> maximum = NumberArray(Member(bounds, "max"));
        ASSERT_EQ(3u, minimum.size());
        ASSERT_EQ(3u, maximum.size());

        const CMyJsonValue* primitives = Member(out.Entry("meshes", Id(i)), "primitives");
        ASSERT_NE(nullptr, primitives);
        // Sums the index counts of the pieces. A source primitive with 36 indices split into
        // pieces of 24 and 12 gives 36 again; only the totals are compared.
        int64_t indices = 0;
        for (int j = 0; j < primitives->ValueArrLength(); ++j) {
            const CMyJsonObj* primitive = primitives->ValueArrItem(j)->ValueObj();
            EXPECT_EQ(nullptr, Member(ObjectMember(primitive, "extensions"), "KHR_draco_mesh_compression"));
            indices += IntMember(out.Entry("accessors", StringMember(primitive, "indices")), "count", 0);

            const CMyJsonObj* positions =
                out.Entry("accessors", StringMember(ObjectMember(primitive, "attributes"), "POSITION"));
            ASSERT_NE(nullptr, positions);
            // These two assertions justify the loop below, which reads the bytes as 4-byte floats
            // in groups of three.
            ASSERT_EQ(5126, IntMember(positions, "componentType", -1));
            ASSERT_EQ("VEC3", StringMember(positions, "type"));
            const CMyJsonObj* view = out.Entry("bufferViews", StringMember(positions, "bufferView"));
            ASSERT_NE(nullptr, view);
            std::vector<unsigned char> bytes;
            std::string problem;
            ASSERT_TRUE(ReadElements(*positions, *view, true, out.m_body, out.m_bodyLength, bytes, problem)) << problem;
            // Relies on ReadElements returning the elements packed, without stride gaps. Byte 16
            // is component 4, and 4 % 3 = 1 selects the second axis.
            for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
                float component = 0;
                // Copying the bytes avoids reading a float through a pointer into a byte buffer,
                // which could break alignment and aliasing rules.
                std::memcpy(&component, bytes.data() + at, 4);
                const size_t axis = at / 4 % 3;
                ASSERT_GE(component, minimum[axis] - kQuantisation) << "position component " << at / 4;
                ASSERT_LE(component, maximum[axis] + kQuantisation) << "position component " << at / 4;
            }
        }
        EXPECT_EQ(IntMember(SourceEntry(source, "accessors", sourceIndices), "count", -1), indices);
    }
}

// The part shared by both entry points, so its helpers must work with a null body. A failed ASSERT
// leaves only the helper it is in and the later sections still run; the braces end each trace with
// its section.
void ExpectStructure(const FixtureCase& row, const SourceModel& source, const Output& out) {
    const CMyJsonObj& sourceDocument = *source.m_document;
    {
        SCOPED_TRACE("header and buffer");
        ExpectHeaderAndBuffer(sourceDocument, out);
    }
    {
        SCOPED_TRACE("scenes and nodes");
        ExpectScenesAndNodes(row, sourceDocument, out);
    }
    {
        SCOPED_TRACE("materials");
        ExpectMaterials(row, sourceDocument, out);
    }
    {
        SCOPED_TRACE("meshes");
        ExpectMeshes(row, sourceDocument, out);
    }
    {
        SCOPED_TRACE("textures and images");
        ExpectTexturesAndImages(row, sourceDocument, source.m_body, out);
    }
}

// A null m_errorAfter means the marker text must still be in the error string after the call. Both
// sides are converted from GBK to UTF-8 so that a mismatch prints legibly.
void ExpectErrorAfterSuccess(const FixtureCase& row, const CString& error) {
    const std::string expected = row.m_errorAfter ? row.m_errorAfter : kUntouchedError;
    EXPECT_EQ(testutil::GbkToUtf8(expected), testutil::GbkToUtf8(error.Bytes()));
}

// Drops what only the body rebuild writes: the views' offsets and the buffer's length.
void RemoveBodyPlacement(CMyJsonObj& document) {
    CMyJsonValue* views = document.Find("bufferViews");
    for (int i = 0; views && views->ValueObj() && i < views->ValueObj()->ValueCount(); ++i) {
        CMyJsonValue* view = views->ValueObj()->ItemValue(i);
        if (view && view->ValueObj()) view->ValueObj()->DelItem("byteOffset");
    }
    CMyJsonValue* buffers = document.Find("buffers");
    CMyJsonValue* buffer = buffers && buffers->ValueObj() ? buffers->ValueObj()->Find("binary_glTF") : nullptr;
    if (buffer && buffer->ValueObj()) buffer->ValueObj()->DelItem("byteLength");
}

// Tests by opening the file for reading, so a file that is present but unreadable counts as
// absent.
bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Loads the source model anew for each test and row. The tests convert its JSON, parse the
// resulting text and compare that document with m_source, which stays the reference.
class FixtureConversionTest : public ::testing::TestWithParam<FixtureCase> {
protected:
    void SetUp() override {
        const FixtureCase& row = GetParam();
        // Skipping in SetUp keeps the test body from running. A required fixture that is missing
        // goes on to the assertion below and fails instead.
        if (row.m_optional && !Exists(row.m_path)) GTEST_SKIP() << row.m_path << " is not at hand";
        ASSERT_TRUE(LoadSourceModel(row.m_path, m_source));
    }

    SourceModel m_source;
};

TEST_P(FixtureConversionTest, BodyOverload) {
    const FixtureCase& row = GetParam();
    BodyCall call;
    // Runs the conversion and gathers the result, error, JSON and bodies in call, which owns what
    // the checks below read and so must outlive them.
    CallBodyOverload(kPrefix, m_source.m_json, m_source.m_body.data(), m_source.m_body.size(), call);
    ASSERT_TRUE(call.m_result) << testutil::GbkToUtf8(call.m_error.Bytes());
    ExpectErrorAfterSuccess(row, call.m_error);
    // The shader texts are appended, so every conversion lays out a new body.
    ASSERT_NE(nullptr, call.m_newBody);
    // The recorded bytes are compared with what the block holds after the call, which shows that
    // the new body was not written over the caller's memory.
    EXPECT_EQ(call.m_callerBytes,
              std::vector<unsigned char>(call.m_callerBlock.get(), call.m_callerBlock.get() + call.m_callerBytes.size()))
        << "the caller's block stays as it was";

    CMyJsonObj document;
    // The returned text is parsed again, so the checks see what a consumer would read, and invalid
    // JSON fails here.
    ASSERT_TRUE(testutil::LoadJson(document, call.m_json.Bytes()));
    // Comparing the joined lines with an empty string makes a failure print all reported problems
    // at once.
    EXPECT_EQ("", JoinLines(CheckGltf1Invariants(document, call.OutputBody(), call.m_bodyLength, true)));
    const Output out{document, call.OutputBody(), call.m_bodyLength};
    ExpectStructure(row, m_source, out);
    // Rows with replaced or split accessors have no one-to-one counterpart to compare, so their
    // geometry is checked by totals and bounds.
    if (row.m_sameAccessors) {
        ExpectSameAccessorElements(row, *m_source.m_document, m_source.m_body, out);
    } else {
        ExpectDecodedGeometry(*m_source.m_document, out);
    }
}

TEST_P(FixtureConversionTest, JsonOnlyOverload) {
    const FixtureCase& row = GetParam();
    // Passed in as the 2.0 text and replaced by the converted text, hence a separate string and
    // not the fixture's own.
    CString json(m_source.m_json);
    CString error(kUntouchedError);
    ASSERT_TRUE(GLTF2ToGLTF1::GLTF2ToGLTF1(CString(kPrefix), json, error)) << testutil::GbkToUtf8(error.Bytes());
    ExpectErrorAfterSuccess(row, error);
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, json.Bytes()));
    // The null body makes the shared checks skip byte reads and expect the source's buffer length.
    ExpectStructure(row, m_source, Output{document, nullptr, 0});

    // The views of the source keep their place in the caller's body.
    for (int i = 0; i < SourceCount(*m_source.m_document, "bufferViews"); ++i) {
        const CMyJsonObj* sourceView = SourceEntry(*m_source.m_document, "bufferViews", i);
        const CMyJsonObj* view = ObjectMember(ObjectMember(&document, "bufferViews"), Id(i).c_str());
        ASSERT_NE(nullptr, view) << "view " << i;
        // A missing source offset means 0, but the converted view must state it: 0 against the
        // fallback -1 fails if the member is left out.
        EXPECT_EQ(IntMember(sourceView, "byteOffset", 0), IntMember(view, "byteOffset", -1)) << "view " << i;
        EXPECT_EQ(IntMember(sourceView, "byteLength", -1), IntMember(view, "byteLength", -2)) << "view " << i;
    }

    // Apart from where the bytes lie, the JSON is the body overload's.
    if (row.m_needsDracoOrIndexSteps) return;
    // Reached only by rows without Draco or index steps. The same source goes through the other
    // entry point to get the JSON to compare with.
    BodyCall call;
    CallBodyOverload(kPrefix, m_source.m_json, m_source.m_body.data(), m_source.m_body.size(), call);
    ASSERT_TRUE(call.m_result) << testutil::GbkToUtf8(call.m_error.Bytes());
    CMyJsonObj withBody;
    ASSERT_TRUE(testutil::LoadJson(withBody, call.m_json.Bytes()));
    // Both documents are stripped the same way, so what remains must match in full.
    RemoveBodyPlacement(document);
    RemoveBodyPlacement(withBody);
    // Serialised text is compared, so a difference in member order fails as well as one in value.
    EXPECT_EQ(Serialize(&withBody), Serialize(&document));
}

// GoogleTest accepts only letters, digits and underscores here and needs the names to be unique
// within a suite, which limits what m_name may hold.
std::string CaseName(const ::testing::TestParamInfo<FixtureCase>& info) { return info.param.m_name; }

// The first argument prefixes the test names, as in
// "Plain/FixtureConversionTest.BodyOverload/textured", so either group of rows can be run alone
// with a filter.
INSTANTIATE_TEST_SUITE_P(Plain, FixtureConversionTest, ::testing::ValuesIn(kPlainCases), CaseName);
INSTANTIATE_TEST_SUITE_P(DracoAndIndices, FixtureConversionTest, ::testing::ValuesIn(DracoAndIndexCases()), CaseName);

}  // namespace
