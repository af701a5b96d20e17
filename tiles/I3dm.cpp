#include "tiles/Tiles.h"
#include "messages/TileMessages.h"

#include <cmath>

#include "json/Lookup.h"

namespace {

struct PerInstanceSemantic {
    const char* m_pName;
    uint64_t m_nBytes;  // per instance
};

// The per-instance properties of an instanced tile and their sizes; BATCH_ID is apart, as its
// component type is chosen by the tile.
constexpr PerInstanceSemantic kPerInstance[] = {
    {"POSITION", 12},     {"POSITION_QUANTIZED", 6},  {"NORMAL_UP", 12},         {"NORMAL_RIGHT", 12},
    {"NORMAL_UP_OCT32P", 4}, {"NORMAL_RIGHT_OCT32P", 4}, {"SCALE", 4},          {"SCALE_NON_UNIFORM", 12},
};

bool BatchIdSize(const CMyJsonObj& property, uint64_t& bytes, std::string& error) {
    const char* type = MemberString(property, "componentType");
    const std::string name = type ? type : "UNSIGNED_SHORT";
    bytes = name == "UNSIGNED_BYTE" ? 1 : name == "UNSIGNED_SHORT" ? 2 : name == "UNSIGNED_INT" ? 4 : 0;
    if (bytes == 0) error = TileMessage(kMsgI3dmBatchIdType, name.c_str());
    return bytes != 0;
}

// Whether `count` values of `size` bytes from the byteOffset of `property` lie inside the
// feature table's binary part.
bool FitsBinary(const CMyJsonObj& property, const char* name, uint64_t count, uint64_t size, uint64_t binaryLength,
                std::string& error) {
    const CMyJsonValue* offset = MemberNumber(property, "byteOffset");
    const double at = offset ? offset->ValueNumber() : -1;
    if (!(at >= 0 && at <= static_cast<double>(UINT32_MAX)) || at != std::floor(at)) {
        error = TileMessage(kMsgI3dmNoByteOffset, name);
        return false;
    }
    // count < 2^32 and size <= 12: the product and the sum stay far below 2^64.
    const uint64_t end = static_cast<uint64_t>(at) + count * size;
    if (end > binaryLength) {
        error = TileMessage(kMsgI3dmPropertyOutside, name, static_cast<unsigned long long>(count), static_cast<unsigned long long>(end),
                            static_cast<unsigned long long>(binaryLength));
        return false;
    }
    return true;
}

// INSTANCES_LENGTH, a position of every instance, and every per-instance property inside
// the binary part, so that a viewer reading the tile never reads past it.
bool CheckInstanceTable(const B3dmTables& tables, std::string& error) {
    CMyJsonObj table;
    if (!table.Load(tables.m_strFeatureTableJson.data(), tables.m_strFeatureTableJson.size())) {
        error = kMsgI3dmTableNotJson;
        return false;
    }
    const CMyJsonValue* lengthValue = MemberNumber(table, "INSTANCES_LENGTH");
    const double instances = lengthValue ? lengthValue->ValueNumber() : -1;
    if (!(instances >= 0 && instances <= static_cast<double>(UINT32_MAX)) || instances != std::floor(instances)) {
        error = kMsgI3dmNoInstancesLength;
        return false;
    }
    const uint64_t count = static_cast<uint64_t>(instances);
    if (MemberObject(table, "POSITION") == nullptr && MemberObject(table, "POSITION_QUANTIZED") == nullptr) {
        error = kMsgI3dmNoPosition;
        return false;
    }
    const uint64_t binaryLength = tables.m_featureTableBinary.size();
    for (const PerInstanceSemantic& semantic : kPerInstance) {
        const CMyJsonObj* property = MemberObject(table, semantic.m_pName);
        if (property && !FitsBinary(*property, semantic.m_pName, count, semantic.m_nBytes, binaryLength, error))
            return false;
    }
    if (const CMyJsonObj* batchId = MemberObject(table, "BATCH_ID")) {
        uint64_t size = 0;
        if (!BatchIdSize(*batchId, size, error) || !FitsBinary(*batchId, "BATCH_ID", count, size, binaryLength, error))
            return false;
    }
    return true;
}

}  // namespace

bool ReadI3dm(const unsigned char* bytes, uint64_t length, I3dmContent& content, std::string& error) {
    if (!CheckTileHeader(bytes, length, kI3dmMagic, kI3dmHeaderLength, "i3dm", error)) return false;
    uint64_t sections[4];
    for (int i = 0; i < 4; ++i) sections[i] = ReadUint32(bytes + 12 + 4 * i);
    const uint32_t format = ReadUint32(bytes + 28);
    if (format > 1) {
        error = TileMessage(kMsgI3dmGltfFormat, format);
        return false;
    }
    // Four lengths below 2^32 each: the sum cannot overflow.
    const uint64_t tablesLength = sections[0] + sections[1] + sections[2] + sections[3];
    if (tablesLength > length - kI3dmHeaderLength) {
        error = TileMessage(kMsgI3dmTablesOverrun, static_cast<unsigned long long>(tablesLength), static_cast<unsigned long long>(length - kI3dmHeaderLength));
        return false;
    }
    I3dmContent read;
    const unsigned char* next = ReadTableSections(bytes + kI3dmHeaderLength, sections, read.m_tables);
    if (!CheckInstanceTable(read.m_tables, error)) return false;
    read.m_nGltfFormat = format;
    read.m_pGltf = next;
    read.m_nGltfLength = length - kI3dmHeaderLength - tablesLength;
    if (format == 0) {
        read.m_strUri = TextWithoutPadding(next, read.m_nGltfLength);
        if (read.m_strUri.empty()) {
            error = kMsgI3dmEmptyUri;
            return false;
        }
    } else if (read.m_nGltfLength >= 12 && ReadUint32(next) == kGlbMagic) {
        // A writer may have padded the tile behind the model.
        const uint64_t declared = ReadUint32(next + 8);
        if (declared >= 12 && declared < read.m_nGltfLength) read.m_nGltfLength = declared;
    }
    content = std::move(read);
    return true;
}

bool WriteI3dm(const B3dmTables& tables, uint32_t gltfFormat, const unsigned char* gltf, uint64_t gltfLength,
               std::vector<unsigned char>& out, std::string& error) {
    TableLayout layout = LayOutTables(tables, kI3dmHeaderLength);
    if (gltfFormat == 0) {
        // Viewers of the time read the URI up to the end of the tile, padding and all: the
        // zeros that align the tile's end go at the end of the batch table's binary part,
        // which nothing reads there.
        const uint64_t padding = PaddedTo8(layout.m_nEnd + gltfLength) - (layout.m_nEnd + gltfLength);
        layout.m_ends[3] += padding;
        layout.m_nEnd += padding;
    }
    const uint64_t total = PaddedTo8(layout.m_nEnd + gltfLength);
    if (total > UINT32_MAX) {
        error = TileMessage(kMsgTileTooLarge, "i3dm");
        return false;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(total));
    AppendTileHeader(bytes, kI3dmMagic, total);
    AppendTableLengths(layout, bytes);
    AppendUint32(bytes, gltfFormat);
    AppendTables(tables, layout, bytes);
    if (gltfLength > 0) bytes.insert(bytes.end(), gltf, gltf + gltfLength);
    // A model's own length is in its header: zeros behind it are not read.
    bytes.resize(static_cast<size_t>(total), 0);
    out.swap(bytes);
    return true;
}
