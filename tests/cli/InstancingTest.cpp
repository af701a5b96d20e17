// GPU instancing to i3dm: the instances of a converted glb stand where the source draws them
// (points of the model placed both ways and compared in the tile's frame), also with several
// instanced nodes, meshes drawn without instancing beside them (a cmpt of i3dm and b3dm),
// quantized instance attributes and tile centres; and the layouts that have no i3dm form fail.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <ostream>
#include <set>

#include "TestModels.h"
#include "json/Lookup.h"
#include "support/Gltf1Invariants.h"
#include "tiles/Instancing.h"
#include "tiles/Tiles.h"

namespace {

using Vec3 = std::array<double, 3>;

// Rotates `v` by the unit quaternion (x, y, z, w).
Vec3 Rotate(const double q[4], const Vec3& v) {
    // Computes v + 2(w(u x v) + u x (u x v)), which is a rotation only when the quaternion has
    // length 1; callers normalize first where rounding may have changed the length. Example: a
    // quarter turn about y, (0, 0.7071, 0, 0.7071), takes (1, 0, 0) to c1 = (0, 0, -0.7071) and c2
    // = (-0.5, 0, 0), so the result is (0, 0, -1).
    const Vec3 u{q[0], q[1], q[2]};
    const double w = q[3];
    auto cross = [](const Vec3& a, const Vec3& b) {
        return Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const Vec3 c1 = cross(u, v);
    const Vec3 c2 = cross(u, c1);
    return {v[0] + 2 * (w * c1[0] + c2[0]), v[1] + 2 * (w * c1[1] + c2[1]), v[2] + 2 * (w * c1[2] + c2[2])};
}

// Scales, then rotates, then translates, the order glTF gives a node's parts. With an uneven scale
// another order would give different points.
Vec3 Trs(const double t[3], const double q[4], const double s[3], const Vec3& v) {
    const Vec3 r = Rotate(q, {v[0] * s[0], v[1] * s[1], v[2] * s[2]});
    return {r[0] + t[0], r[1] + t[1], r[2] + t[2]};
}

// Turns glTF's y-up axes into the z-up axes of a tile: (0, 1, 0) becomes (0, 0, 1) and (0, 0, 1)
// becomes (0, -1, 0). The way back is (x, z, -y).
Vec3 ZUp(const Vec3& v) { return {v[0], -v[2], v[1]}; }

// Writes a JSON array. Seventeen significant digits bring a double back unchanged, so the model's
// text and the doubles SourcePoint calculates with are the same numbers.
std::string Numbers(const double* values, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        // The longest text of this format is a sign, 17 digits, a point and an exponent such as
        // e-308, 24 characters, so 32 bytes hold it with its terminator.
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", values[i]);
        text += (i ? "," : "") + std::string(number);
    }
    return text + "]";
}

// A parent node (rotation, uniform scale, translation) over the instanced node (translation),
// three instances with translation, rotation and scale.
struct InstancedModel {
    // The parent's quarter turn about y moves every axis but y, so a mixed-up axis shows in the
    // results. Its scale has to stay uniform: an uneven one above turned instances would shear
    // them, and the conversion refuses that.
    double parentT[3] = {5, -2, 7}, parentQ[4] = {0, 0.7071067811865476, 0, 0.7071067811865476}, parentS[3] = {2, 2, 2};
    double nodeT[3] = {1, 0, 0}, nodeQ[4] = {0, 0, 0, 1}, nodeS[3] = {1, 1, 1};
    // The three lists run in parallel: instance i takes floats i*3 of translations and scales and
    // i*4 of rotations. SourcePoint relies on equal counts; a test that makes them differ may only
    // convert the model.
    std::vector<float> translations{0, 0, 0, 10, 0, 0, 0, 3, -4};
    // In turn: no rotation, 45 degrees about x (sine and cosine of 22.5 degrees), and a half turn
    // about z.
    std::vector<float> rotations{0, 0, 0, 1, 0.3826834323650898f, 0, 0, 0.9238795325112867f, 0, 0, 1, 0};
    // The second instance is scaled differently on all three axes, so a converter that exchanges
    // two of them does not pass.
    std::vector<float> scales{1, 1, 1, 1, 2, 3, 0.5f, 0.5f, 0.5f};
    std::string extraNodes;  // appended to the node list

    std::vector<unsigned char> Glb() const {
        std::vector<unsigned char> body;
        // Appends the floats as raw bytes and returns where they start. Each list is a whole
        // number of 4-byte floats, so the next start is aligned without padding.
        auto add = [&body](const std::vector<float>& values) {
            const size_t at = body.size();
            body.resize(at + values.size() * 4);
            std::memcpy(body.data() + at, values.data(), values.size() * 4);
            return at;
        };
        const std::vector<float> positions{0, 0, 0, 1, 0, 0, 0, 1, 0};
        const std::vector<float> uvs{0, 0, 1, 0, 0, 1};
        // A braced list is evaluated from left to right, so this order is the layout of the body:
        // with the default lists the parts start at 0, 36, 60, 96 and 144, and the body ends at
        // 180.
        size_t offsets[5] = {add(positions), add(uvs), add(translations), add(rotations), add(scales)};
        // Has to keep the order of the offsets above: the loop pairs them by index, and accessor i
        // in the JSON below reads view i.
        const size_t lengths[5] = {36, 24, translations.size() * 4, rotations.size() * 4, scales.size() * 4};
        std::string views;
        for (int i = 0; i < 5; ++i) {
            views += std::string(i ? "," : "") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(offsets[i]) +
                     ",\"byteLength\":" + std::to_string(lengths[i]) + "}";
        }
        // Element counts come from the list sizes, so a shortened list reaches the converter as an
        // accessor with fewer elements: 6 scale floats become a count of 2. Node 0 is the parent
        // and the scene's root, node 1 the instanced node.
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
        return GlbOf(TestModel{json, std::string(body.begin(), body.end())});
    }

