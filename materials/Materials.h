// Materials and techniques: the KHR_techniques_webgl extension becomes glTF 1.0 shaders,
// programs and techniques; the materials that use it name their technique and values; every
// other material gets one of three built-in techniques whose shader texts travel as appended
// blocks of the binary body.
//
// Names taken from the input (attribute, uniform, parameter and value names) are always used
// as single member names, never as backslash paths.
#ifndef GLTF2TO1_MATERIALS_MATERIALS_H
#define GLTF2TO1_MATERIALS_MATERIALS_H

#include <map>
#include <string>
#include <vector>

#include "binary/Binary.h"
#include "json/KLString.h"
#include "json/MyJson.h"

// ---- TechniquesExtension.cpp ----

// Moves "extensions" -> "KHR_techniques_webgl" -> "shaders", "programs", "techniques" (arrays)
// to the top-level dictionaries of those names, keyed "0", "1", ... by source index, and then
// removes "KHR_techniques_webgl" (the rest of "extensions" stays). True with nothing changed
// when "extensions" or the extension is absent or not an object. False with the message of
// GetExtensionArray (the last failing of the three), ConvertShaders, ConvertPrograms or
// ConvertTechniques; entries already written stay and the extension stays in place.
bool ConvertTechniquesExtension(CMyJsonObj& document, CKLString& message);

// The array `key` of the extension object, or null after writing kMsgTechniquesNotFound + key
// (absent) or key + kMsgTechniquesNotObjectArray (not an array, empty, or element 0 not an
// object).
CMyJsonValue* GetExtensionArray(const CMyJsonObj& extension, const char* key, CKLString& message);

// The member object `key` of `object`; an empty object is set in its place when the member is
// absent or not an object. The result belongs to `object`.
CMyJsonObj* GetOrAddObject(CMyJsonObj& object, const char* key);

// Copies every object element i of `shaders` into the "shaders" dictionary under "%d" of i,
// replacing "bufferView" n by "uri": "data:," and "extensions"->"KHR_binary_glTF"->
// "bufferView": "%d" of n. Non-objects are passed over. False (kMsgShaderBufferViewMissing)
// at the first shader without a numeric "bufferView"; its unedited copy stays in the dictionary.
bool ConvertShaders(CMyJsonObj& document, const CMyJsonValue& shaders, CKLString& message);

// Copies every object element p of `programs` into the "programs" dictionary under "%d" of p,
// with "attributes" set to the names of the "attributes" object of the last technique whose
// "program" is p (only when it has at least one), and shader references rewritten into
// identifiers. False when a technique using p has no "attributes" object
// (kMsgTechniqueAttributesMissing) or when none uses p (kMsgProgramUnused).
bool ConvertPrograms(CMyJsonObj& document, const CMyJsonValue& programs, const CMyJsonValue& techniques,
                     CKLString& message);

// Writes, for every object element t of `techniques`, the glTF 1.0 technique under "%d" of t
// in the "techniques" dictionary: "attributes" and "uniforms" (each name bound to itself),
// "parameters" (the source attributes, then the source uniforms), "program" (identifier) and
// "states": {"enable": [2929]}. False at the first technique without an "attributes" object,
// a "uniforms" object or a numeric "program" (kMsgTechniqueAttributesMissing,
// kMsgTechniqueUniformsMissing, kMsgTechniqueProgramMissing).
bool ConvertTechniques(CMyJsonObj& document, const CMyJsonValue& techniques, CKLString& message);

// Sets into `target`, for every member of `source` in order, a deep copy of its value.
void CopyMembers(CMyJsonObj& target, const CMyJsonObj& source);

// Sets into `target`, for every member name N of `source` in order, the string N.
void MapMembersToNames(CMyJsonObj& target, const CMyJsonObj& source);

// ---- TechniqueMaterials.cpp ----

// Replaces, in place in "materials", every material whose "extensions"->"KHR_techniques_webgl"
// is an object by {"name": its identifier, "technique": "%d" of the extension's "technique",
// "values": the extension's "values" with every {"index": n, ...} member turned into "%d" of n}.
// Other materials are left alone. False with kMsgMaterialsObjectMissing when "materials" is
// absent or not an object, kMsgMaterialTechniqueMissing or kMsgMaterialValuesMissing (counting
// materials from 1) at the first extension without a numeric "technique" or a "values" object;
// materials before it stay replaced.
bool ConvertTechniqueMaterials(CMyJsonObj& document, CKLString& message);

enum class BuiltInVariant { Textured, AlphaMask, ConstantColor };

// ---- PbrMaterials.cpp ----

// Gives every object in "materials" that has no "values" member one of the built-in
// techniques (textured, alpha mask, constant color), creating each variant the first time a
// material needs it (its shader texts go onto `list`), and reduces the material to "name",
// "technique", "values". True with nothing done when "materials" is absent or not an object.
// False at the first material that ConvertPbrMaterial refuses; earlier ones stay converted.
bool ConvertPbrMaterials(CMyJsonObj& document, AppendedDataList& list, CKLString& message);

// What the built-in techniques of a tile may draw beyond the fixed unlit colour.
struct ShadingOptions {
    bool m_bVertexColors = false;  // multiply by COLOR_0 where a primitive has it
    bool m_bLit = false;           // Lambert lighting and back-face culling
};

