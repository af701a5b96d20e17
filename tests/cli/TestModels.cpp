/*
 * Builds small glTF 2.0 models and batched tiles in memory, and reads converted glTF 1.0 files
 * back for checking. A model starts as JSON text plus a binary buffer, is packed into a GLB, and
 * can then be given batch ids or wrapped in a b3dm header. In the other direction a binary glTF
 * 1.0 file is split into its document and body, which the lookup helpers then search for strings,
 * root positions and shader text. Files on disk live in a temporary folder that lasts as long as
 * its object.
 */
#include "TestModels.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "GlbBuilder.h"
#include "tiles/Tiles.h"

namespace {

// Pads after the data so that the next view starts on a multiple of four, as float accessors need.
// Three 16-bit indices take 6 bytes and leave the buffer 8 longer.
void Append(std::string& bin, const void* data, size_t size) {
    bin.append(static_cast<const char*>(data), size);
    while (bin.size() % 4 != 0) bin += '\0';
}

}  // namespace

// Makes one mesh with a triangle per primitive, each with its own views and accessors. The JSON
// arrays grow as text beside the binary buffer, and the counters give the index of each new entry.
TestModel BuildTestModel(const std::vector<TestPrimitive>& primitives, int materialCount) {
    TestModel model;
    std::string views, accessors, meshPrimitives;
    int viewCount = 0;
    auto addView = [&](const void* data, size_t size, int target) {
        if (!views.empty()) views += ",";
        // The offset is the buffer's size before the data goes in, so this text must be built
        // before Append. The byte length leaves out the padding.
        views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(model.m_strBin.size()) +
                 ",\"byteLength\":" + std::to_string(size) + ",\"target\":" + std::to_string(target) + "}";
        Append(model.m_strBin, data, size);
        return viewCount++;
    };
    int accessorCount = 0;
    // The count is fixed at 3, one triangle's worth. `extra` must be empty or begin with a comma,
    // since it is pasted in before the closing brace.
    auto addAccessor = [&](int view, int componentType, const char* type, const std::string& extra) {
        if (!accessors.empty()) accessors += ",";
        accessors += "{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" + std::to_string(componentType) +
                     ",\"count\":3,\"type\":\"" + type + "\"" + extra + "}";
        return accessorCount++;
    };
    for (size_t p = 0; p < primitives.size(); ++p) {
        const TestPrimitive& primitive = primitives[p];
        const float x = static_cast<float>(p);
        // Each triangle is shifted by its number along x. Primitive 2 has corners (2,0,0), (3,0,0)
        // and (2,1,0), which gives the min [2,0,0] and max [3,1,0] written below.
        const float positions[9] = {x, 0, 0, x + 1, 0, 0, x, 1, 0};
        const int position = addAccessor(addView(positions, sizeof positions, 34962), 5126, "VEC3",
                                         ",\"min\":[" + std::to_string(p) + ",0,0],\"max\":[" + std::to_string(p + 1) +
                                             ",1,0]");
        const uint16_t indices[3] = {0, 1, 2};
        const int index = addAccessor(addView(indices, sizeof indices, 34963), 5123, "SCALAR", "");
        std::string attributes = "\"POSITION\":" + std::to_string(position);
        if (primitive.m_bBatchIds) {
            int batch = 0;
            // Component type 5126 stores the ids as floats; whatever else is asked for is stored
            // as 16-bit integers, so ids above 65535 would wrap there.
            if (primitive.m_nBatchIdComponentType == 5126) {
                float ids[3];
                for (int i = 0; i < 3; ++i) ids[i] = static_cast<float>(primitive.m_batchIds[static_cast<size_t>(i)]);
                batch = addAccessor(addView(ids, sizeof ids, 34962), 5126, "SCALAR", "");
            } else {
                uint16_t ids[3];
                for (int i = 0; i < 3; ++i) ids[i] = static_cast<uint16_t>(primitive.m_batchIds[static_cast<size_t>(i)]);
                batch = addAccessor(addView(ids, sizeof ids, 34962), 5123, "SCALAR", "");
            }
            attributes += ",\"_BATCHID\":" + std::to_string(batch);
        }
        if (!meshPrimitives.empty()) meshPrimitives += ",";
        // The material number is not checked against materialCount; the caller keeps it in range.
        meshPrimitives += "{\"attributes\":{" + attributes + "},\"indices\":" + std::to_string(index) +
                          ",\"material\":" + std::to_string(primitive.m_nMaterial) + "}";
    }
    std::string materials;
    for (int m = 0; m < materialCount; ++m) {
        if (!materials.empty()) materials += ",";
        materials += "{\"name\":\"m" + std::to_string(m) + "\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[" +
                     std::to_string(m) + ",0.5,0.25,1]}}";
    }
    // Put together last, because the buffer's byteLength is known only once all views have been
    // appended.
    model.m_strJson = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" +
                      std::to_string(model.m_strBin.size()) + "}],\"bufferViews\":[" + views + "],\"accessors\":[" +
                      accessors + "],\"meshes\":[{\"primitives\":[" + meshPrimitives + "]}],\"materials\":[" +
                      materials + "],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0}";
    return model;
}