    // Where the source draws point `v` of the mesh for instance `i`, in the tile's z-up frame.
    Vec3 SourcePoint(size_t i, const Vec3& v) const {
        // The stored floats are widened to doubles, so the expected place starts from the very
        // values the file holds.
        double t[3], q[4], s[3];
        for (int k = 0; k < 3; ++k) t[k] = translations[i * 3 + k], s[k] = scales[i * 3 + k];
        for (int k = 0; k < 4; ++k) q[k] = rotations[i * 4 + k];
        // Innermost placement first: instance, node, parent, then the turn to z up. For instance 0
        // and v = (1, 0, 0) the node gives (2, 0, 0), the parent's scale (4, 0, 0), its turn (0,
        // 0, -4), its translation (5, -2, 3), and z up (5, -3, -2).
        return ZUp(Trs(parentT, parentQ, parentS, Trs(nodeT, nodeQ, nodeS, Trs(t, q, s, v))));
    }
};

// Copies the bytes because a float inside a tile need not be aligned for direct access. There is
// no range check, so the caller has to know that 4 bytes follow `at`.
float FloatAt(const std::vector<unsigned char>& bytes, size_t at) {
    float value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Where an i3dm viewer draws point `v` of the model for instance `i`: the model turned to z up,
// scaled, put on the axes right, up and right x up, moved to the position.
Vec3 I3dmPoint(const std::vector<unsigned char>& tile, const CMyJsonObj& table, size_t i, const Vec3& v) {
    // The feature table's binary part follows the 32-byte header and the JSON, whose length stands
    // at byte 12. The byteOffset values in the JSON count from here, not from the start of the
    // tile.
    const size_t binary = 32 + ReadUint32(tile.data() + 12);
    auto vec = [&](const char* name) {
        // The vectors of a semantic are packed, three 4-byte floats to an instance, hence 12 bytes
        // a step. All four semantics read below have to be in the table, as the found members are
        // used without a test.
        const size_t at = binary + static_cast<size_t>(MemberNumber(MemberObject(table, name), "byteOffset")->ValueNumber()) + i * 12;
        return Vec3{FloatAt(tile, at), FloatAt(tile, at + 4), FloatAt(tile, at + 8)};
    };
    const Vec3 p = vec("POSITION"), up = vec("NORMAL_UP"), right = vec("NORMAL_RIGHT"), s = vec("SCALE_NON_UNIFORM");
    // The third axis is not stored in the tile; right x up gives it and keeps the frame
    // right-handed. With the factors exchanged the models would come out mirrored.
    const Vec3 forward{right[1] * up[2] - right[2] * up[1], right[2] * up[0] - right[0] * up[2],
                       right[0] * up[1] - right[1] * up[0]};
    // The model is turned before the instance's scale applies, so the scale counts along z-up
    // axes: a glTF scale of (1, 2, 3) on an instance that is not turned has to appear in the tile
    // as (1, 3, 2).
    const Vec3 m = ZUp(v);
    Vec3 out = p;
    for (int k = 0; k < 3; ++k) out[k] += right[k] * m[0] * s[0] + up[k] * m[1] * s[1] + forward[k] * m[2] * s[2];
    return out;
}

// The tool's conversion of `input` into a tile, as a tileset run makes it.
bool ConvertToTile(const std::vector<unsigned char>& input, ConvertedModel& converted, std::string& error,
                   const std::string& featureIdSet = "") {
    // B3dm is asked for even where an i3dm is expected: the converter itself picks i3dm, or a cmpt
    // of several tiles, when the model holds instances.
    ModelConversion options;
    options.m_output = OutputContainer::B3dm;
    options.m_strFeatureIdSet = featureIdSet;
    return ConvertModel(input.data(), input.size(), NoResourceReader(), options, converted, error);
}

// Checks the container by its raw bytes first, since the offsets used for the comparison of points
// come from the same header fields.
TEST(GpuInstancing, InstancesStandWhereTheSourceDrawsThem) {
    const InstancedModel source;
    const std::vector<unsigned char> glb = source.Glb();
    ConvertedModel converted;
    std::string error;
    ASSERT_TRUE(ConvertToTile(glb, converted, error)) << error;
    const std::vector<unsigned char>& tile = converted.m_bytes;
    // The reads below go to fixed places in the 32-byte header, so a shorter result has to end the
    // test here.
    ASSERT_GE(tile.size(), 32u);
    EXPECT_EQ(std::string(tile.begin(), tile.begin() + 4), "i3dm");
    EXPECT_EQ(ReadUint32(tile.data() + 8), tile.size());
    EXPECT_EQ(ReadUint32(tile.data() + 28), 1u);  // an embedded binary glTF
    const uint32_t jsonLength = ReadUint32(tile.data() + 12), binaryLength = ReadUint32(tile.data() + 16);
    // The header counts towards the alignment: the binary part has to begin at a multiple of 8
    // from the start of the tile, which the JSON's padding brings about.
    EXPECT_EQ((32 + jsonLength) % 8, 0u);
    const std::string json(tile.begin() + 32, tile.begin() + 32 + jsonLength);
    CMyJsonObj table;
    ASSERT_TRUE(table.Load(json.c_str())) << json;
    EXPECT_EQ(MemberNumber(table, "INSTANCES_LENGTH")->ValueNumber(), 3);
    // The sum has no batch table lengths in it, which is right for this model because it carries
    // no feature ids to make a batch table from.
    const size_t glbAt = 32 + jsonLength + binaryLength;
    EXPECT_EQ(ReadUint32(tile.data() + glbAt + 4), 1u) << "binary glTF 1.0 inside";
    for (size_t i = 0; i < 3; ++i) {
        // Four points that do not lie in one plane fix an affine placement completely: the origin
        // shows the position, the next two the x and y axes with their scales, and the last one,
        // off the triangle, brings in z.
        for (const Vec3& v : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0.3, -2, 5}}) {
            const Vec3 expected = source.SourcePoint(i, v), actual = I3dmPoint(tile, table, i, v);
            // The tile stores positions, axes and scales as 32-bit floats, so the results agree
            // within a tolerance and not exactly.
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
    // In the first row the parent's scale becomes (2, 3, 2) above an instance turned 45 degrees
    // about x, which shears it; an i3dm instance has only perpendicular axes and a scale along
    // them. In the second, 6 floats make 2 scales for 3 translations.
    const std::vector<Row> rows = {
        {"UnevenParentScale", [](InstancedModel& m) { m.parentS[1] = 3; }, "shears or scales unevenly"},
        {"CountsDiffer", [](InstancedModel& m) { m.scales.resize(6); }, "the instances' SCALE holds 2 elements, not 3"},
    };
    for (const Row& row : rows) {
        // A fresh model for each row, so that a row's change is the single difference from the
        // model the test above converts.
        InstancedModel source;
        row.change(source);
        const std::vector<unsigned char> glb = source.Glb();
        ConvertedModel converted;
        std::string error;
        EXPECT_FALSE(ConvertToTile(glb, converted, error)) << row.name;
        // The message is checked as well as the failure, so a model refused for some other reason
        // does not pass.
        EXPECT_NE(error.find(row.message), std::string::npos) << row.name << ": " << error;
    }
}

// ---- Scenes of several nodes, built from a table ----

// How an instance attribute is written: a component type, normalized or not.
struct Encoding {
    // The glTF component type numbers: 5126 is float, 5120 and 5121 are signed and unsigned bytes,
    // 5122 and 5123 signed and unsigned shorts. The default is a plain float.
    uint32_t componentType = 5126;
    bool normalized = false;
};

// `v` held inside what integers of `e` reach.
double Representable(const Encoding& e, double v) {
    // Clamps before any rounding, so the later conversion to an integer cannot wrap around. A
    // normalized short given 1.5 holds 1, and an unsigned byte given -3 holds 0.
    const bool isSigned = e.componentType == 5120 || e.componentType == 5122;
    if (e.componentType == 5126) return v;
    if (e.normalized) return std::fmin(std::fmax(v, isSigned ? -1.0 : 0.0), 1.0);
    // Plain signed integers reach one further below zero than above, -128 to 127 for a byte.
    // Normalized values stop at -1 above, which is written as -127.
    const double top = e.componentType == 5120 ? 127 : e.componentType == 5121 ? 255 : e.componentType == 5122 ? 32767 : 65535;
    return std::fmin(std::fmax(v, isSigned ? -top - 1 : 0.0), top);
}

// Where integers of `e` put `v` and what a reader makes of them again.
double Quantized(const Encoding& e, double given) {
    // Has to round exactly as PutComponent does, since SourcePoint takes its expected places from
    // here. Example: 0.5 as a normalized byte is 63.5, rounds to 64 and reads back as 64 / 127 =
    // 0.5039; the test expects that value and not 0.5.
    const double v = Representable(e, given);
    switch (e.componentType) {
        // glTF reads a signed normalized integer as the larger of c / 127 and -1, so that -128
        // does not fall below -1.
        case 5120: return e.normalized ? std::fmax(std::round(v * 127) / 127, -1.0) : std::round(v);
        case 5121: return e.normalized ? std::round(v * 255) / 255 : std::round(v);
        case 5122: return e.normalized ? std::fmax(std::round(v * 32767) / 32767, -1.0) : std::round(v);
        case 5123: return e.normalized ? std::round(v * 65535) / 65535 : std::round(v);
        // A float is rounded too: the cast drops the digits of the double that the file cannot
        // hold.
        default: return static_cast<float>(v);
    }
}

// Appends one component in glTF's little-endian byte order and without padding; whoever writes the
// elements adds the padding.
void PutComponent(std::vector<unsigned char>& out, const Encoding& e, double given) {
    const double v = Representable(e, given);
    // Plain integers and floats are written as they are; normalized ones are first multiplied by
    // the largest integer of their type, the number a reader divides by.
    const double scaled = e.componentType == 5126 || !e.normalized ? v
                          : e.componentType == 5120 ? v * 127 : e.componentType == 5121 ? v * 255
                          : e.componentType == 5122 ? v * 32767 : v * 65535;
    // The float's bytes are copied as they lie in memory, which gives the order glTF asks for on a
    // little-endian machine.
    if (e.componentType == 5126) {
        const float f = static_cast<float>(v);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&f);
        out.insert(out.end(), p, p + 4);
    } else if (e.componentType == 5120 || e.componentType == 5121) {
        // Goes through int because converting a negative double straight to an unsigned type is
        // undefined. By way of int, -64 becomes the byte 0xC0.
        out.push_back(static_cast<unsigned char>(static_cast<int>(std::round(scaled))));
    } else {
        // Low byte first: 1000 is 0x03E8 and is written as E8 03.
        const int x = static_cast<int>(std::round(scaled));
        out.push_back(static_cast<unsigned char>(x & 0xFF));
        out.push_back(static_cast<unsigned char>((x >> 8) & 0xFF));
    }
}

// The values before encoding; the node's three Encodings decide how much of them the file keeps.
// The order of the fields matters for the braced lists of kInstances.
struct Instance {
    double t[3], q[4], s[3];
};

struct SceneNode {
    // An index into the scene's node list, with -1 for a root. SourcePoint climbs along it until
    // it meets -1, so the links must not form a circle.
    int parent = -1;
    double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    bool mesh = true;
    int meshIndex = 0;                // 1: the second mesh, a triangle twice as large
    std::vector<Instance> instances;  // none: drawn once, as a plain node
    // One encoding for each attribute, shared by all instances of the node.
    Encoding translation, rotation, scale;
};

// A scene of nodes (a triangle mesh on each that has one), instanced or not, and optionally a
// CESIUM_RTC centre; with the places where the source draws each instance.
struct InstancedScene {
    std::vector<SceneNode> nodes;
    // Decides only whether Glb writes the centre. SourcePoint adds `center` in either case, so the
    // centre has to stay zero while this is false.
    bool rtc = false;
    double center[3] = {0, 0, 0};
    // Stands for the whole attributes object. The accessors of the regular attributes are still
    // written, so an override can name them by number: with a single instanced node 1 is the
    // translations, 2 the rotations, 3 the scales.
    std::string instancingOverride;  // replaces the first instanced node's attributes when set
    // The first instanced node's feature ids: _FEATURE_ID_n of the instancing (n the place in
    // the list, unsigned shorts) and its EXT_instance_features object (none when empty).
    std::vector<std::vector<double>> featureIdAttributes;
    std::string instanceFeatures;
    // The model's EXT_structural_metadata object (none when empty) and the bytes of the buffer
    // views it names: views 0, 1, ... come before those of the accessors.
    std::string metadata;
    std::vector<std::vector<unsigned char>> metadataViews;
    bool meshFeatureIds = false;  // the first mesh's primitive has implicit vertex feature ids

