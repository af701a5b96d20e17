// Model preparation: a glTF 2.0 model made ready for the conversion, one document and one
// binary body. A .gltf file's buffers (relative files or data: URIs) and a GLB's extra buffers
// are merged into that body; images stay external unless asked to move into it. Files beside
// the model are read through a ResourceReader, so this subsystem opens no file itself.
#ifndef GLTF2TO1_MODEL_MODEL_H
#define GLTF2TO1_MODEL_MODEL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/MyJson.h"

// ---- data: URIs (DataUri.cpp) ----

// True when `uri` starts with the scheme "data:" (the scheme compared ignoring letter case).
bool IsDataUri(const std::string& uri);

// Decodes standard base64 (RFC 4648 alphabet with "+" and "/") strictly: the length is a
// multiple of 4, every character is of the alphabet, "=" appears only as the one or two last
// characters, and the bits that padding leaves over are zero. No white space is accepted.
// False, with an English `error` naming the first offending position and `bytes` untouched,
// otherwise.
bool DecodeBase64(const char* text, size_t length, std::vector<unsigned char>& bytes, std::string& error);

// Decodes "data:[media type][;parameters];base64,TEXT". `mediaType` receives the media type
// without its parameters ("" when the URI names none). False, with `error` set and the
// outputs untouched, when the URI has no comma, is not base64-encoded, or the text is not
// strict base64 (see DecodeBase64).
bool DecodeDataUri(const std::string& uri, std::string& mediaType, std::vector<unsigned char>& bytes,
                   std::string& error);

// ---- Buffers and images (PrepareModel.cpp) ----

// Reads the file that a relative URI of the model names. False with an English `error`
// (the URI refused, the file missing or unreadable).
using ResourceReader = std::function<bool(const std::string& uri, std::vector<unsigned char>& bytes, std::string& error)>;

// A reader for models that have no folder (bytes from memory): refuses every URI.
ResourceReader NoResourceReader();

// A glTF 2.0 model ready for the conversion: its parsed document and its body. The body is
// m_body, or, when m_pGlbBody is set, the GLB BIN chunk it was prepared from, left where it
// lies in the caller's bytes (m_body empty): a huge model is not held twice. Read it through
// Body().
struct Gltf2Model {
    std::unique_ptr<CMyJsonObj> m_pDocument;
    std::vector<unsigned char> m_body;
    const unsigned char* m_pGlbBody = nullptr;  // valid as long as the caller's bytes are
    uint64_t m_nGlbBodyLength = 0;

    const unsigned char* BodyData() const { return m_pGlbBody ? m_pGlbBody : m_body.data(); }
    uint64_t BodyLength() const { return m_pGlbBody ? m_nGlbBodyLength : m_body.size(); }
};

// Prepares the model whose glTF 2.0 JSON is `json` and whose GLB BIN chunk, when it came in
// a GLB, is `glbBody`/`glbBodyLength` (null and 0 otherwise), in this order:
// - the text is parsed, once: the conversion edits this very document;
// - "asset" "version" must be a 2.x text ("1.0" is refused as already converted);
// - MergeBuffers, then CheckAndEmbedImages, then EmbedShaderFiles.
// A GLB whose lone buffer is its BIN chunk, with no image to embed, keeps that chunk as its
// body (m_pGlbBody). False with an English `error` and `model` untouched on the first failure.
// Where a model's relative URIs may lead: anywhere below the folder called `m_strRootName` in
// messages, resolved from the model's own folder `m_strBaseDir` inside it ("/"-separated,
// relative to that folder; empty for the folder itself). A tile of a tileset has the tileset
// root for its scope, as a viewer resolves its URIs against the tile's own address.
struct UriScope {
    std::string m_strBaseDir;
    std::string m_strRootName = "the model's folder";
};

// `jsonCopied`, when set, is called once the parser has its own copy of the text (see
// CMyJsonObj::Load): the text must stay readable, but its pages may go.
bool PrepareGltf2Model(const char* json, size_t jsonLength, const unsigned char* glbBody, uint64_t glbBodyLength,
                       const ResourceReader& reader, bool embedImages, Gltf2Model& model, std::string& error,
                       const UriScope& scope = UriScope(), const std::function<void()>& jsonCopied = {});

// Lays every buffer into one body: buffer i starts at the first multiple of 4 at or after
// the end of buffer i-1 and contributes its "byteLength" bytes, read from the GLB BIN chunk
// (a buffer without "uri": only buffer 0 of a GLB), a base64 data: URI or a relative file.
// Every buffer view is rebased ("buffer" 0, "byteOffset" plus its buffer's start) and
// "buffers" becomes [{"byteLength": total}]. A document without "buffers" gets an empty body.
// Sets `changed` when the document had to be rewritten (anything but a lone BIN buffer).
// With `glbChunkIsBody`, a lone BIN buffer is not copied: `body` is left empty and the flag
// set, the body being the whole BIN chunk as it is.
// False with `error` for a buffer that is not an object, lacks an integral "byteLength",
// has no source, whose source is shorter than its "byteLength" or cannot be read; a view
// naming a missing buffer or reaching past its buffer's end; a body above 4 GiB.
bool MergeBuffers(CMyJsonObj& document, const unsigned char* glbBody, uint64_t glbBodyLength,
                  const ResourceReader& reader, std::vector<unsigned char>& body, bool& changed, std::string& error,
                  bool* glbChunkIsBody = nullptr);

// Checks the "uri" of every image: data: URIs pass; any other must be a relative path that
// stays in the folder of `scope` (ResolveRelativeUri), else false with the refusal. With
// `embed`, every image with a "uri" moves into the body instead (without, only those whose
// "mimeType", else URI extension, says WebP, which only the body lets become PNG): its bytes go behind the
// body at a multiple of 4, a new buffer view describes them, the image loses "uri" and
// gains "bufferView" and "mimeType" (kept when present, else the data: URI's type, else
// told from the bytes: PNG, JPEG, GIF, WebP, KTX2, else from the file extension). The
// buffer's "byteLength" follows the body. Sets `changed` when it embedded anything.
bool CheckAndEmbedImages(CMyJsonObj& document, std::vector<unsigned char>& body, const ResourceReader& reader,
                         bool embed, bool& changed, std::string& error, const UriScope& scope = UriScope());

// Every shader of KHR_techniques_webgl that names its text by a "uri" (a relative file or a
// data: URI) gets it into the body instead, as CheckAndEmbedImages does for images: the text
// behind the body at a multiple of 4, a new buffer view, "bufferView" in place of "uri". Sets
// `changed` when it embedded anything. False with `error` (the shader's number and why) for
// a URI refused or a file that cannot be read, or a body above 4 GiB.
bool EmbedShaderFiles(CMyJsonObj& document, std::vector<unsigned char>& body, const ResourceReader& reader,
                      bool& changed, std::string& error, const UriScope& scope = UriScope());

#endif
