#include "tiles/Tiles.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "batchids/BatchIds.h"
#include "tiles/FeatureMetadata.h"
#include "tiles/Instancing.h"
#include "uri/Uri.h"
#include "messages/TextEncoding.h"
#include "pipeline/Pipeline.h"
#include "restructure/Restructure.h"

namespace {

// Hands the input's JSON bytes to the caller's m_jsonRead once the parser has copied them.
std::function<void()> JsonCopied(const ModelConversion& options, const unsigned char* bytes, size_t length) {
    if (!options.m_jsonRead) return {};
    return [&options, bytes, length] { options.m_jsonRead(bytes, length); };
}

// The container's model as the conversion takes it, and the tables of a b3dm input.
bool ReadModel(const unsigned char* input, size_t length, const ResourceReader& reader, const ModelConversion& options,
               Gltf2Model& model, bool& fromB3dm, B3dmTables& tables, std::string& error) {
    const unsigned char* glb = input;
    uint64_t glbLength = length;
    fromB3dm = false;
    switch (DetectModelContainer(input, length)) {
        case ModelContainer::GltfJson:
            return PrepareGltf2Model(reinterpret_cast<const char*>(input), length, nullptr, 0, reader,
                                     options.m_bEmbedImages, model, error, options.m_uriScope,
                                     JsonCopied(options, input, length));
        case ModelContainer::B3dm: {
            B3dmContent tile;
            if (!ReadB3dm(input, length, tile, error)) return false;
            glb = tile.m_pGlb;
            glbLength = tile.m_nGlbLength;
            tables = std::move(tile.m_tables);
            fromB3dm = true;
            break;
        }
        case ModelContainer::Glb:
            break;
        case ModelContainer::Unknown:
            error = "not a model this tool reads: expected binary glTF (.glb), glTF JSON (.gltf) or b3dm";
            return false;
    }
    if (glbLength >= 8 && ReadUint32(glb) == kGlbMagic && ReadUint32(glb + 4) == 1) {
        error = fromB3dm ? "the tile holds glTF 1.0 already" : "the model is glTF 1.0 already";
        return false;
    }
    Glb2Content content;
    if (!ReadGlb2(glb, glbLength, content, error)) {
        if (fromB3dm) error = "the tile's binary glTF: " + error;
        return false;
    }
    return PrepareGltf2Model(content.m_pJson, static_cast<size_t>(content.m_nJsonLength), content.m_pBody,
                             content.m_nBodyLength, reader, options.m_bEmbedImages, model, error, options.m_uriScope,
                             JsonCopied(options, reinterpret_cast<const unsigned char*>(content.m_pJson),
                                        static_cast<size_t>(content.m_nJsonLength)));
}

// The converted body: its pieces and where their bytes are kept.
struct OutputBody {
    std::vector<BodyPiece> m_pieces;
    uint64_t m_nLength = 0;
    LaidOutBody m_laid;
    RebuiltBody m_rebuilt;  // only when the batch ids had to be read from one block
};

// The body as one block, for the reads that need one: the pieces are copied into it once.
BinaryBody AssembledBody(OutputBody& body) {
    if (body.m_rebuilt.IsEmpty() && body.m_laid.m_bLaid) {
        AssembleBody(body.m_laid, body.m_rebuilt);
        body.m_pieces.assign(1, BodyPiece{body.m_rebuilt.m_pData.get(), body.m_rebuilt.m_nLength, -1});
    }
    if (!body.m_rebuilt.IsEmpty()) return body.m_rebuilt.View();
    return body.m_pieces.empty() ? BinaryBody{} : BinaryBody{body.m_pieces[0].m_pData, body.m_pieces[0].m_nLength};
}

// The batch length of a model that had no tile tables. Most models carry no batch ids, which
// the count finds without any body; only when it needs their values is the body assembled.
bool CountOutputBatchIds(const CMyJsonObj& document, OutputBody& body, uint32_t& batchLength, std::string& error) {
    CKLString message;
    if (CountBatchIds(document, BinaryBody{}, batchLength, message)) return true;
    message = CKLString();
    if (CountBatchIds(document, AssembledBody(body), batchLength, message)) return true;
    error = message.Bytes();
    return false;
}

// The head's bytes: m_bytes and the blocks after it.
uint64_t HeadLength(const ConvertedModel& converted) {
    uint64_t length = converted.m_bytes.size();
    for (const std::vector<unsigned char>& block : converted.m_headBlocks) length += block.size();
    return length;
}

// The binary glTF head of the released document into `converted`: in blocks for a caller
// that writes the pieces (m_bBodyApart), else in m_bytes alone.
bool WriteHead(CMyJsonObj& document, uint64_t bodyLength, const Glb1HeadPlace& place, bool inBlocks,
               ConvertedModel& converted, std::string& error) {
    if (inBlocks) {
        return WriteGlb1HeadReleasing(document, bodyLength, place, converted.m_bytes, converted.m_headBlocks, error);
    }
    return WriteGlb1HeadReleasing(document, bodyLength, place, converted.m_bytes, error);
}

// The binary glTF 1.0 inside a b3dm: its tables are the input tile's, else the feature table
// {"BATCH_LENGTH": n}. The binary glTF of a tile must end at a multiple of 8: the body is
// made a multiple of 4 and the JSON takes the other 4 bytes as spaces when needed. The head
// (tile header, tables, binary glTF header and JSON) goes into m_bytes (and m_headBlocks in
// blocks), the body's pieces and its padding follow; an instanced model's tile is written whole.
bool WriteB3dmOutput(CMyJsonObj& document, OutputBody& body, bool fromB3dm, B3dmTables& tables,
                     FeatureTables& features, const InstanceTable& instances, bool indentedJson, bool inBlocks,
                     ConvertedModel& result, std::string& error) {
    if (!fromB3dm && features.m_bHasFeatures) {
        tables.m_strFeatureTableJson = BatchLengthFeatureTable(features.m_nBatchLength);
        tables.m_strBatchTableJson = std::move(features.m_strBatchTableJson);
        tables.m_batchTableBinary = std::move(features.m_batchTableBinary);
    } else if (!fromB3dm) {
        uint32_t batchLength = 0;
        if (!CountOutputBatchIds(document, body, batchLength, error)) return false;
        tables.m_strFeatureTableJson = BatchLengthFeatureTable(batchLength);
    }
    // An instanced model keeps its own centre: the instances place it.
    if (!instances.m_bInstanced && !MoveRtcCenterIntoModel(tables, document, error)) return false;
    RemoveViewStrides(document);
    const uint64_t paddedBody = (body.m_nLength + 3) / 4 * 4;
    CMyJsonObj* buffer = nullptr;
    if (CMyJsonObj* buffers = document.FindObj("buffers")) buffer = buffers->FindObj("binary_glTF");
    if (buffer) buffer->SetMember("byteLength", new CMyJsonValue(static_cast<int64_t>(paddedBody)));
    ConvertedModel converted;
    // Written first: the compact JSON below releases the document as it goes.
    if (indentedJson) document.CreateJson(true, converted.m_strIndentedJson);
    Glb1HeadPlace place;
    place.m_bEndAtMultipleOf8 = true;
    if (instances.m_bInstanced) {
        std::vector<unsigned char> glb;
        if (!WriteGlb1HeadReleasing(document, paddedBody, place, glb, error)) return false;
        for (const BodyPiece& piece : body.m_pieces) {
            if (piece.m_pData) glb.insert(glb.end(), piece.m_pData, piece.m_pData + piece.m_nLength);
            else glb.resize(glb.size() + static_cast<size_t>(piece.m_nLength), 0);
        }
        glb.resize(glb.size() + static_cast<size_t>(paddedBody - body.m_nLength), 0);
        if (!WriteI3dm(instances, glb.data(), glb.size(), converted.m_bytes, error)) return false;
    } else {
        // The tile's header and tables go in front of the binary glTF's head once its length
        // is known, so the JSON is written once, straight into the output.
        place.m_nReserved = LayOutTables(tables, kB3dmHeaderLength).m_nEnd;
        std::vector<unsigned char>& bytes = converted.m_bytes;
        if (!WriteHead(document, paddedBody, place, inBlocks, converted, error)) return false;
        std::vector<unsigned char> tileHead;
        if (!WriteB3dmHead(tables, HeadLength(converted) - place.m_nReserved + paddedBody, tileHead, error))
            return false;
        // The tables laid out twice the same way; should they ever differ the JSON would be
        // overwritten, so the tile fails instead.
        if (tileHead.size() != place.m_nReserved) {
            error = "the b3dm tile's header and tables do not fill the room left for them";
            return false;
        }
        std::copy(tileHead.begin(), tileHead.end(), bytes.begin());
        converted.m_bodyPieces = std::move(body.m_pieces);
        if (paddedBody > body.m_nLength) converted.m_bodyPieces.push_back(BodyPiece{nullptr, paddedBody - body.m_nLength});
    }
    result = std::move(converted);
    return true;
}

// The document is written last and empty afterwards: its members go as their text is written.
bool WriteGlbOutput(CMyJsonObj& document, OutputBody& body, bool indentedJson, bool inBlocks,
                    ConvertedModel& result, std::string& error) {
    ConvertedModel converted;
    if (indentedJson) document.CreateJson(true, converted.m_strIndentedJson);
    if (!WriteHead(document, body.m_nLength, Glb1HeadPlace(), inBlocks, converted, error)) return false;
    converted.m_bodyPieces = std::move(body.m_pieces);
    result = std::move(converted);
    return true;
}

// The whole file in m_bytes: the head (written in one block when the body is not apart), then
// every piece copied behind it once.
void JoinPieces(ConvertedModel& converted) {
    uint64_t total = converted.m_bytes.size();
    for (const BodyPiece& piece : converted.m_bodyPieces) total += piece.m_nLength;
    converted.m_bytes.reserve(static_cast<size_t>(total));
    for (const BodyPiece& piece : converted.m_bodyPieces) {
        if (piece.m_pData) {
            converted.m_bytes.insert(converted.m_bytes.end(), piece.m_pData, piece.m_pData + piece.m_nLength);
        } else {
            converted.m_bytes.resize(converted.m_bytes.size() + static_cast<size_t>(piece.m_nLength), 0);
        }
    }
    converted.m_bodyPieces.clear();
}

// The relative file URIs the images of the converted document name.
std::vector<std::string> ImageFileUris(const CMyJsonObj& document) {
    std::vector<std::string> uris;
    const CMyJsonObj* images = document.FindObj("images");
    for (int i = 0; images != nullptr && i < images->ValueCount(); ++i) {
        std::string uri;
        if (MemberText(images->ItemObj(i), "uri", uri) && !IsDataUri(uri)) uris.push_back(std::move(uri));
    }
    return uris;
}

// Hands every image that names a relative file to `place` and gives it the URI that returns.
bool PlaceExternalImages(CMyJsonObj& document, const ExternalImagePlacer& place, std::string& error) {
    CMyJsonObj* images = document.FindObj("images");
    for (int i = 0; images != nullptr && i < images->ValueCount(); ++i) {
        CMyJsonObj* image = images->ItemObj(i);
        std::string uri;
        if (!MemberText(image, "uri", uri) || IsDataUri(uri)) continue;
        std::string newUri;
        if (!place(uri, newUri, error)) return false;
        image->SetMember("uri", new CMyJsonValue(newUri));
    }
    return true;
}

}  // namespace

