// Generator of a large glTF 2.0 JSON text for the JSON benchmarks: the shape a big city tile
// has before conversion (many nodes with matrices and names, one primitive per mesh, accessors
// with min/max, one buffer view per accessor). Deterministic for a given size.
#ifndef GLTF2TO1_BENCH_BENCH_JSON_GLTF_H
#define GLTF2TO1_BENCH_BENCH_JSON_GLTF_H

#include <charconv>
#include <cstdint>
#include <string>

namespace bench_json {

// Writes the whole text by appending to one string, with varied values drawn from a small seeded
// generator. Make uses a new generator per call, and Build emits nodes, meshes, accessors, buffer
// views, materials and the buffer in that order. The parts refer to each other by arithmetic
// alone: node i uses mesh i, mesh i uses accessors 3i to 3i+2, and accessor i uses buffer view i,
// so a change to one numbering must be made in the others. The order of the draws is part of the
// result, since an added or moved one shifts the values after it.
class GltfTextGenerator {
public:
    // `nodes` nodes and meshes, three accessors and three buffer views per mesh.
    static std::string Make(int nodes) {
        GltfTextGenerator generator;
        return generator.Build(nodes);
    }

private:
    // Must not be zero: the shifts and xors in Next would then yield zero forever. From a nonzero
    // state they never reach zero.
    uint64_t m_state = 0x9E3779B97F4A7C15ull;
    std::string m_out;

    uint32_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        // Returns bits 16 to 47 of the state and drops the lowest ones.
        return static_cast<uint32_t>(m_state >> 16);
    }
    // Picks one of 1,000,000 even steps, at most 0.999999 of the way to `high`. With the range 0
    // to 20, a draw ending in 250000 gives 5.
    float Uniform(float low, float high) { return low + (high - low) * static_cast<float>(Next() % 1000000) / 1e6f; }

    void Int(int64_t value) {
        // The longest int64_t takes 20 characters with its sign. to_chars adds no terminator, so
        // the append goes by the returned end pointer.
        char buffer[24];
        m_out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    }
    // Exporters write single-precision data in its shortest form.
    void Float(float value) {
        // Whole numbers go out as integers, because the shortest form of 100000 would be 1e+05.
        // Negative zero compares equal to 0 and becomes a plain 0.
        if (value == static_cast<float>(static_cast<int>(value)) && value > -1e6f && value < 1e6f) {
            Int(static_cast<int>(value));
            return;
        }
        char buffer[32];
        m_out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    }
    // The key is not escaped, so it must hold no quotes, backslashes or control characters.
    void Key(const char* key) {
        m_out += '"';
        m_out += key;
        m_out += "\":";
    }
    void Vec3(const float (&v)[3]) {
        m_out += '[';
        for (int i = 0; i < 3; ++i) {
            if (i) m_out += ',';
            Float(v[i]);
        }
        m_out += ']';
    }

    void Node(int i, int nodes) {
        m_out += "{\"name\":\"Building_";
        Int(i);
        m_out += "_Geometry\",\"mesh\":";
        Int(i);
        // A rotation about the vertical axis, a uniform scale and a translation in metres.
        const float angle = Uniform(0.0f, 6.2831853f);
        const float scale = Uniform(0.5f, 2.0f);
        // Both terms already carry the scale, so the matrix needs no further multiplication. glTF
        // stores matrices by columns, which puts the translation in elements 12 to 14.
        const float c = __builtin_cosf(angle) * scale, s = __builtin_sinf(angle) * scale;
        const float matrix[16] = {c, 0, -s, 0, 0, scale, 0, 0, s, 0, c, 0,
                                  Uniform(-5000, 5000), Uniform(0, 80), Uniform(-5000, 5000), 1};
        m_out += ",\"matrix\":[";
        for (int k = 0; k < 16; ++k) {
            if (k) m_out += ',';
            Float(matrix[k]);
        }
        m_out += ']';
        // A tree of fan-out 8 below node 0.
        const int first = i * 8 + 1;
        // With 12 nodes, node 0 lists 1 to 8, node 1 lists 9 to 11, and node 2 would start at 17
        // and gets no children key, as glTF does not allow an empty list. Every node but 0 has
        // exactly one parent, so the scene names only node 0.
        if (first < nodes) {
            m_out += ",\"children\":[";
            for (int child = first; child < first + 8 && child < nodes; ++child) {
                if (child != first) m_out += ',';
                Int(child);
            }
            m_out += ']';
        }
        m_out += '}';
    }

    void Mesh(int i) {
        m_out += "{\"name\":\"Building_";
        Int(i);
        m_out += "_Mesh\",\"primitives\":[{\"attributes\":{\"POSITION\":";
        Int(3 * i);
        m_out += ",\"NORMAL\":";
        Int(3 * i + 1);
        m_out += "},\"indices\":";
        Int(3 * i + 2);
        m_out += ",\"material\":";
        // The 64 must match the number of materials that Build writes.
        Int(i % 64);
        m_out += ",\"mode\":4}]}";
    }

