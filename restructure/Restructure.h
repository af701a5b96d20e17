// Document restructuring: glTF 2.0 arrays become identifier-keyed glTF 1.0 dictionaries.
// An identifier is the "%d" text of the former array index; every rewritten reference is that
// text as a JSON string.
#ifndef GLTF2TO1_RESTRUCTURE_RESTRUCTURE_H
#define GLTF2TO1_RESTRUCTURE_RESTRUCTURE_H

#include <cstdint>

#include "json/KLString.h"
#include "json/Lookup.h"
#include "json/MyJson.h"

// A reference key list: keys each ended by a NUL, the block ended by an empty key
// ("bufferView\0"); null stands for no keys.
using ReferenceKeys = const char*;
inline constexpr ReferenceKeys kAccessorReferenceKeys = "bufferView\0";
inline constexpr ReferenceKeys kTextureReferenceKeys = "sampler\0source\0";
inline constexpr ReferenceKeys kProgramReferenceKeys = "fragmentShader\0vertexShader\0d3dfs\0d3dvs\0";

// ---- ArrayToDictionary.cpp ----

// Turns the top-level array `key` (a single member name, taken as it is) into a dictionary
// "0", "1", ... of its elements, in array order, each with its reference keys rewritten. The
// elements move rather than being copied: an element value found before is the entry after.
// An empty array gives an empty dictionary. False leaves the document unchanged and writes
// kMsgArrayMissing (no such member, or not an array) or kMsgNotObjectArray (an element
// is not an object), formatted with `key`.
bool ArrayToDictionary(CMyJsonObj& document, const char* key, ReferenceKeys referenceKeys, CKLString& message);
// Rewrites, in `object`, each direct member named by the keys whose value is a number into its
// identifier text, keeping its position; absent members and members of other kinds stay as
// they are. A null key list does nothing.
void RewriteReferences(ReferenceKeys referenceKeys, CMyJsonObj& object);
// The "%d" text of a JSON number truncated toward zero to a signed 32-bit integer
// (TruncateToInt32, json/Lookup.h).
CKLString IdentifierText(double number);
// Replaces the content of a number value by its identifier text; its key and its place in the
// parent stay. Values of other kinds are left alone.
void ReplaceByIdentifier(CMyJsonValue& value);

// ---- AssetAndExtensions.cpp ----

// Replaces "asset" as a whole with the glTF 1.0 header: "generator": "korvel",
// "premultipliedAlpha": 0 (a number), "version": "1.0", "profile": {"api": "WebGL",
// "version": "1.0.2"}. Nothing of the old asset is kept.
void ConvertAsset(CMyJsonObj& document);
// Writes "extensionsUsed": ["KHR_binary_glTF"], followed by "CESIUM_RTC" when a string of the
// source list equals that name ignoring letter case; every other name is dropped. Removes
// "extensionsRequired". The top-level "extensions" object is not touched.
void ConvertExtensionLists(CMyJsonObj& document);

// ---- BuffersAndImages.cpp ----

// Points every buffer view (object members of the "bufferViews" dictionary) at "binary_glTF",
// then replaces the one-element "buffers" array by {"binary_glTF": copy of the buffer with
// "type": "arraybuffer" and "uri": "data:,"}. False writes kMsgBufferViewsMissing (no
// "bufferViews" object; document unchanged), kMsgBuffersMissing (no "buffers" array),
// kMsgBuffersCount with the length (not exactly one buffer) or kMsgBuffersNotObject (the
// buffer is not an object); in the last three the buffer views have already been rewritten.
bool ConvertBuffers(CMyJsonObj& document, CKLString& message);
// Gives every buffer view, and every accessor that names a buffer view, an explicit
// "byteOffset": 0 where it has none (glTF 2.0 makes it optional, glTF 1.0 requires it). Runs
// before any step adds views for appended blocks, which are told apart by lacking one.
void AddDefaultByteOffsets(CMyJsonObj& document);
// Turns "images" into a dictionary "0", "1", ...: an image with a numeric "bufferView" becomes
// {"extensions": {"KHR_binary_glTF": copy of the image with "bufferView" as identifier}},
// every other image is copied as it is. False leaves the document unchanged and writes
// kMsgImagesMissing (no "images" array) or kMsgImagesNotObjectArray (an element is not an
// object).
bool ConvertImages(CMyJsonObj& document, CKLString& message);

