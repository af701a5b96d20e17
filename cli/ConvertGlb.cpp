#include "cli/ConvertGlb.h"

#include <cstdint>
#include <memory>

#include "cli/FileIO.h"
#include "cli/Glb.h"
#include "cli/TextEncoding.h"
#include "gltf2to1/GLTF2ToGLTF1.h"

bool ConvertGlbBytes(const std::vector<unsigned char>& glb2, const std::string& prefix,
                     std::vector<unsigned char>& glb1, std::string& error) {
    Glb2Content content;
    if (!ReadGlb2(glb2.data(), glb2.size(), content, error)) return false;

    CString json(std::string(content.m_pJson, static_cast<size_t>(content.m_nJsonLength)));
    // The library only reads the caller's body; the cast merely meets its signature.
    void* const callerBody = const_cast<unsigned char*>(content.m_pBody);
    void* body = callerBody;
    // A BIN chunk length is a 32-bit field, so it always fits.
    unsigned int bodyLength = static_cast<unsigned int>(content.m_nBodyLength);
    CString conversionError;
    if (!GLTF2ToGLTF1::GLTF2ToGLTF1(CString(prefix), json, body, bodyLength, conversionError)) {
        error = "conversion failed";
        if (!conversionError.IsEmpty()) error += ": " + GbkToUtf8(conversionError.Bytes());
        return false;
    }
    // A body other than the one passed in is a new[] block that is now ours.
    std::unique_ptr<unsigned char[]> newBody(body != callerBody ? static_cast<unsigned char*>(body) : nullptr);
    // After success the error string may hold a renaming step's note that the model has no
    // images or textures, which is no failure, so it is not shown.
    return WriteGlb1(json.Bytes(), static_cast<const unsigned char*>(body), bodyLength, glb1, error);
}

bool ConvertGlbFile(const std::string& inputPath, const std::string& outputPath, const std::string& prefix,
                    std::string& error) {
    std::vector<unsigned char> input;
    // A GLB states its length in 32 bits, so anything longer cannot be one.
    if (!ReadWholeFile(inputPath, input, error, UINT32_MAX)) return false;
    std::vector<unsigned char> output;
    if (!ConvertGlbBytes(input, prefix, output, error)) {
        error = inputPath + ": " + error;
        return false;
    }
    return WriteFileReplacing(outputPath, output.data(), output.size(), error);
}
