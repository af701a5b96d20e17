// One model file through the tool: the paths checked, the input read, the library's tile
// conversion, the outputs written.
#ifndef GLTF2TO1_CLI_CONVERT_H
#define GLTF2TO1_CLI_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <map>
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
    bool m_bEmbedImages = false;   // images into the body; else copied beside the output
    bool m_bLitShading = false;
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

// What a model run wrote, for its report.
struct ModelFileOutcome {
    std::string m_strOutput;  // the output path, once chosen
    OutputContainer m_container = OutputContainer::Glb;
    uint64_t m_nBytesIn = 0;
    uint64_t m_nBytesOut = 0;  // the output's length, once written
};

// The image copies of one run: the model's URI -> the URI of the copy beside the output.
using ImageCopies = std::map<std::string, std::string>;

// Copies the image file that the model's relative `uri` names (read through `reader`) into
// the output's folder under its own file name (a number in front when another image of this
// run took the name) and gives its URI there in `newUri`. A file of that name with the same
// bytes is left as it is; one with other bytes is replaced only with `force`.
bool PlaceImageBeside(const ResourceReader& reader, const std::string& uri, const std::string& output, bool force,
                      ImageCopies& copies, std::string& newUri, std::string& error);

// Runs one model: reads it, converts it with the model's folder as the only place its URIs
// may lead to, writes the output (and the JSON file) each through a temporary file renamed
// into place. Refuses, before converting, an output or JSON path that exists unless forced,
// or that is the input itself (unless in place), or a format it cannot tell.
// False with an English `error`. `outcome`, when given, learns what was chosen and written.
bool RunModelFile(const ModelFileCommand& command, std::string& error, ModelFileOutcome* outcome = nullptr);

#endif
