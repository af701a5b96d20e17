// Models and containers for the tool's tests, built byte by byte, and readers for what the
// tool writes.
#ifndef GLTF2TO1_TESTS_CLI_TESTMODELS_H
#define GLTF2TO1_TESTS_CLI_TESTMODELS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/MyJson.h"

// One triangle of a test model.
struct TestPrimitive {
    bool m_bBatchIds = false;
    int m_nBatchIdComponentType = 5126;  // 5126 float or 5123 unsigned short
    std::vector<int> m_batchIds = {0, 1, 2};
    int m_nMaterial = 0;
};

// A glTF 2.0 JSON text and its one buffer's bytes.
struct TestModel {
    std::string m_strJson;
    std::string m_strBin;
};

// One mesh whose primitives are the given triangles, each with its own POSITION, indices
// and (when asked) _BATCHID accessors; `materialCount` constant-colour PBR materials.
TestModel BuildTestModel(const std::vector<TestPrimitive>& primitives, int materialCount);

// The GLB 2 container of a model, chunks padded as the format asks.
std::vector<unsigned char> GlbOf(const TestModel& model);

// A GLB 2 fixture with a float _BATCHID attribute added to every primitive whose POSITION
// has `ids.size()` vertices (the values are `ids`).
std::vector<unsigned char> WithBatchIds(const std::vector<unsigned char>& glb, const std::vector<float>& ids);

// A tile in a given header layout: 28 (current), 20 or 24 (legacy). The sections go in as
// given, without padding; the legacy layouts take `batchLength` in their header and ignore
// the feature table.
std::vector<unsigned char> BuildB3dm(int layout, const std::string& featureJson, const std::string& featureBinary,
                                     const std::string& batchJson, const std::string& batchBinary,
                                     const std::vector<unsigned char>& glb, uint32_t batchLength = 0);

// A binary glTF 1.0 file split into its parsed JSON and its body.
struct Gltf1File {
    std::unique_ptr<CMyJsonObj> m_pDocument = std::make_unique<CMyJsonObj>();
    std::vector<unsigned char> m_body;
    uint32_t m_nContentLength = 0;
};

// Reads the 20-byte header, the JSON and the body; false with a message otherwise.
bool ReadGltf1Glb(const unsigned char* bytes, size_t length, Gltf1File& file, std::string& error);

// The text of the shader `shaderId`, read through its KHR_binary_glTF buffer view; "" when
// it cannot be found.
std::string ShaderTextOf(const Gltf1File& file, const std::string& shaderId);

// A member of an object value as text ("" when absent or not a string).
std::string StringAt(const CMyJsonObj& document, const char* path);

// The translation of every root node of every scene of a glTF 1.0 document, in scene order:
// its matrix's last column, else its translation, else zeros.
std::vector<std::vector<double>> RootTranslations(const CMyJsonObj& document);

uint32_t Uint32At(const std::vector<unsigned char>& bytes, size_t offset);

// Standard base64 with padding.
std::string EncodeBase64(const std::string& bytes);

// The folder of the checked-in fixtures, and the public glTF 1.0 samples when they are
// present next to the source tree ("" otherwise).
std::string FixturePath(const char* name);
std::string SamplePath(const char* name);

// A fresh folder under /tmp, removed by the destructor.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& Path() const { return m_strPath; }
    std::string operator/(const std::string& relative) const { return m_strPath + "/" + relative; }
    // Writes a file, creating its folders.
    void Write(const std::string& relative, const std::string& bytes) const;
    void Write(const std::string& relative, const std::vector<unsigned char>& bytes) const;
    std::string Read(const std::string& relative) const;

private:
    std::string m_strPath;
};

#endif