// Pads the JSON with spaces, which a parser ignores, because GLB chunks must be a multiple of four
// long. A model without binary data gets no BIN chunk.
std::vector<unsigned char> GlbOf(const TestModel& model) {
    std::string json = model.m_strJson;
    while (json.size() % 4 != 0) json += ' ';
    std::vector<TestChunk> chunks = {{kGlbChunkJson, json}};
    if (!model.m_strBin.empty()) chunks.push_back({kGlbChunkBin, model.m_strBin});
    return BuildGlb(chunks);
}

// Unpacks a GLB, adds one float accessor holding `ids`, and packs it again. The accessor is shared
// by all primitives with as many vertices as there are ids; the others stay as they were. Returns
// an empty vector when the GLB or its JSON cannot be read. The model must already have buffers,
// bufferViews, accessors and meshes, as these are used without a check.
std::vector<unsigned char> WithBatchIds(const std::vector<unsigned char>& glb, const std::vector<float>& ids) {
    Glb2Content content;
    std::string error;
    if (!ReadGlb2(glb.data(), glb.size(), content, error)) return {};
    CMyJsonObj document;
    if (!document.Load(content.m_pJson, static_cast<size_t>(content.m_nJsonLength))) return {};
    std::string bin(reinterpret_cast<const char*>(content.m_pBody), static_cast<size_t>(content.m_nBodyLength));
    while (bin.size() % 4 != 0) bin += '\0';
    // Where the ids begin, taken after the padding. A one-triangle model without ids has 36 bytes
    // of positions and 8 of indices, so three ids start at 44 and the buffer ends at 56.
    const size_t offset = bin.size();
    Append(bin, ids.data(), ids.size() * sizeof(float));

    CMyJsonValue* views = document.Find("bufferViews");
    CMyJsonObj* view = new CMyJsonObj();
    view->AddItem("buffer", 0);
    view->AddItem("byteOffset", static_cast<int64_t>(offset));
    view->AddItem("byteLength", static_cast<int64_t>(ids.size() * sizeof(float)));
    // The length before the addition is the new entry's index, so the entry has to land at the end
    // of the array. The accessor below follows the same rule.
    const int viewIndex = views->ValueArrLength();
    views->AddValueToArr(new CMyJsonValue(view), -1);
    CMyJsonValue* accessors = document.Find("accessors");
    CMyJsonObj* accessor = new CMyJsonObj();
    accessor->AddItem("bufferView", viewIndex);
    accessor->AddItem("componentType", 5126);
    accessor->AddItem("count", static_cast<int>(ids.size()));
    accessor->AddItem("type", "SCALAR");
    const int accessorIndex = accessors->ValueArrLength();
    accessors->AddValueToArr(new CMyJsonValue(accessor), -1);
    CMyJsonValue* meshes = document.Find("meshes");
    for (int m = 0; m < meshes->ValueArrLength(); ++m) {
        CMyJsonValue* primitives = meshes->ValueArrItem(m)->ValueObj()->Find("primitives");
        for (int p = 0; p < primitives->ValueArrLength(); ++p) {
            CMyJsonObj* attributes = primitives->ValueArrItem(p)->ValueObj()->Find("attributes")->ValueObj();
            CMyJsonValue* position = attributes->Find("POSITION");
            CMyJsonValue* count = nullptr;
            CMyJsonObj* positionAccessor = accessors->ValueArrItem(static_cast<int>(position->ValueNumber()))->ValueObj();
            if (!positionAccessor->Value("count", count) || count->ValueNumber() != static_cast<double>(ids.size()))
                continue;
            attributes->SetMember("_BATCHID", new CMyJsonValue(accessorIndex));
        }
    }
    CMyJsonObj* buffer = document.Find("buffers")->ValueArrItem(0)->ValueObj();
    // The declared length has to grow with the buffer, or the new view would reach past its end.
    buffer->SetMember("byteLength", new CMyJsonValue(static_cast<int64_t>(bin.size())));
    TestModel model;
    document.CreateJson(false, model.m_strJson);
    model.m_strBin = bin;
    return GlbOf(model);
}

