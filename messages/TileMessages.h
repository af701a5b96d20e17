// The fixed messages of the tile work (batch ids, containers, model preparation). They are
// English, as the tool shows them; plain ASCII, so they read the same as GBK or UTF-8.
// Patterns take printf arguments (CKLString::Format).
#ifndef GLTF2TO1_MESSAGES_TILEMESSAGES_H
#define GLTF2TO1_MESSAGES_TILEMESSAGES_H

// Batch ids
inline constexpr const char kMsgBatchIdNotAccessor[] = "mesh \"%s\" primitive %d: its _BATCHID attribute does not name an accessor";
inline constexpr const char kMsgBatchIdAccessorMissing[] = "mesh \"%s\" primitive %d: its _BATCHID accessor \"%s\" does not exist";
inline constexpr const char kMsgBatchIdNotScalar[] = "mesh \"%s\" primitive %d: its _BATCHID accessor \"%s\" is not SCALAR";
inline constexpr const char kMsgBatchIdComponentType[] =
    "mesh \"%s\" primitive %d: its _BATCHID accessor \"%s\" has no vertex component type (5120, 5121, 5122, 5123 or 5126)";
inline constexpr const char kMsgBatchIdNoMaterial[] = "mesh \"%s\" primitive %d: it carries _BATCHID but names no material";
inline constexpr const char kMsgBatchIdMaterialMissing[] = "material \"%s\" of a primitive with _BATCHID does not exist";
inline constexpr const char kMsgBatchIdMaterialNoTechnique[] = "material \"%s\" names no technique";
inline constexpr const char kMsgBatchIdTechniqueMissing[] = "technique \"%s\" of material \"%s\" does not exist";
inline constexpr const char kMsgBatchIdTechniqueNoProgram[] = "technique \"%s\" names no program";
inline constexpr const char kMsgBatchIdProgramMissing[] = "program \"%s\" of technique \"%s\" does not exist";
inline constexpr const char kMsgBatchIdProgramNoVertexShader[] = "program \"%s\" names no vertex shader";
inline constexpr const char kMsgBatchIdShaderMissing[] = "shader \"%s\" does not exist";
inline constexpr const char kMsgBatchIdShaderNoView[] = "shader \"%s\" has no KHR_binary_glTF buffer view";
inline constexpr const char kMsgBatchIdShaderOutsideBody[] = "the text of shader \"%s\" does not lie in the body";
inline constexpr const char kMsgBatchIdUnreadable[] = "the _BATCHID accessor \"%s\" cannot be read from the body";
inline constexpr const char kMsgBatchIdUnknownComponentType[] = "the _BATCHID accessor \"%s\" has the unknown component type %d";
inline constexpr const char kMsgBatchIdNotBatchId[] = "the _BATCHID accessor \"%s\" holds %f at element %d, which is no batch id";

// Extensions, images and textures
inline constexpr const char kMsgRequiredExtensionUnsupported[] =
    "the model requires the extension %s, which this tool cannot convert";
inline constexpr const char kMsgTextureKtx2WithoutFallback[] =
    "texture %s has only a KTX2 image (KHR_texture_basisu) and no fallback source; glTF 1.0 viewers cannot decode KTX2";
inline constexpr const char kMsgWebpUnreadable[] = "image %s: its WebP bytes cannot be read or decoded";
inline constexpr const char kMsgWebpExternal[] =
    "image %s names a WebP file that stayed beside the model (give it the \"mimeType\" image/webp)";
inline constexpr const char kMsgTexCoordUnreadable[] = "the texture coordinates of accessor %s cannot be read";
inline constexpr const char kMsgSkinsAndAnimationsRemoved[] =
    "the model's skins and animations were removed (glTF 1.0 viewers of this tool's kind do not play them); "
    "the meshes are drawn in their bind pose";

#endif