ModelContainer DetectModelContainer(const unsigned char* bytes, size_t length) {
    if (bytes == nullptr) return ModelContainer::Unknown;
    if (length >= 4 && std::memcmp(bytes, "glTF", 4) == 0) return ModelContainer::Glb;
    if (length >= 4 && std::memcmp(bytes, "b3dm", 4) == 0) return ModelContainer::B3dm;
    size_t at = length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (at < length && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) ++at;
    if (at < length && bytes[at] == '{') return ModelContainer::GltfJson;
    return ModelContainer::Unknown;
}

namespace {

// A part of a model keeps only what it draws: its body is laid out again from the views its
// document still names, and held as one block.
bool CompactPartBody(CMyJsonObj& document, OutputBody& body, std::string& error) {
    RemoveUndrawnObjects(document);
    const BinaryBody whole = AssembledBody(body);
    AppendedDataList none;
    LaidOutBody laid;
    CKLString message;
    if (!LayOutBinaryBody(document, whole, none, laid, message)) {
        error = "conversion failed: " + GbkToUtf8(message.Bytes());
        return false;
    }
    if (!laid.m_bLaid) return true;
    // Copied out of the old block before that is released.
    RebuiltBody compact;
    AssembleBody(laid, compact);
    body.m_rebuilt = std::move(compact);
    body.m_laid = LaidOutBody();
    body.m_nLength = body.m_rebuilt.m_nLength;
    body.m_pieces.clear();
    if (body.m_nLength > 0) body.m_pieces.push_back(BodyPiece{body.m_rebuilt.m_pData.get(), body.m_nLength, -1});
    return true;
}

// Converts the prepared `model` into one output file: a b3dm (an i3dm when `instances` holds
// instances) or a binary glTF 1.0. A part of an instanced model (`part`) keeps only what its
// scene draws.
bool ConvertPreparedModel(Gltf2Model& model, bool fromB3dm, B3dmTables& tables, FeatureTables& features,
                          const InstanceTable& instances, bool part, const ModelConversion& options,
                          ConvertedModel& result, std::string& error) {
    CMyJsonObj& document = *model.m_pDocument;
    const BinaryBody source{model.BodyLength() == 0 ? nullptr : model.BodyData(), model.BodyLength()};
    const bool b3dm = options.m_output == OutputContainer::B3dm;
    OutputBody body;
    CKLString message;
    TileSettings settings;
    settings.m_bLitShading = options.m_bLitShading;
    settings.m_bAcceptValidGltf2 = options.m_bAcceptValidGltf2;
    std::vector<std::string> warnings;
    if (!ConvertTileDocument(document, source, CString(options.m_strPrefix), b3dm, settings, body.m_laid, message,
                             warnings)) {
        error = "conversion failed";
        if (!message.IsEmpty()) error += ": " + GbkToUtf8(message.Bytes());
        return false;
    }
    if (!body.m_laid.m_bLaid) {
        if (source.m_nLength > 0) body.m_pieces.push_back(BodyPiece{source.m_pData, source.m_nLength});
        body.m_nLength = source.m_nLength;
    } else {
        body.m_pieces = body.m_laid.m_pieces;
        body.m_nLength = body.m_laid.m_nLength;
    }
    if (part && !CompactPartBody(document, body, error)) return false;
    if (!options.m_bEmbedImages && options.m_placeImage &&
        !PlaceExternalImages(document, options.m_placeImage, error)) {
        return false;
    }
    // A tile's centre goes with its model, which is drawn at the same place then.
    if (!b3dm && fromB3dm && !MoveRtcCenterIntoModel(tables, document, error)) return false;
    // glTF 1.0 keeps strides on the accessors; the b3dm writer reads the batch ids first.
    if (!b3dm) RemoveViewStrides(document);
    // Read before the glb writer empties the document.
    std::vector<std::string> imageUris = ImageFileUris(document);
    ConvertedModel converted;
    if (b3dm ? !WriteB3dmOutput(document, body, fromB3dm, tables, features, instances, options.m_bIndentedJson,
                                options.m_bBodyApart, converted, error)
             : !WriteGlbOutput(document, body, options.m_bIndentedJson, options.m_bBodyApart, converted, error)) {
        return false;
    }
    converted.m_warnings = std::move(warnings);
    converted.m_imageUris = std::move(imageUris);
    converted.m_warnings.insert(converted.m_warnings.end(), features.m_warnings.begin(), features.m_warnings.end());
    if (!options.m_bBodyApart) {
        JoinPieces(converted);
        result = std::move(converted);
        return true;
    }
    // Moving the owners keeps the addresses: the pieces' bytes stay where they are.
    // Laid-out pieces of old views point into the source body too.
    converted.m_bBodyInInput = body.m_rebuilt.IsEmpty() && model.m_pGlbBody != nullptr;
    converted.m_laidBody = std::move(body.m_laid);
    converted.m_rebuiltBody = std::move(body.m_rebuilt);
    converted.m_keptBody = std::move(model.m_body);
    result = std::move(converted);
    return true;
}

// Adds what `part` says that `into` does not say yet.
void AddNew(std::vector<std::string>& into, const std::vector<std::string>& part) {
    for (const std::string& line : part) {
        if (std::find(into.begin(), into.end(), line) == into.end()) into.push_back(line);
    }
}

// One part of an instanced model: a document of its own over the model's body.
bool ConvertModelPart(const Gltf2Model& model, std::unique_ptr<CMyJsonObj> document, FeatureTables& features,
                      const InstanceTable& instances, const ModelConversion& options, ConvertedModel& whole,
                      std::vector<std::vector<unsigned char>>& tiles, std::string& error) {
    if (document == nullptr) {
        error = "out of memory";
        return false;
    }
    Gltf2Model part;
    part.m_pDocument = std::move(document);
    part.m_pGlbBody = model.BodyData();
    part.m_nGlbBodyLength = model.BodyLength();
    ModelConversion joined = options;
    joined.m_bBodyApart = false;
    B3dmTables none;
    ConvertedModel converted;
    if (!ConvertPreparedModel(part, false, none, features, instances, true, joined, converted, error)) return false;
    tiles.push_back(std::move(converted.m_bytes));
    AddNew(whole.m_warnings, converted.m_warnings);
    AddNew(whole.m_imageUris, converted.m_imageUris);
    if (whole.m_strIndentedJson.empty()) whole.m_strIndentedJson = std::move(converted.m_strIndentedJson);
    return true;
}

// A model with GPU instancing as tiles of the i3dm era: an i3dm per instanced node and a b3dm
// of the meshes drawn without instancing (with the feature tables), one cmpt around them when
// there are several.
bool ConvertInstancedModel(const Gltf2Model& model, const InstancingParts& parts, FeatureTables& features,
                           const ModelConversion& options, ConvertedModel& result, std::string& error) {
    ConvertedModel whole;
    std::vector<std::vector<unsigned char>> tiles;
    const CMyJsonObj& document = *model.m_pDocument;
    bool vertexFeatures = false;
    for (const InstanceTable& table : parts.m_instanced) {
        FeatureTables noFeatures;
        std::unique_ptr<CMyJsonObj> part = InstancedPartDocument(document, table);
        if (part != nullptr && RemoveVertexBatchIds(*part)) vertexFeatures = true;
        if (!ConvertModelPart(model, std::move(part), noFeatures, table, options, whole, tiles, error)) {
            error = "instanced node " + std::to_string(table.m_nNode) + ": " + error;
            return false;
        }
    }
    // An i3dm's batch table describes its instances, not the features of its model.
    if (vertexFeatures) whole.m_warnings.emplace_back("the vertex feature ids of instanced meshes have no i3dm form and are left out");
    if (parts.m_bUninstanced &&
        !ConvertModelPart(model, UninstancedPartDocument(document, parts), features, InstanceTable(), options, whole,
                          tiles, error)) {
        error = "the meshes drawn without instancing: " + error;
        return false;
    }
    if (!parts.m_bUninstanced) {
        AddNew(whole.m_warnings, features.m_warnings);
        if (features.m_bHasFeatures) whole.m_warnings.emplace_back("the feature tables of instanced meshes have no i3dm form and are left out");
    }
    if (tiles.size() == 1) {
        whole.m_bytes = std::move(tiles[0]);
    } else if (!WriteCmpt(tiles, whole.m_bytes, error)) {
        return false;
    }
    result = std::move(whole);
    return true;
}

}  // namespace