// Writes a tile with a header of 28, 24 or, for any other `layout`, 20 bytes: three common words
// followed by four, three or two more. What a header has no field for is dropped: the two older
// layouts carry no feature table, the 20-byte one no batch binary either, and the 28-byte one
// ignores batchLength. Sections are joined without padding, so the caller chooses their alignment.
std::vector<unsigned char> BuildB3dm(int layout, const std::string& featureJson, const std::string& featureBinary,
                                     const std::string& batchJson, const std::string& batchBinary,
                                     const std::vector<unsigned char>& glb, uint32_t batchLength) {
    std::vector<unsigned char> bytes;
    // The low byte comes first in the file, so this number reads as the letters "b3dm".
    PutUint32(bytes, 0x6D643362);
    PutUint32(bytes, 1);
    // Holds the place of the total length, which is written at byte 8 once everything has been
    // added.
    PutUint32(bytes, 0);
    std::string sections;
    if (layout == 28) {
        PutUint32(bytes, static_cast<uint32_t>(featureJson.size()));
        PutUint32(bytes, static_cast<uint32_t>(featureBinary.size()));
        PutUint32(bytes, static_cast<uint32_t>(batchJson.size()));
        PutUint32(bytes, static_cast<uint32_t>(batchBinary.size()));
        sections = featureJson + featureBinary + batchJson + batchBinary;
    } else if (layout == 24) {
        PutUint32(bytes, static_cast<uint32_t>(batchJson.size()));
        PutUint32(bytes, static_cast<uint32_t>(batchBinary.size()));
        PutUint32(bytes, batchLength);
        sections = batchJson + batchBinary;
    } else {
        PutUint32(bytes, batchLength);
        PutUint32(bytes, static_cast<uint32_t>(batchJson.size()));
        sections = batchJson;
    }
    bytes.insert(bytes.end(), sections.begin(), sections.end());
    bytes.insert(bytes.end(), glb.begin(), glb.end());
    SetUint32(bytes, 8, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// Reads the low byte first. The offset must leave four bytes, as nothing is checked. Each byte is
// widened before its shift, because a byte of 0x80 or more shifted by 24 would not fit a signed
// int.
uint32_t Uint32At(const std::vector<unsigned char>& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Takes three bytes at a time as 24 bits and writes four characters of 6 bits, with '=' for those
// that have no input byte. The single byte "A" (0x41) becomes 0x410000, whose top two groups are
// both 16, giving "QQ==".
std::string EncodeBase64(const std::string& bytes) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended
        // over the neighbouring bits.
        uint32_t bits = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) bits |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) bits |= static_cast<unsigned char>(bytes[i + 2]);
        text += alphabet[bits >> 18 & 63];
        text += alphabet[bits >> 12 & 63];
        text += i + 1 < bytes.size() ? alphabet[bits >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[bits & 63] : '=';
    }
    return text;
}

// Splits the file into JSON and body behind a 20-byte header: magic, version, total length,
// content length, content format. The caller must have set m_pDocument. On failure `error` says
// why, and `file` may be partly filled.
bool ReadGltf1Glb(const unsigned char* bytes, size_t length, Gltf1File& file, std::string& error) {
    const std::vector<unsigned char> copy(bytes, bytes + length);
    // The length test comes first, so the comparisons after it never read past a short input.
    if (length < 20 || std::memcmp(bytes, "glTF", 4) != 0 || Uint32At(copy, 4) != 1) {
        error = "not a binary glTF 1.0 file";
        return false;
    }
    if (Uint32At(copy, 8) != length || Uint32At(copy, 16) != 0) {
        error = "wrong total length or content format";
        return false;
    }
    file.m_nContentLength = Uint32At(copy, 12);
    // `length` is at least 20 here, so the subtraction cannot wrap.
    if (file.m_nContentLength > length - 20) {
        error = "content length past the end";
        return false;
    }
    if (!file.m_pDocument->Load(reinterpret_cast<const char*>(bytes) + 20, file.m_nContentLength)) {
        error = "JSON: " + file.m_pDocument->GetErrMsg().Bytes();
        return false;
    }
    // All that follows the JSON is the body, without any alignment: 100 bytes of JSON put its
    // start at byte 120.
    file.m_body.assign(bytes + 20 + file.m_nContentLength, bytes + length);
    return true;
}