    std::vector<unsigned char> Glb() const {
        // The body, the view list and the accessor list grow together, and the JSON around them is
        // put together last, when all offsets and the body's length are known.
        std::vector<unsigned char> body;
        std::string views, accessors;
        for (const std::vector<unsigned char>& bytes : metadataViews) {
            while (body.size() % 8 != 0) body.push_back(0);
            // The offset is taken after the padding to 8 bytes and before the bytes are added, so
            // it points at the view's first byte.
            views += std::string(views.empty() ? "" : ",") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(body.size()) +
                     ",\"byteLength\":" + std::to_string(bytes.size()) + "}";
            body.insert(body.end(), bytes.begin(), bytes.end());
        }
        // From here on every view comes with one accessor, so accessor i reads view i plus this
        // number. With the four views of TreeScene, accessor 0 reads view 4.
        const int firstAccessorView = static_cast<int>(metadataViews.size());
        auto add = [&](const std::string& type, const Encoding& e, int components, const std::vector<double>& values,
                       bool bounds = false) {
            while (body.size() % 4 != 0) body.push_back(0);
            // Bytes are the types up to 5121 and shorts the two above them; these are the types
            // the scenes use.
            const size_t size = e.componentType == 5126 ? 4 : e.componentType <= 5121 ? 1 : 2;
            // Rounds an element up to a multiple of 4 bytes, the alignment glTF asks of vertex
            // attributes: three bytes take 4, three shorts take 8 instead of 6, one short takes 4.
            const size_t stride = (size * components + 3) / 4 * 4;
            const size_t start = body.size();
            for (size_t i = 0; i < values.size(); i += components) {
                const size_t at = body.size();
                for (int c = 0; c < components; ++c) PutComponent(body, e, values[i + c]);
                // Fills the rest of the element with zeros, counted from the element's start, so
                // the last element is padded as well.
                body.resize(at + stride, 0);
            }
            // The number of accessors so far, counted by their opening braces. This holds while an
            // accessor's text has exactly one brace; a nested object inside it would shift all
            // later indices.
            const int index = static_cast<int>(std::count(accessors.begin(), accessors.end(), '{'));
            double high[3] = {0, 0, 0};
            // The largest value of each of three components, starting from 0, while the lower
            // bound is written as zeros. The bounds are therefore right for VEC3 positions without
            // negative parts, such as the two triangles.
            for (size_t i = 0; bounds && i < values.size(); ++i) high[i % 3] = std::fmax(high[i % 3], values[i]);
            // The stride is written only when there is padding; without it a reader takes the
            // elements as tightly packed.
            views += std::string(views.empty() ? "" : ",") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(start) +
                     ",\"byteLength\":" + std::to_string(body.size() - start) +
                     (stride != size * components ? ",\"byteStride\":" + std::to_string(stride) : "") + "}";
            accessors += std::string(accessors.empty() ? "" : ",") + "{\"bufferView\":" + std::to_string(index + firstAccessorView) +
                         ",\"componentType\":" + std::to_string(e.componentType) +
                         (e.normalized ? ",\"normalized\":true" : "") + ",\"count\":" +
                         std::to_string(values.size() / components) + ",\"type\":\"" + type + "\"" +
                         (bounds ? ",\"min\":[0,0,0],\"max\":" + Numbers(high, 3) : "") + "}";
            return index;
        };
        // Has to be the first call: the first mesh names accessor 0 as a fixed number in the JSON
        // below.
        add("VEC3", Encoding(), 3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, true);
        std::string nodeText, roots;
        for (size_t n = 0; n < nodes.size(); ++n) {
            const SceneNode& node = nodes[n];
            std::string children;
            // glTF lists children at the parent, while the scenes name the parent at the child, so
            // the links are turned round by a search through all nodes.
            for (size_t c = 0; c < nodes.size(); ++c)
                if (nodes[c].parent == static_cast<int>(n)) children += (children.empty() ? "" : ",") + std::to_string(c);
            if (node.parent < 0) roots += (roots.empty() ? "" : ",") + std::to_string(n);
            std::string text = "{\"translation\":" + Numbers(node.t, 3) + ",\"rotation\":" + Numbers(node.q, 4) +
                               ",\"scale\":" + Numbers(node.s, 3);
            if (!children.empty()) text += ",\"children\":[" + children + "]";
            if (node.mesh) text += ",\"mesh\":" + std::to_string(node.meshIndex);
            // Without instances the node gets no extension at all and is an ordinary node, drawn
            // once.
            if (!node.instances.empty()) {
                std::vector<double> t, q, s;
                for (const Instance& i : node.instances) {
                    t.insert(t.end(), i.t, i.t + 3);
                    q.insert(q.end(), i.q, i.q + 4);
                    s.insert(s.end(), i.s, i.s + 3);
                }
                // The declarations are evaluated in this order, so a node's translations,
                // rotations and scales get consecutive accessors: 1, 2 and 3 for the first
                // instanced node. The expected messages and the overrides name these numbers.
                const int a = add("VEC3", node.translation, 3, t), b = add("VEC4", node.rotation, 4, q),
                          c = add("VEC3", node.scale, 3, s);
                // nodeText receives a node only at the end of its round, so not finding the
                // extension here means that no earlier node was instanced. Feature ids, the
                // override and the instance features are for that node alone.
                const bool first = nodeText.find("EXT_mesh_gpu_instancing") == std::string::npos;
                std::string attributes = "{\"TRANSLATION\":" + std::to_string(a) + ",\"ROTATION\":" + std::to_string(b) +
                                         ",\"SCALE\":" + std::to_string(c);
                // Written after the three regular attributes so that their numbers stay the same
                // with and without feature ids.
                for (size_t k = 0; first && k < featureIdAttributes.size(); ++k)
                    attributes += ",\"_FEATURE_ID_" + std::to_string(k) + "\":" +
                                  std::to_string(add("SCALAR", Encoding{5123, false}, 1, featureIdAttributes[k]));
                attributes += "}";
                // Comes after the calls of `add`, so the replaced text still has its accessors in
                // the file to refer to.
                if (!instancingOverride.empty() && first) attributes = instancingOverride;
                text += ",\"extensions\":{\"EXT_mesh_gpu_instancing\":{\"attributes\":" + attributes + "}";
                if (first && !instanceFeatures.empty()) text += ",\"EXT_instance_features\":" + instanceFeatures;
                text += "}";
            }
            nodeText += (n ? "," : "") + text + "}";
        }
        // Is written even when no node uses the second mesh, so the converted parts have something
        // to leave out. Its index depends on the nodes before it and is therefore kept for the
        // mesh's JSON.
        const int second = add("VEC3", Encoding(), 3, {0, 0, 0, 2, 0, 0, 0, 2, 0}, true);
        while (body.size() % 4 != 0) body.push_back(0);
        std::string used = R"("EXT_mesh_gpu_instancing")", extensions;
        // Both assignments belong to the condition, as the comma joins them into one statement.
        if (rtc) used += R"(,"CESIUM_RTC")", extensions = R"("CESIUM_RTC":{"center":)" + Numbers(center, 3) + "}";
        if (!instanceFeatures.empty()) used += R"(,"EXT_instance_features")";
        if (!metadata.empty()) {
            used += R"(,"EXT_structural_metadata")";
            // The comma is needed only if the centre has already been put into the same object.
            extensions += (extensions.empty() ? "" : ",") + std::string(R"("EXT_structural_metadata":)") + metadata;
        }
        std::string json = R"({"asset":{"version":"2.0"},"extensionsUsed":[)" + used + "]" +
                           (extensions.empty() ? std::string() : R"(,"extensions":{)" + extensions + "}") +
                           R"(,"buffers":[{"byteLength":)" + std::to_string(body.size()) + R"(}],"bufferViews":[)" + views +
                           R"(],"accessors":[)" + accessors +
                           R"(],"materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}},)"
                           R"({"pbrMetallicRoughness":{"baseColorFactor":[0,0,1,1]}}],)"
                           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0)" +
                           (meshFeatureIds ? R"(,"extensions":{"EXT_mesh_features":{"featureIds":[{"featureCount":1}]}})" : "") +
                           R"(}]},)"
                           R"({"primitives":[{"attributes":{"POSITION":)" + std::to_string(second) +
                           R"(},"material":1}]}],"nodes":[)" +
                           nodeText + R"(],"scenes":[{"nodes":[)" + roots + R"(]}],"scene":0})";
        return GlbOf(TestModel{json, std::string(body.begin(), body.end())});
    }

    // Where the source draws point `v` for instance `i` of node `n`, in the tile's z-up frame:
    // the instance as its integers read, then every node up to the root, then the centre.
    Vec3 SourcePoint(size_t n, size_t i, const Vec3& v) const {
        const SceneNode& node = nodes[n];
        double t[3], q[4], s[3], length = 0;
        // The expected place uses the values a reader gets from the file, so the loss from
        // quantizing is not counted as an error of the conversion.
        for (int k = 0; k < 3; ++k) t[k] = Quantized(node.translation, node.instances[i].t[k]);
        for (int k = 0; k < 3; ++k) s[k] = Quantized(node.scale, node.instances[i].s[k]);
        // A rounded quaternion is slightly off length 1, and Rotate would then distort the point,
        // so it is divided by its length. It must not be zero here; the scenes with such a
        // rotation are only converted, never measured.
        for (int k = 0; k < 4; ++k) length += std::pow(q[k] = Quantized(node.rotation, node.instances[i].q[k]), 2);
        for (int k = 0; k < 4; ++k) q[k] /= std::sqrt(length);
        Vec3 p = Trs(t, q, s, v);
        // Begins with the node itself and goes up to its root, so each placement is applied to the
        // result of the one below it.
        for (int at = static_cast<int>(n); at >= 0; at = nodes[static_cast<size_t>(at)].parent) {
            const SceneNode& up = nodes[static_cast<size_t>(at)];
            p = Trs(up.t, up.q, up.s, p);
        }
        const Vec3 z = ZUp(p);
        // The centre is added after the turn because CESIUM_RTC gives it in the tile's z-up frame.
        return {z[0] + center[0], z[1] + center[1], z[2] + center[2]};
    }
};

// The tiles of a converted content: the inner tiles of a cmpt, else the content itself.
std::vector<std::vector<unsigned char>> InnerTiles(const std::vector<unsigned char>& bytes) {
    std::vector<CmptInnerTile> inner;
    std::string error;
    // Content that is no cmpt comes back as a list of one, so callers handle one tile and several
    // in the same way.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "cmpt", 4) != 0) return {bytes};
    // A function that returns a value cannot use ASSERT_TRUE. A failed read is recorded here, and
    // the caller's check of the number of tiles follows.
    EXPECT_TRUE(ReadCmpt(bytes.data(), bytes.size(), inner, error)) << error;
    std::vector<std::vector<unsigned char>> tiles;
    // Copies each inner tile, so the list stays valid without the cmpt. The order is kept, and the
    // placement test depends on it.
    for (const CmptInnerTile& tile : inner) tiles.emplace_back(tile.m_pBytes, tile.m_pBytes + tile.m_nLength);
    return tiles;
}