    void Accessor(int i, int vertices) {
        // Follows the order in which Mesh numbers them: 0 is positions, 1 normals, 2 indices. For
        // 24 vertices the index accessor has a count of 72 and a maximum of 23.
        const int kind = i % 3;
        m_out += "{\"bufferView\":";
        Int(i);
        m_out += ",\"byteOffset\":0,\"componentType\":";
        Int(kind == 2 ? 5125 : 5126);
        m_out += ",\"count\":";
        Int(kind == 2 ? vertices * 3 : vertices);
        m_out += ",\"type\":\"";
        m_out += kind == 2 ? "SCALAR" : "VEC3";
        m_out += "\",";
        if (kind == 2) {
            m_out += "\"max\":[";
            Int(vertices - 1);
            m_out += "],\"min\":[0]";
        } else if (kind == 0) {
            // The ranges of low and high meet at most at 0, so min never exceeds max. Low is drawn
            // first although max is written first.
            const float low[3] = {Uniform(-20, 0), Uniform(-1, 0), Uniform(-20, 0)};
            const float high[3] = {Uniform(0, 20), Uniform(3, 90), Uniform(0, 20)};
            Key("max");
            Vec3(high);
            m_out += ',';
            Key("min");
            Vec3(low);
        } else {
            const float low[3] = {Uniform(-1, -0.9f), Uniform(-1, -0.5f), Uniform(-1, -0.9f)};
            const float high[3] = {Uniform(0.9f, 1), 1, Uniform(0.9f, 1)};
            Key("max");
            Vec3(high);
            m_out += ',';
            Key("min");
            Vec3(low);
        }
        m_out += ",\"name\":\"accessor_";
        Int(i);
        m_out += "\"}";
    }

    void BufferView(int i, uint64_t offset, int length, bool indices) {
        m_out += "{\"buffer\":0,\"byteOffset\":";
        Int(static_cast<int64_t>(offset));
        m_out += ",\"byteLength\":";
        Int(length);
        // Only vertex views get a stride; glTF does not define one for index data.
        m_out += indices ? ",\"target\":34963" : ",\"byteStride\":12,\"target\":34962";
        m_out += ",\"name\":\"view_";
        Int(i);
        m_out += "\"}";
    }

    std::string Build(int nodes) {
        // Reserves about 52 MB for 45000 nodes, which avoids repeated copying while the string
        // grows.
        m_out.reserve(static_cast<size_t>(nodes) * 1150);
        m_out += "{\"asset\":{\"generator\":\"bench_json\",\"version\":\"2.0\"},\"scene\":0,";
        m_out += "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[";
        for (int i = 0; i < nodes; ++i) {
            if (i) m_out += ',';
            Node(i, nodes);
        }
        m_out += "],\"meshes\":[";
        for (int i = 0; i < nodes; ++i) {
            if (i) m_out += ',';
            Mesh(i);
        }
        m_out += "],\"accessors\":[";
        int vertices = 0;
        for (int i = 0; i < 3 * nodes; ++i) {
            // Drawn only at every third accessor, so the positions, normals and indices of one
            // mesh agree on a vertex count between 24 and 4023.
            if (i % 3 == 0) vertices = 24 + static_cast<int>(Next() % 4000);
            if (i) m_out += ',';
            Accessor(i, vertices);
        }
        m_out += "],\"bufferViews\":[";
        uint64_t offset = 0;
        for (int i = 0; i < 3 * nodes; ++i) {
            // 12 bytes per position or normal; three 4-byte indices per vertex, roughly.
            const int length = 12 * (24 + static_cast<int>(Next() % 4000));
            if (i) m_out += ',';
            BufferView(i, offset, length, i % 3 == 2);
            // Views lie end to end without overlap. The sum needs 64 bits: 135000 views of about
            // 24 KB each come to some 3.3 billion, more than an int holds. The final value becomes
            // the buffer's byteLength.
            offset += static_cast<uint64_t>(length);
        }
        m_out += "],\"materials\":[";
        for (int i = 0; i < 64; ++i) {
            if (i) m_out += ',';
            m_out += "{\"name\":\"Facade_";
            Int(i);
            m_out += "\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[";
            Float(Uniform(0, 1));
            m_out += ',';
            Float(Uniform(0, 1));
            m_out += ',';
            Float(Uniform(0, 1));
            m_out += ",1],\"metallicFactor\":0,\"roughnessFactor\":0.8},\"doubleSided\":true}";
        }
        m_out += "],\"buffers\":[{\"byteLength\":";
        Int(static_cast<int64_t>(offset));
        m_out += "}]}";
        // A member is not moved implicitly on return, so without std::move the whole text would be
        // copied. The generator is spent afterwards.
        return std::move(m_out);
    }
};

}  // namespace bench_json

#endif
