// Converts glTF 2.0 models into the glTF 1.0 form carried by b3dm tiles for WebGL 1.0 viewers.
#ifndef GLTF2TO1_GLTF2TOGLTF1_H
#define GLTF2TO1_GLTF2TOGLTF1_H

#include "platform/CString.h"
#include "platform/Export.h"

namespace GLTF2ToGLTF1 {

// Converts the glTF 2.0 JSON text `json` together with its binary body (`body`, `bodyLength`
// bytes, the bytes of the model's single buffer).
// On success returns true and `json` holds the glTF 1.0 text. When the conversion produced
// new bytes, `body` then points at a new body allocated with new[] that the caller owns
// (release with delete[]), `bodyLength` holds its length, and the caller's old block is
// untouched and still the caller's. Otherwise both keep what the caller passed.
// On failure returns false, `error` holds a GBK-coded message, and `json`, `body` and
// `bodyLength` are as the caller passed them.
// `prefix` seeds the digest identifiers given to images, textures and materials.
GLTF2TO1_API bool GLTF2ToGLTF1(const CString& prefix, CString& json, void*& body, unsigned int& bodyLength,
                               CString& error);

// Converts the JSON text alone: no Draco decoding, no index narrowing, no new body.
GLTF2TO1_API bool GLTF2ToGLTF1(const CString& prefix, CString& json, CString& error);

}  // namespace GLTF2ToGLTF1

#endif
