// The command-line tool's whole model conversion: any container (GLB 2, .gltf JSON with data
// URIs, b3dm) in, a binary glTF 1.0 file or a tile out (b3dm; i3dm or cmpt for instancing). The first input byte picks the options
// (bit 0: b3dm output, bit 1: embed images, bit 2: indented JSON too); the rest is the model.
// A refusal leaves the result untouched; a result's container, JSON and body are checked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzChecks.h"
#include "tiles/Tiles.h"
#include "cli/Convert.h"
#include "model/Model.h"

namespace {

// A binary glTF 1.0 file: its header, then the JSON and body it carries.
void CheckGlb1(const unsigned char* bytes, uint64_t length) {
    FUZZ_CHECK(length >= kGlb1HeaderLength, "a %llu-byte binary glTF file", static_cast<unsigned long long>(length));
    FUZZ_CHECK(ReadUint32(bytes) == kGlbMagic && ReadUint32(bytes + 4) == 1 && ReadUint32(bytes + 16) == 0,
               "the binary glTF 1.0 header is wrong");
    FUZZ_CHECK(ReadUint32(bytes + 8) == length, "the header's length is not the file's");
    const uint64_t contentLength = ReadUint32(bytes + 12);
    FUZZ_CHECK(contentLength % 4 == 0 && contentLength <= length - kGlb1HeaderLength,
               "content length %llu does not fit", static_cast<unsigned long long>(contentLength));
    const std::string json(reinterpret_cast<const char*>(bytes + kGlb1HeaderLength), static_cast<size_t>(contentLength));
    const uint64_t bodyStart = kGlb1HeaderLength + contentLength;
    // Whether the library laid out a new body is not visible here, so alignment is not
    // checked; every view must lie inside the body all the same.
    CheckConvertedOutput(json, bytes + bodyStart, length - bodyStart, false, true);
}

// A written tile: a b3dm, an i3dm (an instanced node's model once, embedded) or a cmpt of
// those (several instanced nodes, or meshes drawn once beside them); each reads again and
// ends at a multiple of 8, and each model inside is a binary glTF 1.0 file.
void CheckTile(const unsigned char* bytes, uint64_t length, bool inner) {
    FUZZ_CHECK(length % 8 == 0, "a tile of %llu bytes does not end at a multiple of 8", static_cast<unsigned long long>(length));
    std::string error;
    if (length >= 4 && ReadUint32(bytes) == kCmptMagic && !inner) {
        std::vector<CmptInnerTile> tiles;
        FUZZ_CHECK(ReadCmpt(bytes, length, tiles, error), "the written composite does not read again: %s", error.c_str());
        FUZZ_CHECK(tiles.size() > 1, "a composite of %zu tiles", tiles.size());
        for (const CmptInnerTile& tile : tiles) CheckTile(tile.m_pBytes, tile.m_nLength, true);
        return;
    }
    if (length >= 4 && ReadUint32(bytes) == kI3dmMagic) {
        I3dmContent tile;
        FUZZ_CHECK(ReadI3dm(bytes, length, tile, error), "the written i3dm does not read again: %s", error.c_str());
        FUZZ_CHECK(tile.m_nGltfFormat == 1, "the written i3dm does not embed its model");
        CheckGlb1(tile.m_pGltf, tile.m_nGltfLength);
        return;
    }
    B3dmContent tile;
    FUZZ_CHECK(ReadB3dm(bytes, length, tile, error), "the written tile does not read again: %s", error.c_str());
    CheckGlb1(tile.m_pGlb, tile.m_nGlbLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ModelConversion options;
    options.m_strPrefix = "fuzz";
    options.m_output = (data[0] & 1) ? OutputContainer::B3dm : OutputContainer::Glb;
    options.m_bEmbedImages = (data[0] & 2) != 0;
    options.m_bIndentedJson = (data[0] & 4) != 0;
    // A block of exactly the model's length, so a read past its end is caught.
    const std::vector<unsigned char> input(data + 1, data + size);

    ConvertedModel result;
    result.m_bytes = {0x55};
    result.m_strIndentedJson = "untouched";
    std::string error;
    if (!ConvertModel(input.data(), input.size(), NoResourceReader(), options, result, error)) {
        FUZZ_CHECK(result.m_bytes.size() == 1 && result.m_bytes[0] == 0x55 && result.m_strIndentedJson == "untouched",
                   "a failed conversion changed the result");
        FUZZ_CHECK(!error.empty(), "a failed conversion gave no message");
        return 0;
    }
    if (options.m_output == OutputContainer::Glb) {
        CheckGlb1(result.m_bytes.data(), result.m_bytes.size());
    } else {
        CheckTile(result.m_bytes.data(), result.m_bytes.size(), false);
    }
    if (options.m_bIndentedJson) {
        CMyJsonObj indented;
        FUZZ_CHECK(indented.Load(result.m_strIndentedJson.data(), result.m_strIndentedJson.size()),
                   "the indented JSON does not parse: %s", indented.GetErrMsg().GetString());
    }
    return 0;
}