// The glTF 1.0 document of a binary glTF 1.0.
bool Gltf1Json(const unsigned char* glb, uint64_t length, CMyJsonObj& document) {
    // The header of a binary glTF 1.0 takes 20 bytes; the length is tested first because the reads
    // after it need those bytes.
    if (length < 20 || ReadUint32(glb) != kGlbMagic || ReadUint32(glb + 4) != 1) return false;
    const uint32_t jsonLength = ReadUint32(glb + 12);
    // The length is known to be at least 20 here, so the subtraction cannot wrap, and a JSON part
    // that would reach past the end is refused.
    if (jsonLength > length - 20) return false;
    // The JSON in the file has no terminating zero, so it is copied into a string before it is
    // handed over as C text.
    return document.Load(std::string(reinterpret_cast<const char*>(glb) + 20, jsonLength).c_str());
}

// How many nodes the default scene of a glTF 1.0 document draws with meshes.
int DrawnMeshNodes(const CMyJsonObj& document, bool& rootPlacedAtOrigin) {
    // In glTF 1.0 objects are named by strings and kept in dictionaries, so the scene and its
    // nodes are looked up by identifier and not by index.
    const CMyJsonObj* scene = MemberObject(MemberObject(document, "scenes"), MemberString(document, "scene"));
    const CMyJsonValue* roots = MemberArray(scene, "nodes");
    std::vector<std::string> pending;
    for (int i = 0; roots != nullptr && i < roots->ValueArrLength(); ++i) pending.emplace_back(roots->ValueArrItem(i)->ValueStr());
    // True for a single root with neither a matrix nor a translation. In an i3dm the whole
    // placement has to be in the instances, and one left at the root would apply a second time.
    // Rotation and scale are not looked at.
    rootPlacedAtOrigin = pending.size() == 1 && !MemberObject(MemberObject(document, "nodes"), pending[0].c_str())->Has("matrix") &&
                         !MemberObject(MemberObject(document, "nodes"), pending[0].c_str())->Has("translation");
    int drawn = 0;
    // Walks the tree with a stack. A node counts once however many meshes it lists, and an
    // identifier that names no node is passed over.
    while (!pending.empty()) {
        const CMyJsonObj* node = MemberObject(MemberObject(document, "nodes"), pending.back().c_str());
        pending.pop_back();
        if (node == nullptr) continue;
        if (MemberArray(node, "meshes") != nullptr && MemberArray(node, "meshes")->ValueArrLength() > 0) ++drawn;
        const CMyJsonValue* children = MemberArray(node, "children");
        for (int i = 0; children != nullptr && i < children->ValueArrLength(); ++i)
            pending.emplace_back(children->ValueArrItem(i)->ValueStr());
    }
    return drawn;
}

// Each part holds only what it draws: a well-formed glTF 1.0 whose every accessor a drawn
// primitive reads and whose body is no larger than its views.
void ExpectOnlyItsOwnObjects(const unsigned char* glb, uint64_t length, const std::string& part) {
    Gltf1File file;
    std::string error;
    // A failed assertion here leaves only this helper, and the calling test goes on with its other
    // checks.
    ASSERT_TRUE(ReadGltf1Glb(glb, static_cast<size_t>(length), file, error)) << part << ": " << error;
    const CMyJsonObj& document = *file.m_pDocument;
    EXPECT_EQ(CheckGltf1Invariants(document, file.m_body.data(), file.m_body.size(), true), std::vector<std::string>())
        << part;
    // Identifiers of the accessors that some primitive uses, as indices or as an attribute. The
    // set keeps one entry for an accessor that several primitives share.
    std::set<std::string> read;
    const CMyJsonObj* meshes = MemberObject(document, "meshes");
    for (int m = 0; meshes != nullptr && m < meshes->ValueCount(); ++m) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(m), "primitives");
        for (int p = 0; primitives != nullptr && p < primitives->ValueArrLength(); ++p) {
            const CMyJsonObj* primitive = primitives->ValueArrItem(p)->ValueObj();
            if (const char* indices = MemberString(primitive, "indices")) read.insert(indices);
            const CMyJsonObj* attributes = MemberObject(primitive, "attributes");
            for (int a = 0; attributes != nullptr && a < attributes->ValueCount(); ++a)
                read.insert(MemberString(attributes, attributes->ItemKey(a)));
        }
    }
    const CMyJsonObj* accessors = MemberObject(document, "accessors");
    uint64_t viewBytes = 0;
    // An accessor outside the set is left over from another part of the model.
    for (int i = 0; accessors != nullptr && i < accessors->ValueCount(); ++i)
        EXPECT_EQ(read.count(accessors->ItemKey(i)), 1u) << part << ": accessor " << accessors->ItemKey(i) << " is drawn by no mesh";
    const CMyJsonObj* views = MemberObject(document, "bufferViews");
    for (int i = 0; views != nullptr && i < views->ValueCount(); ++i)
        viewBytes += static_cast<uint64_t>(MemberNumber(views->ItemObj(i), "byteLength")->ValueNumber());
    // Allows 4 bytes a view and 8 more for alignment: two views of 36 and 6 bytes may lie in a
    // body of up to 42 + 8 + 8 = 58 bytes. Data of another part that no view names would exceed
    // this.
    EXPECT_LE(file.m_body.size(), viewBytes + 4 * static_cast<uint64_t>(views ? views->ValueCount() : 0) + 8) << part;
}

// The largest x of the POSITION accessors a glTF 1.0 document's meshes read.
double LargestX(const CMyJsonObj& document) {
    // Tells the two meshes apart, as the first triangle reaches x = 1 and the second x = 2. It
    // reads the accessors' upper bounds and not the vertices; an accessor without bounds adds
    // nothing.
    double largest = 0;
    const CMyJsonObj* meshes = MemberObject(document, "meshes");
    for (int m = 0; meshes != nullptr && m < meshes->ValueCount(); ++m) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(m), "primitives");
        for (int p = 0; primitives != nullptr && p < primitives->ValueArrLength(); ++p) {
            const char* position = MemberString(MemberObject(primitives->ValueArrItem(p)->ValueObj(), "attributes"), "POSITION");
            const CMyJsonValue* max = MemberArray(MemberObject(MemberObject(document, "accessors"), position), "max");
            if (max != nullptr) largest = std::fmax(largest, max->ValueArrItem(0)->ValueNumber());
        }
    }
    return largest;
}

// Here `binary` is the feature table's binary part by itself, so a byteOffset applies directly,
// with no header or JSON to skip.
Vec3 Vec3At(const std::vector<unsigned char>& binary, const CMyJsonObj& table, const char* name, size_t i) {
    const size_t at = static_cast<size_t>(MemberNumber(MemberObject(table, name), "byteOffset")->ValueNumber()) + i * 12;
    return Vec3{FloatAt(binary, at), FloatAt(binary, at + 4), FloatAt(binary, at + 8)};
}

// Where an i3dm viewer draws point `v` for instance `i`: as I3dmPoint, plus RTC_CENTER.
Vec3 InstancePoint(const I3dmContent& tile, const CMyJsonObj& table, size_t i, const Vec3& v) {
    const std::vector<unsigned char>& binary = tile.m_tables.m_featureTableBinary;
    const Vec3 p = Vec3At(binary, table, "POSITION", i), up = Vec3At(binary, table, "NORMAL_UP", i),
               right = Vec3At(binary, table, "NORMAL_RIGHT", i), s = Vec3At(binary, table, "SCALE_NON_UNIFORM", i);
    const Vec3 forward{right[1] * up[2] - right[2] * up[1], right[2] * up[0] - right[0] * up[2],
                       right[0] * up[1] - right[1] * up[0]};
    // Stays zero when the table has no RTC_CENTER. The centre is JSON text and keeps the digits of
    // a double, while POSITION holds 32-bit floats; large coordinates stay exact only through the
    // centre.
    Vec3 center{0, 0, 0};
    const CMyJsonValue* rtc = MemberArray(table, "RTC_CENTER");
    for (int k = 0; rtc != nullptr && k < 3; ++k) center[k] = rtc->ValueArrItem(k)->ValueNumber();
    const Vec3 m = ZUp(v);
    Vec3 out{};
    for (int k = 0; k < 3; ++k)
        out[k] = center[k] + p[k] + right[k] * m[0] * s[0] + up[k] * m[1] * s[1] + forward[k] * m[2] * s[2];
    return out;
}

