// Whole models and tiles converted from bytes to bytes: a binary glTF 2.0 file, a glTF 2.0
// JSON file (its relative files through a resolver) or a b3dm tile in; a binary glTF 1.0
// file or a b3dm tile holding binary glTF 1.0 out, as the gltf2to1 tool writes them.
#ifndef GLTF2TO1_CONVERT_H
#define GLTF2TO1_CONVERT_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace gltf2to1 {

// The container written.
enum class Container {
    Glb,   // binary glTF 1.0 (KHR_binary_glTF)
    B3dm,  // a b3dm tile: the input tile's tables, else {"BATCH_LENGTH": n} from "_BATCHID"
};

// Reads the file that the relative URI `uri` of a .gltf model names (a buffer or an image)
// into `bytes`. False with an English `error` when the URI is refused or the file cannot be
// read. Every URI a model holds comes from whoever made the model: refuse what leaves the
// folder the caller means to expose.
using ResourceResolver =
    std::function<bool(const std::string& uri, std::vector<unsigned char>& bytes, std::string& error)>;

// How the built-in techniques (those of materials without KHR_techniques_webgl) draw.
enum class Shading {
    Unlit,  // the colour as it is (texture, base colour factor, vertex colours)
    Lit,    // Lambert lighting from NORMAL (headlight and ambient), back faces culled unless doubleSided
};

struct ConvertOptions {
    Container m_output = Container::Glb;
    // Seeds the digest identifiers given to images, textures and materials; a tileset keeps
    // them unique by giving each tile its own (the tool uses the tile's path).
    std::string m_strPrefix;
    // External and data: URI images move into the binary body, so that the output stands on
    // its own, unless m_bKeepExternalImages: then they keep their URIs, and the caller places
    // the files where the output's readers find them. (m_bEmbedImages, the older switch,
    // embeds in either case.)
    bool m_bEmbedImages = false;
    // Accepts valid glTF 2.0 that the legacy entry points refuse: a primitive without
    // "material" is drawn with glTF 2.0's default material (white, opaque), and Draco
    // attributes of type VEC4 are decoded like the others.
    bool m_bAcceptValidGltf2 = true;
    bool m_bKeepExternalImages = false;
    Shading m_shading = Shading::Unlit;
};

struct ConvertResult {
    bool m_bOk = false;
    std::vector<unsigned char> m_bytes;  // the converted file, when m_bOk
    std::string m_strMessage;            // why it failed, in UTF-8, when not m_bOk
    std::vector<std::string> m_warnings;  // what the conversion had to leave out, in English

    explicit operator bool() const { return m_bOk; }
};

// Converts the model or tile in `bytes` (`length` bytes), told apart by its first bytes.
// Without a resolver, a model that names relative files fails with a message naming the URI.
// Never throws: an allocation that fails is a failed result too.
GLTF2TO1_API ConvertResult Convert(const unsigned char* bytes, size_t length, const ConvertOptions& options,
                                   const ResourceResolver& resolver = nullptr);

}  // namespace gltf2to1

#endif
