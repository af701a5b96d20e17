// The fixed messages of the tile work (batch ids, containers, tile contents, gzip, tilesets). They are
// English, as the tool shows them; plain ASCII, so they read the same as GBK or UTF-8.
// Patterns take printf arguments (CKLString::Format).
#ifndef GLTF2TO1_MESSAGES_TILEMESSAGES_H
#define GLTF2TO1_MESSAGES_TILEMESSAGES_H

#include <string>

// Batch ids
inline constexpr const char kMsgBatchIdNotAccessor[] = "mesh \"%s\" primitive %d: its _BATCHID attribute does not name an accessor";
// The arguments are the mesh, the primitive and then the accessor; the message above has no third
// one because no accessor was named.
inline constexpr const char kMsgBatchIdAccessorMissing[] = "mesh \"%s\" primitive %d: its _BATCHID accessor \"%s\" does not exist";
inline constexpr const char kMsgBatchIdNotScalar[] = "mesh \"%s\" primitive %d: its _BATCHID accessor \"%s\" is not SCALAR";
// The list lacks 5125, unsigned int, which glTF allows for indices but not for vertex attributes.
// The numbers are plain text here, so they have to be kept in step with the check by hand.
inline constexpr const char kMsgBatchIdComponentType[] =
    "mesh \"%s\" primitive %d: its _BATCHID accessor \"%s\" has no vertex component type (5120, 5121, 5122, 5123 or 5126)";
inline constexpr const char kMsgBatchIdNoMaterial[] = "mesh \"%s\" primitive %d: it carries _BATCHID but names no material";
inline constexpr const char kMsgBatchIdMaterialMissing[] = "material \"%s\" of a primitive with _BATCHID does not exist";
inline constexpr const char kMsgBatchIdMaterialNoTechnique[] = "material \"%s\" names no technique";
// The missing thing comes first and the one that names it second. Both are strings, so swapping
// them still compiles and passes a printf check.
inline constexpr const char kMsgBatchIdTechniqueMissing[] = "technique \"%s\" of material \"%s\" does not exist";
inline constexpr const char kMsgBatchIdTechniqueNoProgram[] = "technique \"%s\" names no program";
// Same order as above: first the program that was not found, then the technique.
inline constexpr const char kMsgBatchIdProgramMissing[] = "program \"%s\" of technique \"%s\" does not exist";
inline constexpr const char kMsgBatchIdProgramNoVertexShader[] = "program \"%s\" names no vertex shader";
inline constexpr const char kMsgBatchIdShaderMissing[] = "shader \"%s\" does not exist";
inline constexpr const char kMsgBatchIdShaderNoView[] = "shader \"%s\" has no KHR_binary_glTF buffer view";
inline constexpr const char kMsgBatchIdShaderOutsideBody[] = "the text of shader \"%s\" does not lie in the body";
inline constexpr const char kMsgBatchIdUnreadable[] = "the _BATCHID accessor \"%s\" cannot be read from the body";
inline constexpr const char kMsgBatchIdUnknownComponentType[] = "the _BATCHID accessor \"%s\" has the unknown component type %d";
// %f prints six decimals, so 1.5 reads as 1.500000, while a fraction below half a millionth is
// rounded away and the value looks whole.
inline constexpr const char kMsgBatchIdNotBatchId[] = "the _BATCHID accessor \"%s\" holds %f at element %d, which is no batch id";
inline constexpr const char kMsgBatchIdTooLarge[] = "the _BATCHID accessor \"%s\" holds %.0f at element %d, above 16777215, the largest batch id a float vertex attribute holds exactly";

