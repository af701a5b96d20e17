/*
 * Holds the built-in technique and its shaders as constant C strings, which the program writes out
 * unchanged. A vertex text and a fragment text meet through names in GLSL (v_texc) and through
 * semantics in HLSL (TEXCOORD0, COLOR), so a change to one side has to be made on the other. The
 * uniform and attribute names must also match the keys under "uniforms" and "attributes" in the
 * template. The include is needed for linking: a const array at namespace scope is internal to its
 * file unless an extern declaration comes first.
 */
#include "materials/ShaderTexts.h"

// The texts keep every blank as the viewers receive it, including the run of three blanks
// before the brace of the pixel shaders' entry points.

const char kBuiltInTechniqueTemplate[] =
    "{\n"
    "\t\"parameters\":{\n"
    "\t\t\"tex\":{\n"
    "\t\t\t\"type\":35678\n"
    "\t\t},\n"
    "\t\t\"diffuse\":{\n"
    "\t\t\t\"type\":35666\n"
    "\t\t},\n"
    "\t\t\"alphaMask\":{\n"
    "\t\t\t\"type\":5126\n"
    "\t\t},\n"
    "\t\t\"modelViewMatrix\":{\n"
    "\t\t\t\"semantic\":\"CESIUM_RTC_MODELVIEW\",\n"
    "\t\t\t\"type\":35676\n"
    "\t\t},\n"
    "\t\t\"projectionMatrix\":{\n"
    "\t\t\t\"semantic\":\"PROJECTION\",\n"
    "\t\t\t\"type\":35676\n"
    "\t\t},\n"
    "\t\t\"position\":{\n"
    "\t\t\t\"semantic\":\"POSITION\",\n"
    "\t\t\t\"type\":35665\n"
    "\t\t},\n"
    "\t\t\"texcoord0\":{\n"
    "\t\t\t\"semantic\":\"TEXCOORD_0\",\n"
    "\t\t\t\"type\":35664\n"
    "\t\t}\n"
    "\t},\n"
    "\t\"states\":{\n"
    "\t\t\"enable\":[2929]\n"
    "\t},\n"
    "\t\"attributes\":{\n"
    "\t\t\"a_pos\":\"position\",\n"
    "\t\t\"a_texc\":\"texcoord0\"\n"
    "\t},\n"
    "\t\"uniforms\":{\n"
    "\t\t\"u_tex\":\"tex\",\n"
    "\t\t\"u_diffuse\":\"diffuse\",\n"
    "\t\t\"u_alphaMask\":\"alphaMask\",\n"
    "\t\t\"u_mv\":\"modelViewMatrix\",\n"
    "\t\t\"u_proj\":\"projectionMatrix\"\n"
    "\t}\n"
    "}";

// Multiplies right to left: the position, widened with w = 1.0 so that translation applies, goes
// through u_mv and then u_proj.
const char kGlslVertexTextured[] =
    "attribute vec3 a_pos;\n"
    "attribute vec2 a_texc;\n"
    "uniform mat4 u_mv;\n"
    "uniform mat4 u_proj;\n"
    "varying vec2 v_texc;\n"
    "void main(void)\n"
    "{\n"
    "  v_texc = a_texc;\n"
    "  gl_Position = u_proj * u_mv * vec4(a_pos, 1.0);\n"
    "}";

// Declares neither a_texc nor u_diffuse; in GLSL the colour is read by the fragment shader, so
// nothing is passed on from here.
const char kGlslVertexConstantColor[] =
    "attribute vec3 a_pos;\n"
    "uniform mat4 u_mv;\n"
    "uniform mat4 u_proj;\n"
    "void main(void)\n"
    "{\n"
    "  gl_Position = u_proj * u_mv * vec4(a_pos, 1.0);\n"
    "}";

const char kGlslFragmentTextured[] =
    "varying vec2 v_texc;\n"
    "uniform sampler2D u_tex;\n"
    "void main(void) {\n"
    "  gl_FragColor = texture2D(u_tex, v_texc);\n"
    "}";

// The comparison includes equality: with u_alphaMask 0.5 a texel of alpha 0.5 is discarded and one
// of 0.51 is kept. With 0 only fully transparent texels go.
const char kGlslFragmentAlphaMask[] =
    "varying vec2 v_texc;\n"
    "uniform float u_alphaMask;\n"
    "uniform sampler2D u_tex;\n"
    "void main(void) {\n"
    "  gl_FragColor = texture2D(u_tex, v_texc);\n"
    "  if(gl_FragColor.a <= u_alphaMask)\n"
    "    discard;\n"
    "}";

