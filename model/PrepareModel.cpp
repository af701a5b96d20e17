#include "model/Model.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "json/Lookup.h"
#include "uri/Uri.h"
#include "tiles/Tiles.h"

namespace {

constexpr uint64_t kMaxBodyLength = UINT32_MAX;

// An integral JSON number in [0, limit] into `number`.
bool GetCount(const CMyJsonValue* value, uint64_t limit, uint64_t& number) {
    if (value == nullptr || !value->IsNumber()) return false;
    const double real = value->ValueNumber();
    if (!(real >= 0) || real > static_cast<double>(limit) || std::floor(real) != real) return false;
    number = static_cast<uint64_t>(real);
    return true;
}

uint64_t AlignedTo4(uint64_t offset) { return (offset + 3) / 4 * 4; }

CMyJsonValue* NumberValue(uint64_t number) { return new CMyJsonValue(static_cast<int64_t>(number)); }

const char* const kMeshoptExtensions[] = {"EXT_meshopt_compression", "KHR_meshopt_compression"};

// The meshopt extension object of a buffer or buffer view, or null.
const CMyJsonObj* MeshoptExtension(const CMyJsonObj& object) {
    const CMyJsonObj* extensions = object.FindObj("extensions");
    for (const char* name : kMeshoptExtensions) {
        if (const CMyJsonObj* extension = extensions ? extensions->FindObj(name) : nullptr) return extension;
    }
    return nullptr;
}

// A buffer that only stands in for decoded data: it may come without any bytes.
bool IsFallbackBuffer(const CMyJsonObj& buffer) {
    const CMyJsonObj* extension = MeshoptExtension(buffer);
    const CMyJsonValue* fallback = extension ? extension->Find("fallback") : nullptr;
    return fallback && fallback->IsBool() && fallback->ValueBool() && buffer.Find("uri") == nullptr;
}

// A compressed view names its compressed bytes by buffer and offset too; they move with the
// buffers. False when they name no buffer that holds bytes; only checks unless `apply`.
bool RebaseCompressedBytes(CMyJsonObj& view, const std::vector<uint64_t>& starts, const std::vector<bool>& empty,
                           bool apply, const std::string& name, std::string& error) {
    CMyJsonObj* extension = const_cast<CMyJsonObj*>(MeshoptExtension(view));
    if (extension == nullptr) return true;
    uint64_t buffer = 0, offset = 0;
    if (!GetCount(extension->Find("buffer"), UINT32_MAX, buffer) || buffer >= starts.size() || empty[buffer] ||
        (extension->Find("byteOffset") != nullptr && !GetCount(extension->Find("byteOffset"), kMaxBodyLength, offset))) {
        error = name + ": its meshopt compression names no buffer that holds the compressed bytes";
        return false;
    }
    if (!apply) return true;
    extension->SetMember("buffer", NumberValue(0));
    extension->SetMember("byteOffset", NumberValue(starts[buffer] + offset));
    return true;
}

// Into `newEnd`, the end of a body that ends at `end` once LayBehindBody lays `length` more
// bytes behind it; false when that passes the 4 GiB a body can hold.
bool EndBehindBody(uint64_t end, uint64_t length, uint64_t& newEnd) {
    const uint64_t start = AlignedTo4(end);
    if (start > kMaxBodyLength || length > kMaxBodyLength - start) return false;
    newEnd = start + length;
    return true;
}

// Lays `length` bytes behind `body` at the next multiple of 4, the gap zero-filled, so every
// view starts aligned whatever it holds. The offset they start at.
uint64_t LayBehindBody(std::vector<unsigned char>& body, const unsigned char* data, size_t length) {
    const uint64_t start = AlignedTo4(body.size());
    body.resize(static_cast<size_t>(start), 0);
    body.insert(body.end(), data, data + length);
    return start;
}

// Where the bytes of buffers come from: the GLB BIN chunk (none when m_pGlbBody is null) and
// the reader of the other URIs.
struct BufferSources {
    const unsigned char* m_pGlbBody;
    uint64_t m_nGlbBodyLength;
    const ResourceReader* m_pReader;
};

// The bytes behind a URI: decoded from a data URI, which also gives `mediaType`, or read by
// `reader`, which leaves it as it was.
bool ReadUriBytes(const std::string& uri, const ResourceReader& reader, std::vector<unsigned char>& bytes,
                  std::string& mediaType, std::string& reason) {
    if (IsDataUri(uri)) return DecodeDataUri(uri, mediaType, bytes, reason);
    return reader(uri, bytes, reason);
}

// The text of the "uri" of buffer or image `name`.
bool GetUriText(const CMyJsonValue& uri, const std::string& name, std::string& text, std::string& error) {
    if (!uri.IsStr()) {
        error = name + " has a \"uri\" that is not a string";
        return false;
    }
    text.assign(uri.ValueStr(), uri.ValueStrLength());
    return true;
}

bool ReadBufferSource(const CMyJsonObj& buffer, size_t index, const BufferSources& sources,
                      std::vector<unsigned char>& bytes, std::string& error) {
    const std::string name = "buffer " + std::to_string(index);
    CMyJsonValue* uri = buffer.Find("uri");
    if (uri == nullptr) {
        if (index != 0 || sources.m_pGlbBody == nullptr) {
            error = name + " has no \"uri\" and no GLB BIN chunk holds it";
            return false;
        }
        bytes.assign(sources.m_pGlbBody, sources.m_pGlbBody + sources.m_nGlbBodyLength);
        return true;
    }
    std::string text;
    if (!GetUriText(*uri, name, text, error)) return false;
    std::string mediaType;
    std::string reason;
    if (ReadUriBytes(text, *sources.m_pReader, bytes, mediaType, reason)) return true;
    error = name + ": " + reason;
    return false;
}

// The "byteLength" of buffer `name` into `byteLength`.
bool GetBufferByteLength(const CMyJsonObj& buffer, const std::string& name, uint64_t& byteLength,
                         std::string& error) {
    if (GetCount(buffer.Find("byteLength"), kMaxBodyLength, byteLength)) return true;
    error = name + " has no \"byteLength\" that is a whole number from 0 to 4294967295";
    return false;
}

// Whether the `held` bytes of buffer `name`'s source cover its `byteLength`.
bool CheckBufferHolds(const std::string& name, uint64_t held, uint64_t byteLength, std::string& error) {
    if (held >= byteLength) return true;
    error = name + " holds " + std::to_string(held) + " bytes, fewer than its byteLength " + std::to_string(byteLength);
    return false;
}

bool RebaseBufferViews(CMyJsonObj& document, const std::vector<uint64_t>& starts,
                       const std::vector<uint64_t>& lengths, const std::vector<bool>& empty, std::string& error) {
    CMyJsonValue* views = document.Find("bufferViews");
    if (views == nullptr) return true;
    if (!views->IsArr()) {
        error = "\"bufferViews\" is not an array";
        return false;
    }
    // Checked first, changed after, so a refusal leaves every view as it was.
    std::vector<uint64_t> newOffsets;
    for (int i = 0; i < views->ValueArrLength(); ++i) {
        const std::string name = "bufferView " + std::to_string(i);
        CMyJsonObj* view = views->ValueArrItem(i)->ValueObj();
        if (view == nullptr) {
            error = name + " is not an object";
            return false;
        }
        uint64_t buffer = 0, offset = 0, length = 0;
        if (!GetCount(view->Find("buffer"), UINT32_MAX, buffer) || buffer >= starts.size()) {
            error = name + " does not name one of the " + std::to_string(starts.size()) + " buffers";
            return false;
        }
        if (view->Find("byteOffset") != nullptr && !GetCount(view->Find("byteOffset"), kMaxBodyLength, offset)) {
            error = name + " has a \"byteOffset\" that is not a whole number from 0 to 4294967295";
            return false;
        }
        if (!GetCount(view->Find("byteLength"), kMaxBodyLength, length)) {
            error = name + " has no \"byteLength\" that is a whole number from 0 to 4294967295";
            return false;
        }
        if (offset > lengths[buffer] || length > lengths[buffer] - offset) {
            error = name + " (byteOffset " + std::to_string(offset) + ", byteLength " + std::to_string(length) +
                    ") reaches past the end of buffer " + std::to_string(buffer) + " (" +
                    std::to_string(lengths[buffer]) + " bytes)";
            return false;
        }
        if (empty[buffer] && MeshoptExtension(*view) == nullptr) {
            error = name + " lies in buffer " + std::to_string(buffer) +
                    ", a fallback buffer without bytes, and is not meshopt-compressed";
            return false;
        }
        if (!RebaseCompressedBytes(*view, starts, empty, false, name, error)) return false;
        // A view of a fallback buffer is decoded into bytes of its own; until then it keeps
        // its offset, which no step reads.
        newOffsets.push_back(empty[buffer] ? offset : starts[buffer] + offset);
    }
    for (int i = 0; i < views->ValueArrLength(); ++i) {
        CMyJsonObj* view = views->ValueArrItem(i)->ValueObj();
        view->SetMember("buffer", NumberValue(0));
        view->SetMember("byteOffset", NumberValue(newOffsets[static_cast<size_t>(i)]));
        std::string unused;
        RebaseCompressedBytes(*view, starts, empty, true, "", unused);
    }
    return true;
}

void SetSingleBuffer(CMyJsonObj& document, uint64_t byteLength) {
    CMyJsonObj* buffer = new CMyJsonObj();
    buffer->AddItem("byteLength", static_cast<int64_t>(byteLength));
    CMyJsonValue* buffers = CMyJsonValue::NewArray();
    buffers->AddValueToArr(new CMyJsonValue(buffer), -1);
    document.SetMember("buffers", buffers);
}

std::string ImageMediaType(const std::vector<unsigned char>& bytes, const std::string& path) {
    auto startsWith = [&bytes](const char* magic, size_t length, size_t at = 0) {
        return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
    };
    if (startsWith("\x89PNG\r\n\x1A\n", 8)) return "image/png";
    if (startsWith("\xFF\xD8\xFF", 3)) return "image/jpeg";
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6)) return "image/gif";
    if (startsWith("RIFF", 4) && startsWith("WEBP", 4, 8)) return "image/webp";
    if (startsWith("\xABKTX 20\xBB\r\n\x1A\n", 12)) return "image/ktx2";
    if (EndsWithNoCase(path, ".png")) return "image/png";
    if (EndsWithNoCase(path, ".jpg") || EndsWithNoCase(path, ".jpeg")) return "image/jpeg";
    return "";
}

