// One model file through the tool: the paths checked, the input read, the library's tile
// conversion, the outputs written.
#ifndef GLTF2TO1_CLI_CONVERT_H
#define GLTF2TO1_CLI_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tiles/Tiles.h"

struct ModelFileCommand {
    std::string m_strInput;
    std::string m_strOutput;       // empty: beside the input, see DefaultOutputPath
    std::string m_strFormat;       // "glb", "b3dm" or empty (from the output's extension)
    std::string m_strJsonOutput;   // empty: no JSON file
    std::string m_strPrefix;
    bool m_bHasPrefix = false;     // without: the output file's name
    bool m_bEmbedImages = false;
    std::string m_strFeatureIdSet;  // the label of the feature id set giving the batch ids
    bool m_bForce = false;
    bool m_bInPlace = false;
};

// The container for an output path: ".glb" or ".b3dm", ignoring letter case; false for any
// other extension.
bool OutputContainerFromPath(const std::string& path, OutputContainer& container);

// The input's path with ".gltf1" before the extension that `container` takes:
// "a/model.glb" -> "a/model.gltf1.glb", "tile.b3dm" -> "tile.gltf1.b3dm",
// "model.gltf" -> "model.gltf1.glb", "model" -> "model.gltf1.glb".
std::string DefaultOutputPath(const std::string& input, OutputContainer container);

// Runs one model: reads it, converts it with the model's folder as the only place its URIs
// may lead to, writes the output (and the JSON file) each through a temporary file renamed
// into place. Refuses, before converting, an output or JSON path that exists unless forced,
// or that is the input itself (unless in place), or a format it cannot tell.
// False with an English `error`.
bool RunModelFile(const ModelFileCommand& command, std::string& error);

#endif
