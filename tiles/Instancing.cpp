#include "tiles/Instancing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "json/Lookup.h"
#include "tiles/FeatureMetadataDetail.h"
#include "tiles/Tiles.h"

namespace {

using Mat4 = std::array<double, 16>;  // column-major, as glTF writes matrices

Mat4 Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Mat4 Multiply(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
    return out;
}

Mat4 FromTrs(const double t[3], const double q[4], const double s[3]) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    Mat4 m = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
              2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
              2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
              t[0], t[1], t[2], 1};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m[c * 4 + r] *= s[c];
    return m;
}

bool Numbers(const CMyJsonObj& node, const char* key, int count, double* out) {
    const CMyJsonValue* array = MemberArray(node, key);
    if (array == nullptr) return false;
    if (array->ValueArrLength() != count) return false;
    for (int i = 0; i < count; ++i) out[i] = array->ValueArrItem(i)->ValueNumber();
    return true;
}

Mat4 LocalMatrix(const CMyJsonObj& node) {
    Mat4 m;
    if (Numbers(node, "matrix", 16, m.data())) return m;
    double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    Numbers(node, "translation", 3, t);
    Numbers(node, "rotation", 4, q);
    Numbers(node, "scale", 3, s);
    return FromTrs(t, q, s);
}

// The elements of accessor `index`: `components` numbers each, normalized integers mapped to
// [-1, 1] or [0, 1]. Bounded by the bytes of its view before anything is allocated.
bool ReadElements(const CMyJsonObj& document, const MetadataBytes& body, uint64_t index, unsigned components,
                  std::vector<double>& out, std::string& error) {
    const CMyJsonObj* accessor = ArrayEntry(document, "accessors", index);
    uint64_t view = 0, offset = 0, count = 0, type = 0, stride = 0;
    if (accessor == nullptr || !WholeMember(accessor, "bufferView", view) || !WholeMember(accessor, "count", count) ||
        !WholeMember(accessor, "componentType", type) || accessor->Has("sparse")) {
        error = "accessor " + std::to_string(index) + " is no accessor with a buffer view this tool reads";
        return false;
    }
    WholeMember(accessor, "byteOffset", offset);
    const unsigned size = type == 5126 || type == 5125 ? 4 : type == 5122 || type == 5123 ? 2 : type == 5120 || type == 5121 ? 1 : 0;
    MetadataBytes bytes;
    if (size == 0 || !ViewBytes(document, body, view, bytes, error)) {
        if (error.empty()) error = "accessor " + std::to_string(index) + " has an unknown component type";
        return false;
    }
    WholeMember(ArrayEntry(document, "bufferViews", view), "byteStride", stride);
    const uint64_t element = static_cast<uint64_t>(size) * components;
    if (stride == 0) stride = element;
    if (count > 0 && (offset > bytes.m_n || element > bytes.m_n - offset || count - 1 > (bytes.m_n - offset - element) / stride)) {
        error = "accessor " + std::to_string(index) + " leaves its buffer view";
        return false;
    }
    const CMyJsonValue* normalized = MemberValue(accessor, "normalized");
    const bool scaled = normalized != nullptr && normalized->IsBool() && normalized->ValueBool();
    out.resize(static_cast<size_t>(count * components));
    for (uint64_t i = 0; i < count; ++i) {
        for (unsigned c = 0; c < components; ++c) {
            const unsigned char* p = bytes.m_p + offset + i * stride + c * size;
            double v = 0;
            switch (type) {
                case 5120: v = static_cast<int8_t>(p[0]); if (scaled) v = std::fmax(v / 127.0, -1.0); break;
                case 5121: v = p[0]; if (scaled) v /= 255.0; break;
                case 5122: { int16_t x; std::memcpy(&x, p, 2); v = scaled ? std::fmax(x / 32767.0, -1.0) : x; break; }
                case 5123: { uint16_t x; std::memcpy(&x, p, 2); v = scaled ? x / 65535.0 : x; break; }
                case 5125: { uint32_t x; std::memcpy(&x, p, 4); v = x; break; }
                default: { float x; std::memcpy(&x, p, 4); v = x; break; }
            }
            out[static_cast<size_t>(i * components + c)] = v;
        }
    }
    return true;
}