// The common case, a GLB whose one buffer is its BIN chunk, needs no rewriting.
bool IsLoneGlbBuffer(const CMyJsonValue& buffers, const unsigned char* glbBody) {
    CMyJsonValue* first = buffers.ValueArrItem(0);
    return buffers.ValueArrLength() == 1 && glbBody != nullptr && first->ValueObj() != nullptr &&
           first->ValueObj()->Find("uri") == nullptr;
}

// The body is the whole chunk (it may carry padding behind the buffer), so the library sees
// the bytes exactly where the views say.
bool TakeGlbChunk(const CMyJsonObj& buffer, const BufferSources& sources, std::vector<unsigned char>& body,
                  std::string& error, bool* glbChunkIsBody) {
    uint64_t byteLength = 0;
    if (!GetBufferByteLength(buffer, "buffer 0", byteLength, error) ||
        !CheckBufferHolds("buffer 0", sources.m_nGlbBodyLength, byteLength, error))
        return false;
    if (glbChunkIsBody != nullptr) {
        body.clear();
        *glbChunkIsBody = true;
    } else {
        body.assign(sources.m_pGlbBody, sources.m_pGlbBody + sources.m_nGlbBodyLength);
    }
    return true;
}

// The buffers laid one behind the other in one body, and where each went.
struct MergedBuffers {
    std::vector<unsigned char> m_body;
    std::vector<uint64_t> m_starts;
    std::vector<uint64_t> m_lengths;
    std::vector<bool> m_empty;  // fallback buffers that came without bytes
};