// ---- Samplers.cpp ----

// Runs once "textures" is a dictionary: every texture object without a "sampler" member is
// given one shared sampler {"magFilter": 9729, "minFilter": 9986, "wrapS": 10497,
// "wrapT": 10497}, added to "samplers" (created as an object when absent or of another kind)
// under the first free identifier from the member count on. Nothing is added when no texture
// lacks a sampler, when "textures" is not an object, or when "samplers" is still an array.
void AddDefaultSamplers(CMyJsonObj& document);

// ---- Meshes.cpp ----

// Runs once "meshes" is a dictionary. In every primitive of every mesh object, rewrites each
// "attributes" value, a numeric "indices" and the "material" into identifier texts, in place;
// other members (a Draco extension among them) stay. Meshes that are not objects or lack a
// "primitives" array are passed over. False writes kMsgMeshesMissing (no "meshes" object),
// kMsgPrimitivesNotObjectArray, kMsgPrimitiveAttributesMissing, kMsgPrimitiveAttributeNotNumber
// (with the attribute name) or kMsgPrimitiveMaterialMissing (no numeric "material"); the
// primitives before the failing one stay rewritten.
bool ConvertMeshes(CMyJsonObj& document, CKLString& message);

// ---- NodesAndScenes.cpp ----

// Writes "scene": "defaultScene" and "scenes": {"defaultScene": {"nodes": roots}}, where the
// roots are the identifier texts of the numeric "nodes" of the source's default scene ("scene"
// when it is a number indexing "scenes", else the first scene), or ["0"] when that scene gives
// none. Then turns "nodes" into a dictionary (a "nodes" member that is not an array of objects
// stays as it is), and in each node replaces a numeric "mesh" by "meshes": [identifier] and a
// "children" array holding numbers by the identifier texts of those numbers.
void ConvertNodesAndScenes(CMyJsonObj& document);

// ---- Cameras.cpp ----

// Turns "cameras" into a dictionary "0", "1", ... (an array that is not of objects is
// removed); a perspective camera without "zfar" (glTF 2.0's infinite projection) gets one a
// million times its "znear" (0.01 when that is missing or not positive), since glTF 1.0
// requires it. Runs once "nodes" is a dictionary: a numeric node "camera" naming a camera
// becomes its identifier, any other "camera" member is removed. Nothing without "cameras".
void ConvertCameras(CMyJsonObj& document);
// Removes "skins", "animations", every node's "skin" and, when any of them was there, the
// JOINTS_n and WEIGHTS_n attributes of every primitive: the meshes stay in their bind pose.
// Works on "nodes" and "meshes" as arrays or dictionaries. True when anything was removed (the
// caller tells the user that the model no longer moves).
bool RemoveSkinsAndAnimations(CMyJsonObj& document);

// ---- Leftovers.cpp ----

// False, with kMsgRequiredExtensionUnsupported naming it, for the first string of
// "extensionsRequired" that no step converts; true otherwise (also without the list). Reads
// only: runs before ConvertExtensionLists removes the list.
bool RefuseUnconvertibleExtensions(const CMyJsonObj& document, CKLString& message);
// The last step of a tile: removes what glTF 1.0 does not have and no earlier step converted:
// "extensionsRequired", "skins", "animations"; every "extensions" member except CESIUM_RTC at
// the top level and KHR_binary_glTF on images (and the shaders and buffers, left alone);
// primitive "targets", mesh and node "weights", a node "mesh" that is no number and the
// "mimeType" of an image with a "uri". An "extensions" member that is not an object, or is left empty, is removed.
void RemoveGltf2Leftovers(CMyJsonObj& document);
// Runs after RemoveGltf2Leftovers, which leaves no extension objects but those two: sets
// "extensionsUsed" to what the document uses, KHR_binary_glTF for a "binary_glTF" buffer and
// CESIUM_RTC for its top-level object or a technique parameter of its semantic
// CESIUM_RTC_MODELVIEW (the built-in techniques have one).
void ListUsedExtensions(CMyJsonObj& document);
// Removes "byteStride" from every buffer view: glTF 1.0 keeps it on the accessors, where
// CopyByteStrideToAccessors has put it. The accessor reader takes the stride from the view,
// so this runs after the last read of the body (the batch count of a b3dm).
void RemoveViewStrides(CMyJsonObj& document);

#endif
