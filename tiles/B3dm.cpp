/*
 * Reads and writes batched tiles: a header, four table sections and a binary glTF. On reading,
 * ParseB3dmHeader tells three header layouts apart and ReadB3dm checks the declared lengths
 * against the file before ReadTableSections walks through them. On writing, LayOutTables fixes
 * where each padded section ends; then the header, AppendTableLengths and AppendTables must follow
 * in this order. Readers and writers build their results in locals, so a failure leaves the
 * caller's output untouched.
 */
#include "tiles/Tiles.h"


namespace {

// Bytes 20-23 or 24-27 of a legacy tile: the start of JSON or of "glTF".
constexpr uint32_t kLegacyLayoutThreshold = 570425344;

}  // namespace

// Judges the header alone; whether m_nByteLength agrees with the file is left to ReadB3dm. Fewer
// than 20 bytes, or 20 to 27 that fit no legacy layout, are refused.
bool ParseB3dmHeader(const unsigned char* bytes, uint64_t available, B3dmHeader& header, std::string& error) {
    if (bytes == nullptr || available < 20) {
        error = "not a b3dm tile: " + std::to_string(available) + " bytes, shorter than the smallest header";
        return false;
    }
    if (ReadUint32(bytes) != kB3dmMagic) {
        error = "not a b3dm tile: the file does not start with \"b3dm\"";
        return false;
    }
    const uint32_t version = ReadUint32(bytes + 4);
    if (version != 1) {
        error = "unsupported b3dm version " + std::to_string(version) + " (expected 1)";
        return false;
    }
    B3dmHeader read;
    read.m_nByteLength = ReadUint32(bytes + 8);
    // A legacy header is shorter, so text already stands where the current one has a batch table
    // length. "glTF" read as a little-endian number is 1179937895, above the threshold, while a
    // length such as 1000 is far below it. The size tests come first so that nothing past
    // `available` is read.
    if (available >= 24 && ReadUint32(bytes + 20) >= kLegacyLayoutThreshold) {
        read.m_layout = B3dmHeaderLayout::Legacy20;
        read.m_nHeaderLength = 20;
        // The legacy batch length comes first here, but last in the 24-byte layout.
        read.m_nLegacyBatchLength = ReadUint32(bytes + 12);
        read.m_nBatchTableJsonLength = ReadUint32(bytes + 16);
    } else if (available >= 28 && ReadUint32(bytes + 24) >= kLegacyLayoutThreshold) {
        read.m_layout = B3dmHeaderLayout::Legacy24;
        read.m_nHeaderLength = 24;
        read.m_nBatchTableJsonLength = ReadUint32(bytes + 12);
        read.m_nBatchTableBinaryLength = ReadUint32(bytes + 16);
        read.m_nLegacyBatchLength = ReadUint32(bytes + 20);
    } else if (available >= kB3dmHeaderLength) {
        read.m_nFeatureTableJsonLength = ReadUint32(bytes + 12);
        read.m_nFeatureTableBinaryLength = ReadUint32(bytes + 16);
        read.m_nBatchTableJsonLength = ReadUint32(bytes + 20);
        read.m_nBatchTableBinaryLength = ReadUint32(bytes + 24);
    } else {
        error = "not a b3dm tile: " + std::to_string(available) + " bytes, too short for its header";
        return false;
    }
    header = read;
    return true;
}

bool ReadB3dm(const unsigned char* bytes, uint64_t length, B3dmContent& content, std::string& error) {
    B3dmHeader header;
    if (!ParseB3dmHeader(bytes, length, header, error)) return false;
    if (header.m_nByteLength != length) {
        error = "b3dm header declares " + std::to_string(header.m_nByteLength) + " bytes but the file has " +
                std::to_string(length);
        return false;
    }
    const B3dmHeaderLayout layout = header.m_layout;
    const uint64_t headerLength = header.m_nHeaderLength;
    const uint64_t featureJsonLength = header.m_nFeatureTableJsonLength;
    const uint64_t featureBinaryLength = header.m_nFeatureTableBinaryLength;
    const uint64_t batchJsonLength = header.m_nBatchTableJsonLength;
    const uint64_t batchBinaryLength = header.m_nBatchTableBinaryLength;
    const uint32_t legacyBatchLength = header.m_nLegacyBatchLength;

    // Each length is below 2^32, so the sum of four cannot overflow 64 bits.
    const uint64_t tablesLength = featureJsonLength + featureBinaryLength + batchJsonLength + batchBinaryLength;
    // An accepted header means that `length` is at least `headerLength`, so the subtraction cannot
    // wrap. ReadTableSections does no bounds check of its own and relies on this one.
    if (tablesLength > length - headerLength) {
        error = "b3dm tables declare " + std::to_string(tablesLength) + " bytes but only " +
                std::to_string(length - headerLength) + " follow the header";
        return false;
    }
    B3dmContent read;
    read.m_layout = layout;
    const uint64_t sections[4] = {featureJsonLength, featureBinaryLength, batchJsonLength, batchBinaryLength};
    const unsigned char* next = ReadTableSections(bytes + headerLength, sections, read.m_tables);
    // The legacy headers declare no feature table; one is made from their batch length, so that
    // BATCH_LENGTH is found in the same place for each layout.
    if (layout != B3dmHeaderLayout::Current) {
        read.m_tables.m_strFeatureTableJson = BatchLengthFeatureTable(legacyBatchLength);
    }

    const uint64_t glbOffset = headerLength + tablesLength;
    uint64_t glbLength = length - glbOffset;
    if (glbLength == 0) {
        error = "the b3dm tile holds no binary glTF";
        return false;
    }
    // Drops what follows the glTF: with 1008 bytes left and 1004 declared, 1004 are kept. A
    // declared length below 12 or beyond the file is ignored, and content without the GLB magic is
    // passed on whole.
    if (glbLength >= 12 && ReadUint32(next) == kGlbMagic) {
        const uint64_t declared = ReadUint32(next + 8);
        if (declared >= 12 && declared < glbLength) glbLength = declared;
    }
    // Points into `bytes` without a copy, so the caller's buffer has to outlive `content`; the
    // tables are copies.
    read.m_pGlb = next;
    read.m_nGlbLength = glbLength;
    content = std::move(read);
    return true;
}