// Every buffer read from its source and laid behind the ones before it.
bool LayBuffers(const CMyJsonValue& buffers, const BufferSources& sources, MergedBuffers& merged,
                std::string& error) {
    for (int i = 0; i < buffers.ValueArrLength(); ++i) {
        const std::string name = "buffer " + std::to_string(i);
        CMyJsonObj* buffer = buffers.ValueArrItem(i)->ValueObj();
        if (buffer == nullptr) {
            error = name + " is not an object";
            return false;
        }
        uint64_t byteLength = 0;
        if (!GetBufferByteLength(*buffer, name, byteLength, error)) return false;
        merged.m_empty.push_back(IsFallbackBuffer(*buffer) && (i != 0 || sources.m_pGlbBody == nullptr));
        if (merged.m_empty.back()) {
            merged.m_starts.push_back(0);
            merged.m_lengths.push_back(byteLength);
            continue;
        }
        std::vector<unsigned char> bytes;
        if (!ReadBufferSource(*buffer, static_cast<size_t>(i), sources, bytes, error) ||
            !CheckBufferHolds(name, bytes.size(), byteLength, error))
            return false;
        uint64_t end = 0;
        if (!EndBehindBody(merged.m_body.size(), byteLength, end)) {
            error = "the buffers together exceed 4 GiB";
            return false;
        }
        merged.m_starts.push_back(LayBehindBody(merged.m_body, bytes.data(), static_cast<size_t>(byteLength)));
        merged.m_lengths.push_back(byteLength);
    }
    return true;
}