// The translations lie between -1 and 1, so normalized types can hold them, and the scales are
// small whole numbers, so plain integers can. The first instance is unchanged, the second turns 45
// degrees about x with an uneven scale, and the third turns about an axis between y and z.
const Instance kInstances[] = {
    {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
    {{0.5, -0.25, 0.75}, {0.3826834323650898, 0, 0, 0.9238795325112867}, {1, 2, 3}},
    {{-0.9, 0.1, 0.3}, {0, 0.5, 0.5, 0.7071067811865476}, {2, 2, 1}},
};

// Gives the node the three standard instances. Its own placement stays the identity, so a parent
// is what moves them as a group.
SceneNode InstancedNode(int parent, Encoding t = Encoding(), Encoding q = Encoding(), Encoding s = Encoding()) {
    SceneNode node;
    node.parent = parent;
    node.instances.assign(std::begin(kInstances), std::end(kInstances));
    node.translation = t;
    node.rotation = q;
    node.scale = s;
    return node;
}

// Without a mesh the node only groups others and counts neither as an instance nor as a plain
// mesh.
SceneNode PlainNode(int parent, double x, bool mesh = true) {
    SceneNode node;
    node.parent = parent;
    node.t[0] = x;
    node.mesh = mesh;
    return node;
}

// A parent that turns a quarter about y, scales by 4 and moves the rest.
SceneNode ParentNode(double x, double y, double z) {
    SceneNode node = PlainNode(-1, x, false);
    node.t[1] = y;
    node.t[2] = z;
    // Equal y and w parts of this size make a quarter turn about y and keep the quaternion's
    // length at 1.
    node.q[1] = node.q[3] = 0.7071067811865476;
    // The same on all axes, as instances that are turned below an uneven scale would be sheared
    // and refused.
    node.s[0] = node.s[1] = node.s[2] = 4;
    return node;
}

struct PlacementRow {
    const char* name;
    // A function, so the scene is built when its test runs and not while the table is set up.
    std::function<InstancedScene()> scene;
    // Zero also means that no b3dm is expected at all, which changes the number of tiles the test
    // asks for.
    size_t plainMeshes;  // drawn by the b3dm beside the i3dms
    double tolerance;
};

// GoogleTest finds this overload through the row's type and prints the name where it would
// otherwise print the row's bytes.
void PrintTo(const PlacementRow& row, std::ostream* out) { *out << row.name; }

class InstancePlacement : public ::testing::TestWithParam<PlacementRow> {};

// Matches tiles to nodes by position: the i3dms are expected in the order of the instanced nodes
// in the source, followed by the b3dm with the meshes drawn once, if there are some.
TEST_P(InstancePlacement, EveryInstanceStandsWhereTheSourceDrawsIt) {
    const PlacementRow& row = GetParam();
    const InstancedScene source = row.scene();
    const std::vector<unsigned char> glb = source.Glb();
    ConvertedModel converted;
    std::string error;
    ASSERT_TRUE(ConvertToTile(glb, converted, error)) << error;
    const std::vector<std::vector<unsigned char>> tiles = InnerTiles(converted.m_bytes);
    std::vector<size_t> instanced;
    for (size_t n = 0; n < source.nodes.size(); ++n)
        if (!source.nodes[n].instances.empty()) instanced.push_back(n);
    // Has to stop the test when it fails, as the loop below indexes `tiles` by the instanced
    // nodes.
    ASSERT_EQ(tiles.size(), instanced.size() + (row.plainMeshes > 0 ? 1 : 0)) << "one i3dm a node, one b3dm for the rest";
    for (size_t k = 0; k < instanced.size(); ++k) {
        I3dmContent tile;
        ASSERT_TRUE(ReadI3dm(tiles[k].data(), tiles[k].size(), tile, error)) << "tile " << k << ": " << error;
        CMyJsonObj table, model;
        ASSERT_TRUE(table.Load(tile.m_tables.m_strFeatureTableJson.c_str()));
        ASSERT_TRUE(Gltf1Json(tile.m_pGltf, tile.m_nGltfLength, model)) << "tile " << k;
        bool atOrigin = false;
        // The repetition has to come from the i3dm's instances alone; a mesh drawn twice inside
        // would appear twice at each place.
        EXPECT_EQ(DrawnMeshNodes(model, atOrigin), 1) << "tile " << k << " draws its mesh once";
        EXPECT_TRUE(atOrigin) << "tile " << k;
        EXPECT_EQ(MemberObject(MemberObject(model, "extensions"), "CESIUM_RTC"), nullptr) << "the centre is the i3dm's";
        ExpectOnlyItsOwnObjects(tile.m_pGltf, tile.m_nGltfLength, "tile " + std::to_string(k));
        // Compares exactly, which is fine because 1 and 2 are held exactly as floats.
        EXPECT_EQ(LargestX(model), source.nodes[instanced[k]].meshIndex == 1 ? 2 : 1) << "tile " << k << " draws its node's mesh";
        const SceneNode& node = source.nodes[instanced[k]];
        // Stops the test when the counts differ, since the loop reads the binary part for each
        // instance of the source.
        ASSERT_EQ(MemberNumber(table, "INSTANCES_LENGTH")->ValueNumber(), static_cast<double>(node.instances.size()));
        for (size_t i = 0; i < node.instances.size(); ++i) {
            for (const Vec3& v : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0.3, -2, 5}}) {
                const Vec3 expected = source.SourcePoint(instanced[k], i, v), actual = InstancePoint(tile, table, i, v);
                for (int a = 0; a < 3; ++a)
                    EXPECT_NEAR(actual[a], expected[a], row.tolerance) << "node " << instanced[k] << " instance " << i << " axis " << a;
            }
        }
    }
    if (row.plainMeshes == 0) return;
    B3dmContent rest;
    ASSERT_TRUE(ReadB3dm(tiles.back().data(), tiles.back().size(), rest, error)) << error;
    CMyJsonObj model;
    ASSERT_TRUE(Gltf1Json(rest.m_pGlb, rest.m_nGlbLength, model));
    bool atOrigin = false;
    EXPECT_EQ(DrawnMeshNodes(model, atOrigin), static_cast<int>(row.plainMeshes));
    ExpectOnlyItsOwnObjects(rest.m_pGlb, rest.m_nGlbLength, "the meshes drawn once");
    // The meshes drawn once keep the model's centre, moved into their roots' placement as every
    // batched tile's centre is (glTF axes: x, z, -y).
    EXPECT_EQ(MemberObject(MemberObject(model, "extensions"), "CESIUM_RTC"), nullptr);
    const CMyJsonObj* scene = MemberObject(MemberObject(model, "scenes"), MemberString(model, "scene"));
    const CMyJsonValue* roots = MemberArray(scene, "nodes");
    ASSERT_NE(roots, nullptr);
    // The inverse of ZUp, as the nodes are in glTF's y-up axes: the centre (1215013.8, -4736318.6,
    // 4081608.4) becomes the offset (1215013.8, 4081608.4, 4736318.6).
    const double offset[3] = {source.center[0], source.center[2], -source.center[1]};
    for (int r = 0; r < roots->ValueArrLength(); ++r) {
        // The part keeps the source's node numbers as identifiers.
        const std::string id = roots->ValueArrItem(r)->ValueStr();
        // Turns the identifier back into the index of the source's node. Text that is no number
        // throws, which also fails the test.
        const size_t index = std::stoul(id);
        ASSERT_LT(index, source.nodes.size()) << id;
        const CMyJsonValue* translation = MemberArray(MemberObject(MemberObject(model, "nodes"), id.c_str()), "translation");
        ASSERT_NE(translation, nullptr) << id;
        // Compares only translations. They are doubles in the JSON, so the tolerance can be small
        // even with a centre of millions of metres.
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(translation->ValueArrItem(a)->ValueNumber(), source.nodes[index].t[a] + offset[a], 1e-6)
                << "root " << id << " axis " << a;
    }
}

// Unsigned types cannot hold the negative translations and rotations of the standard instances;
// Representable would clamp them to 0. A row that uses such a type has to change its values first
// or use it for scales.
const Encoding kFloat, kShortN{5122, true}, kByteN{5120, true}, kUnsignedShort{5123, false}, kUnsignedByte{5121, false},
    kUnsignedByteN{5121, true};

// A node's place in this list is its number in the file and the number that other nodes give as
// their parent.
InstancedScene Scene(std::vector<SceneNode> nodes) {
    InstancedScene scene;
    scene.nodes = std::move(nodes);
    return scene;
}

// The number after each scene counts the plain nodes with meshes, including one below an instanced
// node: PlainNode(1, 3) hangs under a node with three instances and is still drawn once. The last
// number is the tolerance, wider for quantized values and large coordinates.
const PlacementRow kPlacementRows[] = {
    {"TwoInstancedNodes", [] { return Scene({ParentNode(5, -2, 7), InstancedNode(0), InstancedNode(-1)}); }, 0, 1e-4},
    {"InstancedBesidePlainMeshes",
     [] { return Scene({ParentNode(5, -2, 7), InstancedNode(0), PlainNode(1, 3), PlainNode(-1, -8)}); }, 2, 1e-4},
    {"NodesOfTwoMeshes",
     [] {
         // Nodes 1 and 2 share the larger triangle while node 3 keeps the small one, so the first
         // i3dm and the b3dm hold one mesh and the second i3dm the other.
         InstancedScene scene = Scene({ParentNode(5, -2, 7), InstancedNode(0), PlainNode(0, 3), InstancedNode(-1)});
         scene.nodes[1].meshIndex = 1;
         scene.nodes[2].meshIndex = 1;
         return scene;
     },
     1, 1e-4},
    {"PlainMeshUnderTheParentOfTwoInstancedNodes",
     [] { return Scene({ParentNode(1, 2, 3), InstancedNode(0), PlainNode(0, 2), InstancedNode(0, kShortN, kShortN)}); }, 1,
     1e-4},
    // Quantizers keep the instances' range in the node above them.
    {"NormalizedShortTranslationsByteRotations",
     [] { return Scene({ParentNode(100, 0, -30), InstancedNode(0, kShortN, kByteN, kFloat)}); }, 0, 1e-3},
    {"PlainIntegerTranslationsAndScales",
     [] {
         // The translations become positive whole numbers first, for example -0.9 to 100, -0.25 to
         // 750 and 0.75 to 1750; as they were, the unsigned shorts would round or clamp them to 0
         // or 1.
         InstancedScene scene = Scene({ParentNode(0, 0, 0), InstancedNode(0, kUnsignedShort, kShortN, kUnsignedByte)});
         for (Instance& instance : scene.nodes[1].instances)
             for (double& t : instance.t) t = t * 1000 + 1000;
         return scene;
     },
     0, 1e-3},
    {"NormalizedUnsignedScales",
     [] {
         // Divided by 4, the largest scale is 0.75 and fits the range from 0 to 1 of a normalized
         // type; a scale of 2 or 3 would be clamped to 1. The 0.75 is stored as 191 and reads back
         // as 191 / 255 = 0.749.
         InstancedScene scene = Scene({ParentNode(0, 0, 0), InstancedNode(0, kFloat, kFloat, kUnsignedByteN)});
         for (Instance& instance : scene.nodes[1].instances)
             for (double& s : instance.s) s = s / 4;
         return scene;
     },
     0, 1e-4},
    {"ModelCentre",
     [] {
         InstancedScene scene = Scene({ParentNode(5, -2, 7), InstancedNode(0), PlainNode(-1, 4)});
         scene.rtc = true;
         // An earth-centred place in metres. As a 32-bit float its parts would be rounded to steps
         // of a quarter or half a metre, far above this row's tolerance.
         scene.center[0] = 1215013.8, scene.center[1] = -4736318.6, scene.center[2] = 4081608.4;
         return scene;
     },
     1, 1e-3},
    // Earth-centred places without a centre: 32-bit positions alone would be off by decimetres.
    {"FarFromTheOrigin", [] { return Scene({ParentNode(1215013.8, 4081608.4, 4736318.6), InstancedNode(0)}); }, 0, 1e-3},
};

