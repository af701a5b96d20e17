#include "model/Model.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "json/Lookup.h"
#include "uri/Uri.h"
#include "tiles/Tiles.h"

namespace {

constexpr uint64_t kMaxBodyLength = UINT32_MAX;
const char* const kModelFolder = "the model's folder";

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

bool ReadBufferSource(const CMyJsonObj& buffer, size_t index, const unsigned char* glbBody, uint64_t glbBodyLength,
                      const ResourceReader& reader, std::vector<unsigned char>& bytes, std::string& error) {
    const std::string name = "buffer " + std::to_string(index);
    CMyJsonValue* uri = buffer.Find("uri");
    if (uri == nullptr) {
        if (index != 0 || glbBody == nullptr) {
            error = name + " has no \"uri\" and no GLB BIN chunk holds it";
            return false;
        }
        bytes.assign(glbBody, glbBody + glbBodyLength);
        return true;
    }
    if (!uri->IsStr()) {
        error = name + " has a \"uri\" that is not a string";
        return false;
    }
    const std::string text(uri->ValueStr(), uri->ValueStrLength());
    std::string reason;
    if (IsDataUri(text)) {
        std::string mediaType;
        if (DecodeDataUri(text, mediaType, bytes, reason)) return true;
        error = name + ": " + reason;
        return false;
    }
    if (reader(text, bytes, reason)) return true;
    error = name + ": " + reason;
    return false;
}

bool RebaseBufferViews(CMyJsonObj& document, const std::vector<uint64_t>& starts,
                       const std::vector<uint64_t>& lengths, std::string& error) {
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
        newOffsets.push_back(starts[buffer] + offset);
    }
    for (int i = 0; i < views->ValueArrLength(); ++i) {
        CMyJsonObj* view = views->ValueArrItem(i)->ValueObj();
        view->SetMember("buffer", NumberValue(0));
        view->SetMember("byteOffset", NumberValue(newOffsets[static_cast<size_t>(i)]));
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

// Whether the image says it is WebP (its "mimeType", else its URI's extension): such an image
// moves into the body even when images stay files, since only there can it become a PNG.
bool NamesWebp(const CMyJsonObj& image, const std::string& uri) {
    const CMyJsonValue* mimeType = image.Find("mimeType");
    if (mimeType != nullptr && mimeType->IsStr()) return std::string(mimeType->ValueStr()) == "image/webp";
    return EndsWithNoCase(UriPathPart(uri), ".webp");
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
    // The common case, a GLB whose one buffer is its BIN chunk, needs no rewriting. The body
    // is the whole chunk (it may carry padding behind the buffer), so the library sees the
    // bytes exactly where the views say.
    CMyJsonValue* first = buffers->ValueArrItem(0);
    if (buffers->ValueArrLength() == 1 && glbBody != nullptr && first->ValueObj() != nullptr &&
        first->ValueObj()->Find("uri") == nullptr) {
        uint64_t byteLength = 0;
        if (!GetCount(first->ValueObj()->Find("byteLength"), kMaxBodyLength, byteLength)) {
            error = "buffer 0 has no \"byteLength\" that is a whole number from 0 to 4294967295";
            return false;
        }
        if (glbBodyLength < byteLength) {
            error = "buffer 0 holds " + std::to_string(glbBodyLength) + " bytes, fewer than its byteLength " +
                    std::to_string(byteLength);
            return false;
        }
        if (glbChunkIsBody != nullptr) {
            body.clear();
            *glbChunkIsBody = true;
        } else {
            body.assign(glbBody, glbBody + glbBodyLength);
        }
        changed = false;
        return true;
    }
    std::vector<unsigned char> merged;
    std::vector<uint64_t> starts;
    std::vector<uint64_t> lengths;
    for (int i = 0; i < buffers->ValueArrLength(); ++i) {
        const std::string name = "buffer " + std::to_string(i);
        CMyJsonObj* buffer = buffers->ValueArrItem(i)->ValueObj();
        if (buffer == nullptr) {
            error = name + " is not an object";
            return false;
        }
        uint64_t byteLength = 0;
        if (!GetCount(buffer->Find("byteLength"), kMaxBodyLength, byteLength)) {
            error = name + " has no \"byteLength\" that is a whole number from 0 to 4294967295";
            return false;
        }
        std::vector<unsigned char> bytes;
        if (!ReadBufferSource(*buffer, static_cast<size_t>(i), glbBody, glbBodyLength, reader, bytes, error)) return false;
        if (bytes.size() < byteLength) {
            error = name + " holds " + std::to_string(bytes.size()) + " bytes, fewer than its byteLength " +
                    std::to_string(byteLength);
            return false;
        }
        const uint64_t start = AlignedTo4(merged.size());
        if (start > kMaxBodyLength || byteLength > kMaxBodyLength - start) {
            error = "the buffers together exceed 4 GiB";
            return false;
        }
        starts.push_back(start);
        lengths.push_back(byteLength);
        merged.resize(static_cast<size_t>(start), 0);
        merged.insert(merged.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(byteLength));
    }
    if (!RebaseBufferViews(document, starts, lengths, error)) return false;
    SetSingleBuffer(document, merged.size());
    changed = true;
    body.swap(merged);
    return true;
}

namespace {

// Lays `bytes` behind the body at a multiple of 4 and describes them by a new buffer view at
// the end of `views` (an array); its index is returned.
int AppendToBody(std::vector<unsigned char>& body, CMyJsonValue& views, const std::vector<unsigned char>& bytes) {
    const uint64_t start = AlignedTo4(body.size());
    body.resize(static_cast<size_t>(start), 0);
    body.insert(body.end(), bytes.begin(), bytes.end());
    CMyJsonObj* view = new CMyJsonObj();
    view->AddItem("buffer", 0);
    view->AddItem("byteOffset", static_cast<int64_t>(start));
    view->AddItem("byteLength", static_cast<int64_t>(bytes.size()));
    const int viewIndex = views.ValueArrLength();
    views.AddValueToArr(new CMyJsonValue(view), -1);
    return viewIndex;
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

// The one buffer's "byteLength" follows the body that grew.
void SetBodyLength(CMyJsonObj& document, uint64_t length) {
    CMyJsonValue* buffers = document.Find("buffers");
    CMyJsonObj* buffer = buffers != nullptr ? ObjectOf(buffers->ValueArrItem(0)) : nullptr;
    if (buffer != nullptr) {
        buffer->SetMember("byteLength", NumberValue(length));
    } else {
        SetSingleBuffer(document, length);
    }
}

}  // namespace

bool CheckAndEmbedImages(CMyJsonObj& document, std::vector<unsigned char>& body, const ResourceReader& reader,
                         bool embed, bool& changed, std::string& error) {
    changed = false;
    CMyJsonValue* images = document.Find("images");
    if (images == nullptr || !images->IsArr()) return true;

    // Everything is read and checked before the document changes.
    struct Embedding {
        CMyJsonObj* m_pImage;
        std::vector<unsigned char> m_bytes;
        std::string m_strMediaType;
    };
    std::vector<Embedding> embeddings;
    for (int i = 0; i < images->ValueArrLength(); ++i) {
        const std::string name = "image " + std::to_string(i);
        CMyJsonObj* image = images->ValueArrItem(i)->ValueObj();
        if (image == nullptr) continue;
        CMyJsonValue* uri = image->Find("uri");
        if (uri == nullptr) continue;
        if (!uri->IsStr()) {
            error = name + " has a \"uri\" that is not a string";
            return false;
        }
        const std::string text(uri->ValueStr(), uri->ValueStrLength());
        Embedding embedding{image, {}, {}};
        std::string reason;
        if (IsDataUri(text)) {
            if (!embed && !NamesWebp(*image, text)) continue;
            if (!DecodeDataUri(text, embedding.m_strMediaType, embedding.m_bytes, reason)) {
                error = name + ": " + reason;
                return false;
            }
            if (embedding.m_strMediaType.rfind("image/", 0) != 0) embedding.m_strMediaType.clear();
        } else {
            std::string relative;
            if (!ResolveRelativeUri(text, "", kModelFolder, relative, reason)) {
                error = name + ": " + reason;
                return false;
            }
            if (!embed && !NamesWebp(*image, text)) continue;
            if (!reader(text, embedding.m_bytes, reason)) {
                error = name + ": " + reason;
                return false;
            }
        }
        CMyJsonValue* mimeType = image->Find("mimeType");
        if (mimeType != nullptr && mimeType->IsStr()) {
            embedding.m_strMediaType.assign(mimeType->ValueStr(), mimeType->ValueStrLength());
        } else if (embedding.m_strMediaType.empty()) {
            embedding.m_strMediaType = ImageMediaType(embedding.m_bytes, UriPathPart(text));
        }
        if (embedding.m_strMediaType.empty()) {
            error = name + ": cannot tell the image's media type to embed it (give it a \"mimeType\")";
            return false;
        }
        embeddings.push_back(std::move(embedding));
    }
    if (embeddings.empty()) return true;

    uint64_t end = body.size();
    for (const Embedding& embedding : embeddings) {
        end = AlignedTo4(end) + embedding.m_bytes.size();
        if (end > kMaxBodyLength) {
            error = "the body with the embedded images would exceed 4 GiB";
            return false;
        }
    }
    CMyJsonValue& views = BufferViewArray(document);
    for (Embedding& embedding : embeddings) {
        const int viewIndex = AppendToBody(body, views, embedding.m_bytes);
        embedding.m_pImage->DelItem("uri");
        embedding.m_pImage->SetMember("bufferView", new CMyJsonValue(viewIndex));
        embedding.m_pImage->SetMember("mimeType", new CMyJsonValue(embedding.m_strMediaType));
    }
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
                      bool& changed, std::string& error) {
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
        if (IsDataUri(uri) ? !DecodeDataUri(uri, mediaType, bytes, reason)
                           : !ResolveRelativeUri(uri, "", kModelFolder, relative, reason) ||
                                 !reader(uri, bytes, reason)) {
            error = name + ": " + reason;
            return false;
        }
        end = AlignedTo4(end) + bytes.size();
        if (end > kMaxBodyLength) {
            error = "the body with the embedded shaders would exceed 4 GiB";
            return false;
        }
        texts.emplace_back(shader, std::move(bytes));
    }
    if (texts.empty()) return true;
    CMyJsonValue& views = BufferViewArray(document);
    for (auto& [shader, bytes] : texts) {
        const int viewIndex = AppendToBody(body, views, bytes);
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
                       const ResourceReader& reader, bool embedImages, Gltf2Model& model, std::string& error) {
    auto parsed = std::make_unique<CMyJsonObj>();
    CMyJsonObj& document = *parsed;
    if (!document.Load(json, jsonLength)) {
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
    if (!CheckAndEmbedImages(document, body, reader, embedImages, imagesChanged, error)) return false;
    bool shadersChanged = false;
    if (!EmbedShaderFiles(document, body, reader, shadersChanged, error)) return false;
    model.m_pDocument = std::move(parsed);
    model.m_body.swap(body);
    model.m_pGlbBody = glbChunkIsBody ? glbBody : nullptr;
    model.m_nGlbBodyLength = glbChunkIsBody ? glbBodyLength : 0;
    return true;
}
