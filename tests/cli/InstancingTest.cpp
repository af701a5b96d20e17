// GPU instancing to i3dm: the instances of a converted glb stand where the source draws them
// (points of the model placed both ways and compared in the tile's frame), and the layouts
// that have no i3dm form fail.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "json/Lookup.h"
#include "tiles/Instancing.h"
#include "tiles/Tiles.h"

namespace {

using Vec3 = std::array<double, 3>;

// Rotates `v` by the unit quaternion (x, y, z, w).
Vec3 Rotate(const double q[4], const Vec3& v) {
    const Vec3 u{q[0], q[1], q[2]};
    const double w = q[3];
    auto cross = [](const Vec3& a, const Vec3& b) {
        return Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const Vec3 c1 = cross(u, v);
    const Vec3 c2 = cross(u, c1);
    return {v[0] + 2 * (w * c1[0] + c2[0]), v[1] + 2 * (w * c1[1] + c2[1]), v[2] + 2 * (w * c1[2] + c2[2])};
}

Vec3 Trs(const double t[3], const double q[4], const double s[3], const Vec3& v) {
    const Vec3 r = Rotate(q, {v[0] * s[0], v[1] * s[1], v[2] * s[2]});
    return {r[0] + t[0], r[1] + t[1], r[2] + t[2]};
}

Vec3 ZUp(const Vec3& v) { return {v[0], -v[2], v[1]}; }

std::string Numbers(const double* values, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", values[i]);
        text += (i ? "," : "") + std::string(number);
    }
    return text + "]";
}

// A parent node (rotation, uniform scale, translation) over the instanced node (translation),
// three instances with translation, rotation and scale.
struct InstancedModel {
    double parentT[3] = {5, -2, 7}, parentQ[4] = {0, 0.7071067811865476, 0, 0.7071067811865476}, parentS[3] = {2, 2, 2};
    double nodeT[3] = {1, 0, 0}, nodeQ[4] = {0, 0, 0, 1}, nodeS[3] = {1, 1, 1};
    std::vector<float> translations{0, 0, 0, 10, 0, 0, 0, 3, -4};
    std::vector<float> rotations{0, 0, 0, 1, 0.3826834323650898f, 0, 0, 0.9238795325112867f, 0, 0, 1, 0};
    std::vector<float> scales{1, 1, 1, 1, 2, 3, 0.5f, 0.5f, 0.5f};
    std::string extraNodes;  // appended to the node list

    std::vector<unsigned char> Glb() const {
        std::vector<unsigned char> body;
        auto add = [&body](const std::vector<float>& values) {
            const size_t at = body.size();
            body.resize(at + values.size() * 4);
            std::memcpy(body.data() + at, values.data(), values.size() * 4);
            return at;
        };
        const std::vector<float> positions{0, 0, 0, 1, 0, 0, 0, 1, 0};
        const std::vector<float> uvs{0, 0, 1, 0, 0, 1};
        size_t offsets[5] = {add(positions), add(uvs), add(translations), add(rotations), add(scales)};
        const size_t lengths[5] = {36, 24, translations.size() * 4, rotations.size() * 4, scales.size() * 4};
        std::string views;
        for (int i = 0; i < 5; ++i) {
            views += std::string(i ? "," : "") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(offsets[i]) +
                     ",\"byteLength\":" + std::to_string(lengths[i]) + "}";
        }
        std::string json =
            R"({"asset":{"version":"2.0"},"extensionsUsed":["EXT_mesh_gpu_instancing"],"buffers":[{"byteLength":)" +
            std::to_string(body.size()) + R"(}],"bufferViews":[)" + views +
            R"(],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
            R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"},)"
            R"({"bufferView":2,"componentType":5126,"count":)" + std::to_string(translations.size() / 3) + R"(,"type":"VEC3"},)"
            R"({"bufferView":3,"componentType":5126,"count":)" + std::to_string(rotations.size() / 4) + R"(,"type":"VEC4"},)"
            R"({"bufferView":4,"componentType":5126,"count":)" + std::to_string(scales.size() / 3) + R"(,"type":"VEC3"}],)"
            R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}}],)"
            R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"material":0}]}],"nodes":[)"
            R"({"children":[1],"translation":)" + Numbers(parentT, 3) + R"(,"rotation":)" + Numbers(parentQ, 4) +
            R"(,"scale":)" + Numbers(parentS, 3) + R"(},{"mesh":0,"translation":)" + Numbers(nodeT, 3) +
            R"(,"rotation":)" + Numbers(nodeQ, 4) + R"(,"scale":)" + Numbers(nodeS, 3) +
            R"(,"extensions":{"EXT_mesh_gpu_instancing":{"attributes":{"TRANSLATION":2,"ROTATION":3,"SCALE":4}}}})" +
            extraNodes + R"(],"scenes":[{"nodes":[0]}],"scene":0})";
        while (json.size() % 4 != 0) json += ' ';
        std::vector<unsigned char> glb;
        for (uint32_t word : {kGlbMagic, 2u, static_cast<uint32_t>(28 + json.size() + body.size()),
                              static_cast<uint32_t>(json.size()), kGlbChunkJson})
            AppendUint32(glb, word);
        glb.insert(glb.end(), json.begin(), json.end());
        AppendUint32(glb, static_cast<uint32_t>(body.size()));
        AppendUint32(glb, kGlbChunkBin);
        glb.insert(glb.end(), body.begin(), body.end());
        return glb;
    }

    // Where the source draws point `v` of the mesh for instance `i`, in the tile's z-up frame.
    Vec3 SourcePoint(size_t i, const Vec3& v) const {
        double t[3], q[4], s[3];
        for (int k = 0; k < 3; ++k) t[k] = translations[i * 3 + k], s[k] = scales[i * 3 + k];
        for (int k = 0; k < 4; ++k) q[k] = rotations[i * 4 + k];
        return ZUp(Trs(parentT, parentQ, parentS, Trs(nodeT, nodeQ, nodeS, Trs(t, q, s, v))));
    }
};