// The row's name becomes part of the test's name, so it has to be unique in its table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Models, InstancePlacement, ::testing::ValuesIn(kPlacementRows),
                         [](const ::testing::TestParamInfo<PlacementRow>& info) { return std::string(info.param.name); });


// ---- Per-instance features ----

std::vector<unsigned char> Bytes(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

// Copies the elements' memory, so T has to be a plain type such as a number. Text takes the
// overload above, which is no template and is therefore preferred.
template <typename T>
std::vector<unsigned char> Bytes(const std::vector<T>& values) {
    std::vector<unsigned char> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// One instanced node of three instances whose model has a property table of trees: names in
// views 0 and 1 (string offsets `offsets`), heights in view 2, `rows` rows; a second table
// (view 3) of kinds for two features.
InstancedScene TreeScene(const std::string& featureIds, std::vector<std::vector<double>> ids, uint64_t rows = 3,
                         std::vector<uint32_t> offsets = {0, 3, 6, 9}) {
    // A single instanced node without plain meshes, so the conversion gives an i3dm directly and
    // not a cmpt.
    InstancedScene scene = Scene({InstancedNode(-1)});
    // List k becomes the attribute _FEATURE_ID_k; with no lists the feature id sets have to be
    // implicit.
    scene.featureIdAttributes = std::move(ids);
    scene.instanceFeatures = R"({"featureIds":)" + featureIds + "}";
    // The order has to match the view numbers in the metadata below. String i runs from offset i
    // to offset i + 1, so three names need four offsets: 0, 3, 6, 9 cut the nine letters into oak,
    // elm and ash.
    scene.metadataViews = {Bytes(std::string("oakelmash")), Bytes(offsets), Bytes(std::vector<float>{4.5f, 7, 12.25f}),
                           Bytes(std::vector<uint8_t>{7, 9})};
    // `rows` sets only the declared count of the first table; the data stay at three rows, so
    // another value describes a table that does not fit its features. The code of a kind is an
    // array of one number.
    scene.metadata =
        R"({"schema":{"classes":{"tree":{"properties":{"name":{"type":"STRING"},)"
        R"("height":{"type":"SCALAR","componentType":"FLOAT32"}}},)"
        R"("kind":{"properties":{"code":{"type":"SCALAR","componentType":"UINT8","array":true,"count":1}}}}},)"
        R"("propertyTables":[{"class":"tree","count":)" + std::to_string(rows) +
        R"(,"properties":{"name":{"values":0,"stringOffsets":1},"height":{"values":2}}},)"
        R"({"class":"kind","count":2,"properties":{"code":{"values":3}}}]})";
    return scene;
}

// Compared as text, so the order of the keys and the lack of spaces count. The names are JSON
// values, while the heights are in the batch table's binary part from byte 0.
const char* const kTreeTable = R"({"name":["oak","elm","ash"],"height":{"byteOffset":0,"componentType":"FLOAT","type":"SCALAR"}})";

struct FeatureRow {
    const char* name;
    std::function<InstancedScene()> scene;
    std::string featureIdSet;         // --feature-ids
    std::vector<uint32_t> batchIds;   // empty: no BATCH_ID
    // Read only when batchIds is not empty; without ids the test wants no BATCH_LENGTH in the
    // table at all.
    uint32_t batchLength;
    std::string batchTableJson;       // empty: no batch table
    std::vector<float> heights;       // the binary heights the batch table names
};

void PrintTo(const FeatureRow& row, std::ostream* out) { *out << row.name; }

class InstanceFeatures : public ::testing::TestWithParam<FeatureRow> {};

// Reads the result directly as an i3dm, so the scenes of its rows may hold one instanced node and
// no plain meshes.
TEST_P(InstanceFeatures, BecomeTheI3dmsBatchIdsAndBatchTable) {
    const FeatureRow& row = GetParam();
    const std::vector<unsigned char> glb = row.scene().Glb();
    ConvertedModel converted;
    std::string error;
    ASSERT_TRUE(ConvertToTile(glb, converted, error, row.featureIdSet)) << error;
    I3dmContent tile;
    ASSERT_TRUE(ReadI3dm(converted.m_bytes.data(), converted.m_bytes.size(), tile, error)) << error;
    CMyJsonObj table, model;
    ASSERT_TRUE(table.Load(tile.m_tables.m_strFeatureTableJson.c_str()));
    const CMyJsonObj* batchId = MemberObject(table, "BATCH_ID");
    if (row.batchIds.empty()) {
        EXPECT_EQ(batchId, nullptr);
        EXPECT_FALSE(table.Has("BATCH_LENGTH"));
    } else {
        ASSERT_NE(batchId, nullptr) << tile.m_tables.m_strFeatureTableJson;
        EXPECT_STREQ(MemberString(batchId, "componentType"), "UNSIGNED_INT");
        const size_t at = static_cast<size_t>(MemberNumber(batchId, "byteOffset")->ValueNumber());
        const std::vector<unsigned char>& binary = tile.m_tables.m_featureTableBinary;
        // Checked before the copy, so a wrong byteOffset fails the test and does not read past the
        // binary part.
        ASSERT_LE(at + 4 * row.batchIds.size(), binary.size());
        std::vector<uint32_t> ids(row.batchIds.size());
        std::memcpy(ids.data(), binary.data() + at, 4 * ids.size());
        EXPECT_EQ(ids, row.batchIds);
        EXPECT_EQ(MemberNumber(table, "BATCH_LENGTH")->ValueNumber(), row.batchLength);
    }
    EXPECT_EQ(tile.m_tables.m_strBatchTableJson, row.batchTableJson);
    std::vector<float> heights(row.heights.size());
    // An assertion for the same reason: the copy below needs these bytes. With no heights expected
    // it holds for an empty binary part too.
    ASSERT_GE(tile.m_tables.m_batchTableBinary.size(), 4 * heights.size());
    if (!heights.empty()) std::memcpy(heights.data(), tile.m_tables.m_batchTableBinary.data(), 4 * heights.size());
    EXPECT_EQ(heights, row.heights);
    // The model inside names neither extension any more.
    ASSERT_TRUE(Gltf1Json(tile.m_pGltf, tile.m_nGltfLength, model));
    // The document is written back to text and searched, which finds a name at every depth, in
    // extensionsUsed as well as inside a node.
    std::string text;
    model.CreateJson(false, text);
    EXPECT_EQ(text.find("EXT_instance_features"), std::string::npos) << text;
    EXPECT_EQ(text.find("EXT_structural_metadata"), std::string::npos) << text;
}

// Vertex batch ids in an i3dm's model would clash with the per-instance ones its viewers
// declare under the same name (the model then draws nothing): they leave it, with a warning.
TEST(InstanceFeatures, VertexBatchIdsLeaveTheI3dmsModel) {
    InstancedScene scene = TreeScene(R"([{"featureCount":3,"attribute":0,"propertyTable":0}])", {{2, 0, 1}});
    // Both kinds of ids are in the source now: those of the instances through the attribute, and
    // implicit ones for the vertices of the mesh.
    scene.meshFeatureIds = true;
    const std::vector<unsigned char> glb = scene.Glb();
    ConvertedModel converted;
    std::string error;
    ASSERT_TRUE(ConvertToTile(glb, converted, error)) << error;
    I3dmContent tile;
    ASSERT_TRUE(ReadI3dm(converted.m_bytes.data(), converted.m_bytes.size(), tile, error)) << error;
    CMyJsonObj model;
    ASSERT_TRUE(Gltf1Json(tile.m_pGltf, tile.m_nGltfLength, model));
    std::string text;
    model.CreateJson(false, text);
    EXPECT_EQ(text.find("_BATCHID"), std::string::npos) << text;
    EXPECT_EQ(tile.m_tables.m_strBatchTableJson, kTreeTable) << "the instances' features stay";
    // The whole warning has to match, not a part of it.
    EXPECT_NE(std::find(converted.m_warnings.begin(), converted.m_warnings.end(),
                        "the vertex feature ids of instanced meshes have no i3dm form and are left out"),
              converted.m_warnings.end());
}

// The same numbers as view 2 of TreeScene. All of them are exact as floats, so the test can
// compare for equality.
const std::vector<float> kHeights{4.5f, 7, 12.25f};

// The batch length is the set's featureCount and not the number of ids in use: ids 4, 3, 4 of five
// features give 5. An implicit id is the offset plus the instance's index divided by repeat and
// rounded down, so offset 1 and repeat 2 give 1, 1, 2.
const FeatureRow kFeatureRows[] = {
    {"AttributeWithPropertyTable",
     [] { return TreeScene(R"([{"featureCount":3,"attribute":0,"propertyTable":0}])", {{2, 0, 1}}); }, "", {2, 0, 1}, 3,
     kTreeTable, kHeights},
    {"SecondAttributeWithoutTable",
     [] { return TreeScene(R"([{"featureCount":5,"attribute":1}])", {{0, 0, 0}, {4, 3, 4}}); }, "", {4, 3, 4}, 5, "", {}},
    {"SetChosenByLabel",
     [] {
         // The label selects the second set, so the ids, the length of 2 and the table of kinds
         // all change together, and no heights are left in the binary part.
         return TreeScene(R"([{"featureCount":3,"attribute":0,"propertyTable":0},)"
                          R"({"label":"kinds","featureCount":2,"attribute":1,"propertyTable":1}])",
                          {{2, 1, 0}, {1, 1, 0}});
     },
     "kinds", {1, 1, 0}, 2, R"({"code":[[7],[9]]})", {}},
    {"UnknownLabelTakesTheFirstSet",
     [] {
         // The same two sets as above, with a label neither of them has; the conversion does not
         // fail but uses set 0.
         return TreeScene(R"([{"featureCount":3,"attribute":0,"propertyTable":0},)"
                          R"({"label":"kinds","featureCount":2,"attribute":1,"propertyTable":1}])",
                          {{2, 1, 0}, {1, 1, 0}});
     },
     "nothing", {2, 1, 0}, 3, kTreeTable, kHeights},
    {"ImplicitIdsAreTheInstanceIndex",
     [] { return TreeScene(R"([{"featureCount":3,"propertyTable":0}])", {}); }, "", {0, 1, 2}, 3, kTreeTable, kHeights},
    {"ImplicitIdsWithOffsetAndRepeat",
     [] { return TreeScene(R"([{"featureCount":3,"offset":1,"repeat":2,"propertyTable":0}])", {}); }, "", {1, 1, 2}, 3,
     kTreeTable, kHeights},
    {"NullIdBeyondTheFeatures",
     [] { return TreeScene(R"([{"featureCount":3,"nullFeatureId":65535,"attribute":0,"propertyTable":0}])", {{1, 1, 2}}); },
     "", {1, 1, 2}, 3, kTreeTable, kHeights},
    // Without the extension the instancing's _FEATURE_ID_0 still gives the batch ids.
    {"FeatureId0WithoutTheExtension",
     [] {
         // No featureCount is given here, so the batch length comes from the ids: the highest is
         // 3, which makes 4.
         InstancedScene scene = Scene({InstancedNode(-1)});
         scene.featureIdAttributes = {{0, 3, 1}};
         return scene;
     },
     "", {0, 3, 1}, 4, "", {}},
    {"NoFeatureIds", [] { return Scene({InstancedNode(-1)}); }, "", {}, 0, "", {}},
};

INSTANTIATE_TEST_SUITE_P(Models, InstanceFeatures, ::testing::ValuesIn(kFeatureRows),
                         [](const ::testing::TestParamInfo<FeatureRow>& info) { return std::string(info.param.name); });


// ---- Containers without instances: each instance a node of its own ----

using Mat4 = std::array<double, 16>;  // column-major

// The product a * b places a point by b first and then by a. Element (row r, column c) is at c * 4
// + r.
Mat4 MultiplyMat(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
    return out;
}

// A glTF 1.0 node's own placement: its matrix, else translation, rotation and scale.
Mat4 NodeMatrix(const CMyJsonObj& node) {
    Mat4 m{};
    const CMyJsonValue* matrix = MemberArray(node, "matrix");
    // A full matrix takes the place of the separate parts; with fewer or more than 16 numbers it
    // is ignored and the parts are read.
    if (matrix != nullptr && matrix->ValueArrLength() == 16) {
        for (int i = 0; i < 16; ++i) m[i] = matrix->ValueArrItem(i)->ValueNumber();
        return m;
    }
    double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, sc[3] = {1, 1, 1};
    // Leaves the defaults where the key is missing, so a node without placement gives the identity
    // matrix.
    auto read = [&node](const char* key, double* out, int count) {
        const CMyJsonValue* array = MemberArray(node, key);
        for (int i = 0; array != nullptr && i < count && i < array->ValueArrLength(); ++i)
            out[i] = array->ValueArrItem(i)->ValueNumber();
    };
    read("translation", t, 3);
    read("rotation", q, 4);
    read("scale", sc, 3);
    // Column c is the unit axis c, scaled and then rotated, so the matrix scales before it turns,
    // as Trs does.
    for (int c = 0; c < 3; ++c) {
        Vec3 axis{0, 0, 0};
        axis[c] = sc[c];
        const Vec3 turned = Rotate(q, axis);
        for (int r = 0; r < 3; ++r) m[c * 4 + r] = turned[r];
    }
    for (int r = 0; r < 3; ++r) m[12 + r] = t[r];
    // Without the 1 in the corner a parent's translation would be lost when the matrices are
    // multiplied.
    m[15] = 1;
    return m;
}

// The global placement of every node of the default scene that draws meshes.
std::vector<Mat4> DrawnPlacements(const CMyJsonObj& document) {
    // Keeps each waiting node together with the global matrix of its parent, so a node's own
    // global matrix is known as soon as it is taken from the stack.
    std::vector<Mat4> drawn;
    const CMyJsonObj* nodes = MemberObject(document, "nodes");
    std::vector<std::pair<std::string, Mat4>> pending;
    const CMyJsonValue* roots = MemberArray(MemberObject(MemberObject(document, "scenes"), MemberString(document, "scene")), "nodes");
    const Mat4 identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; roots != nullptr && i < roots->ValueArrLength(); ++i) pending.emplace_back(roots->ValueArrItem(i)->ValueStr(), identity);
    while (!pending.empty()) {
        // A copy and not a reference, because pop_back destroys the element in the next line.
        const auto [id, parent] = pending.back();
        pending.pop_back();
        const CMyJsonObj* node = MemberObject(nodes, id.c_str());
        if (node == nullptr) continue;
        const Mat4 global = MultiplyMat(parent, NodeMatrix(*node));
        const CMyJsonValue* meshes = MemberArray(node, "meshes");
        if (meshes != nullptr && meshes->ValueArrLength() > 0) drawn.push_back(global);
        const CMyJsonValue* children = MemberArray(node, "children");
        for (int i = 0; children != nullptr && i < children->ValueArrLength(); ++i)
            pending.emplace_back(children->ValueArrItem(i)->ValueStr(), global);
    }
    return drawn;
}

// Treats v as a point, with 1 as its fourth part, so the translation in elements 12 to 14 is added
// in full.
Vec3 Apply(const Mat4& m, const Vec3& v) {
    Vec3 out{};
    for (int r = 0; r < 3; ++r) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r];
    return out;
}