// Path steps are separated by backslashes. A missing value, one that is not a string and an empty
// string all come back as "".
std::string StringAt(const CMyJsonObj& document, const char* path) {
    CMyJsonValue* value = nullptr;
    if (!document.ValueEx(path, value, false) || !value->IsStr()) return "";
    return std::string(value->ValueStr(), value->ValueStrLength());
}

// Gives one entry per root listed by each scene, in that order, so a node that two scenes share
// appears twice.
std::vector<std::vector<double>> RootTranslations(const CMyJsonObj& document) {
    std::vector<std::vector<double>> translations;
    const CMyJsonObj* scenes = document.FindObj("scenes");
    const CMyJsonObj* nodes = document.FindObj("nodes");
    for (int s = 0; scenes != nullptr && nodes != nullptr && s < scenes->ValueCount(); ++s) {
        const CMyJsonValue* roots = scenes->ItemObj(s)->Find("nodes");
        for (int r = 0; roots != nullptr && r < roots->ValueArrLength(); ++r) {
            // A root that names no node still adds an entry, of zeros, so later entries keep their
            // place in the list.
            const CMyJsonObj* node = nodes->FindObj(roots->ValueArrItem(r)->ValueStr());
            std::vector<double> translation(3, 0.0);
            const CMyJsonValue* matrix = node ? node->Find("matrix") : nullptr;
            const CMyJsonValue* values = node ? node->Find("translation") : nullptr;
            for (int i = 0; i < 3; ++i) {
                // Matrices are stored column by column, which puts the translation in elements 12
                // to 14. A matrix is preferred when a node has both.
                if (matrix != nullptr) translation[i] = matrix->ValueArrItem(12 + i)->ValueNumber();
                else if (values != nullptr) translation[i] = values->ValueArrItem(i)->ValueNumber();
            }
            translations.push_back(translation);
        }
    }
    return translations;
}

// Follows the shader's binary extension to a buffer view and cuts that range out of the body. An
// empty result means that a link is missing or the range does not fit.
std::string ShaderTextOf(const Gltf1File& file, const std::string& shaderId) {
    const std::string view = StringAt(*file.m_pDocument, ("shaders\\" + shaderId + "\\extensions\\KHR_binary_glTF\\bufferView").c_str());
    CMyJsonValue* offset = nullptr;
    CMyJsonValue* length = nullptr;
    if (view.empty() || !file.m_pDocument->ValueEx(("bufferViews\\" + view + "\\byteOffset").c_str(), offset, false) ||
        !file.m_pDocument->ValueEx(("bufferViews\\" + view + "\\byteLength").c_str(), length, false))
        return "";
    const size_t start = static_cast<size_t>(offset->ValueNumber());
    const size_t size = static_cast<size_t>(length->ValueNumber());
    // Comparing the size with what is left after `start` avoids a sum that could overflow.
    if (start > file.m_body.size() || size > file.m_body.size() - start) return "";
    return std::string(file.m_body.begin() + static_cast<std::ptrdiff_t>(start),
                       file.m_body.begin() + static_cast<std::ptrdiff_t>(start + size));
}

std::string FixturePath(const char* name) { return std::string(GLTF2TO1_TEST_DATA) + "/" + name; }

// Returns "" when the sample is not there, so a caller can tell before opening it.
std::string SamplePath(const char* name) {
    const std::string path = std::string(GLTF2TO1_SOURCE_DIR) + "/../shared/samples/gltf1/" + name;
    return std::filesystem::exists(path) ? path : "";
}

TemporaryFolder::TemporaryFolder() {
    char pattern[] = "/tmp/gltf2to1-cli-tiles-XXXXXX";
    // The canonical path has symbolic links resolved, which matters where /tmp is itself a link.
    // If no folder could be made the path stays empty.
    if (mkdtemp(pattern) != nullptr) m_strPath = std::filesystem::canonical(pattern).string();
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code code;
    // The overload with an error code is used because an exception leaving a destructor would end
    // the process.
    if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, code);
}

// `relative` must not be absolute, as joining an absolute path would replace the folder's own.
void TemporaryFolder::Write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path path = std::filesystem::path(m_strPath) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void TemporaryFolder::Write(const std::string& relative, const std::vector<unsigned char>& bytes) const {
    Write(relative, std::string(bytes.begin(), bytes.end()));
}

std::string TemporaryFolder::Read(const std::string& relative) const {
    std::ifstream file(std::filesystem::path(m_strPath) / relative, std::ios::binary);
    // The marker lets a test tell a file that cannot be opened from an empty one.
    if (!file) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