bool ConvertModel(const unsigned char* input, size_t length, const ResourceReader& reader,
                  const ModelConversion& options, ConvertedModel& result, std::string& error) {
    Gltf2Model model;
    bool fromB3dm = false;
    B3dmTables tables;
    if (!ReadModel(input, length, reader, options, model, fromB3dm, tables, error)) return false;
    InstancingParts parts;
    // A glb content as a tile: its instances go into i3dm. Read before the feature metadata
    // leaves the document: the instances' property tables are in it.
    if (!fromB3dm && options.m_output == OutputContainer::B3dm &&
        !ReadGpuInstancing(model, options.m_strFeatureIdSet, parts, error)) {
        error = "instancing: " + error;
        return false;
    }
    // Containers that hold no instances draw each as a node of its own: none is lost.
    std::vector<std::string> expanded;
    if ((fromB3dm || options.m_output != OutputContainer::B3dm) && !ExpandGpuInstancing(model, expanded, error)) {
        error = "instancing: " + error;
        return false;
    }
    FeatureTables features;
    if (!ExtractFeatureMetadata(model, options.m_strFeatureIdSet, features, error)) return false;
    features.m_warnings.insert(features.m_warnings.end(), expanded.begin(), expanded.end());
    if (!parts.m_instanced.empty()) return ConvertInstancedModel(model, parts, features, options, result, error);
    return ConvertPreparedModel(model, fromB3dm, tables, features, InstanceTable(), false, options, result, error);
}
