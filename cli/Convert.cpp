#include "cli/Convert.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/B3dm.h"
#include "cli/Bytes.h"
#include "cli/BatchIds.h"
#include "cli/FileIO.h"
#include "cli/Glb.h"
#include "tileset/PathSafety.h"
#include "cli/TextEncoding.h"
#include "gltf2to1/GLTF2ToGLTF1.h"

namespace {

// The container's model as the library takes it, and the tables of a b3dm input.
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

bool WriteB3dmOutput(const std::string& json, const unsigned char* bodyBytes, uint64_t bodyLength, bool fromB3dm,
                     B3dmTables& tables, bool indentedJson, ConvertedModel& result, std::string& error) {
    CMyJsonObj document;
    if (!document.Load(json.data(), json.size())) {
        error = "the converted JSON does not parse: " + document.GetErrMsg().Bytes();
        return false;
    }
    std::vector<unsigned char> body(bodyBytes, bodyBytes + bodyLength);
    if (!fromB3dm) {
        uint32_t batchLength = 0;
        if (!CountBatchIds(document, body, batchLength, error)) return false;
        tables.m_strFeatureTableJson = BatchLengthFeatureTable(batchLength);
    }
    if (!AddBatchIdSemantic(document, body, error)) return false;
    // The binary glTF of a tile must end at a multiple of 8: the body is made a multiple of
    // 4 and the JSON takes the other 4 bytes as spaces when needed.
    body.resize((body.size() + 3) / 4 * 4, 0);
    CMyJsonValue* buffer = nullptr;
    if (document.ValueEx("buffers\\binary_glTF", buffer, false) && buffer->IsObj()) {
        buffer->ValueObj()->SetMember("byteLength", new CMyJsonValue(static_cast<int64_t>(body.size())));
    }
    std::string text;
    document.CreateJson(false, text);
    const uint64_t paddedJson = (text.size() + 3) / 4 * 4;
    if ((kGlb1HeaderLength + paddedJson + body.size()) % 8 != 0) text.append(4, ' ');
    std::vector<unsigned char> glb;
    if (!WriteGlb1(text, body.data(), body.size(), glb, error)) return false;
    ConvertedModel converted;
    if (!WriteB3dm(tables, glb.data(), glb.size(), converted.m_bytes, error)) return false;
    if (indentedJson) document.CreateJson(true, converted.m_strIndentedJson);
    result = std::move(converted);
    return true;
}

bool WriteGlbOutput(const std::string& json, const unsigned char* body, uint64_t bodyLength, bool indentedJson,
                    bool bodyApart, ConvertedModel& result, std::string& error) {
    ConvertedModel converted;
    if (bodyApart ? !WriteGlb1Head(json, bodyLength, converted.m_bytes, error)
                  : !WriteGlb1(json, body, bodyLength, converted.m_bytes, error)) {
        return false;
    }
    if (indentedJson) {
        CMyJsonObj document;
        if (!document.Load(json.data(), json.size())) {
            error = "the converted JSON does not parse: " + document.GetErrMsg().Bytes();
            return false;
        }
        document.CreateJson(true, converted.m_strIndentedJson);
    }
    result = std::move(converted);
    return true;
}

bool Exists(const std::filesystem::path& path) {
    std::error_code code;
    return std::filesystem::exists(std::filesystem::symlink_status(path, code));
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code code;
    return std::filesystem::equivalent(a, b, code) && !code;
}

// The checks every path to be written passes before anything is converted.
bool CheckWritable(const std::string& path, const std::string& input, bool force, bool inPlace,
                   std::string& error) {
    if (!Exists(path)) return true;
    if (SameFile(path, input)) {
        if (inPlace) return true;
        error = "refusing to overwrite the input " + PrintableText(input) + " (pass --in-place to replace it)";
        return false;
    }
    if (!force) {
        error = PrintableText(path) + " exists already (pass -f/--force to replace it)";
        return false;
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

bool ConvertModel(const unsigned char* input, size_t length, const ResourceReader& reader,
                  const ModelConversion& options, ConvertedModel& result, std::string& error) {
    Gltf2Model model;
    bool fromB3dm = false;
    B3dmTables tables;
    if (!ReadModel(input, length, reader, options.m_bEmbedImages, model, fromB3dm, tables, error)) return false;

    CString json(std::move(model.m_strJson));
    // The library only reads the caller's body; the cast merely meets its signature.
    void* const callerBody = model.BodyLength() == 0 ? nullptr : const_cast<unsigned char*>(model.BodyData());
    void* body = callerBody;
    // MergeBuffers keeps bodies below 4 GiB, and a BIN chunk's length is a 32-bit field.
    unsigned int bodyLength = static_cast<unsigned int>(model.BodyLength());
    CString conversionError;
    if (!GLTF2ToGLTF1::GLTF2ToGLTF1(CString(options.m_strPrefix), json, body, bodyLength, conversionError)) {
        error = "conversion failed";
        if (!conversionError.IsEmpty()) error += ": " + GbkToUtf8(conversionError.Bytes());
        return false;
    }
    // A body other than the one passed in is a new[] block that is now ours. After success
    // the error string may hold a renaming step's note that the model has no images or
    // textures, which is no failure, so it is not shown.
    std::unique_ptr<unsigned char[]> newBody(body != callerBody ? static_cast<unsigned char*>(body) : nullptr);
    const unsigned char* bodyBytes = static_cast<const unsigned char*>(body);
    if (options.m_output == OutputContainer::B3dm) {
        return WriteB3dmOutput(json.Bytes(), bodyBytes, bodyLength, fromB3dm, tables, options.m_bIndentedJson, result,
                               error);
    }
    if (!WriteGlbOutput(json.Bytes(), bodyBytes, bodyLength, options.m_bIndentedJson, options.m_bBodyApart, result,
                        error)) {
        return false;
    }
    if (options.m_bBodyApart) {
        // Moving the owners keeps the addresses: bodyBytes stays valid.
        result.m_bBodyInInput = !newBody && model.m_pGlbBody != nullptr;
        result.m_newBody = std::move(newBody);
        result.m_keptBody = std::move(model.m_body);
        result.m_pBody = bodyBytes;
        result.m_nBodyLength = bodyLength;
    }
    return true;
}

bool OutputContainerFromPath(const std::string& path, OutputContainer& container) {
    if (EndsWithNoCase(path, ".glb")) {
        container = OutputContainer::Glb;
        return true;
    }
    if (EndsWithNoCase(path, ".b3dm")) {
        container = OutputContainer::B3dm;
        return true;
    }
    return false;
}

std::string DefaultOutputPath(const std::string& input, OutputContainer container) {
    const size_t slash = input.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = input.find_last_of('.');
    // A leading dot (".hidden") is part of the name, not an extension.
    const size_t stemEnd = dot == std::string::npos || dot <= nameStart ? input.size() : dot;
    return input.substr(0, stemEnd) + ".gltf1" + (container == OutputContainer::B3dm ? ".b3dm" : ".glb");
}

bool RunModelFile(const ModelFileCommand& command, std::string& error) {
    OutputContainer container = OutputContainer::Glb;
    if (command.m_strFormat == "b3dm") {
        container = OutputContainer::B3dm;
    } else if (command.m_strFormat == "glb") {
        container = OutputContainer::Glb;
    } else if (!command.m_strFormat.empty()) {
        error = "unknown format \"" + PrintableText(command.m_strFormat) + "\" (expected glb or b3dm)";
        return false;
    } else if (!command.m_strOutput.empty()) {
        if (!OutputContainerFromPath(command.m_strOutput, container)) {
            error = "cannot tell the output format from " + PrintableText(command.m_strOutput) +
                    " (use a .glb or .b3dm name, or --format glb|b3dm)";
            return false;
        }
    }

    MappedFile input;
    if (!input.Open(command.m_strInput, error, UINT32_MAX)) return false;
    if (command.m_strFormat.empty() && command.m_strOutput.empty() &&
        DetectModelContainer(input.Data(), input.Size()) == ModelContainer::B3dm) {
        container = OutputContainer::B3dm;
    }
    const std::string output =
        command.m_strOutput.empty() ? DefaultOutputPath(command.m_strInput, container) : command.m_strOutput;
    if (!CheckWritable(output, command.m_strInput, command.m_bForce, command.m_bInPlace, error)) return false;
    if (!command.m_strJsonOutput.empty()) {
        if (!CheckWritable(command.m_strJsonOutput, command.m_strInput, command.m_bForce, false, error)) return false;
        if (command.m_strJsonOutput == output || (Exists(output) && SameFile(command.m_strJsonOutput, output))) {
            error = "the JSON file and the output are the same file: " + PrintableText(output);
            return false;
        }
    }

    ModelConversion options;
    options.m_output = container;
    options.m_bEmbedImages = command.m_bEmbedImages;
    options.m_bIndentedJson = !command.m_strJsonOutput.empty();
    options.m_strPrefix =
        command.m_bHasPrefix ? command.m_strPrefix : std::filesystem::path(output).filename().string();
    options.m_bBodyApart = true;
    const std::filesystem::path folder = std::filesystem::path(command.m_strInput).parent_path();
    ConvertedModel converted;
    if (!ConvertModel(input.Data(), input.Size(), FolderResourceReader(folder.empty() ? "." : folder), options,
                      converted, error)) {
        error = PrintableText(command.m_strInput) + ": " + error;
        return false;
    }
    // Unless the body is still read from them, the input's bytes are done with: freed now, their
    // memory can take the file being written.
    if (!converted.m_bBodyInInput) input.Close();
    // A file that replaces another (in place, or forced) reaches the disk before the rename,
    // so that a crash leaves the old or the new one; a new file is left to the system, as a
    // copy's would be.
    const std::vector<FilePiece> pieces = {{converted.m_bytes.data(), converted.m_bytes.size()},
                                           {converted.m_pBody, static_cast<size_t>(converted.m_nBodyLength)}};
    if (!WriteFilePiecesReplacing(output, pieces, error, Exists(output))) return false;
    if (!command.m_strJsonOutput.empty()) {
        converted.m_strIndentedJson += '\n';
        if (!WriteFileReplacing(command.m_strJsonOutput, converted.m_strIndentedJson.data(),
                                converted.m_strIndentedJson.size(), error))
            return false;
    }
    return true;
}
