// Whole conversions through the body overload, on a generated model of the size of a dense
// city tile: per mesh one primitive with POSITION, NORMAL, TEXCOORD_0 and 16-bit indices (four
// accessors and four buffer views), one node per mesh, 100 materials of all three built-in
// variants over 10 textures with embedded images. Times parsing, every step, renaming and
// serialising together, as a host sees the call.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gltf2to1/GLTF2ToGLTF1.h"

namespace {

constexpr int kMaterials = 100;
constexpr int kTextures = 10;
constexpr int kImageBytes = 1024;

// The two parts belong together: the view offsets and the buffer length in the JSON are computed
// for exactly this body.
struct GeneratedModel {
    std::string m_json;
    std::vector<unsigned char> m_body;
};

// WriteBody and WriteJson each spell out the same layout, first one block of kMeshBytes per mesh,
// then the images. A change to the order or size of a piece in one must be made in the other.
class ModelGenerator {
public:
    explicit ModelGenerator(int meshes) : m_meshes(meshes) {}

    // The body comes first because its length is written into the JSON. The text is moved out of
    // m_out at the end, so one generator serves for one model.
    GeneratedModel Make() {
        GeneratedModel model;
        WriteBody(model.m_body);
        WriteJson(model.m_body.size());
        model.m_json = std::move(m_out);
        return model;
    }

private:
    // A unit quad per mesh, moved along x; all pieces are multiples of 4 bytes.
    static constexpr int kVertices = 4;
    static constexpr int kIndices = 6;
    static constexpr int kPositionBytes = kVertices * 12;
    static constexpr int kNormalBytes = kVertices * 12;
    static constexpr int kTexcoordBytes = kVertices * 8;
    static constexpr int kIndexBytes = kIndices * 2;
    // 48 + 48 + 32 + 12 = 140 bytes, so the block of mesh m starts at 140 * m.
    static constexpr int kMeshBytes = kPositionBytes + kNormalBytes + kTexcoordBytes + kIndexBytes;

    static void PutFloat(std::vector<unsigned char>& out, float value) {
        unsigned char bytes[4];
        std::memcpy(bytes, &value, 4);
        out.insert(out.end(), bytes, bytes + 4);
    }

