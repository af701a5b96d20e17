// Draco decompression: every primitive compressed with "KHR_draco_mesh_compression" becomes a
// plain primitive whose accessors read decoded blocks on the appended-data list.
#ifndef GLTF2TO1_DRACO_DRACO_H
#define GLTF2TO1_DRACO_DRACO_H

#include "binary/Binary.h"
#include "draco/DracoDecoder.h"
#include "json/KLString.h"
#include "json/MyJson.h"

// ---- Draco primitive decoding (Draco.cpp) ----

// Runs over the primitives of every mesh of the restructured document, in member order. A
// primitive with a string "indices", an "attributes" object and an
// "extensions\KHR_draco_mesh_compression" object is decoded from the body bytes of the
// extension's "bufferView" (a number: the former array position). Then, for that primitive:
// - the compressed buffer view leaves "bufferViews" (before decoding, so also on a failure
//   of the decoder or of a later check);
// - the list receives the decoded index block, then one block per member of the extension's
//   "attributes", in member order, each with a new buffer view ("buffer" "binary_glTF",
//   "byteLength", "target" 34963 / 34962) under a fresh identifier; two members naming the
//   same unique id get a block each;
// - the index accessor gets "bufferView", "byteOffset" 0, "componentType" 5123 (decoded
//   16-bit) or 5125, "count" and "type" "SCALAR"; each attribute accessor gets "bufferView",
//   "byteOffset" 0 and "count" (replacing what it had) and keeps "type" and "componentType";
//   a "min" or "max" that an accessor declares is replaced by the bounds of the decoded
//   elements, per component;
// - the primitive's whole "extensions" member is removed.
// Primitives without string "indices", "attributes" or the extension are left as they are.
// False at the first primitive that fails, with one of the kMsgDraco* messages in `error`:
// no "meshes" object; an "indices" naming no accessor (any primitive); a malformed extension
// or names that differ from the primitive's; a buffer view that is missing or lies outside
// the body; bytes that do not decode; decoded data that does not fit the accessors (count,
// unique ids, "type", "componentType") or that the decoder misreports. Primitives before the
// failing one stay decoded.
bool DecodeDraco(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& error);

// The same over another decoder with klMeshDracoDecode's contract (null: Debian's Draco),
// whose output is checked just as strictly (tests hand in one that misreports its counts).
// With `acceptVec4`, attributes of type VEC4 (tangents, RGBA colours, joints, weights) are
// decoded like the others; without it they are refused (kMsgDracoAccessorTypeInvalid).
bool DecodeDraco(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& error,
                 DracoDecodeFunction decode, bool acceptVec4 = false);

#endif
