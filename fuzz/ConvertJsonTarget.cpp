// The JSON-only overload on the whole input as text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzChecks.h"
#include "gltf2to1/GLTF2ToGLTF1.h"
#include "json/MyJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string jsonText(reinterpret_cast<const char*>(data), size);
    CString json(jsonText);
    CString error;
    if (!GLTF2ToGLTF1::GLTF2ToGLTF1(CString("fuzz"), json, error)) {
        FUZZ_CHECK(json.Bytes() == jsonText, "a failed conversion changed the caller's JSON text");
        FUZZ_CHECK(!error.IsEmpty(), "a failed conversion gave no message");
        return 0;
    }
    // No body travels with this overload: views of shader blocks have no place in one, and
    // 32-bit indices stay as they are.
    CMyJsonObj doc;
    FUZZ_CHECK(doc.Load(json.Bytes().data(), json.Bytes().size()), "the output JSON does not parse: %s",
               doc.GetErrMsg().GetString());
    return 0;
}
