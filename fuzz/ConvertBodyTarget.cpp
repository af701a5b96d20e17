// The body overload on a JSON text and a body split from one input (see SplitJsonAndBody).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzChecks.h"
#include "gltf2to1/GLTF2ToGLTF1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string jsonText;
    std::string bodyBytes;
    if (!SplitJsonAndBody(data, size, jsonText, bodyBytes)) return 0;
    // A block of exactly the body's length, so a read past its end is caught.
    std::unique_ptr<unsigned char[]> callerBody;
    if (!bodyBytes.empty()) {
        callerBody.reset(new unsigned char[bodyBytes.size()]);
        std::memcpy(callerBody.get(), bodyBytes.data(), bodyBytes.size());
    }
    void* const passedBody = callerBody.get();
    const unsigned int passedLength = static_cast<unsigned int>(bodyBytes.size());

    CString json(jsonText);
    void* body = passedBody;
    unsigned int bodyLength = passedLength;
    CString error;
    const bool converted = GLTF2ToGLTF1::GLTF2ToGLTF1(CString("fuzz"), json, body, bodyLength, error);

    FUZZ_CHECK(bodyBytes.empty() || std::memcmp(callerBody.get(), bodyBytes.data(), bodyBytes.size()) == 0,
               "the caller's body was written to");
    if (!converted) {
        FUZZ_CHECK(json.Bytes() == jsonText, "a failed conversion changed the caller's JSON text");
        FUZZ_CHECK(body == passedBody && bodyLength == passedLength,
                   "a failed conversion changed the caller's body address or length");
        FUZZ_CHECK(!error.IsEmpty(), "a failed conversion gave no message");
        return 0;
    }
    const bool newBody = body != passedBody;
    // A new body is the caller's new[] block: released with delete[] here, which
    // AddressSanitizer checks against how it was allocated.
    std::unique_ptr<unsigned char[]> ownedBody(newBody ? static_cast<unsigned char*>(body) : nullptr);
    FUZZ_CHECK(newBody || bodyLength == passedLength, "the body length changed without a new body");
    CheckConvertedOutput(json.Bytes(), static_cast<const unsigned char*>(body), bodyLength, newBody, true);
    return 0;
}
