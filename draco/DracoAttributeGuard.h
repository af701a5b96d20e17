// Decoding through Draco's own mesh decoders, with the attribute data checked at the moment
// the library is about to size its attribute tables from it. The connectivity is decoded by
// then, so the number of values each attribute holds is known; the counts that the attribute
// data declares (texture-coordinate orientations among them, which Draco would otherwise
// loop over up to 2^31 times) are held against it before the library reads them.
#ifndef GLTF2TO1_DRACO_DRACOATTRIBUTEGUARD_H
#define GLTF2TO1_DRACO_DRACOATTRIBUTEGUARD_H

#include <cstdint>
#include <memory>

#include "draco/core/decoder_buffer.h"
#include "draco/mesh/mesh.h"

// Most components an attribute may have (the decoder layer hands out no more).
constexpr int kDracoMaxComponents = 15;
// Draco's buffers for the decoded attributes (values, their portable form, point maps) stay
// below this; 8,000,000 vertices with position, normal, texture coordinates and a colour take
// about 0.8 GB.
constexpr uint64_t kDracoMaxAttributeBytes = uint64_t{1} << 31;

// Decodes `buffer`, a triangle mesh of bitstream version 2.2 with the given method (0
// sequential, 1 edgebreaker; CheckDracoStream has found it plausible), into a mesh; null when
// Draco refuses the stream or the attribute data fails the checks above; `refusedAttributes`
// tells the second case apart.
std::unique_ptr<draco::Mesh> DecodeGuardedDracoMesh(draco::DecoderBuffer& buffer, int method, bool& refusedAttributes);

#endif
