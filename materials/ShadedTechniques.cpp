/*
 * Generates techniques for materials that need vertex colours, lighting or culling, writing the
 * shader source piece by piece from a variant and a feature set. Four text builders produce
 * matching GLSL and HLSL stages, and the technique object describes the same inputs in JSON. These
 * parts agree only by convention: a name or condition changed in one has to change in the others.
 * AddShadedTechnique ties them together, storing the technique first, then the shaders, and last
 * the program.
 */
#include <memory>
#include <string>
#include <vector>

#include "json/Lookup.h"
#include "materials/Materials.h"

namespace {

// WebGL's numbers, which glTF 1.0 stores as they are: the first seven go into a parameter's
// "type", the last two into the "enable" list of the states.
constexpr int kFloat = 5126;
constexpr int kFloatVec2 = 35664;
constexpr int kFloatVec3 = 35665;
constexpr int kFloatVec4 = 35666;
constexpr int kFloatMat3 = 35675;
constexpr int kFloatMat4 = 35676;
constexpr int kSampler2D = 35678;
constexpr int kCullFace = 2884;
constexpr int kDepthTest = 2929;

// The share of the colour that the headlight does not reach: faces seen edge-on keep it.
constexpr const char kAmbient[] = "0.3";

// Without a semantic, the parameter gets its value from the material's "values"; with one, the
// viewer or the mesh supplies it. The pointer stays usable after AddItem because the parent holds
// this same object.
void AddParameter(CMyJsonObj& parameters, const char* name, int type, const char* semantic = nullptr) {
    auto* parameter = new CMyJsonObj();
    parameters.AddItem(name, parameter);  // adopted at once
    if (semantic) parameter->AddItem("semantic", semantic);
    parameter->AddItem("type", type);
}

// True for the alpha mask variant too, which samples the texture before it tests the alpha.
bool Textured(BuiltInVariant variant) { return variant != BuiltInVariant::ConstantColor; }

std::string GlslVertex(BuiltInVariant variant, const ShadedFeatures& features) {
    std::string text = "attribute vec3 a_pos;\n";
    if (Textured(variant)) text += "attribute vec2 a_texc;\nvarying vec2 v_texc;\n";
    // Declared vec4 even when COLOR_0 is a VEC3: WebGL fills the missing fourth component with 1,
    // so the alpha is left unchanged.
    if (features.m_bVertexColor) text += "attribute vec4 a_color;\nvarying vec4 v_color;\n";
    if (features.m_bLit) text += "attribute vec3 a_normal;\nuniform mat3 u_normalMatrix;\nvarying vec3 v_normal;\n";
    text += "uniform mat4 u_mv;\nuniform mat4 u_proj;\nvoid main(void)\n{\n";
    if (Textured(variant)) text += "  v_texc = a_texc;\n";
    if (features.m_bVertexColor) text += "  v_color = a_color;\n";
    if (features.m_bLit) text += "  v_normal = u_normalMatrix * a_normal;\n";
    // Read from right to left: the position goes to eye space first and then to clip space.
    return text + "  gl_Position = u_proj * u_mv * vec4(a_pos, 1.0);\n}";
}

// The light comes from the eye (a headlight), so in eye space its direction is +z. A face
// drawn from both sides is lit on its back too.
std::string LambertFactor(const ShadedFeatures& features, const char* normal) {
    // Normalized per fragment, because interpolating between unit normals gives shorter vectors.
    // The functions used here exist in both GLSL and HLSL, so both fragment builders share this
    // text.
    const std::string facing = std::string("normalize(") + normal + ").z";
    const std::string lambert = features.m_bCullBackFaces ? "max(" + facing + ", 0.0)" : "abs(" + facing + ")";
    // With the ambient share 0.3, a normal with z = 1 gives 1, z = 0.5 gives 0.65 and z = 0 gives
    // 0.3. The share is pasted in as text and must stay a float literal with a decimal point. The
    // sum has no outer parentheses, so it suits the right side of "*=" but not a longer product.
    return std::string(kAmbient) + " + (1.0 - " + kAmbient + ") * " + lambert;
}

std::string GlslFragment(BuiltInVariant variant, const ShadedFeatures& features) {
    // The steps in main depend on their order: the vertex colour comes before the alpha test, so
    // its alpha counts there, and lighting comes last and changes only the rgb part.
    std::string text;
    if (Textured(variant)) text += "varying vec2 v_texc;\nuniform sampler2D u_tex;\n";
    if (variant == BuiltInVariant::AlphaMask) text += "uniform float u_alphaMask;\n";
    if (variant == BuiltInVariant::ConstantColor) text += "uniform vec4 u_diffuse;\n";
    if (features.m_bVertexColor) text += "varying vec4 v_color;\n";
    if (features.m_bLit) text += "varying vec3 v_normal;\n";
    text += "void main(void) {\n";
    text += Textured(variant) ? "  vec4 color = texture2D(u_tex, v_texc);\n" : "  vec4 color = u_diffuse;\n";
    // Vertex colours are linear; the screen, like the texture and u_diffuse, is sRGB.
    if (features.m_bVertexColor) text += "  color *= vec4(pow(v_color.rgb, vec3(1.0 / 2.2)), v_color.a);\n";
    if (variant == BuiltInVariant::AlphaMask) text += "  if(color.a <= u_alphaMask)\n    discard;\n";
    if (features.m_bLit) text += "  color.rgb *= " + LambertFactor(features, "v_normal") + ";\n";
    return text + "  gl_FragColor = color;\n}";
}

std::string HlslVertex(BuiltInVariant variant, const ShadedFeatures& features) {
    std::string text = "uniform float4x4 u_mv;\nuniform float4x4 u_proj;\n";
    if (features.m_bLit) text += "uniform float3x3 u_normalMatrix;\n";
    // HLSL inputs are bound by semantics such as TEXCOORD0, not by the attribute names that the
    // GLSL text uses.
    text += "struct VS_INPUT\n{\n  float4 position: POSITION;\n";
    if (Textured(variant)) text += "  float2 uv:TEXCOORD0;\n";
    if (features.m_bVertexColor) text += "  float4 color:COLOR0;\n";
    if (features.m_bLit) text += "  float3 normal:NORMAL;\n";
    // The output structure is the same for every variant, so its TEXCOORD slots line up with
    // PS_INPUT in HlslPixel. Setting it to zero first gives the members that a variant does not
    // fill a defined value.
    text += "};\nstruct VS_OUTPUT\n{\n  float4 oPosition: POSITION;\n  float2 oUv:TEXCOORD0;\n"
            "  float3 oWordPos:TEXCOORD1;\n  float4 oColor:TEXCOORD2;\n  float3 oNormal:TEXCOORD3;};\n"
            "VS_OUTPUT VS(VS_INPUT input)\n{\n  VS_OUTPUT Out = (VS_OUTPUT)0;\n"
            "  float4 posView = mul(u_mv, input.position);\n  Out.oPosition = mul(u_proj, posView);\n";
    if (Textured(variant)) text += "  Out.oUv = input.uv;\n";
    // White is the neutral factor for a colour multiplication, so the slot holds a harmless value
    // when there is no vertex colour.
    text += features.m_bVertexColor ? "  Out.oColor = input.color;\n" : "  Out.oColor = float4(1, 1, 1, 1);\n";
    if (features.m_bLit) text += "  Out.oNormal = mul(u_normalMatrix, input.normal);\n";
    return text + "  return Out;\n}";
}

// Follows GlslFragment step by step; a change to the colour, alpha or lighting there has to be
// repeated here, or the two shader languages would draw differently.
std::string HlslPixel(BuiltInVariant variant, const ShadedFeatures& features) {
    std::string text;
    if (Textured(variant)) text += "uniform sampler2D u_tex;\n";
    if (variant == BuiltInVariant::AlphaMask) text += "uniform float u_alphaMask;\n";
    if (variant == BuiltInVariant::ConstantColor) text += "uniform float4 u_diffuse;\n";
    text += "struct PS_INPUT\n{\n  float2 uv:TEXCOORD0;\n  float3 wordPos:TEXCOORD1;\n  float4 color:TEXCOORD2;\n"
            "  float3 normal:TEXCOORD3;};\nfloat4 PS(PS_INPUT In) : COLOR   {\n";
    text += Textured(variant) ? "  float4 baseColour = tex2D(u_tex, In.uv);\n" : "  float4 baseColour = u_diffuse;\n";
    if (features.m_bVertexColor) text += "  baseColour *= float4(pow(In.color.rgb, 1.0 / 2.2), In.color.a);\n";
    if (variant == BuiltInVariant::AlphaMask) text += "  if(baseColour[3] <= u_alphaMask)\n    discard;\n";
    if (features.m_bLit) text += "  baseColour.rgb *= " + LambertFactor(features, "In.normal") + ";\n";
    return text + "  return baseColour;\n}";
}

// The technique without its program: parameters, attributes, uniforms and states.
CMyJsonObj* ShadedTechniqueObject(BuiltInVariant variant, const ShadedFeatures& features) {
    auto technique = std::make_unique<CMyJsonObj>();
    auto* parameters = new CMyJsonObj();
    technique->AddItem("parameters", parameters);  // adopted at once
    // Held until the technique adopts them: a failed allocation in between releases them.
    auto attributes = std::make_unique<CMyJsonObj>();
    auto uniforms = std::make_unique<CMyJsonObj>();
    // The semantic comes from the CESIUM_RTC extension, where the model-view matrix takes in the
    // model's relative-to-center offset.
    AddParameter(*parameters, "modelViewMatrix", kFloatMat4, "CESIUM_RTC_MODELVIEW");
    AddParameter(*parameters, "projectionMatrix", kFloatMat4, "PROJECTION");
    AddParameter(*parameters, "position", kFloatVec3, "POSITION");
    // "attributes" and "uniforms" lead from the name in the shader text to the parameter name, so
    // "a_pos" must be spelled as in GlslVertex and "position" as in the parameter above.
    attributes->AddItem("a_pos", "position");
    uniforms->AddItem("u_mv", "modelViewMatrix");
    uniforms->AddItem("u_proj", "projectionMatrix");
    if (Textured(variant)) {
        AddParameter(*parameters, "texcoord0", kFloatVec2, "TEXCOORD_0");
        AddParameter(*parameters, "tex", kSampler2D);
        attributes->AddItem("a_texc", "texcoord0");
        uniforms->AddItem("u_tex", "tex");
    }
    if (variant == BuiltInVariant::AlphaMask) {
        AddParameter(*parameters, "alphaMask", kFloat);
        uniforms->AddItem("u_alphaMask", "alphaMask");
    }
    if (variant == BuiltInVariant::ConstantColor) {
        AddParameter(*parameters, "diffuse", kFloatVec4);
        uniforms->AddItem("u_diffuse", "diffuse");
    }
    if (features.m_bVertexColor) {
        // The parameter follows the accessor's real type, VEC3 or VEC4, while the shader input is
        // always vec4. This is why the component count is part of the feature key.
        AddParameter(*parameters, "color0", features.m_nColorComponents == 3 ? kFloatVec3 : kFloatVec4, "COLOR_0");
        attributes->AddItem("a_color", "color0");
    }
    if (features.m_bLit) {
        AddParameter(*parameters, "normal", kFloatVec3, "NORMAL");
        // The inverse transpose keeps normals perpendicular to their surface when the model is
        // scaled unevenly.
        AddParameter(*parameters, "normalMatrix", kFloatMat3, "MODELVIEWINVERSETRANSPOSE");
        attributes->AddItem("a_normal", "normal");
        uniforms->AddItem("u_normalMatrix", "normalMatrix");
    }
    const int enabled[2] = {kDepthTest, kCullFace};
    // The path creates "states" on the way to "enable", so the array can be fetched back from the
    // technique and filled. Depth testing stands first in the list: a count of 1 writes [2929], a
    // count of 2 writes [2929, 2884].
    technique->SetItem("states\\enable", CMyJsonValue::NewArray(), false, false);
    CMyJsonValue* enable = MemberArray(MemberObject(*technique, "states"), "enable");
    for (int k = 0; k < (features.m_bCullBackFaces ? 2 : 1); ++k) enable->AddValueToArr(new CMyJsonValue(enabled[k]), -1);
    technique->AddItem("attributes", attributes.release());
    technique->AddItem("uniforms", uniforms.release());
    return technique.release();
}

}  // namespace

