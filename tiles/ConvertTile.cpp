#include "tiles/Tiles.h"

#include <cstring>
#include <memory>

#include "batchids/BatchIds.h"
#include "tiles/FeatureMetadata.h"
#include "tiles/Instancing.h"
#include "uri/Uri.h"
#include "messages/TextEncoding.h"
#include "pipeline/Pipeline.h"

namespace {

// The container's model as the conversion takes it, and the tables of a b3dm input.
bool ReadModel(const unsigned char* input, size_t length, const ResourceReader& reader, bool embedImages,
               Gltf2Model& model, bool& fromB3dm, B3dmTables& tables, std::string& error) {
    const unsigned char* glb = input;
    uint64_t glbLength = length;
    fromB3dm = false;
    switch (DetectModelContainer(input, length)) {
        case ModelContainer::GltfJson:
            return PrepareGltf2Model(reinterpret_cast<const char*>(input), length, nullptr, 0, reader, embedImages,
                                     model, error);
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
                             content.m_nBodyLength, reader, embedImages, model, error);
}

// The binary glTF 1.0 inside a b3dm: its tables are the input tile's, else the feature table
// {"BATCH_LENGTH": n}. The binary glTF of a tile must end at a multiple of 8: the body is
// made a multiple of 4 and the JSON takes the other 4 bytes as spaces when needed.
bool WriteB3dmOutput(CMyJsonObj& document, const BinaryBody& body, bool fromB3dm, B3dmTables& tables,
                     FeatureTables& features, const InstanceTable& instances, bool indentedJson,
                     ConvertedModel& result, std::string& error) {
    if (!fromB3dm && features.m_bHasFeatures) {
        tables.m_strFeatureTableJson = BatchLengthFeatureTable(features.m_nBatchLength);
        tables.m_strBatchTableJson = std::move(features.m_strBatchTableJson);
        tables.m_batchTableBinary = std::move(features.m_batchTableBinary);
    } else if (!fromB3dm) {
        uint32_t batchLength = 0;
        CKLString message;
        if (!CountBatchIds(document, body, batchLength, message)) {
            error = message.Bytes();
            return false;
        }
        tables.m_strFeatureTableJson = BatchLengthFeatureTable(batchLength);
    }
    const uint64_t paddedBody = (body.m_nLength + 3) / 4 * 4;
    CMyJsonObj* buffer = nullptr;
    if (CMyJsonObj* buffers = document.FindObj("buffers")) buffer = buffers->FindObj("binary_glTF");
    if (buffer) buffer->SetMember("byteLength", new CMyJsonValue(static_cast<int64_t>(paddedBody)));
    std::string text;
    document.CreateJson(false, text);
    const uint64_t paddedJson = (text.size() + 3) / 4 * 4;
    if ((kGlb1HeaderLength + paddedJson + paddedBody) % 8 != 0) text.append(4, ' ');
    std::vector<unsigned char> glb;
    if (!WriteGlb1Head(text, paddedBody, glb, error)) return false;
    if (body.m_nLength > 0) glb.insert(glb.end(), body.m_pData, body.m_pData + body.m_nLength);
    glb.resize(glb.size() + static_cast<size_t>(paddedBody - body.m_nLength), 0);
    ConvertedModel converted;
    if (instances.m_bInstanced ? !WriteI3dm(instances, glb.data(), glb.size(), converted.m_bytes, error)
                               : !WriteB3dm(tables, glb.data(), glb.size(), converted.m_bytes, error))
        return false;
    if (indentedJson) document.CreateJson(true, converted.m_strIndentedJson);
    result = std::move(converted);
    return true;
}

bool WriteGlbOutput(const CMyJsonObj& document, const BinaryBody& body, bool indentedJson, bool bodyApart,
                    ConvertedModel& result, std::string& error) {
    std::string text;
    document.CreateJson(false, text);
    ConvertedModel converted;
    if (bodyApart ? !WriteGlb1Head(text, body.m_nLength, converted.m_bytes, error)
                  : !WriteGlb1(text, body.m_pData, body.m_nLength, converted.m_bytes, error)) {
        return false;
    }
    if (indentedJson) document.CreateJson(true, converted.m_strIndentedJson);
    result = std::move(converted);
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

bool ConvertModel(const unsigned char* input, size_t length, const ResourceReader& reader,
                  const ModelConversion& options, ConvertedModel& result, std::string& error) {
    Gltf2Model model;
    bool fromB3dm = false;
    B3dmTables tables;
    if (!ReadModel(input, length, reader, options.m_bEmbedImages, model, fromB3dm, tables, error)) return false;
    FeatureTables features;
    if (!ExtractFeatureMetadata(model, options.m_strFeatureIdSet, features, error)) return false;
    InstanceTable instances;
    // Only a tile holds instances: a glb output keeps the model as it is.
    if (!fromB3dm && options.m_output == OutputContainer::B3dm && !ExtractGpuInstancing(model, instances, error)) {
        error = "instancing: " + error;
        return false;
    }

    CMyJsonObj& document = *model.m_pDocument;
    const BinaryBody source{model.BodyLength() == 0 ? nullptr : model.BodyData(), model.BodyLength()};
    const bool b3dm = options.m_output == OutputContainer::B3dm;
    RebuiltBody rebuilt;
    CKLString message;
    if (!ConvertTileDocument(document, source, CString(options.m_strPrefix), b3dm, rebuilt, message)) {
        error = "conversion failed";
        if (!message.IsEmpty()) error += ": " + GbkToUtf8(message.Bytes());
        return false;
    }
    const BinaryBody body = rebuilt.IsEmpty() ? source : rebuilt.View();
    if (b3dm) {
        if (!WriteB3dmOutput(document, body, fromB3dm, tables, features, instances, options.m_bIndentedJson, result,
                             error))
            return false;
        result.m_warnings = std::move(features.m_warnings);
        return true;
    }
    if (!WriteGlbOutput(document, body, options.m_bIndentedJson, options.m_bBodyApart, result, error)) return false;
    result.m_warnings = std::move(features.m_warnings);
    if (options.m_bBodyApart) {
        // Moving the owners keeps the addresses: the body's bytes stay where `body` says.
        result.m_bBodyInInput = rebuilt.IsEmpty() && model.m_pGlbBody != nullptr;
        result.m_newBody = std::move(rebuilt.m_pData);
        result.m_keptBody = std::move(model.m_body);
        result.m_pBody = body.m_pData;
        result.m_nBodyLength = body.m_nLength;
    }
    return true;
}
