// The properties every glTF 1.0 document and body that the conversion produces must have.
// Run it after every end-to-end test: an empty result means the output holds together.
#ifndef GLTF2TO1_TESTS_SUPPORT_GLTF1INVARIANTS_H
#define GLTF2TO1_TESTS_SUPPORT_GLTF1INVARIANTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "json/MyJson.h"

// Checks, and returns one line per problem found:
// - "asset" "version" is "1.0"; "extensionsUsed" names "KHR_binary_glTF".
// - "buffers" has the single member "binary_glTF", whose "byteLength" equals bodyLength.
// - Every top-level dictionary present is an object. Every buffer view names "binary_glTF",
//   has an integral "byteOffset" that is a multiple of 4 and lies inside the body.
// - Every accessor names an existing view, has integral "byteOffset" >= 0 and "count" >= 1, a
//   known "type" and "componentType", a "byteStride" of 0 or from the element size to 255,
//   and its elements lie inside the view.
// - Every primitive's "indices" accessor is SCALAR 5121 or 5123 (5125 too unless
//   requireSixteenBitIndices), and its largest index (read from the body) is below the
//   vertex count of the primitive's attributes.
// - Every reference resolves: primitive attributes, indices and material; node meshes and
//   children; scene nodes; "scene"; texture source and sampler; material technique;
//   technique program; program shaders; shader and image KHR_binary_glTF buffer views.
std::vector<std::string> CheckGltf1Invariants(const CMyJsonObj& doc, const unsigned char* body, size_t bodyLength,
                                              bool requireSixteenBitIndices);

// Checks that nothing of glTF 2.0 is left, and returns one line per problem found:
// - no top-level "extensionsRequired", "skins" or "animations"; no accessor "normalized" or
//   "sparse", buffer-view "byteStride", primitive "targets", mesh or node "weights", node "mesh" or "skin", image with a
//   "uri" and a "mimeType", material member besides "name", "technique", "values", "extras";
// - no reference held as a number: every "bufferView", "indices", "material", "source",
//   "sampler", "technique", "program", "vertexShader", "fragmentShader", "camera" member,
//   every primitive attribute, and every element of "meshes", "children" and scene "nodes"
//   is a string;
// - "extensionsUsed" names exactly the extensions the document uses: those of every
//   "extensions" object anywhere, KHR_binary_glTF for the "binary_glTF" buffer, CESIUM_RTC
//   for its object or a technique parameter of its semantic CESIUM_RTC_MODELVIEW.
std::vector<std::string> CheckNothingOfGltf2(const CMyJsonObj& doc);

#endif