// What one material's technique draws beyond its variant's colour.
struct ShadedFeatures {
    bool m_bVertexColor = false;
    int m_nColorComponents = 4;    // COLOR_0 as VEC3 or VEC4
    bool m_bLit = false;           // headlight and ambient from NORMAL
    bool m_bCullBackFaces = false;  // the material is not "doubleSided" (lit shading only)
    bool Any() const;
    std::string Key() const;        // tells the technique variants apart
    bool operator!=(const ShadedFeatures& other) const { return Key() != other.Key(); }
};

// ConvertPbrMaterials with `shading`. Before the materials are converted, every glTF 2.0
// material (no "values") is given the features of the primitives that use it: the vertex
// colour where the primitive has a COLOR_0 of type VEC3 or VEC4 (with m_bVertexColors); with
// m_bLit, lighting where it has NORMAL and the material is not KHR_materials_unlit, and
// culling where the material is not "doubleSided". A material that primitives with different
// needs share gets a twin per further need (a copy under a new identifier, which those
// primitives then name). Materials with features get a generated technique (one per variant
// and feature set); the others the fixed ones, as ConvertPbrMaterials.
bool ConvertPbrMaterials(CMyJsonObj& document, AppendedDataList& list, CKLString& message,
                         const ShadingOptions& shading);

// The features of every glTF 2.0 material by identifier after the twins are made (see above).
std::map<std::string, ShadedFeatures> SplitMaterialsByFeatures(CMyJsonObj& document, const ShadingOptions& shading);

// ---- ShadedTechniques.cpp ----

// Creates the technique of `variant` with `features`: its shaders (GLSL and HLSL, made for
// those features), program and technique, as AddBuiltInTechnique does for the fixed ones.
void AddShadedTechnique(CMyJsonObj& document, AppendedDataList& list, BuiltInVariant variant,
                        const ShadedFeatures& features, CKLString& techniqueId);

// Converts one material. Each technique identifier names the variant's technique once created;
// an empty one is filled by creating the variant. False, with the material unchanged, when
// "baseColorTexture" is an object without a numeric "index" (kMsgBaseColorTextureIndexMissing)
// or creating the variant fails.
// The constant colour ("baseColorFactor" or 0.8, 0.8, 0.8, 1) is linear; "diffuse" receives
// its sRGB encoding, which the built-in shaders write to the screen unchanged.
bool ConvertPbrMaterial(CMyJsonObj& material, CMyJsonObj& document, AppendedDataList& list, CKLString& message,
                        CKLString& texturedTechniqueId, CKLString& alphaMaskTechniqueId,
                        CKLString& constantColorTechniqueId);

// Removes every member of the material except those named "name" in any letter case.
void StripMaterial(CMyJsonObj& material);

// The sRGB encoding of a linear colour component, the input clamped to [0, 1] (NaN gives 0).
double LinearToSrgb(double linear);

// ---- BuiltInTechniques.cpp ----

// Each creates one variant: the technique (from the built-in template, without the variant's
// unused uniforms and parameters), four shaders with their buffer views and appended blocks,
// and the program, and leaves the technique's identifier in `techniqueId`. False with
// kMsgTechniqueTemplateLoadFailed + the parser's message, or kMsgTechniqueTemplateIncomplete,
// when the template cannot be used.
bool AddTexturedTechnique(CMyJsonObj& document, AppendedDataList& list, CKLString& techniqueId,
                          CKLString& message);
bool AddAlphaMaskTechnique(CMyJsonObj& document, AppendedDataList& list, CKLString& techniqueId,
                           CKLString& message);
bool AddConstantColorTechnique(CMyJsonObj& document, AppendedDataList& list, CKLString& techniqueId,
                               CKLString& message);

// The three built-in variants and the one procedure behind the three Add...Technique steps,
// which pass kBuiltInTechniqueTemplate; any other template text is used as given.
bool AddBuiltInTechnique(CMyJsonObj& document, AppendedDataList& list, BuiltInVariant variant,
                         const char* templateText, CKLString& techniqueId, CKLString& message);

// Stores the four texts (GLSL vertex, GLSL fragment, HLSL vertex, HLSL pixel), each as a
// buffer view {"buffer": "binary_glTF", "byteLength": n} with its bytes appended to `list`, and
// a shader {"type", "extensions"->"KHR_binary_glTF"->"bufferView"} in "shaders"; the four
// shader identifiers are left in the four strings. "bufferViews" is created when it is absent
// or not an object, so every appended record names a view that the document holds.
void EmbedShaders(CMyJsonObj& document, AppendedDataList& list, const char* glslVertex, const char* glslFragment,
                  const char* hlslVertex, const char* hlslPixel, CKLString& glslVertexId, CKLString& glslFragmentId,
                  CKLString& hlslVertexId, CKLString& hlslPixelId);

// Adds the program of `technique` (GLSL shaders, HLSL twins, the attributes its vertex shader
// reads) to "programs" and names it in the technique.
void AddProgram(CMyJsonObj& document, CMyJsonObj& technique, const std::vector<std::string>& attributes,
                const CKLString& glslVertexId, const CKLString& glslFragmentId, const CKLString& hlslVertexId,
                const CKLString& hlslPixelId);

// Adds `object` (adopted) to the top-level dictionary `key`, created when absent or not an
// object, under the "%d" text of its member count, or of count+1, count+2 ... while taken; the
// identifier is left in `id`.
void AddToDictionary(CMyJsonObj& document, const char* key, CMyJsonObj* object, CKLString& id);

// Sets `child` (adopted) as the member `key` of `object`, with SetItem's two flags.
void SetObjectItem(CMyJsonObj* object, const char* key, CMyJsonObj* child, bool flag1, bool flag2);

#endif
