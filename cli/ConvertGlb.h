// The GLB conversion of the command-line tool: a binary glTF 2.0 file in, a binary glTF 1.0
// (KHR_binary_glTF) file out, through the library's body overload.
#ifndef GLTF2TO1_CLI_CONVERTGLB_H
#define GLTF2TO1_CLI_CONVERTGLB_H

#include <string>
#include <vector>

// Converts the GLB 2 container `glb2` into the bytes of a binary glTF 1.0 file. `prefix` seeds
// the digest identifiers of images, textures and materials. False, with `glb1` untouched and
// an English `error` (the library's GBK message converted to UTF-8), when the container is
// malformed, the conversion fails or the result does not fit a binary glTF file.
bool ConvertGlbBytes(const std::vector<unsigned char>& glb2, const std::string& prefix,
                     std::vector<unsigned char>& glb1, std::string& error);

// Reads `inputPath`, converts it as above and writes `outputPath` (replaced only once the
// whole result is written). False with `error` naming what failed.
bool ConvertGlbFile(const std::string& inputPath, const std::string& outputPath, const std::string& prefix,
                    std::string& error);

#endif