// Writes what precedes the glTF, with a total length that already counts it, so the glTF itself
// can be written separately. `glbLength` must include its padding, since none is added here.
bool WriteB3dmHead(const B3dmTables& tables, uint64_t glbLength, std::vector<unsigned char>& head,
                   std::string& error) {
    if (glbLength % 8 != 0) {
        error = "the binary glTF of a b3dm tile must be a multiple of 8 bytes long, not " + std::to_string(glbLength);
        return false;
    }
    const TableLayout layout = LayOutTables(tables, kB3dmHeaderLength);
    const uint64_t total = layout.m_nEnd + glbLength;
    // The header stores the total in 32 bits.
    if (total > UINT32_MAX) {
        error = "the b3dm tile would be larger than 4 GiB";
        return false;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(layout.m_nEnd));
    AppendTileHeader(bytes, kB3dmMagic, total);
    AppendTableLengths(layout, bytes);
    AppendTables(tables, layout, bytes);
    head.swap(bytes);
    return true;
}

bool WriteB3dm(const B3dmTables& tables, const unsigned char* glb, uint64_t glbLength, std::vector<unsigned char>& out,
               std::string& error) {
    std::vector<unsigned char> bytes;
    if (!WriteB3dmHead(tables, glbLength, bytes, error)) return false;
    bytes.reserve(static_cast<size_t>(bytes.size() + glbLength));
    if (glbLength > 0) bytes.insert(bytes.end(), glb, glb + glbLength);
    out.swap(bytes);
    return true;
}

// Takes the sections in the order AppendTables writes them. The returned pointer is the first byte
// after the tables, where the glTF starts.
const unsigned char* ReadTableSections(const unsigned char* at, const uint64_t lengths[4], B3dmTables& tables) {
    tables.m_strFeatureTableJson = TextWithoutPadding(at, lengths[0]);
    at += lengths[0];
    tables.m_featureTableBinary.assign(at, at + lengths[1]);
    at += lengths[1];
    tables.m_strBatchTableJson = TextWithoutPadding(at, lengths[2]);
    at += lengths[2];
    tables.m_batchTableBinary.assign(at, at + lengths[3]);
    return at + lengths[3];
}

// Ends are counted from the start of the tile, header included. With a 28-byte header, the 19
// characters of {"BATCH_LENGTH":10} end at 47 and are padded to 48; an empty section after them
// ends at 48 too.
TableLayout LayOutTables(const B3dmTables& tables, uint64_t headerLength) {
    TableLayout layout;
    layout.m_nStart = headerLength;
    layout.m_ends[0] = PaddedTo8(headerLength + tables.m_strFeatureTableJson.size());
    layout.m_ends[1] = PaddedTo8(layout.m_ends[0] + tables.m_featureTableBinary.size());
    layout.m_ends[2] = PaddedTo8(layout.m_ends[1] + tables.m_strBatchTableJson.size());
    layout.m_ends[3] = PaddedTo8(layout.m_ends[2] + tables.m_batchTableBinary.size());
    layout.m_nEnd = layout.m_ends[3];
    return layout;
}

// A stored length is the distance between two ends, padding included: 48 - 28 = 20 in the example
// of LayOutTables.
void AppendTableLengths(const TableLayout& layout, std::vector<unsigned char>& bytes) {
    uint64_t start = layout.m_nStart;
    for (uint64_t end : layout.m_ends) {
        AppendUint32(bytes, static_cast<uint32_t>(end - start));
        start = end;
    }
}

// `bytes` must hold exactly layout.m_nStart bytes on entry, because resize pads up to ends counted
// from the tile's start. JSON is padded with spaces, which a JSON parser skips, and binary data
// with zeros.
void AppendTables(const B3dmTables& tables, const TableLayout& layout, std::vector<unsigned char>& bytes) {
    bytes.insert(bytes.end(), tables.m_strFeatureTableJson.begin(), tables.m_strFeatureTableJson.end());
    bytes.resize(static_cast<size_t>(layout.m_ends[0]), ' ');
    bytes.insert(bytes.end(), tables.m_featureTableBinary.begin(), tables.m_featureTableBinary.end());
    bytes.resize(static_cast<size_t>(layout.m_ends[1]), 0);
    bytes.insert(bytes.end(), tables.m_strBatchTableJson.begin(), tables.m_strBatchTableJson.end());
    bytes.resize(static_cast<size_t>(layout.m_ends[2]), ' ');
    bytes.insert(bytes.end(), tables.m_batchTableBinary.begin(), tables.m_batchTableBinary.end());
    bytes.resize(static_cast<size_t>(layout.m_ends[3]), 0);
}

std::string BatchLengthFeatureTable(uint32_t batchLength) {
    return "{\"BATCH_LENGTH\":" + std::to_string(batchLength) + "}";
}