// The one instanced node and its global transform.
bool FindInstancedNode(const CMyJsonObj& document, uint64_t& nodeIndex, Mat4& global, std::string& error) {
    const CMyJsonValue* nodes = MemberArray(document, "nodes");
    int instanced = -1, meshes = 0;
    std::vector<int> parent(static_cast<size_t>(nodes->ValueArrLength()), -1);
    for (int i = 0; i < nodes->ValueArrLength(); ++i) {
        const CMyJsonObj* node = ObjectOf(nodes->ValueArrItem(i));
        if (node == nullptr) continue;
        if (node->Has("mesh")) ++meshes;
        if (MemberObject(MemberObject(node, "extensions"), "EXT_mesh_gpu_instancing") != nullptr) {
            if (instanced >= 0) meshes = -1000;  // several instanced nodes
            instanced = i;
        }
        const CMyJsonValue* children = MemberArray(node, "children");
        for (int c = 0; children != nullptr && c < children->ValueArrLength(); ++c) {
            const int child = TruncateToInt32(children->ValueArrItem(c)->ValueNumber());
            if (child >= 0 && child < nodes->ValueArrLength()) parent[static_cast<size_t>(child)] = i;
        }
    }
    if (instanced < 0) return false;
    if (meshes != 1 || !ObjectOf(nodes->ValueArrItem(instanced))->Has("mesh")) {
        error = "only a model whose one mesh is on its one instanced node has an i3dm form";
        return false;
    }
    global = Identity();
    int depth = 0;
    for (int at = instanced; at >= 0 && depth <= nodes->ValueArrLength(); at = parent[static_cast<size_t>(at)], ++depth) {
        global = Multiply(LocalMatrix(*ObjectOf(nodes->ValueArrItem(at))), global);
    }
    nodeIndex = static_cast<uint64_t>(instanced);
    return true;
}

// The uniform scale of `m`'s 3x3 part when it is a rotation times that scale; 0 otherwise.
double UniformScale(const Mat4& m) {
    const double s = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (!(s > 0)) return 0;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            double dot = 0;
            for (int r = 0; r < 3; ++r) dot += m[a * 4 + r] * m[b * 4 + r];
            // Quaternions written with a few digits are unit only so far.
            if (std::fabs(dot - (a == b ? s * s : 0)) > 1e-4 * s * s) return 0;
        }
    }
    return s;
}

// y up (the model) to z up (the tile): (x, y, z) -> (x, -z, y).
void ToZUp(const double in[3], float out[3]) {
    out[0] = static_cast<float>(in[0]);
    out[1] = static_cast<float>(-in[2]);
    out[2] = static_cast<float>(in[1]);
}

// The node drawn once at the origin as the scene's only root.
void PlaceNodeAtOrigin(CMyJsonObj& document, uint64_t nodeIndex) {
    CMyJsonObj* node = ArrayEntry(document, "nodes", nodeIndex);
    for (const char* key : {"matrix", "translation", "rotation", "scale", "children"}) node->DelItem(key);
    CMyJsonObj* extensions = MemberObject(*node, "extensions");
    extensions->DelItem("EXT_mesh_gpu_instancing");
    if (extensions->ValueCount() == 0) node->DelItem("extensions");
    const CMyJsonValue* scenes = MemberArray(document, "scenes");
    for (int i = 0; scenes != nullptr && i < scenes->ValueArrLength(); ++i) {
        CMyJsonObj* scene = ObjectOf(scenes->ValueArrItem(i));
        if (scene == nullptr) continue;
        CMyJsonValue* root = new CMyJsonValue(static_cast<int64_t>(nodeIndex));
        scene->SetMember("nodes", new CMyJsonValue(&root, 1));
    }
    for (const char* list : {"extensionsUsed", "extensionsRequired"}) {
        CMyJsonValue* names = MemberArray(document, list);
        for (int i = names != nullptr ? names->ValueArrLength() - 1 : -1; i >= 0; --i) {
            if (std::strcmp(names->ValueArrItem(i)->ValueStr(), "EXT_mesh_gpu_instancing") == 0) names->RemoveFromArr(i, true);
        }
        if (names != nullptr && names->ValueArrLength() == 0) document.DelItem(list);
    }
}

bool ReadInstance(const CMyJsonObj& document, const MetadataBytes& body, const CMyJsonObj& attributes, const char* name,
                  unsigned components, uint64_t& count, std::vector<double>& out, std::string& error) {
    uint64_t accessor = 0;
    if (!WholeMember(&attributes, name, accessor)) return true;
    if (!ReadElements(document, body, accessor, components, out, error)) return false;
    const uint64_t elements = out.size() / components;
    if (count != UINT64_MAX && elements != count) {
        error = std::string("the instances' ") + name + " holds " + std::to_string(elements) + " elements, not " +
                std::to_string(count);
        return false;
    }
    count = elements;
    return true;
}

}  // namespace

