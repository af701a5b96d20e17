// Batch ids of b3dm tiles for glTF 1.0-era viewers. A tile whose BATCH_LENGTH is above 0
// carries a "_BATCHID" vertex attribute; such viewers find it only through a technique
// parameter with the semantic "_BATCHID", so the techniques of the converted model must
// declare it. Runs on the glTF 1.0 document once its techniques are final and before its
// body is rebuilt; the legacy entry points never run it. Messages: messages/TileMessages.h.
#ifndef GLTF2TO1_BATCHIDS_BATCHIDS_H
#define GLTF2TO1_BATCHIDS_BATCHIDS_H

#include <cstdint>
#include <string>

#include "binary/Binary.h"
#include "json/KLString.h"
#include "json/MyJson.h"

// The BATCH_LENGTH that the "_BATCHID" attributes of `gltf1` call for: their largest value
// plus one, 0 when no primitive carries one. Reads the converted model: `body` is its final
// body. False with kMsgBatchIdUnreadable, kMsgBatchIdUnknownComponentType or
// kMsgBatchIdNotBatchId when such an accessor cannot be read or holds a value that is no
// batch id (negative, not whole, not finite), kMsgBatchIdTooLarge for one above 16777215,
// beyond the whole numbers a float attribute holds exactly.
bool CountBatchIds(const CMyJsonObj& gltf1, const BinaryBody& body, uint32_t& batchLength, CKLString& message);

// Decoders that quantise "_BATCHID" (Draco at 12 bits) hand back 2.000489 for 2: a FLOAT
// "_BATCHID" accessor whose values all lie within 0.01 of an integer, some not on it, is
// rewritten with those integers (a new appended block, WriteFloatAccessor). Accessors with any
// value farther off, or that cannot be read, are left for CountBatchIds to refuse.
void SnapQuantisedBatchIds(CMyJsonObj& gltf1, const BinaryBody& body, AppendedDataList& list);

// Makes every technique used by a primitive with a "_BATCHID" attribute declare it:
// - the technique gets a parameter ("batchId", or "batchId1" ... when taken) with "semantic"
//   "_BATCHID" and "type" 5126, and an attribute binding from one name shared by all
//   techniques of the tile ("a_batchId", or "a_batchId1" ... when a technique or vertex
//   shader already uses it) to that parameter;
// - its program lists the attribute name in "attributes";
// - its GLSL vertex shader declares "attribute float NAME;" (after any leading #version and
//   #extension lines), and its HLSL vertex shader ("d3dvs"), when it has a "struct VS_INPUT",
//   gains the input member "float batchId: TEXCOORDn;" with the first TEXCOORD index the
//   text does not use yet.
// A changed shader text is a new appended block of `list` with a new buffer view, laid behind
// the others by the rebuild; the old view stays. Shader texts are read from `list` or from
// the source body.
// Sharing is kept apart: a material also used by primitives without batch ids gets a twin
// (its identifier plus "_batchId") for the batch-id primitives; a technique, program or
// vertex shader also used on the way of such primitives gets a copy under a new decimal
// identifier, so primitives without batch ids draw exactly as before. Techniques that
// already have a "_BATCHID" parameter are left alone.
// True with nothing changed when no primitive carries "_BATCHID". False with a kMsgBatchId
// message, and `gltf1` and `list` unchanged, when such a primitive's accessor is not SCALAR
// of a vertex component type, or its material, technique, program or vertex shader (or
// that shader's text) cannot be found.
bool AddBatchIdSemantic(CMyJsonObj& gltf1, const BinaryBody& source, AppendedDataList& list, CKLString& message);

// `glsl` with "attribute float NAME;" declared after its leading #version and #extension
// lines (blank and "//" comment lines among them are passed over).
std::string DeclareGlslAttribute(const std::string& glsl, const std::string& name);

// `hlsl` with the member "float NAME: TEXCOORDn;" first in its "struct VS_INPUT", n being
// the smallest index that no "TEXCOORDn" of the text uses. False (out untouched) when the
// text has no such struct.
bool DeclareHlslInput(const std::string& hlsl, const std::string& name, std::string& out);

#endif