// An image to embed, read and checked before the document changes.
struct Embedding {
    CMyJsonObj* m_pImage;
    std::vector<unsigned char> m_bytes;
    std::string m_strMediaType;
};

// The media type to embed the image under: its "mimeType", else the image type of its data
// URI, else what its bytes or the extension of its path `uri` tell; empty when none does.
void TellMediaType(const CMyJsonObj& image, const std::string& uri, Embedding& embedding) {
    if (embedding.m_strMediaType.rfind("image/", 0) != 0) embedding.m_strMediaType.clear();
    CMyJsonValue* mimeType = image.Find("mimeType");
    if (mimeType != nullptr && mimeType->IsStr()) {
        embedding.m_strMediaType.assign(mimeType->ValueStr(), mimeType->ValueStrLength());
    } else if (embedding.m_strMediaType.empty()) {
        embedding.m_strMediaType = ImageMediaType(embedding.m_bytes, UriPathPart(uri));
    }
}

// Checks the URI of image `name` (a file URI must stay in the model's folder even when
// nothing is embedded) and, when `embed`, reads its bytes and tells its media type.
bool ReadImage(const CMyJsonObj& image, const std::string& name, const ResourceReader& reader, const UriScope& scope,
               bool embed, Embedding& embedding, std::string& error) {
    std::string text;
    if (!GetUriText(*image.Find("uri"), name, text, error)) return false;
    std::string reason;
    std::string relative;
    if ((!IsDataUri(text) && !ResolveRelativeUri(text, scope.m_strBaseDir, scope.m_strRootName, relative, reason)) ||
        (embed && !ReadUriBytes(text, reader, embedding.m_bytes, embedding.m_strMediaType, reason))) {
        error = name + ": " + reason;
        return false;
    }
    if (!embed) return true;
    TellMediaType(image, text, embedding);
    if (embedding.m_strMediaType.empty()) {
        error = name + ": cannot tell the image's media type to embed it (give it a \"mimeType\")";
        return false;
    }
    return true;
}

