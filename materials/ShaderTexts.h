// The built-in technique template and the ten shader texts of the built-in variants. Each
// text is stored byte for byte as the output body carries it: lines ended by a line feed, no
// line feed after the last line; the byte count up to the terminator is the "byteLength" of
// its buffer view.
#ifndef GLTF2TO1_MATERIALS_SHADERTEXTS_H
#define GLTF2TO1_MATERIALS_SHADERTEXTS_H

// Technique parameters, states, attributes and uniforms shared by the three variants; each
// variant removes the uniforms and parameters it does not use.
extern const char kBuiltInTechniqueTemplate[];

// GLSL (WebGL 1.0).
extern const char kGlslVertexTextured[];         // textured and alpha mask
extern const char kGlslVertexConstantColor[];
extern const char kGlslFragmentTextured[];
extern const char kGlslFragmentAlphaMask[];
extern const char kGlslFragmentConstantColor[];

// HLSL twins for the Direct3D viewer ("d3dvs", "d3dfs" of the program).
extern const char kHlslVertexTextured[];         // textured and alpha mask
extern const char kHlslVertexConstantColor[];
extern const char kHlslPixelTextured[];
extern const char kHlslPixelAlphaMask[];
extern const char kHlslPixelConstantColor[];

#endif
