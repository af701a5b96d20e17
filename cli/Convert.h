// One model through the tool: its container read, the library's conversion, the container
// written. Containers are recognised by their first bytes, never by the file name.
#ifndef GLTF2TO1_CLI_CONVERT_H
#define GLTF2TO1_CLI_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/GltfJson.h"

enum class ModelContainer { Unknown, Glb, GltfJson, B3dm };
enum class OutputContainer { Glb, B3dm };

// "glTF" -> Glb, "b3dm" -> B3dm, a first non-blank byte "{" (after an optional UTF-8 byte
// order mark) -> GltfJson, anything else Unknown.
ModelContainer DetectModelContainer(const unsigned char* bytes, size_t length);

struct ModelConversion {
    std::string m_strPrefix;  // the library's prefix
    OutputContainer m_output = OutputContainer::Glb;
    bool m_bEmbedImages = false;
    bool m_bIndentedJson = false;  // also hand back the glTF 1.0 JSON, indented
    // A GLB output leaves its body out of ConvertedModel::m_bytes and hands it over apart, so
    // that a caller writing the file in pieces never holds the body twice.
    bool m_bBodyApart = false;
};

struct ConvertedModel {
    std::vector<unsigned char> m_bytes;  // the file to write; with m_bBodyApart all before the body
    std::string m_strIndentedJson;       // when asked for
    // With m_bBodyApart (GLB output), the body that follows m_bytes: m_nBodyLength bytes at
    // m_pBody, which is the library's new body (m_newBody), the prepared source body the
    // library kept (m_keptBody), or the BIN chunk inside the input (m_bBodyInInput: the
    // input must outlive the write). Empty otherwise.
    std::unique_ptr<unsigned char[]> m_newBody;
    std::vector<unsigned char> m_keptBody;
    const unsigned char* m_pBody = nullptr;
    uint64_t m_nBodyLength = 0;
    bool m_bBodyInInput = false;
};

// Converts the model in `input`:
// 1. the container: a GLB 2, a .gltf (buffers and images through `reader`), or a b3dm
//    (legacy headers too) with a GLB 2 inside, whose tables are kept;
// 2. PrepareGltf2Model (buffers merged, image URIs checked, images embedded when asked);
// 3. the library's conversion with the prefix;
// 4. the output container: a binary glTF 1.0 file, or a b3dm with binary glTF 1.0 inside:
//    the input tile's tables, else the feature table {"BATCH_LENGTH": n} with n from
//    CountBatchIds, then AddBatchIdSemantic, the body padded with zeros to a multiple of 4
//    and the JSON with spaces so that the binary glTF ends at a multiple of 8.
// False with an English `error` (the library's message in UTF-8) and `result` untouched.
bool ConvertModel(const unsigned char* input, size_t length, const ResourceReader& reader,
                  const ModelConversion& options, ConvertedModel& result, std::string& error);

// ---- Single files ----

struct ModelFileCommand {
    std::string m_strInput;
    std::string m_strOutput;       // empty: beside the input, see DefaultOutputPath
    std::string m_strFormat;       // "glb", "b3dm" or empty (from the output's extension)
    std::string m_strJsonOutput;   // empty: no JSON file
    std::string m_strPrefix;
    bool m_bHasPrefix = false;     // without: the output file's name
    bool m_bEmbedImages = false;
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
