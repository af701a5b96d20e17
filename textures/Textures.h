// Textures as glTF 1.0 viewers read them: one image source per texture in a format they
// decode (PNG, JPEG), and texture coordinates that already carry the placement glTF 2.0
// describes with KHR_texture_transform.
#ifndef GLTF2TO1_TEXTURES_TEXTURES_H
#define GLTF2TO1_TEXTURES_TEXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "binary/Binary.h"
#include "json/KLString.h"
#include "json/MyJson.h"

// ---- TextureSources.cpp ----

// Runs once "textures" is a dictionary. A texture with EXT_texture_webp or KHR_texture_basisu
// keeps its own "source" when it has one (the fallback every glTF 2.0 viewer can decode); a
// texture with only a WebP source gets that image as its "source" (DecodeWebpImages then
// turns it into PNG). False with kMsgTextureKtx2WithoutFallback (texture identifier) for a
// texture whose only source is a KTX2 image. The extension objects themselves stay for
// RemoveGltf2Leftovers. Nothing without "textures".
bool ChooseTextureSources(CMyJsonObj& document, CKLString& message);

// Runs after ChooseTextureSources: removes every image that no texture names as its "source",
// such as the WebP or KTX2 image beside a fallback. Viewers of the glTF 1.0 era load every
// image a model lists, and one they cannot decode fails the whole model. Nothing without
// "images".
void RemoveUnusedImages(CMyJsonObj& document);

// ---- WebpImages.cpp ----

// Runs after ConvertImages. Every image in the body (KHR_binary_glTF) whose bytes are WebP
// (the RIFF "WEBP" signature, whatever its "mimeType" says) is decoded with libwebp and stored
// again as an RGBA PNG in a new appended buffer view; the image then says "image/png" and its
// "width" and "height". False with kMsgWebpUnreadable (image identifier) when its bytes do not
// lie in the body, libwebp cannot decode them or they declare more than 8192 x 8192 pixels
// (decoded before anything else is allocated), kMsgWebpExternal for a WebP image that stayed
// a file beside the model.
bool DecodeWebpImages(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& message);

// ---- Png.cpp ----

// Writes `width` x `height` RGBA pixels (rows top to bottom, 4 bytes each) as a PNG file:
// 8-bit RGBA, no interlace, compressed with zlib. False (out untouched) for an empty image,
// a pixel count that does not match, or a failure of zlib.
bool EncodePngRgba(const unsigned char* pixels, uint32_t width, uint32_t height, std::vector<unsigned char>& png);

// ---- TextureTransforms.cpp ----

// Runs before ConvertPbrMaterials, once "meshes", "materials" and "accessors" are
// dictionaries. The built-in techniques read TEXCOORD_0 as it is, so for every primitive
// whose material's base colour texture reads another set ("texCoord", or the transform's own)
// or carries KHR_texture_transform, TEXCOORD_0 is pointed at an accessor holding the
// coordinates of that set with the transform applied (offset, rotation, scale as glTF 2.0
// defines them): one new accessor, in an appended view, per distinct transform and source
// accessor. A set without a transform is pointed at as it is. Runs after DecodeDraco, so
// that Draco coordinates are read from their appended blocks; an accessor without a buffer
// view is left alone. False with kMsgTexCoordUnreadable
// (accessor identifier) when the coordinates cannot be read.
bool BakeTextureTransforms(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list,
                           CKLString& message);

#endif