    void WriteBody(std::vector<unsigned char>& body) const {
        body.reserve(static_cast<size_t>(m_meshes) * kMeshBytes + kTextures * kImageBytes);
        for (int mesh = 0; mesh < m_meshes; ++mesh) {
            const float x = static_cast<float>(mesh);
            const float corners[kVertices][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (const auto& corner : corners) {
                // The quad lies in the plane y = 0, with the second corner value as z, which is
                // why its normals below are (0, 1, 0).
                PutFloat(body, x + corner[0]);
                PutFloat(body, 0);
                PutFloat(body, corner[1]);
            }
            for (int v = 0; v < kVertices; ++v) {
                PutFloat(body, 0);
                PutFloat(body, 1);
                PutFloat(body, 0);
            }
            for (const auto& corner : corners) {
                PutFloat(body, corner[0]);
                PutFloat(body, corner[1]);
            }
            // Indices count from the mesh's own first vertex, so they stay within 0 to 3 and fit
            // 16 bits however many meshes there are. The two triangles share the diagonal from
            // corner 0 to corner 2.
            const uint16_t indices[kIndices] = {0, 1, 2, 0, 2, 3};
            const auto* bytes = reinterpret_cast<const unsigned char*>(indices);
            body.insert(body.end(), bytes, bytes + sizeof indices);
        }
        // The conversion never decodes images: a PNG signature and filler stand for one.
        static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        for (int image = 0; image < kTextures; ++image) {
            body.insert(body.end(), kPngSignature, kPngSignature + 8);
            // The filler is the image's number, so no two images have the same bytes; with the
            // signature each takes exactly kImageBytes.
            body.insert(body.end(), kImageBytes - 8, static_cast<unsigned char>(image));
        }
    }

    void Int(int64_t value) {
        char buffer[24];
        // to_chars writes no terminating zero, so the end pointer it returns bounds the append. An
        // int64_t needs at most 20 characters, so the buffer cannot run out.
        m_out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    }

    // A stride or target of 0 leaves that member out, as the index views do with the stride and
    // the image views with both.
    void View(int64_t offset, int64_t length, int stride, int target) {
        m_out += "{\"buffer\":0,\"byteOffset\":";
        Int(offset);
        m_out += ",\"byteLength\":";
        Int(length);
        if (stride) {
            m_out += ",\"byteStride\":";
            Int(stride);
        }
        if (target) {
            m_out += ",\"target\":";
            Int(target);
        }
        m_out += '}';
    }

    // `bounds` is raw JSON put before the closing brace: it must start with its own comma, or be
    // empty for an accessor without min and max. The byteOffset can be 0 throughout because each
    // accessor has a view to itself.
    void Accessor(int view, int componentType, int count, const char* type, const char* bounds) {
        m_out += "{\"bufferView\":";
        Int(view);
        m_out += ",\"byteOffset\":0,\"componentType\":";
        Int(componentType);
        m_out += ",\"count\":";
        Int(count);
        m_out += ",\"type\":\"";
        m_out += type;
        m_out += '"';
        m_out += bounds;
        m_out += '}';
    }

    // References are plain array positions, so the order of writing fixes them: mesh m owns
    // accessors and views 4m to 4m + 3, and the image views follow those of all meshes.
    void WriteJson(size_t bodyLength) {
        m_out.reserve(static_cast<size_t>(m_meshes) * 700);
        m_out += R"({"asset":{"version":"2.0","generator":"bench_convert"},"scene":0,"scenes":[{"nodes":[)";
        for (int node = 0; node < m_meshes; ++node) {
            if (node) m_out += ',';
            Int(node);
        }
        m_out += "]}],\"nodes\":[";
        for (int node = 0; node < m_meshes; ++node) {
            if (node) m_out += ',';
            m_out += "{\"name\":\"building_";
            Int(node);
            m_out += "\",\"mesh\":";
            Int(node);
            m_out += ",\"translation\":[0,0,";
            Int(node % 97);
            m_out += "]}";
        }
        m_out += "],\"meshes\":[";
        for (int mesh = 0; mesh < m_meshes; ++mesh) {
            if (mesh) m_out += ',';
            // Mesh 7 has POSITION in accessor 28, NORMAL in 29, TEXCOORD_0 in 30 and its indices
            // in 31.
            const int first = 4 * mesh;
            m_out += "{\"primitives\":[{\"attributes\":{\"POSITION\":";
            Int(first);
            m_out += ",\"NORMAL\":";
            Int(first + 1);
            m_out += ",\"TEXCOORD_0\":";
            Int(first + 2);
            m_out += "},\"indices\":";
            Int(first + 3);
            m_out += ",\"material\":";
            // Materials are dealt out in turn, so meshes share them: meshes 50, 150 and 250 all
            // use material 50.
            Int(mesh % kMaterials);
            m_out += ",\"mode\":4}]}";
        }
        m_out += "],\"accessors\":[";
        for (int mesh = 0; mesh < m_meshes; ++mesh) {
            if (mesh) m_out += ',';
            const int first = 4 * mesh;
            Accessor(first, 5126, kVertices, "VEC3", ",\"min\":[0,0,0],\"max\":[1,0,1]");
            m_out += ',';
            Accessor(first + 1, 5126, kVertices, "VEC3", "");
            m_out += ',';
            Accessor(first + 2, 5126, kVertices, "VEC2", "");
            m_out += ',';
            // 5123 is the unsigned 16-bit type, matching the uint16_t indices of WriteBody.
            Accessor(first + 3, 5123, kIndices, "SCALAR", "");
        }
        m_out += "],\"bufferViews\":[";
        int64_t offset = 0;
        for (int mesh = 0; mesh < m_meshes; ++mesh) {
            if (mesh) m_out += ',';
            View(offset, kPositionBytes, 12, 34962);
            m_out += ',';
            View(offset + kPositionBytes, kNormalBytes, 12, 34962);
            m_out += ',';
            View(offset + kPositionBytes + kNormalBytes, kTexcoordBytes, 8, 34962);
            m_out += ',';
            View(offset + kPositionBytes + kNormalBytes + kTexcoordBytes, kIndexBytes, 0, 34963);
            // After the last mesh the offset stands at 140 * m_meshes, where the images begin; the
            // loop below relies on that.
            offset += kMeshBytes;
        }
        for (int image = 0; image < kTextures; ++image) {
            m_out += ',';
            View(offset + static_cast<int64_t>(image) * kImageBytes, kImageBytes, 0, 0);
        }
        m_out += "],\"materials\":[";
        // Even materials textured (every tenth of them with an alpha cutoff), odd ones constant.
        for (int material = 0; material < kMaterials; ++material) {
            if (material) m_out += ',';
            m_out += "{\"name\":\"material_";
            Int(material);
            m_out += "\",\"pbrMetallicRoughness\":{";
            if (material % 2 == 0) {
                m_out += "\"baseColorTexture\":{\"index\":";
                // Material 24 gives 12 % 10, texture 2. The 50 even materials thus spread over the
                // ten textures, five to each.
                Int(material / 2 % kTextures);
                // The second brace closes pbrMetallicRoughness, because alphaMode and alphaCutoff
                // are members of the material itself.
                m_out += "},\"metallicFactor\":0}";
                if (material % 20 == 0) m_out += ",\"alphaMode\":\"MASK\",\"alphaCutoff\":0.5";
            } else {
                m_out += "\"baseColorFactor\":[0.";
                // The digit completes the "0." before it: material 37 gets a red factor of 0.7.
                Int(material % 10);
                m_out += ",0.5,0.25,1],\"metallicFactor\":0.1,\"roughnessFactor\":0.7}";
            }
            m_out += ",\"doubleSided\":false}";
        }
        m_out += "],\"textures\":[";
        for (int texture = 0; texture < kTextures; ++texture) {
            if (texture) m_out += ',';
            m_out += "{\"sampler\":0,\"source\":";
            Int(texture);
            m_out += '}';
        }
        m_out += "],\"images\":[";
        for (int image = 0; image < kTextures; ++image) {
            if (image) m_out += ',';
            m_out += "{\"mimeType\":\"image/png\",\"bufferView\":";
            // Image views come after four views per mesh: with 1,000 meshes, image 3 is in view
            // 4003.
            Int(static_cast<int64_t>(m_meshes) * 4 + image);
            m_out += '}';
        }
        m_out += R"(],"samplers":[{"magFilter":9729,"minFilter":9987,"wrapS":10497,"wrapT":10497}],"buffers":[{"byteLength":)";
        Int(static_cast<int64_t>(bodyLength));
        m_out += "}]}";
    }

    int m_meshes;
    std::string m_out;
};

// Keeps each model, so that repeated calls of a benchmark function for one size do not generate it
// again. The returned reference holds until a call with a new size, which may move the entries as
// the vector grows.
const GeneratedModel& ModelOf(int meshes) {
    static std::vector<std::pair<int, GeneratedModel>> cache;
    for (const auto& entry : cache) {
        if (entry.first == meshes) return entry.second;
    }
    cache.emplace_back(meshes, ModelGenerator(meshes).Make());
    return cache.back().second;
}

void BM_ConvertBody(benchmark::State& state) {
    const GeneratedModel& model = ModelOf(static_cast<int>(state.range(0)));
    size_t outputBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The call replaces the text, and may replace the body pointer and length, so each
        // iteration starts from fresh copies of these, made while the clock is stopped.
        CString json(model.m_json);
        CString error;
        // The overload takes a non-const pointer, hence the cast; the bytes still belong to the
        // cached model and serve every iteration.
        void* body = const_cast<unsigned char*>(model.m_body.data());
        // The largest model, 40,000 meshes, has a body of 5,610,240 bytes, well within an unsigned
        // int.
        unsigned int bodyLength = static_cast<unsigned int>(model.m_body.size());
        state.ResumeTiming();

        const bool converted = GLTF2ToGLTF1::GLTF2ToGLTF1(CString("tile_0_"), json, body, bodyLength, error);

        state.PauseTiming();
        if (!converted) {
            state.SkipWithError("the conversion failed");
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            break;
        }
        // Both lengths are read after the call, so this is the size of the output, not of the
        // input.
        outputBytes = static_cast<size_t>(json.GetLength()) + bodyLength;
        // A changed pointer is a new array that the caller must free. An unchanged one is the
        // cached model's vector and must not be deleted.
        if (body != model.m_body.data()) delete[] static_cast<unsigned char*>(body);
        state.ResumeTiming();
    }
    state.counters["input_MB"] = static_cast<double>(model.m_json.size() + model.m_body.size()) / 1e6;
    state.counters["output_MB"] = static_cast<double>(outputBytes) / 1e6;
}

// Converts the same JSON through the overload without a body, which leaves out whatever work needs
// the binary data. With no body to free, the clock is stopped only for the copy of the text.
void BM_ConvertJsonOnly(benchmark::State& state) {
    const GeneratedModel& model = ModelOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        CString json(model.m_json);
        CString error;
        state.ResumeTiming();
        if (!GLTF2ToGLTF1::GLTF2ToGLTF1(CString("tile_0_"), json, error)) {
            state.SkipWithError("the conversion failed");
            break;
        }
    }
}

}  // namespace

// 10,000 meshes: 40,000 accessors, 40,010 buffer views, 10,000 nodes. 1,000 and 40,000 meshes
// show whether the time grows linearly.
BENCHMARK(BM_ConvertBody)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
// The size matches the middle run of BM_ConvertBody, so the two times can be set side by side, and
// in one process both use the same cached model.
BENCHMARK(BM_ConvertJsonOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