// Culling alone is enough, since FeaturesOf can set it without lighting.
bool ShadedFeatures::Any() const { return m_bVertexColor || m_bLit || m_bCullBackFaces; }

// Comparison, twins and the technique cache all rest on this text, so a new feature has to add its
// own mark or materials with different needs would share a technique. VEC3 colour with lighting
// and culling gives "c3lb"; no features give an empty key. The component count is left out when
// there is no vertex colour.
std::string ShadedFeatures::Key() const {
    std::string key;
    if (m_bVertexColor) key += "c" + std::to_string(m_nColorComponents);
    if (m_bLit) key += "l";
    if (m_bCullBackFaces) key += "b";
    return key;
}

void AddShadedTechnique(CMyJsonObj& document, AppendedDataList& list, BuiltInVariant variant,
                        const ShadedFeatures& features, CKLString& techniqueId) {
    CMyJsonObj* technique = ShadedTechniqueObject(variant, features);
    // The dictionary takes the technique over, and the pointer is still used below to read its
    // attributes and set its program.
    AddToDictionary(document, "techniques", technique, techniqueId);
    // These strings must outlive the EmbedShaders call, which receives bare pointers and copies
    // the bytes into its own blocks.
    const std::string texts[4] = {GlslVertex(variant, features), GlslFragment(variant, features),
                                  HlslVertex(variant, features), HlslPixel(variant, features)};
    CKLString glslVertexId, glslFragmentId, hlslVertexId, hlslPixelId;
    EmbedShaders(document, list, texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(), glslVertexId,
                 glslFragmentId, hlslVertexId, hlslPixelId);
    std::vector<std::string> attributes;
    // The names are read back from the technique, so the program lists exactly its attributes. A
    // textured variant with vertex colour and lighting gives "a_pos", "a_texc", "a_color" and
    // "a_normal". ShadedTechniqueObject sets this member in each case, so there is no null check.
    const CMyJsonObj* techniqueAttributes = MemberObject(*technique, "attributes");
    for (int i = 0; i < techniqueAttributes->ValueCount(); ++i) attributes.emplace_back(techniqueAttributes->ItemKey(i));
    AddProgram(document, *technique, attributes, glslVertexId, glslFragmentId, hlslVertexId, hlslPixelId);
}
