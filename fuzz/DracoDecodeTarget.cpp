// The Draco decoder layer on raw bytes: it either refuses them and leaves every output as it
// was, or hands back blocks that agree with the counts it reports.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzChecks.h"
#include "draco/DracoDecoder.h"

namespace {

// Feeds one fuzzer input to klMeshDracoDecode with the outputs preset to recognisable values, then
// holds the outcome to the decoder's contract. A refusal must leave the presets alone. A success
// must give blocks whose sizes follow from the reported counts and format codes, and indices below
// vertexCount. The counts are tested for sign first, because the size sums after that cast them to
// unsigned types.
constexpr int32_t kUntouched = -7;

uint32_t ReadCode(const unsigned char* codes, int32_t i) {
    uint32_t code = 0;
    std::memcpy(&code, codes + 4 * static_cast<size_t>(i), 4);
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The decoder takes a signed 32-bit length, which a larger size would not fit.
    if (size > INT32_MAX) return 0;
    CDecoderMemory attributeData;
    CDecoderMemory attributeCodes;
    CDecoderMemory attributeExtra;
    CDecoderMemory indexData;
    int32_t attributeCount = kUntouched;
    int32_t vertexCount = kUntouched;
    int32_t indexCount = kUntouched;
    // Starts as true so that a refusal that clears it is noticed.
    bool indices16 = true;
    // Null for an empty input, so the layer's own refusal of it is what runs.
    const unsigned char* bytes = size > 0 ? data : nullptr;
    if (!klMeshDracoDecode(bytes, static_cast<int32_t>(size), attributeData, attributeCodes, attributeExtra,
                           attributeCount, vertexCount, indexData, indices16, indexCount)) {
        FUZZ_CHECK(attributeData.IsEmpty() && attributeCodes.IsEmpty() && attributeExtra.IsEmpty() &&
                       indexData.IsEmpty(),
                   "a refused stream left a block behind");
        FUZZ_CHECK(attributeCount == kUntouched && vertexCount == kUntouched && indexCount == kUntouched && indices16,
                   "a refused stream changed a count");
        return 0;
    }
    FUZZ_CHECK(attributeCount >= 0 && vertexCount >= 0 && indexCount >= 0, "negative counts %d %d %d", attributeCount,
               vertexCount, indexCount);
    FUZZ_CHECK(indexCount % 3 == 0, "%d indices do not make whole triangles", indexCount);
    FUZZ_CHECK(attributeCodes.Size() == 4 * static_cast<size_t>(attributeCount) &&
                   attributeExtra.Size() == 4 * static_cast<size_t>(attributeCount),
               "code or semantic blocks of %zu / %zu bytes for %d attributes", attributeCodes.Size(),
               attributeExtra.Size(), attributeCount);

    const unsigned char* codes = attributeCodes.Lock();
    uint64_t expectedData = 0;
    for (int32_t i = 0; i < attributeCount; ++i) {
        const int32_t code = static_cast<int32_t>(ReadCode(codes, i));
        // Three float components give (1 << 4) | 3 = 0x13; a valid code has nothing above bit 7.
        FUZZ_CHECK((static_cast<uint32_t>(code) >> 8) == 0, "attribute %d has format code 0x%x with stray bits", i,
                   static_cast<unsigned>(code));
        // Code 0x13 means 3 x 4 = 12 bytes an element, so 100 vertices add 1,200. A code of data
        // type 0 adds nothing. The sum is 64-bit because the product of two 32-bit values may not
        // fit in 32.
        expectedData += static_cast<uint64_t>(DracoFormatElementSize(code)) * static_cast<uint64_t>(vertexCount);
    }
    attributeCodes.Unlock();
    FUZZ_CHECK(attributeData.Size() == expectedData, "attribute block of %zu bytes, %llu expected",
               attributeData.Size(), static_cast<unsigned long long>(expectedData));

    const size_t indexSize = indices16 ? 2 : 4;
    FUZZ_CHECK(indexData.Size() == indexSize * static_cast<size_t>(indexCount),
               "index block of %zu bytes for %d indices", indexData.Size(), indexCount);
    const unsigned char* indices = indexData.Lock();
    // A null block is accepted only without indices, when the loop below reads nothing.
    FUZZ_CHECK(indexCount == 0 || indices != nullptr, "no index block for %d indices", indexCount);
    bool allFitSixteenBits = true;
    for (int32_t i = 0; i < indexCount; ++i) {
        uint32_t index = 0;
        if (indices16) {
            uint16_t narrow = 0;
            std::memcpy(&narrow, indices + 2 * static_cast<size_t>(i), 2);
            index = narrow;
        } else {
            std::memcpy(&index, indices + 4 * static_cast<size_t>(i), 4);
        }
        FUZZ_CHECK(index < static_cast<uint32_t>(vertexCount), "index %u at %d is not below the %d vertices", index, i,
                   vertexCount);
        if (index > 0xFFFF) allFitSixteenBits = false;
    }
    indexData.Unlock();
    // Holds the decoder to the narrowest width: a 32-bit block needs at least one index above
    // 65,535. With no indices the flag stays true, so an empty block must be reported as 16-bit.
    FUZZ_CHECK(indices16 == allFitSixteenBits, "indices16 is %d though every index fitting 16 bits is %d", indices16,
               allFitSixteenBits);
    return 0;
}