struct ExpansionRow {
    const char* name;
    std::function<InstancedScene()> scene;
    // Also decides the output: a b3dm stays a b3dm, and a glb becomes a bare binary glTF 1.0.
    // Neither can hold instances, so both need a node for each.
    bool b3dmInput;     // else a glb converted into a binary glTF 1.0
    size_t plainMeshes;  // drawn once beside the instances
    double tolerance;
    std::string warning;  // expected among the warnings; empty for none
};

void PrintTo(const ExpansionRow& row, std::ostream* out) { *out << row.name; }

class InstancesAsNodes : public ::testing::TestWithParam<ExpansionRow> {};

// Both texts go into the source tile and are expected back unchanged. They describe three features
// of the tile itself, which the instances of the model inside must not replace.
const char* const kTileFeatureTable = R"({"BATCH_LENGTH":3})";
const char* const kTileBatchTable = R"({"name":["a","b","c"]})";

TEST_P(InstancesAsNodes, DrawEveryInstanceWhereTheSourceDoes) {
    const ExpansionRow& row = GetParam();
    const InstancedScene source = row.scene();
    std::vector<unsigned char> input = source.Glb();
    ModelConversion options;
    options.m_output = row.b3dmInput ? OutputContainer::B3dm : OutputContainer::Glb;
    // The options were set before, so the same scene is now converted from inside a tile with
    // tables of its own.
    if (row.b3dmInput) input = BuildB3dm(28, kTileFeatureTable, "", kTileBatchTable, "", input);
    ConvertedModel converted;
    std::string error;
    ASSERT_TRUE(ConvertModel(input.data(), input.size(), NoResourceReader(), options, converted, error)) << error;
    const unsigned char* glb = converted.m_bytes.data();
    uint64_t glbLength = converted.m_bytes.size();
    if (row.b3dmInput) {
        B3dmContent tile;
        ASSERT_TRUE(ReadB3dm(converted.m_bytes.data(), converted.m_bytes.size(), tile, error)) << "one b3dm: " << error;
        EXPECT_EQ(tile.m_tables.m_strFeatureTableJson, kTileFeatureTable);
        EXPECT_EQ(tile.m_tables.m_strBatchTableJson, kTileBatchTable) << "the tile's batch table is kept";
        glb = tile.m_pGlb;
        glbLength = tile.m_nGlbLength;
    }
    CMyJsonObj model;
    ASSERT_TRUE(Gltf1Json(glb, glbLength, model));
    // Searches the whole document, as the extension may be left neither at a node nor in the list
    // of extensions used.
    std::string text;
    model.CreateJson(false, text);
    EXPECT_EQ(text.find("EXT_mesh_gpu_instancing"), std::string::npos);
    Gltf1File file;
    ASSERT_TRUE(ReadGltf1Glb(glb, static_cast<size_t>(glbLength), file, error)) << error;
    EXPECT_EQ(CheckGltf1Invariants(*file.m_pDocument, file.m_body.data(), file.m_body.size(), row.b3dmInput),
              std::vector<std::string>());
    const std::vector<Mat4> drawn = DrawnPlacements(model);
    size_t instances = 0;
    for (size_t n = 0; n < source.nodes.size(); ++n) {
        // Counts the instances of all nodes along the way for the comparison of totals below.
        for (size_t i = 0; i < source.nodes[n].instances.size(); ++i, ++instances) {
            // The new nodes have no fixed order or names, so each instance is searched for among
            // all drawn placements; one of them has to match at all four points.
            const bool found = std::any_of(drawn.begin(), drawn.end(), [&](const Mat4& m) {
                for (const Vec3& v : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0.3, -2, 5}}) {
                    const Vec3 expected = source.SourcePoint(n, i, v), actual = ZUp(Apply(m, v));
                    for (int a = 0; a < 3; ++a)
                        if (std::fabs(actual[a] - expected[a]) > row.tolerance) return false;
                }
                return true;
            });
            EXPECT_TRUE(found) << "node " << n << " instance " << i << " is drawn where the source draws it";
        }
    }
    // The search alone would not notice extra nodes. Together with the exact total it shows that
    // the instances are there without duplicates.
    EXPECT_EQ(drawn.size(), instances + row.plainMeshes) << "each instance once, each plain mesh once";
    if (!row.warning.empty()) {
        EXPECT_TRUE(std::any_of(converted.m_warnings.begin(), converted.m_warnings.end(),
                                [&](const std::string& w) { return w.find(row.warning) != std::string::npos; }))
            << row.warning;
    }
}