bool ExtractGpuInstancing(Gltf2Model& model, InstanceTable& instances, std::string& error) {
    CMyJsonObj& document = *model.m_pDocument;
    uint64_t nodeIndex = 0;
    Mat4 global;
    error.clear();
    if (MemberArray(document, "nodes") == nullptr || !FindInstancedNode(document, nodeIndex, global, error)) {
        return error.empty();
    }
    const double uniform = UniformScale(global);
    if (uniform == 0) {
        error = "the instanced node's placement shears or scales unevenly, which an i3dm instance cannot hold";
        return false;
    }
    const CMyJsonObj* attributes = MemberObject(
        MemberObject(MemberObject(*ArrayEntry(document, "nodes", nodeIndex), "extensions"), "EXT_mesh_gpu_instancing"),
        "attributes");
    const MetadataBytes body{model.BodyData(), model.BodyLength()};
    uint64_t count = UINT64_MAX;
    std::vector<double> t, r, s, ids;
    if (attributes == nullptr || !ReadInstance(document, body, *attributes, "TRANSLATION", 3, count, t, error) ||
        !ReadInstance(document, body, *attributes, "ROTATION", 4, count, r, error) ||
        !ReadInstance(document, body, *attributes, "SCALE", 3, count, s, error) ||
        !ReadInstance(document, body, *attributes, "_FEATURE_ID_0", 1, count, ids, error)) {
        if (error.empty()) error = "the instanced node has no attributes";
        return false;
    }
    if (count == UINT64_MAX) {
        error = "the instanced node has none of TRANSLATION, ROTATION and SCALE";
        return false;
    }
    InstanceTable table;
    table.m_bInstanced = true;
    for (uint64_t i = 0; i < count; ++i) {
        const double zero[3] = {0, 0, 0}, one[3] = {1, 1, 1}, none[4] = {0, 0, 0, 1};
        const Mat4 m = Multiply(global, FromTrs(t.empty() ? zero : &t[i * 3], r.empty() ? none : &r[i * 4],
                                                s.empty() ? one : &s[i * 3]));
        const double scale[3] = {uniform * (s.empty() ? 1 : s[i * 3]), uniform * (s.empty() ? 1 : s[i * 3 + 1]),
                                 uniform * (s.empty() ? 1 : s[i * 3 + 2])};
        // In the tile's frame the instance's x axis is the model's x axis, its y axis the
        // model's -z axis and its z axis (right x up) the model's y axis.
        double position[3] = {m[12], m[13], m[14]}, right[3], up[3];
        for (int k = 0; k < 3; ++k) {
            right[k] = m[k] / scale[0];
            up[k] = -m[8 + k] / scale[2];
        }
        float out[3];
        ToZUp(position, out);
        table.m_positions.insert(table.m_positions.end(), out, out + 3);
        ToZUp(up, out);
        table.m_normalUp.insert(table.m_normalUp.end(), out, out + 3);
        ToZUp(right, out);
        table.m_normalRight.insert(table.m_normalRight.end(), out, out + 3);
        // The model's y axis is the tile's z axis: the scales of y and z trade places.
        const float zUpScale[3] = {static_cast<float>(scale[0]), static_cast<float>(scale[2]), static_cast<float>(scale[1])};
        table.m_scales.insert(table.m_scales.end(), zUpScale, zUpScale + 3);
        if (!ids.empty()) {
            if (!(ids[i] >= 0) || ids[i] >= 4294967295.0) {
                error = "the feature id of instance " + std::to_string(i) + " is no batch id";
                return false;
            }
            table.m_batchIds.push_back(static_cast<uint32_t>(ids[i]));
            table.m_nBatchLength = std::max(table.m_nBatchLength, table.m_batchIds.back() + 1);
        }
    }
    PlaceNodeAtOrigin(document, nodeIndex);
    instances = std::move(table);
    return true;
}

bool WriteI3dm(const InstanceTable& instances, const unsigned char* glb, uint64_t glbLength,
               std::vector<unsigned char>& out, std::string& error) {
    const uint64_t count = instances.m_positions.size() / 3;
    std::vector<unsigned char> binary;
    std::string json = "{\"INSTANCES_LENGTH\":" + std::to_string(count);
    auto add = [&](const char* name, const void* data, uint64_t bytes, const char* extra) {
        binary.resize((binary.size() + 7) / 8 * 8, 0);
        json += std::string(",\"") + name + "\":{\"byteOffset\":" + std::to_string(binary.size()) + extra + "}";
        const unsigned char* p = static_cast<const unsigned char*>(data);
        binary.insert(binary.end(), p, p + bytes);
    };
    add("POSITION", instances.m_positions.data(), instances.m_positions.size() * 4, "");
    add("NORMAL_UP", instances.m_normalUp.data(), instances.m_normalUp.size() * 4, "");
    add("NORMAL_RIGHT", instances.m_normalRight.data(), instances.m_normalRight.size() * 4, "");
    add("SCALE_NON_UNIFORM", instances.m_scales.data(), instances.m_scales.size() * 4, "");
    if (!instances.m_batchIds.empty()) {
        add("BATCH_ID", instances.m_batchIds.data(), instances.m_batchIds.size() * 4, ",\"componentType\":\"UNSIGNED_INT\"");
        json += ",\"BATCH_LENGTH\":" + std::to_string(instances.m_nBatchLength);
    }
    json += "}";
    B3dmTables tables;
    tables.m_strFeatureTableJson = std::move(json);
    tables.m_featureTableBinary = std::move(binary);
    if (glbLength % 8 != 0) {
        error = "the binary glTF of an i3dm must be a multiple of 8 bytes";
        return false;
    }
    // gltfFormat 1: the model is embedded.
    return WriteI3dm(tables, 1, glb, glbLength, out, error);
}