// Instanced and composite tiles
inline constexpr const char kMsgTileNoHeader[] = "not a %s tile: no %llu-byte header starting with \"%s\"";
// %u takes an unsigned int, as wide as the 32-bit version field of a tile header.
inline constexpr const char kMsgTileVersion[] = "unsupported %s version %u (expected 1)";
// %llu needs an unsigned long long. size_t and uint64_t are other types on some platforms, so such
// values are cast before they are passed.
inline constexpr const char kMsgTileByteLength[] = "%s header declares %u bytes but the tile has %llu";
// The byteLength of a tile header is an unsigned 32-bit field, so a larger tile could not state
// its own size.
inline constexpr const char kMsgTileTooLarge[] = "the %s tile would be larger than 4 GiB";
// The type is a string here because an i3dm feature table spells it out, for example
// "UNSIGNED_SHORT", where glTF uses a number.
inline constexpr const char kMsgI3dmBatchIdType[] = "the i3dm BATCH_ID has the unknown componentType \"%s\"";
inline constexpr const char kMsgI3dmNoByteOffset[] = "the i3dm %s has no valid byteOffset";
// The order is property, instances, bytes needed, bytes held. POSITION takes three 4-byte floats,
// so 100 instances need 1200 bytes.
inline constexpr const char kMsgI3dmPropertyOutside[] =
    "the i3dm %s of %llu instances needs %llu bytes of the feature table but it holds %llu";
inline constexpr const char kMsgI3dmTableNotJson[] = "the i3dm feature table is not valid JSON";
inline constexpr const char kMsgI3dmNoInstancesLength[] = "the i3dm feature table has no valid INSTANCES_LENGTH";
// Either property alone is enough, so this applies only when both are absent.
inline constexpr const char kMsgI3dmNoPosition[] = "the i3dm feature table has neither POSITION nor POSITION_QUANTIZED";
// In an i3dm header 0 means that the model is named by a URI and 1 that it is embedded as binary
// glTF.
inline constexpr const char kMsgI3dmGltfFormat[] = "unknown i3dm gltfFormat %u (expected 0 or 1)";
inline constexpr const char kMsgI3dmTablesOverrun[] = "i3dm tables declare %llu bytes but only %llu follow the header";
inline constexpr const char kMsgI3dmEmptyUri[] = "the i3dm tile names no model (gltfFormat 0 with an empty URI)";
inline constexpr const char kMsgCmptTileCount[] = "the cmpt header declares %llu inner tiles, more than its %llu bytes can hold";
// The three numbers share one type, so only their order tells them apart: tile, declared length,
// bytes left.
inline constexpr const char kMsgCmptInnerLength[] = "inner tile %llu of the cmpt declares %llu bytes but %llu are left";

// Tile contents
inline constexpr const char kMsgGlb1Content[] = "a binary glTF 1.0 content is drawn by no viewer of that era";
inline constexpr const char kMsgModelUriUnknown[] =
    "the i3dm names its model by URI (\"%s\"), which was not looked at before the conversion";
// %s takes the finished message about the model. It has to stay an argument: text put into the
// pattern itself could bring its own percent signs, as in a URI with %20.
inline constexpr const char kMsgI3dmModel[] = "the i3dm model: %s";
inline constexpr const char kMsgCmptTooDeep[] = "cmpt tiles nest deeper than %u levels";
// Needed beside the limit on depth, which does not bound the total: 1000 inner tiles that each
// hold 1000 make a million at two levels.
inline constexpr const char kMsgCmptTooMany[] = "the cmpt tiles hold more than %llu inner tiles";
inline constexpr const char kMsgCmptInner[] = "inner tile %llu of the cmpt: %s";
// The parentheses take the reason as a finished text, after the number of the tile.
inline constexpr const char kMsgCmptInnerNoTile[] = "inner tile %llu of the cmpt is no tile (%s)";
inline constexpr const char kMsgGzipInTile[] = "a gzip stream inside a tile is not read";
// Names the accepted kinds in plain text, so it has to change whenever a kind is added or dropped.
inline constexpr const char kMsgNoTile[] = "not a tile this tool reads (b3dm, i3dm, cmpt, pnts, glb or glTF)";
inline constexpr const char kMsgInstancedModelKind[] = "the model an i3dm names is no binary glTF or glTF JSON";
inline constexpr const char kMsgInsideGzip[] = "inside gzip: %s";