// The model of InstancedNodeWithChildren has a plain mesh below the instanced node. It has to be
// drawn once and not three times, so the total is 3 + 1 = 4.
const ExpansionRow kExpansionRows[] = {
    {"B3dmOfOneInstancedNode", [] { return Scene({ParentNode(5, -2, 7), InstancedNode(0)}); }, true, 0, 1e-4, ""},
    {"B3dmOfQuantizedInstancesBesidePlainMeshes",
     [] {
         // The plain nodes stand once under the shared parent and once as a root, so the instances
         // have to turn into nodes without moving either.
         return Scene({ParentNode(5, -2, 7), InstancedNode(0, kShortN, kByteN, kFloat), PlainNode(0, 3), PlainNode(-1, -8)});
     },
     true, 2, 1e-3, ""},
    {"GlbOutputOfTwoInstancedNodes", [] { return Scene({ParentNode(1, 2, 3), InstancedNode(0), InstancedNode(-1)}); },
     false, 0, 1e-4, ""},
    {"InstancedNodeWithChildren",
     [] { return Scene({ParentNode(1, 2, 3), InstancedNode(0), PlainNode(1, 4)}); }, false, 1, 1e-4, ""},
    {"B3dmWithInstanceFeatures",
     [] { return TreeScene(R"([{"featureCount":3,"attribute":0,"propertyTable":0}])", {{2, 0, 1}}); }, true, 0, 1e-4,
     "per-instance feature ids have no form in a model whose instances are nodes"},
};

INSTANTIATE_TEST_SUITE_P(Models, InstancesAsNodes, ::testing::ValuesIn(kExpansionRows),
                         [](const ::testing::TestParamInfo<ExpansionRow>& info) { return std::string(info.param.name); });

struct RefusedRow {
    const char* name;
    std::function<InstancedScene()> scene;
    // A part of the expected error text; where it names a node, instance or accessor, the numbers
    // are those of the source.
    std::string message;
    bool b3dmInput = false;  // the model inside a b3dm, its instances made nodes
};

void PrintTo(const RefusedRow& row, std::ostream* out) { *out << row.name; }

class RefusedInstancing : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedInstancing, FailsTheTileWithAClearMessage) {
    const RefusedRow& row = GetParam();
    std::vector<unsigned char> input = row.scene().Glb();
    // A b3dm keeps its container, so its instances go the way of separate nodes, which has
    // refusals of its own.
    if (row.b3dmInput) input = BuildB3dm(28, kTileFeatureTable, "", kTileBatchTable, "", input);
    ConvertedModel converted;
    std::string error;
    EXPECT_FALSE(ConvertToTile(input, converted, error));
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
}

// Accessor 2 is the rotations, after the positions and the translations. Feature ids have to be
// below featureCount, so 3 of 3 is refused. For implicit ids the highest counts: offset 2 gives
// three instances the ids 2, 3 and 4, and the message names 4.
const RefusedRow kRefusedRows[] = {
    {"RotationsAsPlainIntegers", [] { return Scene({InstancedNode(-1, kFloat, Encoding{5122, false})}); },
     "node 0: the instances' ROTATION (accessor 2) is of a type it may not be"},
    {"UnsignedRotations", [] { return Scene({InstancedNode(-1, kFloat, kUnsignedByteN)}); }, "ROTATION (accessor 2)"},
    {"NormalizedFeatureIds",
     [] {
         InstancedScene scene = Scene({InstancedNode(-1)});
         // Accessor 2 holds the rotations, four floats an element, which cannot serve as feature
         // ids. The translation stays valid, so the feature ids are what is refused.
         scene.instancingOverride = R"({"TRANSLATION":1,"_FEATURE_ID_0":2})";
         return scene;
     },
     "_FEATURE_ID_0 (accessor 2) is of a type"},
    {"TranslationOfFourComponents",
     [] {
         InstancedScene scene = Scene({InstancedNode(-1)});
         // The same accessor of four floats, now as the translation, which needs three components.
         scene.instancingOverride = R"({"TRANSLATION":2})";
         return scene;
     },
     "TRANSLATION (accessor 2) is of a type"},
    {"RotationOfNoLength",
     [] {
         InstancedScene scene = Scene({InstancedNode(-1)});
         // Instance 1 has only x and w parts that are not zero, so with both cleared the
         // quaternion has no length and no direction to normalize.
         scene.nodes[0].instances[1].q[3] = 0;
         scene.nodes[0].instances[1].q[0] = 0;
         return scene;
     },
     "the rotation of instance 1 is no unit quaternion"},
    {"ZeroScale",
     [] {
         InstancedScene scene = Scene({InstancedNode(-1)});
         // One axis is enough: a scale of 0 flattens the instance, although its other axes are
         // valid.
         scene.nodes[0].instances[2].s[1] = 0;
         return scene;
     },
     "instance 2 has a scale of 0"},
    {"AttributeNamesNoAccessor",
     [] {
         InstancedScene scene = Scene({InstancedNode(-1)});
         // The accessor is given as text, while glTF 2.0 wants an integer index.
         scene.instancingOverride = R"({"TRANSLATION":"1"})";
         return scene;
     },
     "the instances' TRANSLATION names no accessor"},
    {"MoreInstancedNodesThanOneModelMayHave",
     [] { return Scene(std::vector<SceneNode>(kMaxInstancedNodes + 1, InstancedNode(-1))); },
     "the model has more than 1024 instanced nodes"},
    {"SecondNodeUneven",
     [] {
         // Node 0 can be converted and node 2 cannot, because its parent, node 1, scales by (4, 4,
         // 1). The message has to name node 2, so the refusal is tied to the right node and one
         // good node does not save the model.
         InstancedScene scene = Scene({InstancedNode(-1), ParentNode(0, 0, 0), InstancedNode(1)});
         scene.nodes[1].s[2] = 1;
         return scene;
     },
     "node 2: the instanced node's placement shears or scales unevenly"},
    {"InstanceIdAtFeatureCount",
     [] { return TreeScene(R"([{"featureCount":3,"attribute":0,"propertyTable":0}])", {{0, 3, 1}}); },
     "node 0: instance feature ids: the feature id 3 of instance 1 is not below featureCount 3"},
    {"ImplicitOffsetBeyondFeatureCount",
     [] { return TreeScene(R"([{"featureCount":3,"offset":2,"propertyTable":0}])", {}); },
     "the implicit feature id 4 is not below featureCount 3"},
    {"ImplicitRepeatOfZero", [] { return TreeScene(R"([{"featureCount":3,"repeat":0}])", {}); },
     "offset or repeat that is no whole number"},
    {"MissingFeatureIdAttribute", [] { return TreeScene(R"([{"featureCount":3,"attribute":1}])", {{0, 1, 2}}); },
     "the instancing has no feature id attribute _FEATURE_ID_1"},
    {"FeatureIdsFewerThanInstances", [] { return TreeScene(R"([{"featureCount":3,"attribute":0}])", {{0, 1}}); },
     "the instances' _FEATURE_ID_0 holds 2 elements, not 3"},
    {"NullIdInsideTheFeatures",
     [] { return TreeScene(R"([{"featureCount":3,"nullFeatureId":1,"attribute":0}])", {{0, 1, 2}}); },
     "the null feature id 1 is below featureCount"},
    {"NoFeatureCount", [] { return TreeScene(R"([{"attribute":0}])", {{0, 1, 2}}); },
     "a feature id set without a featureCount"},
    {"TableOfFewerRowsThanFeatures",
     [] { return TreeScene(R"([{"featureCount":3,"attribute":0,"propertyTable":0}])", {{0, 1, 2}}, 2); },
     "the instances' property table 0: it holds 2 rows for 3 features"},
    {"StringOffsetsLeaveTheirValues",
     [] { return TreeScene(R"([{"featureCount":3,"attribute":0,"propertyTable":0}])", {{0, 1, 2}}, 3, {0, 3, 6, 40}); },
     "property \"name\": its string offsets lie at string 2"},
    {"StringOffsetsRunBackwards",
     [] { return TreeScene(R"([{"featureCount":3,"attribute":0,"propertyTable":0}])", {{0, 1, 2}}, 3, {0, 6, 3, 9}); },
     "its string offsets lie at string 1"},
    {"NoSuchPropertyTable",
     [] { return TreeScene(R"([{"featureCount":3,"attribute":0,"propertyTable":7}])", {{0, 1, 2}}); },
     "the instances' property table 7: it does not exist"},
    {"PropertyTableWithoutMetadata",
     [] {
         InstancedScene scene = TreeScene(R"([{"featureCount":3,"attribute":0,"propertyTable":0}])", {{0, 1, 2}});
         // The feature id set still names table 0, but the extension that would hold it is gone.
         // The views stay in the buffer without a user.
         scene.metadata.clear();
         return scene;
     },
     "the instances name property table 0, but the model has no property tables"},
    {"B3dmRotationOfNoLength",
     [] {
         // A plain node comes first, so the expected number 1 is the node's index in the model and
         // not a count of instanced nodes.
         InstancedScene scene = Scene({PlainNode(-1, 1), InstancedNode(-1)});
         scene.nodes[1].instances[2].q[0] = scene.nodes[1].instances[2].q[1] = 0;
         scene.nodes[1].instances[2].q[2] = scene.nodes[1].instances[2].q[3] = 0;
         return scene;
     },
     "instancing: node 1: the rotation of instance 2 is no unit quaternion", true},
    {"B3dmMoreInstancesThanNodesMayBe",
     [] {
         InstancedScene scene = Scene({InstancedNode(-1), InstancedNode(-1)});
         // The node alone stays below the limit; with the three instances of node 0 the total is
         // two above it. The limit therefore has to count over the whole model.
         scene.nodes[1].instances.assign(kMaxExpandedInstances - 1, kInstances[1]);
         return scene;
     },
     "the model has more than 100000 instances, each of which would be a node of its own", true},
};

INSTANTIATE_TEST_SUITE_P(Models, RefusedInstancing, ::testing::ValuesIn(kRefusedRows),
                         [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

}  // namespace