// Whether the image says it is WebP (its "mimeType", else its URI's extension): such an image
// moves into the body even when images stay files, since only there can it become a PNG.
bool NamesWebp(const CMyJsonObj& image, const std::string& uri) {
    const CMyJsonValue* mimeType = image.Find("mimeType");
    if (mimeType != nullptr && mimeType->IsStr()) return std::string(mimeType->ValueStr()) == "image/webp";
    return EndsWithNoCase(UriPathPart(uri), ".webp");
}

// The images that have a URI, checked, and read when `embed`.
bool CollectEmbeddings(const CMyJsonValue& images, const ResourceReader& reader, const UriScope& scope, bool embed,
                       std::vector<Embedding>& embeddings, std::string& error) {
    for (int i = 0; i < images.ValueArrLength(); ++i) {
        CMyJsonObj* image = images.ValueArrItem(i)->ValueObj();
        if (image == nullptr || image->Find("uri") == nullptr) continue;
        std::string uri;
        const bool take = embed || (MemberText(image, "uri", uri) && NamesWebp(*image, uri));
        Embedding embedding{image, {}, {}};
        if (!ReadImage(*image, "image " + std::to_string(i), reader, scope, take, embedding, error)) return false;
        if (take) embeddings.push_back(std::move(embedding));
    }
    return true;
}

// Whether the images fit behind a body of `bodyLength` bytes.
bool CheckEmbeddedLength(uint64_t bodyLength, const std::vector<Embedding>& embeddings, std::string& error) {
    uint64_t end = bodyLength;
    for (const Embedding& embedding : embeddings) {
        if (!EndBehindBody(end, embedding.m_bytes.size(), end)) {
            error = "the body with the embedded images would exceed 4 GiB";
            return false;
        }
    }
    return true;
}

// The "bufferViews" array, made when it is missing or of another kind.
CMyJsonValue& BufferViewArray(CMyJsonObj& document) {
    CMyJsonValue* views = document.Find("bufferViews");
    if (views == nullptr || !views->IsArr()) {
        views = CMyJsonValue::NewArray();
        document.SetMember("bufferViews", views);
    }
    return *views;
}

// Lays `bytes` behind the body (LayBehindBody) with a new buffer view at the end of `views`;
// the view's index.
int LayViewBehindBody(std::vector<unsigned char>& body, CMyJsonValue& views, const std::vector<unsigned char>& bytes) {
    const uint64_t start = LayBehindBody(body, bytes.data(), bytes.size());
    CMyJsonObj* view = new CMyJsonObj();
    view->AddItem("buffer", 0);
    view->AddItem("byteOffset", static_cast<int64_t>(start));
    view->AddItem("byteLength", static_cast<int64_t>(bytes.size()));
    const int viewIndex = views.ValueArrLength();
    views.AddValueToArr(new CMyJsonValue(view), -1);
    return viewIndex;
}

// Each image laid behind the body with a buffer view of its own, which it names instead of
// its URI.
void LayImages(CMyJsonObj& document, std::vector<unsigned char>& body, const std::vector<Embedding>& embeddings) {
    CMyJsonValue& views = BufferViewArray(document);
    for (const Embedding& embedding : embeddings) {
        const int viewIndex = LayViewBehindBody(body, views, embedding.m_bytes);
        embedding.m_pImage->DelItem("uri");
        embedding.m_pImage->SetMember("bufferView", new CMyJsonValue(viewIndex));
        embedding.m_pImage->SetMember("mimeType", new CMyJsonValue(embedding.m_strMediaType));
    }
}

// The first buffer's "byteLength" made the body's, or one such buffer when there is none.
void SetBodyLength(CMyJsonObj& document, uint64_t byteLength) {
    CMyJsonValue* buffers = document.Find("buffers");
    CMyJsonValue* firstBuffer = buffers != nullptr ? buffers->ValueArrItem(0) : nullptr;
    CMyJsonObj* buffer = firstBuffer != nullptr ? firstBuffer->ValueObj() : nullptr;
    if (buffer != nullptr) {
        buffer->SetMember("byteLength", NumberValue(byteLength));
    } else {
        SetSingleBuffer(document, byteLength);
    }
}


}  // namespace