// Tile centres
inline constexpr const char kMsgRtcOutside[] = "the RTC_CENTER of the feature table lies outside its binary part";
// RTC_CENTER may be given directly as an array of three numbers, or as an object whose byteOffset
// points into the binary part of the table.
inline constexpr const char kMsgRtcForm[] = "the RTC_CENTER of the feature table is neither three numbers nor a byteOffset";
// JSON has no way to write NaN, but floats read from the binary part can hold it.
inline constexpr const char kMsgRtcNotFinite[] = "the RTC_CENTER of the feature table is not three finite numbers";
inline constexpr const char kMsgB3dmTableNotJson[] = "the b3dm feature table is not valid JSON";
// This centre comes from the model's own CESIUM_RTC extension, not from the feature table of the
// tile around it.
inline constexpr const char kMsgRtcGltfCenter[] = "the CESIUM_RTC centre of the glTF is not three finite numbers";
// A glTF matrix has 16 numbers with the translation in elements 12 to 14, and a translation has 3;
// the centre is added to one or the other.
inline constexpr const char kMsgRtcRootUnplaceable[] =
    "root node \"%s\" has a matrix or translation that is not 16 or 3 finite numbers: the tile's centre cannot be added to it";

// gzip
inline constexpr const char kMsgNotGzip[] = "not a gzip stream this tool reads";
inline constexpr const char kMsgGzipStart[] = "gzip: cannot start zlib";
// The limit concerns the expanded size, which can be about a thousand times that of the compressed
// stream.
inline constexpr const char kMsgGzipBound[] = "gzip: expands to more than %llu bytes";
// Kept apart from the damaged case: here the data ends too early, there it is wrong in itself.
inline constexpr const char kMsgGzipCut[] = "gzip: the stream is cut short";
inline constexpr const char kMsgGzipDamaged[] = "gzip: the stream is damaged";
// The gzip format allows several compressed members in a row, so such a file is valid, only not
// supported here.
inline constexpr const char kMsgGzipConcatenated[] =
    "gzip: more data follows the compressed stream (concatenated streams are not read)";
inline constexpr const char kMsgGzipTooLarge[] = "gzip: the file is larger than 4 GiB";
inline constexpr const char kMsgGzipFailed[] = "gzip: compression failed";

// Tilesets
inline constexpr const char kMsgRequiredExtension[] =
    "the tileset requires the extension \"%s\", which the viewers of 3D Tiles 1.0 cannot honour";
inline constexpr const char kMsgNoFreeModelName[] = "no free name beside %s for its converted model";
inline constexpr const char kMsgModelUriSpelling[] =
    "the URI spells the model's name so that it cannot be renamed to the converted model";
// The counterpart of kMsgInstancedModelKind for callers that can name the model.
inline constexpr const char kMsgModelKind[] = "the model %s the i3dm names is no binary glTF or glTF JSON";

// The text of `pattern` with its printf arguments.
std::string TileMessage(const char* pattern, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Extensions, images and textures
inline constexpr const char kMsgRequiredExtensionUnsupported[] =
    "the model requires the extension %s, which this tool cannot convert";
// The fallback is the texture's plain "source" beside the extension, which would name an image in
// an older format.
inline constexpr const char kMsgTextureKtx2WithoutFallback[] =
    "texture %s has only a KTX2 image (KHR_texture_basisu) and no fallback source; glTF 1.0 viewers cannot decode KTX2";
inline constexpr const char kMsgWebpUnreadable[] = "image %s: its WebP bytes cannot be read or decoded";
inline constexpr const char kMsgWebpExternal[] =
    "image %s names a WebP file that stayed beside the model (give it the \"mimeType\" image/webp)";
inline constexpr const char kMsgTexCoordUnreadable[] = "the texture coordinates of accessor %s cannot be read";
// Takes no arguments. The two literals join into one text, so the blank at the end of the first is
// needed.
inline constexpr const char kMsgSkinsAndAnimationsRemoved[] =
    "the model's skins and animations were removed (glTF 1.0 viewers of this tool's kind do not play them); "
    "the meshes are drawn in their bind pose";

#endif