const char kGlslFragmentConstantColor[] =
    "uniform vec4 u_diffuse;\n"
    "void main(void) {\n"
    "  gl_FragColor = u_diffuse;\n"
    "}";

// Position is float4 although the technique supplies three components; Direct3D fills the missing
// w with 1. The cast of 0 to VS_OUTPUT gives oWordPos a value, which no later statement does.
const char kHlslVertexTextured[] =
    "uniform float4x4 u_mv;\n"
    "uniform float4x4 u_proj;\n"
    "struct VS_INPUT\n"
    "{\n"
    "  float4 position: POSITION;\n"
    "  float2 uv:TEXCOORD0;\n"
    "};\n"
    "struct VS_OUTPUT\n"
    "{\n"
    "  float4 oPosition: POSITION;\n"
    "  float2 oUv:TEXCOORD0;\n"
    "  float3 oWordPos:TEXCOORD1;};\n"
    "VS_OUTPUT VS(VS_INPUT input)\n"
    "{\n"
    "  VS_OUTPUT Out = (VS_OUTPUT)0;\n"
    "  float4 posView = mul(u_mv, input.position);\n"
    "  Out.oPosition = mul(u_proj, posView);\n"
    "  Out.oUv = input.uv;\n"
    "  return Out;\n"
    "}";

// Here u_diffuse is a uniform of the vertex shader, unlike in the GLSL pair, and travels to the
// pixel shader as COLOR. oUv and oWordPos keep their zeros.
const char kHlslVertexConstantColor[] =
    "uniform float4x4 u_mv;\n"
    "uniform float4x4 u_proj;\n"
    "uniform float4 u_diffuse;\n"
    "struct VS_INPUT\n"
    "{\n"
    "  float4 position: POSITION;\n"
    "};\n"
    "struct VS_OUTPUT\n"
    "{\n"
    "  float4 oPosition: POSITION;\n"
    "  float4 oColor: COLOR;\n"
    "  float2 oUv:TEXCOORD0;\n"
    "  float3 oWordPos:TEXCOORD1;};\n"
    "VS_OUTPUT VS(VS_INPUT input)\n"
    "{\n"
    "  VS_OUTPUT Out = (VS_OUTPUT)0;\n"
    "  float4 posView = mul(u_mv, input.position);\n"
    "  Out.oPosition = mul(u_proj, posView);\n"
    "  Out.oColor = u_diffuse;\n"
    "  return Out;\n"
    "}";

// The input fields are matched to the vertex output by semantic, so uv receives oUv although the
// names differ.
const char kHlslPixelTextured[] =
    "uniform sampler2D u_tex;\n"
    "struct PS_INPUT\n"
    "{\n"
    "  float2 uv:TEXCOORD0;\n"
    "  float3 wordPos:TEXCOORD1;};\n"
    "float4 PS(PS_INPUT In) : COLOR   {  float4 baseColour = tex2D(u_tex, In.uv);\n"
    "  return baseColour;\n"
    "}";

// Index 3 is the alpha component, tested with the same inclusive comparison as in the GLSL text so
// that both viewers cut the same texels.
const char kHlslPixelAlphaMask[] =
    "uniform sampler2D u_tex;\n"
    "uniform float u_alphaMask;\n"
    "struct PS_INPUT\n"
    "{\n"
    "  float2 uv:TEXCOORD0;\n"
    "  float3 wordPos:TEXCOORD1;};\n"
    "float4 PS(PS_INPUT In) : COLOR   {\n"
    "  float4 baseColour = tex2D(u_tex, In.uv);\n"
    "  if(baseColour[3] <= u_alphaMask)\n"
    "    discard;\n"
    "  return baseColour;\n"
    "}";

// Every vertex carries the same u_diffuse, so interpolation leaves the colour constant over the
// primitive.
const char kHlslPixelConstantColor[] =
    "struct PS_INPUT\n"
    "{\n"
    "  float4 color:COLOR;\n"
    "  float2 uv:TEXCOORD0;\n"
    "  float3 wordPos:TEXCOORD1;};\n"
    "float4 PS(PS_INPUT In) : COLOR   {\n"
    "  return In.color;\n"
    "}";
