// Geometry as today's exporters write it, made plain for glTF 1.0: compressed buffer views
// decoded, sparse accessors made dense, morph targets baked into the shape they draw by
// default, integer attributes turned into floats, and glTF 2.0's default material given to
// primitives that name none.
//
// The steps run once "accessors" and "bufferViews" are dictionaries and the buffer is
// "binary_glTF". Every block they write goes on the appended-data list with a new buffer view
// lacking "byteOffset" (the rebuild gives it one); an accessor they rewrite names that view
// with "byteOffset" 0 and its elements tightly packed, so later steps read it through the
// list like any other appended accessor. A failing step leaves the steps before it applied;
// the caller discards the document.
#ifndef GLTF2TO1_GEOMETRY_GEOMETRY_H
#define GLTF2TO1_GEOMETRY_GEOMETRY_H

#include <cstdint>
#include <vector>

#include "binary/Binary.h"
#include "json/KLString.h"
#include "json/MyJson.h"

// ---- Compressed buffer views (Meshopt.cpp) ----

// Decodes every buffer view with an "EXT_meshopt_compression" or "KHR_meshopt_compression"
// extension: its compressed bytes ("byteOffset"/"byteLength" of the extension, in `body`)
// become an appended block of "count" * "byteStride" bytes for that very view, which loses
// the extension and its "byteOffset" and keeps its "byteStride" (the record says so, since
// a decoded vertex stream may hold several interleaved accessors). Modes "ATTRIBUTES",
// "TRIANGLES" and "INDICES"; filters "NONE", "OCTAHEDRAL", "QUATERNION" and "EXPONENTIAL".
// Before anything is allocated: the mode and filter are known, the stride suits them, the
// decoded size equals the view's "byteLength" and is at most 256 times the compressed size
// (what the codecs reach at best), and the compressed bytes lie in the body.
// The blocks are not tightly packed accessors: the caller rebuilds the body before any step
// reads an accessor (so the decoded views lie in the body at their offsets).
// False with kMsgMeshoptViewInvalid (view, extension, what is wrong), kMsgMeshoptUnsupported
// (view, extension, the mode, filter or encoding version this decoder does not know) or
// kMsgMeshoptDecodeFailed (view, extension).
bool DecodeMeshoptViews(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& message);

// ---- Element values (AttributeValues.cpp) ----

// The elements of accessor `id` as floats, `components` per element, in order: normalized
// integers divided as glTF 2.0 defines (BYTE by 127 and SHORT by 32767, at least -1;
// UNSIGNED_BYTE by 255, UNSIGNED_SHORT by 65535), other integers as their numbers. An accessor
// without "bufferView" gives zeros (glTF 2.0's meaning for a sparse accessor without one).
// False when the accessor is missing, of an unknown type or component type, or its elements
// cannot be located inside their view.
bool ReadAccessorFloats(const CMyJsonObj& document, const BinaryBody& body, const AppendedDataList& list,
                        const char* id, std::vector<float>& values, int& components);

// Makes accessor `accessor` a FLOAT accessor over `values` (count = size / components): a new
// appended block and buffer view (target 34962), "byteOffset" 0, no "normalized" or
// "sparse", "min" and "max" recomputed from the values.
void WriteFloatAccessor(CMyJsonObj& document, AppendedDataList& list, CMyJsonObj& accessor,
                        const std::vector<float>& values, int components);

// ---- Sparse accessors (Sparse.cpp) ----

// Every accessor with "sparse" becomes a plain accessor: its base elements (zeros without a
// "bufferView") with the sparse values written over them at the sparse indices, in a new
// block of its own component type; "sparse" is removed. False with kMsgSparseInvalid
// (accessor) when the indices or values cannot be read from their views, the index count is
// not the accessor's to hold, or an index is not below "count".
bool DensifySparseAccessors(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list,
                            CKLString& message);

// ---- Morph targets (MorphTargets.cpp) ----

// For every primitive with "targets": the mesh's "weights", else the "weights" of a node that
// draws the mesh, else zeros, scaled onto each target's POSITION, NORMAL and TANGENT and
// added to the base attribute (written as a new FLOAT accessor when any weight is not zero);
// then "targets" leaves every primitive and "weights" every mesh and node. False with
// kMsgMorphTargetInvalid (mesh, primitive) when a target's accessor cannot be read or its
// count or type differs from the base's.
bool BakeMorphTargets(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& message);

// ---- Integer attributes (Dequantize.cpp) ----

// Every accessor that a primitive's "attributes" name and whose component type is an
// integer becomes FLOAT (ReadAccessorFloats, WriteFloatAccessor); index accessors, and
// accessors without a "bufferView", are left alone. Runs after the steps that decode and
// gather attributes: an appended block that no other accessor names is removed with its
// view once its floats are written. False with kMsgAttributeUnreadable (accessor) when such
// an accessor cannot be read.
bool DequantizeAttributes(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list,
                          CKLString& message);

// ---- The default material (DefaultMaterial.cpp) ----

// Runs while "materials" is still the glTF 2.0 array and before the meshes are converted:
// every primitive without a "material" is given glTF 2.0's default material (white, opaque,
// metallic 1, roughness 1), added once at the end of "materials" (made when absent).
// Primitives of meshes that are not objects are passed over.
void AddDefaultMaterial(CMyJsonObj& document);

#endif