ResourceReader NoResourceReader() {
    return [](const std::string& uri, std::vector<unsigned char>&, std::string& error) {
        error = "refused URI \"" + PrintableText(uri) + "\": the model has no folder to read it from";
        return false;
    };
}

bool MergeBuffers(CMyJsonObj& document, const unsigned char* glbBody, uint64_t glbBodyLength,
                  const ResourceReader& reader, std::vector<unsigned char>& body, bool& changed, std::string& error,
                  bool* glbChunkIsBody) {
    if (glbChunkIsBody != nullptr) *glbChunkIsBody = false;
    CMyJsonValue* buffers = document.Find("buffers");
    if (buffers == nullptr) {
        body.clear();
        changed = false;
        return true;
    }
    if (!buffers->IsArr()) {
        error = "\"buffers\" is not an array";
        return false;
    }
    const BufferSources sources{glbBody, glbBodyLength, &reader};
    if (IsLoneGlbBuffer(*buffers, glbBody)) {
        if (!TakeGlbChunk(*buffers->ValueArrItem(0)->ValueObj(), sources, body, error, glbChunkIsBody)) return false;
        changed = false;
        return true;
    }
    MergedBuffers merged;
    if (!LayBuffers(*buffers, sources, merged, error)) return false;
    if (!RebaseBufferViews(document, merged.m_starts, merged.m_lengths, merged.m_empty, error)) return false;
    SetSingleBuffer(document, merged.m_body.size());
    changed = true;
    body.swap(merged.m_body);
    return true;
}

bool CheckAndEmbedImages(CMyJsonObj& document, std::vector<unsigned char>& body, const ResourceReader& reader,
                         bool embed, bool& changed, std::string& error, const UriScope& scope) {
    changed = false;
    CMyJsonValue* images = document.Find("images");
    if (images == nullptr || !images->IsArr()) return true;
    // Everything is read and checked before the document changes.
    std::vector<Embedding> embeddings;
    if (!CollectEmbeddings(*images, reader, scope, embed, embeddings, error)) return false;
    if (embeddings.empty()) return true;
    if (!CheckEmbeddedLength(body.size(), embeddings, error)) return false;
    LayImages(document, body, embeddings);
    SetBodyLength(document, body.size());
    changed = true;
    return true;
}

namespace {

// The shaders of KHR_techniques_webgl, or null.
CMyJsonValue* TechniqueShaders(const CMyJsonObj& document) {
    return MemberArray(MemberObject(MemberObject(document, "extensions"), "KHR_techniques_webgl"), "shaders");
}

bool AnyShaderHasUri(const CMyJsonObj& document) {
    const CMyJsonValue* shaders = TechniqueShaders(document);
    for (int i = 0; shaders != nullptr && i < shaders->ValueArrLength(); ++i) {
        if (MemberValue(ObjectOf(shaders->ValueArrItem(i)), "uri") != nullptr) return true;
    }
    return false;
}

}  // namespace

