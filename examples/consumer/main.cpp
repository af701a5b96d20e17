// Converts a minimal glTF 2.0 document through the installed library and prints the result.
#include <gltf2to1/GLTF2ToGLTF1.h>

#include <cstdio>
#include <cstring>

// Hands a small glTF 2.0 text to the converter in a CString that the call rewrites in place, then
// looks for version 1.0 in the result. Exit status 1 means a refusal or unexpected output.
int main() {
    CString json(
        "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":0}],\"bufferViews\":[],"
        "\"accessors\":[],\"meshes\":[],\"materials\":[{\"name\":\"plain\"}],\"nodes\":[{}],"
        "\"scenes\":[{\"nodes\":[0]}],\"scene\":0}");
    CString error;
    if (!GLTF2ToGLTF1::GLTF2ToGLTF1(CString("consumer"), json, error)) {
        std::fprintf(stderr, "conversion failed\n");
        return 1;
    }
    // The match is on exact bytes, so a space after the colon would fail it.
    if (std::strstr(json.GetString(), "\"version\":\"1.0\"") == nullptr) {
        std::fprintf(stderr, "unexpected output: %s\n", json.GetString());
        return 1;
    }
    std::printf("consumer: converted %d bytes of glTF 1.0\n", json.GetLength());
    return 0;
}
