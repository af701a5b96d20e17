// A tileset content of any kind on raw bytes: a refusal says why; a converted content holds
// only what the viewers of glTF 1.0 draw, so that converting it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzChecks.h"
#include "tiles/Tiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TileConversion options;
    options.m_model.m_strPrefix = "fuzz";
    options.m_bModelUriKnown = true;  // a model URI is kept
    ConvertedTile converted;
    std::string error;
    if (!ConvertTileContent(data, size, NoResourceReader(), options, converted, error)) {
        FUZZ_CHECK(!error.empty(), "a refused content gave no message");
        return 0;
    }
    if (!converted.m_bChanged) {
        FUZZ_CHECK(converted.m_bytes == std::vector<unsigned char>(data, data + size), "a kept content changed");
        return 0;
    }
    ConvertedTile again;
    FUZZ_CHECK(ConvertTileContent(converted.m_bytes.data(), converted.m_bytes.size(), NoResourceReader(), options,
                                  again, error),
               "a converted content does not read again: %s", error.c_str());
    FUZZ_CHECK(!again.m_bChanged, "a converted content still needs converting");
    return 0;
}