bool EmbedShaderFiles(CMyJsonObj& document, std::vector<unsigned char>& body, const ResourceReader& reader,
                      bool& changed, std::string& error, const UriScope& scope) {
    changed = false;
    const CMyJsonValue* shaders = TechniqueShaders(document);
    std::vector<std::pair<CMyJsonObj*, std::vector<unsigned char>>> texts;
    uint64_t end = body.size();
    for (int i = 0; shaders != nullptr && i < shaders->ValueArrLength(); ++i) {
        CMyJsonObj* shader = ObjectOf(shaders->ValueArrItem(i));
        std::string uri;
        if (!MemberText(shader, "uri", uri)) continue;
        const std::string name = "shader " + std::to_string(i);
        std::vector<unsigned char> bytes;
        std::string mediaType, reason, relative;
        if ((!IsDataUri(uri) && !ResolveRelativeUri(uri, scope.m_strBaseDir, scope.m_strRootName, relative, reason)) ||
            !ReadUriBytes(uri, reader, bytes, mediaType, reason)) {
            error = name + ": " + reason;
            return false;
        }
        if (!EndBehindBody(end, bytes.size(), end)) {
            error = "the body with the embedded shaders would exceed 4 GiB";
            return false;
        }
        texts.emplace_back(shader, std::move(bytes));
    }
    if (texts.empty()) return true;
    CMyJsonValue& views = BufferViewArray(document);
    for (auto& [shader, bytes] : texts) {
        const int viewIndex = LayViewBehindBody(body, views, bytes);
        shader->DelItem("uri");
        shader->SetMember("bufferView", new CMyJsonValue(viewIndex));
    }
    SetBodyLength(document, body.size());
    changed = true;
    return true;
}

namespace {

// Whether CheckAndEmbedImages may have anything to embed (with `embed`, or WebP images).
bool AnyImageToEmbed(const CMyJsonObj& document, bool embed) {
    CMyJsonValue* images = document.Find("images");
    if (images == nullptr || !images->IsArr()) return false;
    for (int i = 0; i < images->ValueArrLength(); ++i) {
        const CMyJsonObj* image = images->ValueArrItem(i)->ValueObj();
        std::string uri;
        if (image != nullptr && MemberText(image, "uri", uri) && (embed || NamesWebp(*image, uri))) return true;
    }
    return false;
}

}  // namespace

bool PrepareGltf2Model(const char* json, size_t jsonLength, const unsigned char* glbBody, uint64_t glbBodyLength,
                       const ResourceReader& reader, bool embedImages, Gltf2Model& model, std::string& error,
                       const UriScope& scope, const std::function<void()>& jsonCopied) {
    auto parsed = std::make_unique<CMyJsonObj>();
    CMyJsonObj& document = *parsed;
    if (!document.Load(json, jsonLength, jsonCopied)) {
        error = "the glTF JSON does not parse: " + document.GetErrMsg().Bytes();
        return false;
    }
    CMyJsonValue* version = nullptr;
    if (!document.ValueEx("asset\\version", version, false) || !version->IsStr()) {
        error = "the glTF JSON has no \"asset\" \"version\"";
        return false;
    }
    const std::string versionText(version->ValueStr(), version->ValueStrLength());
    if (versionText.rfind("1.", 0) == 0) {
        error = "the model is glTF " + PrintableText(versionText) + " already";
        return false;
    }
    if (versionText.rfind("2.", 0) != 0) {
        error = "unsupported glTF version \"" + PrintableText(versionText) + "\" (expected 2.0)";
        return false;
    }
    std::vector<unsigned char> body;
    bool buffersChanged = false;
    bool imagesChanged = false;
    bool glbChunkIsBody = false;
    if (!MergeBuffers(document, glbBody, glbBodyLength, reader, body, buffersChanged, error, &glbChunkIsBody)) {
        return false;
    }
    // Embedded images go behind the chunk's bytes, so the body has to be a copy after all.
    if (glbChunkIsBody && (AnyImageToEmbed(document, embedImages) || AnyShaderHasUri(document))) {
        body.assign(glbBody, glbBody + glbBodyLength);
        glbChunkIsBody = false;
    }
    if (!CheckAndEmbedImages(document, body, reader, embedImages, imagesChanged, error, scope)) return false;
    bool shadersChanged = false;
    if (!EmbedShaderFiles(document, body, reader, shadersChanged, error, scope)) return false;
    model.m_pDocument = std::move(parsed);
    model.m_body.swap(body);
    model.m_pGlbBody = glbChunkIsBody ? glbBody : nullptr;
    model.m_nGlbBodyLength = glbChunkIsBody ? glbBodyLength : 0;
    return true;
}
