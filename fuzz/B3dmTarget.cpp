// The b3dm reader on raw bytes: a refusal leaves the content untouched; a tile that reads
// points into the input, and written again in the 28-byte layout it reads back to the same
// tables and binary glTF.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzChecks.h"
#include "tiles/Tiles.h"

namespace {

// The writer pads a binary table with zeros, which a reader cannot tell from its content.
bool SameUpToZeroPadding(const std::vector<unsigned char>& original, const std::vector<unsigned char>& read) {
    if (read.size() < original.size() || !std::equal(original.begin(), original.end(), read.begin())) return false;
    return std::all_of(read.begin() + static_cast<std::ptrdiff_t>(original.size()), read.end(),
                       [](unsigned char byte) { return byte == 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> input(data, data + size);
    B3dmContent content;
    content.m_tables.m_strBatchTableJson = "untouched";
    std::string error;
    if (!ReadB3dm(input.data(), input.size(), content, error)) {
        FUZZ_CHECK(content.m_pGlb == nullptr && content.m_nGlbLength == 0 &&
                       content.m_tables.m_strBatchTableJson == "untouched",
                   "a refused tile changed the content");
        FUZZ_CHECK(!error.empty(), "a refused tile gave no message");
        return 0;
    }
    const unsigned char* begin = input.data();
    FUZZ_CHECK(content.m_pGlb >= begin && content.m_pGlb <= begin + input.size() &&
                   content.m_nGlbLength <= static_cast<uint64_t>(begin + input.size() - content.m_pGlb),
               "the binary glTF lies outside the tile");

    // Padded to a multiple of 8 as a writer of the 28-byte layout requires.
    std::vector<unsigned char> glb(content.m_pGlb, content.m_pGlb + content.m_nGlbLength);
    glb.resize((glb.size() + 7) / 8 * 8, 0);
    std::vector<unsigned char> written;
    if (!WriteB3dm(content.m_tables, glb.data(), glb.size(), written, error)) return 0;
    B3dmContent again;
    FUZZ_CHECK(ReadB3dm(written.data(), written.size(), again, error), "a written tile does not read: %s",
               error.c_str());
    FUZZ_CHECK(again.m_layout == B3dmHeaderLayout::Current, "a written tile is not in the 28-byte layout");
    FUZZ_CHECK(again.m_tables.m_strFeatureTableJson == content.m_tables.m_strFeatureTableJson &&
                   again.m_tables.m_strBatchTableJson == content.m_tables.m_strBatchTableJson &&
                   SameUpToZeroPadding(content.m_tables.m_featureTableBinary, again.m_tables.m_featureTableBinary) &&
                   SameUpToZeroPadding(content.m_tables.m_batchTableBinary, again.m_tables.m_batchTableBinary),
               "a written tile reads back to other tables");
    // The reader may take less than the rest when the glTF's own header says so.
    FUZZ_CHECK(again.m_nGlbLength <= glb.size() && std::memcmp(again.m_pGlb, glb.data(), again.m_nGlbLength) == 0,
               "a written tile reads back to another binary glTF");
    return 0;
}
