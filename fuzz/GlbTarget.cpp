// The command-line tool's GLB path: the container reader on raw bytes, then the whole
// conversion of a GLB 2 into a binary glTF 1.0 file, whose header, JSON and body are checked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzChecks.h"
#include "tiles/Tiles.h"

namespace {

// Points [pointer, pointer + length) into [begin, begin + size)?
bool Inside(const void* pointer, uint64_t length, const uint8_t* begin, size_t size) {
    const uint8_t* at = static_cast<const uint8_t*>(pointer);
    if (at < begin || at > begin + size) return false;
    return length <= static_cast<uint64_t>(begin + size - at);
}

void CheckReader(const std::vector<unsigned char>& input) {
    Glb2Content content;
    content.m_nJsonLength = 7;  // a mark that a refusal must leave alone
    std::string error;
    if (!ReadGlb2(input.data(), input.size(), content, error)) {
        FUZZ_CHECK(content.m_pJson == nullptr && content.m_nJsonLength == 7 && content.m_pBody == nullptr,
                   "a refused container changed the content");
        FUZZ_CHECK(!error.empty(), "a refused container gave no message");
        return;
    }
    FUZZ_CHECK(content.m_pJson && Inside(content.m_pJson, content.m_nJsonLength, input.data(), input.size()),
               "the JSON chunk lies outside the container");
    FUZZ_CHECK(!content.m_pBody || Inside(content.m_pBody, content.m_nBodyLength, input.data(), input.size()),
               "the BIN chunk lies outside the container");
}

void CheckConversion(const std::vector<unsigned char>& input) {
    // The GLB path only: other containers have targets of their own.
    if (DetectModelContainer(input.data(), input.size()) != ModelContainer::Glb) return;
    ModelConversion options;
    options.m_strPrefix = "fuzz";
    ConvertedModel converted;
    converted.m_bytes = {0x55};
    std::string error;
    if (!ConvertModel(input.data(), input.size(), NoResourceReader(), options, converted, error)) {
        FUZZ_CHECK(converted.m_bytes.size() == 1 && converted.m_bytes[0] == 0x55, "a failed conversion changed the output");
        FUZZ_CHECK(!error.empty(), "a failed conversion gave no message");
        return;
    }
    const std::vector<unsigned char>& output = converted.m_bytes;
    FUZZ_CHECK(output.size() >= kGlb1HeaderLength, "a %zu-byte binary glTF file", output.size());
    FUZZ_CHECK(ReadUint32(output.data()) == kGlbMagic && ReadUint32(output.data() + 4) == 1 &&
                   ReadUint32(output.data() + 16) == 0,
               "the binary glTF 1.0 header is wrong");
    FUZZ_CHECK(ReadUint32(output.data() + 8) == output.size(), "the header's length is not the file's");
    const uint64_t contentLength = ReadUint32(output.data() + 12);
    FUZZ_CHECK(contentLength % 4 == 0 && contentLength <= output.size() - kGlb1HeaderLength,
               "content length %llu does not fit", static_cast<unsigned long long>(contentLength));
    const std::string json(reinterpret_cast<const char*>(output.data() + kGlb1HeaderLength),
                           static_cast<size_t>(contentLength));
    const uint64_t bodyStart = kGlb1HeaderLength + contentLength;
    // Whether the library laid out a new body is not visible here, so alignment is checked
    // only where the glTF 1.0 body starts: all views must be inside it.
    CheckConvertedOutput(json, output.data() + bodyStart, output.size() - bodyStart, false, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> input(data, data + size);
    CheckReader(input);
    CheckConversion(input);
    return 0;
}