float FloatAt(const std::vector<unsigned char>& bytes, size_t at) {
    float value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Where an i3dm viewer draws point `v` of the model for instance `i`: the model turned to z up,
// scaled, put on the axes right, up and right x up, moved to the position.
Vec3 I3dmPoint(const std::vector<unsigned char>& tile, const CMyJsonObj& table, size_t i, const Vec3& v) {
    const size_t binary = 32 + ReadUint32(tile.data() + 12);
    auto vec = [&](const char* name) {
        const size_t at = binary + static_cast<size_t>(MemberNumber(MemberObject(table, name), "byteOffset")->ValueNumber()) + i * 12;
        return Vec3{FloatAt(tile, at), FloatAt(tile, at + 4), FloatAt(tile, at + 8)};
    };
    const Vec3 p = vec("POSITION"), up = vec("NORMAL_UP"), right = vec("NORMAL_RIGHT"), s = vec("SCALE_NON_UNIFORM");
    const Vec3 forward{right[1] * up[2] - right[2] * up[1], right[2] * up[0] - right[0] * up[2],
                       right[0] * up[1] - right[1] * up[0]};
    const Vec3 m = ZUp(v);
    Vec3 out = p;
    for (int k = 0; k < 3; ++k) out[k] += right[k] * m[0] * s[0] + up[k] * m[1] * s[1] + forward[k] * m[2] * s[2];
    return out;
}

TEST(GpuInstancing, InstancesStandWhereTheSourceDrawsThem) {
    const InstancedModel source;
    const std::vector<unsigned char> glb = source.Glb();
    ModelConversion options;
    options.m_output = OutputContainer::B3dm;
    ConvertedModel converted;
    std::string error;
    ASSERT_TRUE(ConvertModel(glb.data(), glb.size(), NoResourceReader(), options, converted, error)) << error;
    const std::vector<unsigned char>& tile = converted.m_bytes;
    ASSERT_GE(tile.size(), 32u);
    EXPECT_EQ(std::string(tile.begin(), tile.begin() + 4), "i3dm");
    EXPECT_EQ(ReadUint32(tile.data() + 8), tile.size());
    EXPECT_EQ(ReadUint32(tile.data() + 28), 1u);  // an embedded binary glTF
    const uint32_t jsonLength = ReadUint32(tile.data() + 12), binaryLength = ReadUint32(tile.data() + 16);
    EXPECT_EQ((32 + jsonLength) % 8, 0u);
    const std::string json(tile.begin() + 32, tile.begin() + 32 + jsonLength);
    CMyJsonObj table;
    ASSERT_TRUE(table.Load(json.c_str())) << json;
    EXPECT_EQ(MemberNumber(table, "INSTANCES_LENGTH")->ValueNumber(), 3);
    const size_t glbAt = 32 + jsonLength + binaryLength;
    EXPECT_EQ(ReadUint32(tile.data() + glbAt + 4), 1u) << "binary glTF 1.0 inside";
    for (size_t i = 0; i < 3; ++i) {
        for (const Vec3& v : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0.3, -2, 5}}) {
            const Vec3 expected = source.SourcePoint(i, v), actual = I3dmPoint(tile, table, i, v);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-4) << "instance " << i << " axis " << k;
        }
    }
}

TEST(GpuInstancing, LayoutsWithoutAnI3dmFormFail) {
    struct Row {
        const char* name;
        std::function<void(InstancedModel&)> change;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"UnevenParentScale", [](InstancedModel& m) { m.parentS[1] = 3; }, "shears or scales unevenly"},
        {"CountsDiffer", [](InstancedModel& m) { m.scales.resize(6); }, "the instances' SCALE holds 2 elements, not 3"},
        {"AnotherMesh", [](InstancedModel& m) { m.extraNodes = R"(,{"mesh":0})"; },
         "only a model whose one mesh is on its one instanced node"},
    };
    for (const Row& row : rows) {
        InstancedModel source;
        row.change(source);
        const std::vector<unsigned char> glb = source.Glb();
        ModelConversion options;
        options.m_output = OutputContainer::B3dm;
        ConvertedModel converted;
        std::string error;
        EXPECT_FALSE(ConvertModel(glb.data(), glb.size(), NoResourceReader(), options, converted, error)) << row.name;
        EXPECT_NE(error.find(row.message), std::string::npos) << row.name << ": " << error;
    }
}

}  // namespace
