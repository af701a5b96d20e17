/*
 * Turns nodes with EXT_mesh_gpu_instancing into forms that do without the extension, in one of two
 * ways. ReadGpuInstancing reads each drawn instanced node into a table of z-up placements and
 * batch ids; from a table come an i3dm tile and the document of the model inside it, and a further
 * document holds what is not instanced. ExpandGpuInstancing instead rewrites the model, with an
 * ordinary child node for each instance. Both ways read their attributes through ReadInstance,
 * which holds them to one common count. Tables refer to nodes by index, so the part documents must
 * be cloned from the document the tables were read from. RemoveUndrawnObjects works on documents
 * whose objects are dictionaries by name, and deletes what no scene reaches.
 */
#include "tiles/Instancing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "json/Lookup.h"
#include "tiles/FeatureMetadataDetail.h"
#include "tiles/Tiles.h"

namespace {

using Mat4 = std::array<double, 16>;  // column-major, as glTF writes matrices

Mat4 Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The product a * b, which applies b to a point first and a after it. Row r of column c is at c *
// 4 + r.
Mat4 Multiply(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
    return out;
}

// Translation times rotation times scale, with the quaternion as x, y, z, w; it must have unit
// length, or the 3x3 part is no rotation. A quarter turn about z, (0, 0, 0.7071, 0.7071), gives
// the first column (0, 1, 0): the x axis turns onto y.
Mat4 FromTrs(const double t[3], const double q[4], const double s[3]) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    Mat4 m = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
              2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
              2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
              t[0], t[1], t[2], 1};
    // Scaling whole columns applies the scale before the rotation; the translation column is left
    // alone.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m[c * 4 + r] *= s[c];
    return m;
}

// Reads exactly `count` numbers. An absent array or one of another length leaves `out` untouched,
// which lets LocalMatrix set its defaults first and ignore the result; at an item that is no
// number, those before it have been written already.
bool Numbers(const CMyJsonObj& node, const char* key, int count, double* out) {
    const CMyJsonValue* array = MemberArray(node, key);
    if (array == nullptr) return false;
    if (array->ValueArrLength() != count) return false;
    for (int i = 0; i < count; ++i) {
        const CMyJsonValue* item = array->ValueArrItem(i);
        if (!item->IsNumber()) return false;
        out[i] = item->ValueNumber();
    }
    return true;
}

// A complete `matrix` wins; otherwise the transform is put together from the separate properties,
// where an absent one counts as no translation, no rotation or a scale of 1.
Mat4 LocalMatrix(const CMyJsonObj& node) {
    Mat4 m;
    if (Numbers(node, "matrix", 16, m.data())) return m;
    double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    Numbers(node, "translation", 3, t);
    Numbers(node, "rotation", 4, q);
    Numbers(node, "scale", 3, s);
    return FromTrs(t, q, s);
}

// The component types the extension allows for an instance attribute: floats, and, for the
// quantized models, integers (normalized only for rotations, which are unit quaternions).
bool AllowedComponents(const std::string& name, uint64_t type, bool normalized) {
    if (name == "ROTATION") return type == 5126 || (normalized && (type == 5120 || type == 5122));
    // `normalized` makes no difference to what is allowed here; it only decides how ComponentAt
    // maps the integers.
    if (name == "TRANSLATION" || name == "SCALE") return type == 5126 || (type >= 5120 && type <= 5123);
    return !normalized && (type == 5121 || type == 5123 || type == 5125 || type == 5126);  // feature ids
}

// One component as a double. The bytes are copied out with memcpy because an accessor may start at
// an address the type is not aligned to. A signed byte of -128 scales to about -1.008 and is
// clamped to -1. The type must have passed AllowedComponents, since any type not listed is read as
// a float.
double ComponentAt(const unsigned char* p, uint64_t type, bool scaled) {
    switch (type) {
        case 5120: return scaled ? std::fmax(static_cast<int8_t>(p[0]) / 127.0, -1.0) : static_cast<int8_t>(p[0]);
        case 5121: return scaled ? p[0] / 255.0 : p[0];
        case 5122: { int16_t x; std::memcpy(&x, p, 2); return scaled ? std::fmax(x / 32767.0, -1.0) : x; }
        case 5123: { uint16_t x; std::memcpy(&x, p, 2); return scaled ? x / 65535.0 : x; }
        case 5125: { uint32_t x; std::memcpy(&x, p, 4); return x; }
        default: { float x; std::memcpy(&x, p, 4); return x; }
    }
}

// The elements of accessor `index` named `name` in the instancing: `components` numbers each,
// normalized integers mapped to [-1, 1] or [0, 1]. Bounded by the bytes of its view before
// anything is allocated.
bool ReadElements(const CMyJsonObj& document, const MetadataBytes& body, uint64_t index, const std::string& name,
                  unsigned components, std::vector<double>& out, std::string& error) {
    const CMyJsonObj* accessor = ArrayEntry(document, "accessors", index);
    uint64_t view = 0, offset = 0, count = 0, type = 0, stride = 0;
    // A sparse accessor is refused because only its base values would be read here, without the
    // replacements.
    if (accessor == nullptr || !WholeMember(accessor, "bufferView", view) || !WholeMember(accessor, "count", count) ||
        !WholeMember(accessor, "componentType", type) || accessor->Has("sparse")) {
        error = "accessor " + std::to_string(index) + " is no accessor with a buffer view this tool reads";
        return false;
    }
    const CMyJsonValue* normalized = MemberValue(accessor, "normalized");
    const bool scaled = normalized != nullptr && normalized->IsBool() && normalized->ValueBool();
    std::string shape;
    MemberText(accessor, "type", shape);
    if (shape != (components == 1 ? "SCALAR" : components == 3 ? "VEC3" : "VEC4") ||
        !AllowedComponents(name, type, scaled)) {
        error = "the instances' " + name + " (accessor " + std::to_string(index) + ") is of a type it may not be";
        return false;
    }
    // Optional: the result is ignored, and the offset relies on its initial 0 when the member is
    // absent.
    WholeMember(accessor, "byteOffset", offset);
    const unsigned size = type == 5126 || type == 5125 ? 4 : type == 5122 || type == 5123 ? 2 : 1;
    MetadataBytes bytes;
    if (!ViewBytes(document, body, view, bytes, error)) return false;
    WholeMember(ArrayEntry(document, "bufferViews", view), "byteStride", stride);
    const uint64_t element = static_cast<uint64_t>(size) * components;
    // No stride means that the elements lie back to back.
    if (stride == 0) stride = element;
    // The last element must end inside the view. Each test keeps the next subtraction from
    // wrapping, and the division avoids a product that could. For VEC3 floats (12 bytes) at offset
    // 4 with stride 16 in a view of 64 bytes, (64 - 4 - 12) / 16 = 3, so up to four elements fit.
    // An empty accessor passes whatever its offset.
    if (count > 0 && (offset > bytes.m_n || element > bytes.m_n - offset || count - 1 > (bytes.m_n - offset - element) / stride)) {
        error = "accessor " + std::to_string(index) + " leaves its buffer view";
        return false;
    }
    // The stride is at least 1 by now, so count cannot exceed the view's length in bytes, and the
    // allocation stays in proportion to data that is really there.
    out.resize(static_cast<size_t>(count * components));
    for (uint64_t i = 0; i < count; ++i) {
        for (unsigned c = 0; c < components; ++c) {
            // The source steps by the stride, while the result is packed without gaps.
            out[static_cast<size_t>(i * components + c)] = ComponentAt(bytes.m_p + offset + i * stride + c * size, type, scaled);
        }
    }
    return true;
}

// Each node's first parent, and which nodes the default scene draws (every node reached from
// its roots; all nodes when the model has no scenes).
struct NodeGraph {
    // By node index; -1 for a node that no other node names as its child. Of several parents the
    // one with the lowest index is kept.
    std::vector<int> m_parent;
    // By node index, as long as m_parent.
    std::vector<bool> m_drawn;
};

// Works in two passes: first the parents from the children lists, then a walk down from the roots
// that marks what is drawn. The walk keeps its own stack, so a deep hierarchy does not use up the
// call stack.
NodeGraph ReadNodeGraph(const CMyJsonObj& document) {
    const CMyJsonValue* nodes = MemberArray(document, "nodes");
    const int count = nodes != nullptr ? nodes->ValueArrLength() : 0;
    NodeGraph graph{std::vector<int>(static_cast<size_t>(count), -1), std::vector<bool>(static_cast<size_t>(count), false)};
    // Only for indices below count: `nodes` may be null, and then count is 0.
    auto children = [&](int i) { return MemberArray(ObjectOf(nodes->ValueArrItem(i)), "children"); };
    for (int i = 0; i < count; ++i) {
        const CMyJsonValue* list = children(i);
        for (int c = 0; list != nullptr && c < list->ValueArrLength(); ++c) {
            const int child = TruncateToInt32(list->ValueArrItem(c)->ValueNumber());
            // Indices outside the list and a node naming itself are ignored.
            if (child >= 0 && child < count && child != i && graph.m_parent[static_cast<size_t>(child)] < 0)
                graph.m_parent[static_cast<size_t>(child)] = i;
        }
    }
    // Starts at 0, so that a model that names no default scene gets its first one.
    uint64_t sceneIndex = 0;
    WholeMember(&document, "scene", sceneIndex);
    const CMyJsonObj* scene = ArrayEntry(document, "scenes", sceneIndex);
    std::vector<int> pending;
    const CMyJsonValue* roots = MemberArray(scene, "nodes");
    for (int r = 0; roots != nullptr && r < roots->ValueArrLength(); ++r)
        pending.push_back(TruncateToInt32(roots->ValueArrItem(r)->ValueNumber()));
    // Without scenes the walk starts at the nodes that have no parent and reaches the others
    // through their children.
    if (MemberArray(document, "scenes") == nullptr) {
        for (int i = 0; i < count; ++i) if (graph.m_parent[static_cast<size_t>(i)] < 0) pending.push_back(i);
    }
    while (!pending.empty()) {
        const int at = pending.back();
        pending.pop_back();
        // The stack may hold indices out of range and the same node twice; both are dropped here.
        // Since a node is expanded only once, a cycle cannot keep the loop going.
        if (at < 0 || at >= count || graph.m_drawn[static_cast<size_t>(at)]) continue;
        graph.m_drawn[static_cast<size_t>(at)] = true;
        const CMyJsonValue* list = children(at);
        for (int c = 0; list != nullptr && c < list->ValueArrLength(); ++c)
            pending.push_back(TruncateToInt32(list->ValueArrItem(c)->ValueNumber()));
    }
    return graph;
}

// The global transform of node `index`: its own and its parents' (a cycle ends the walk).
Mat4 GlobalMatrix(const CMyJsonObj& document, const NodeGraph& graph, int index) {
    const CMyJsonValue* nodes = MemberArray(document, "nodes");
    Mat4 global = Identity();
    size_t depth = 0;
    // A chain of parents without a cycle is never longer than the list of nodes, so the depth
    // limit stops only walks that go round.
    for (int at = index; at >= 0 && depth <= graph.m_parent.size(); at = graph.m_parent[static_cast<size_t>(at)], ++depth) {
        const CMyJsonObj* node = ObjectOf(nodes->ValueArrItem(at));
        // The parent's matrix goes on the left: the walk is upwards, and the node's own transform
        // has to apply first.
        if (node != nullptr) global = Multiply(LocalMatrix(*node), global);
    }
    return global;
}

// The uniform scale of `m`'s 3x3 part when it is a rotation times that scale; 0 otherwise.
double UniformScale(const Mat4& m) {
    const double s = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    // Written as a negation so that a NaN is refused too.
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
void ToZUp(const double in[3], double out[3]) {
    // Copied first, so that `in` and `out` may be the same array.
    const double x = in[0], y = in[1], z = in[2];
    out[0] = x;
    out[1] = -z;
    out[2] = y;
}

void AppendFloats(std::vector<float>& to, const double v[3]) {
    for (int k = 0; k < 3; ++k) to.push_back(static_cast<float>(v[k]));
}

void RemoveFromExtensionLists(CMyJsonObj& document, const char* extension) {
    for (const char* list : {"extensionsUsed", "extensionsRequired"}) {
        CMyJsonValue* names = MemberArray(document, list);
        // From the end, because removing an entry moves the later ones down.
        for (int i = names != nullptr ? names->ValueArrLength() - 1 : -1; i >= 0; --i) {
            const char* name = names->ValueArrItem(i)->ValueStr();
            if (name != nullptr && std::strcmp(name, extension) == 0) names->RemoveFromArr(i, true);
        }
        // glTF does not allow these lists to be empty, so an emptied one goes altogether.
        if (names != nullptr && names->ValueArrLength() == 0) document.DelItem(list);
    }
}

// Removes the extension from one object, and its `extensions` member too once nothing is left in
// it.
void RemoveExtension(CMyJsonObj& object, const char* extension) {
    CMyJsonObj* extensions = MemberObject(object, "extensions");
    if (extensions == nullptr) return;
    extensions->DelItem(extension);
    if (extensions->ValueCount() == 0) object.DelItem("extensions");
}

// Every node loses the instancing; `keep` (when >= 0) is drawn once at the origin as the only root.
void RemoveInstancing(CMyJsonObj& document, int64_t keep) {
    const CMyJsonValue* nodes = MemberArray(document, "nodes");
    for (int i = 0; nodes != nullptr && i < nodes->ValueArrLength(); ++i) {
        CMyJsonObj* node = ObjectOf(nodes->ValueArrItem(i));
        if (node == nullptr) continue;
        RemoveExtension(*node, "EXT_mesh_gpu_instancing");
        RemoveExtension(*node, "EXT_instance_features");
    }
    RemoveFromExtensionLists(document, "EXT_mesh_gpu_instancing");
    RemoveFromExtensionLists(document, "EXT_instance_features");
    CMyJsonObj* node = keep >= 0 ? ArrayEntry(document, "nodes", static_cast<uint64_t>(keep)) : nullptr;
    if (node == nullptr) return;
    // The instance table already holds the node's global transform, so the model must not apply it
    // again. The children are not instanced with the node's mesh; UninstancedPartDocument keeps
    // them.
    for (const char* key : {"matrix", "translation", "rotation", "scale", "children"}) node->DelItem(key);
    const CMyJsonValue* scenes = MemberArray(document, "scenes");
    // Every scene gets the node as its root, not just the default one, so the result does not
    // depend on which is shown.
    for (int i = 0; scenes != nullptr && i < scenes->ValueArrLength(); ++i) {
        CMyJsonObj* scene = ObjectOf(scenes->ValueArrItem(i));
        if (scene == nullptr) continue;
        CMyJsonValue* root = new CMyJsonValue(keep);
        scene->SetMember("nodes", new CMyJsonValue(&root, 1));
    }
}

// Reads one optional attribute. When it is absent the call succeeds, with `out` and `count`
// unchanged. A count of UINT64_MAX means that no attribute has been read yet: the first one sets
// it and the others must match, so after 100 translations, 99 rotations are an error.
bool ReadInstance(const CMyJsonObj& document, const MetadataBytes& body, const CMyJsonObj& attributes, const char* name,
                  unsigned components, uint64_t& count, std::vector<double>& out, std::string& error) {
    uint64_t accessor = 0;
    if (!attributes.Has(name)) return true;
    if (!WholeMember(&attributes, name, accessor)) {
        error = std::string("the instances' ") + name + " names no accessor";
        return false;
    }
    if (!ReadElements(document, body, accessor, name, components, out, error)) return false;
    const uint64_t elements = out.size() / components;
    if (count != UINT64_MAX && elements != count) {
        error = std::string("the instances' ") + name + " holds " + std::to_string(elements) + " elements, not " +
                std::to_string(count);
        return false;
    }
    count = elements;
    return true;
}

// The model's CESIUM_RTC centre, which viewers add to everything it draws.
bool ReadRtcCenter(const CMyJsonObj& document, double center[3]) {
    const CMyJsonObj* rtc = MemberObject(MemberObject(document, "extensions"), "CESIUM_RTC");
    return rtc != nullptr && Numbers(*rtc, "center", 3, center);
}

// Beyond this distance from the origin (metres) 32-bit positions step by a millimetre or more.
constexpr double kFarFromOrigin = 8192;

// The centre of the instances of `table` (`positions` in double, x y z each): the model's own,
// to which they are relative already; else, when they lie far from the origin, the middle of
// their box, from which they are made relative.
void ChooseRtcCenter(const CMyJsonObj& document, const std::vector<double>& positions, InstanceTable& table) {
    // Takes the positions of all instances at once, since the box needs every one of them, and
    // appends to the table, so it is to be called once for each table.
    double center[3] = {0, 0, 0};
    const bool fromModel = ReadRtcCenter(document, center);
    bool subtract = false;
    if (!fromModel && !positions.empty()) {
        double low[3] = {positions[0], positions[1], positions[2]}, high[3] = {low[0], low[1], low[2]};
        double far = 0;
        for (size_t i = 0; i < positions.size(); ++i) {
            const size_t k = i % 3;
            low[k] = std::fmin(low[k], positions[i]);
            high[k] = std::fmax(high[k], positions[i]);
            // The largest single coordinate by size, not the distance from the origin.
            far = std::fmax(far, std::fabs(positions[i]));
        }
        subtract = far > kFarFromOrigin;
        // Whole metres: x from 9000 to 9100 gives a centre of 9050, and the stored values run from
        // -50 to 50.
        for (int k = 0; subtract && k < 3; ++k) center[k] = std::round((low[k] + high[k]) / 2);
    }
    table.m_bRtcCenter = fromModel || subtract;
    // The subtraction is done in double before the narrowing; done afterwards, it could not bring
    // back the digits a float has dropped. With the model's own centre nothing is subtracted, as
    // the positions are relative to it already.
    for (size_t i = 0; i < positions.size(); ++i)
        table.m_positions.push_back(static_cast<float>(subtract ? positions[i] - center[i % 3] : positions[i]));
    for (int k = 0; k < 3; ++k) table.m_rtcCenter[k] = table.m_bRtcCenter ? center[k] : 0;
}

// Batch ids of `ids` into `table`: each a whole number below `limit`.
bool TakeBatchIds(const std::vector<double>& ids, double limit, InstanceTable& table, std::string& error) {
    table.m_batchIds.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        // The negated comparison refuses NaN along with negative ids. As callers pass a limit of
        // at most 4294967295, an accepted id fits 32 bits, and so does the id plus one.
        if (!(ids[i] >= 0) || ids[i] >= limit || ids[i] != std::floor(ids[i])) {
            char id[32];
            std::snprintf(id, sizeof id, "%.17g", ids[i]);
            // The largest limit stands for "no featureCount given", so the message does not speak
            // of one.
            error = "the feature id " + std::string(id) + " of instance " + std::to_string(i) +
                    (limit < 4294967295.0 ? " is not below featureCount " + std::to_string(static_cast<uint64_t>(limit))
                                          : " is no batch id");
            return false;
        }
        table.m_batchIds.push_back(static_cast<uint32_t>(ids[i]));
    }
    return true;
}

// The feature ids of the `count` instances as the chosen set `choice` gives them: an
// instancing attribute, or implicit ones.
bool ReadInstanceFeatureIds(const CMyJsonObj& document, const MetadataBytes& body, const CMyJsonObj& attributes,
                            const FeatureIdChoice& choice, uint64_t count, std::vector<double>& ids, std::string& error) {
    // `count` is a copy here: ReadInstance compares the attribute with it, and the caller's value
    // cannot change.
    uint64_t attribute = 0;
    if (choice.m_pSet->Has("attribute")) {
        if (!WholeMember(choice.m_pSet, "attribute", attribute)) {
            error = "the feature id set's attribute is no whole number";
            return false;
        }
        // The set's number completes the attribute's name: 2 means _FEATURE_ID_2.
        const std::string name = "_FEATURE_ID_" + std::to_string(attribute);
        if (!attributes.Has(name.c_str())) {
            error = "the instancing has no feature id attribute " + name;
            return false;
        }
        return ReadInstance(document, body, attributes, name.c_str(), 1, count, ids, error);
    }
    uint64_t offset = 0, repeat = 1;
    // An absent member keeps its default, while one that is present but malformed is an error. A
    // repeat of 0 must not get through, since it is a divisor below.
    if ((choice.m_pSet->Has("offset") && !WholeMember(choice.m_pSet, "offset", offset)) ||
        (choice.m_pSet->Has("repeat") && (!WholeMember(choice.m_pSet, "repeat", repeat) || repeat == 0))) {
        error = "the implicit feature ids have an offset or repeat that is no whole number (repeat from 1)";
        return false;
    }
    // The ids never decrease, so checking the last one covers them all before anything is
    // allocated. With offset 10, repeat 3 and 7 instances they are 10, 10, 10, 11, 11, 11, 12, and
    // last is 10 + 6 / 3 = 12. No instances are handled apart because count - 1 would wrap.
    const uint64_t last = count == 0 ? offset : offset + (count - 1) / repeat;
    if (last >= choice.m_nFeatureCount) {
        error = "the implicit feature id " + std::to_string(last) + " is not below featureCount " +
                std::to_string(choice.m_nFeatureCount);
        return false;
    }
    ids.resize(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = static_cast<double>(offset + i / repeat);
    return true;
}

// The batch ids and batch table of the `count` instances of a node with EXT_instance_features.
bool ReadInstanceFeatures(const CMyJsonObj& document, const MetadataBytes& body, const CMyJsonObj& features,
                          const CMyJsonObj& attributes, uint64_t count, const std::string& featureIdSet,
                          InstanceTable& table, std::string& error) {
    FeatureIdChoice choice;
    std::vector<double> ids;
    // The set is chosen first, since the reading and the check of the ids both depend on its
    // feature count.
    if (!ChooseFeatureIds(MemberArray(features, "featureIds"), featureIdSet, choice, error) ||
        !ReadInstanceFeatureIds(document, body, attributes, choice, count, ids, error) ||
        !TakeBatchIds(ids, static_cast<double>(choice.m_nFeatureCount), table, error)) {
        error = "instance feature ids: " + error;
        return false;
    }
    // The feature count and not the largest id plus one: the batch table has a row for each
    // feature, including those that no instance uses.
    table.m_nBatchLength = static_cast<uint32_t>(choice.m_nFeatureCount);
    // Ids without a property table are valid; the tile then gets batch ids but no batch table.
    if (choice.m_nPropertyTable < 0) return true;
    const std::string name = "property table " + std::to_string(choice.m_nPropertyTable);
    const CMyJsonObj* metadata = MemberObject(MemberObject(document, "extensions"), "EXT_structural_metadata");
    if (metadata == nullptr) {
        error = "the instances name " + name + ", but the model has no property tables";
        return false;
    }
    FeatureTables made;
    if (!PropertyTableToBatchTable(document, body, *metadata, static_cast<uint64_t>(choice.m_nPropertyTable),
                                   choice.m_nFeatureCount, made, error)) {
        error = "the instances' " + name + ": " + error;
        return false;
    }
    // Moved only after the conversion has succeeded, so a failure leaves the table's batch table
    // unset.
    table.m_strBatchTableJson = std::move(made.m_strBatchTableJson);
    table.m_batchTableBinary = std::move(made.m_batchTableBinary);
    return true;
}

// The batch ids of the `count` instances of `node`: its EXT_instance_features, else the
// instancing's _FEATURE_ID_0 (BATCH_LENGTH one past the largest).
bool ReadInstanceBatchIds(const CMyJsonObj& document, const MetadataBytes& body, const CMyJsonObj& node,
                          const CMyJsonObj& attributes, uint64_t count, const std::string& featureIdSet,
                          InstanceTable& table, std::string& error) {
    const CMyJsonObj* features = MemberObject(MemberObject(node, "extensions"), "EXT_instance_features");
    if (features != nullptr) return ReadInstanceFeatures(document, body, *features, attributes, count, featureIdSet, table, error);
    std::vector<double> ids;
    // Without the attribute, ReadInstance succeeds with no ids, and the table simply has no batch
    // ids.
    if (!ReadInstance(document, body, attributes, "_FEATURE_ID_0", 1, count, ids, error) ||
        !TakeBatchIds(ids, 4294967295.0, table, error))
        return false;
    // Ids 0, 4 and 2 give a length of 5. The limit passed to TakeBatchIds keeps id + 1 from
    // wrapping.
    for (uint32_t id : table.m_batchIds) table.m_nBatchLength = std::max(table.m_nBatchLength, id + 1);
    return true;
}

// The instances of node `index` (global transform `global`) into `table`.
bool ReadNodeInstances(const CMyJsonObj& document, const MetadataBytes& body, int index, const Mat4& global,
                       const std::string& featureIdSet, InstanceTable& table, std::string& error) {
    // A uniform scale can be taken into each instance's own scale whatever its rotation; an uneven
    // one would shear rotated instances, which two directions and three scales cannot express.
    const double uniform = UniformScale(global);
    if (uniform == 0) {
        error = "the instanced node's placement shears or scales unevenly, which an i3dm instance cannot hold";
        return false;
    }
    const CMyJsonObj& node = *ArrayEntry(document, "nodes", static_cast<uint64_t>(index));
    const CMyJsonObj* attributes =
        MemberObject(MemberObject(MemberObject(node, "extensions"), "EXT_mesh_gpu_instancing"), "attributes");
    // Not known yet; the first attribute present sets it.
    uint64_t count = UINT64_MAX;
    std::vector<double> t, r, s;
    if (attributes == nullptr || !ReadInstance(document, body, *attributes, "TRANSLATION", 3, count, t, error) ||
        !ReadInstance(document, body, *attributes, "ROTATION", 4, count, r, error) ||
        !ReadInstance(document, body, *attributes, "SCALE", 3, count, s, error)) {
        // Empty only if there are no attributes, because ReadInstance sets an error whenever it
        // fails. This relies on the caller having cleared the error.
        if (error.empty()) error = "the instanced node has no attributes";
        return false;
    }
    if (count == UINT64_MAX) {
        error = "the instanced node has none of TRANSLATION, ROTATION and SCALE";
        return false;
    }
    // Comes after the other attributes, so that the feature ids are checked against a count that
    // is already settled.
    if (!ReadInstanceBatchIds(document, body, node, *attributes, count, featureIdSet, table, error)) return false;
    table.m_bInstanced = true;
    table.m_nNode = static_cast<uint64_t>(index);
    std::vector<double> positions;
    positions.reserve(static_cast<size_t>(count * 3));
    for (uint64_t i = 0; i < count; ++i) {
        const double zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
        double q[4] = {0, 0, 0, 1};
        if (!r.empty()) {
            // Quantized rotations are unit quaternions only so far as their integers reach.
            const double* v = &r[i * 4];
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
            // Normalizing would divide by this length, so a quaternion near zero or holding a NaN
            // is refused; one that is only roughly of unit length is corrected.
            if (!(length > 0.5)) {
                error = "the rotation of instance " + std::to_string(i) + " is no unit quaternion";
                return false;
            }
            for (int k = 0; k < 4; ++k) q[k] = v[k] / length;
        }
        const double* own = s.empty() ? one : &s[i * 3];
        // The node's global transform applies on top of the instance's own, which gives the
        // placement in the model's frame.
        const Mat4 m = Multiply(global, FromTrs(t.empty() ? zero : &t[i * 3], q, own));
        const double scale[3] = {uniform * own[0], uniform * own[1], uniform * own[2]};
        // These scales are divisors below. Negative ones pass: dividing by them takes the sign out
        // of the direction, so that the scale alone carries it.
        if (!(scale[0] != 0 && scale[1] != 0 && scale[2] != 0)) {
            error = "instance " + std::to_string(i) + " has a scale of 0";
            return false;
        }
        // In the tile's frame the instance's x axis is the model's x axis, its y axis the
        // model's -z axis and its z axis (right x up) the model's y axis.
        const double position[3] = {m[12], m[13], m[14]};
        double right[3], up[3], out[3];
        for (int k = 0; k < 3; ++k) {
            // Dividing a column by its scale leaves the bare direction. An instance without
            // rotation gets right = (1, 0, 0) and up = (0, 0, -1), which ToZUp turns into (1, 0,
            // 0) and (0, 1, 0).
            right[k] = m[k] / scale[0];
            up[k] = -m[8 + k] / scale[2];
        }
        ToZUp(position, out);
        // Kept in double until the centre has been chosen.
        positions.insert(positions.end(), out, out + 3);
        ToZUp(up, out);
        AppendFloats(table.m_normalUp, out);
        ToZUp(right, out);
        AppendFloats(table.m_normalRight, out);
        // The model's y axis is the tile's z axis: the scales of y and z trade places.
        const double zUpScale[3] = {scale[0], scale[2], scale[1]};
        // An instance scale of (2, 3, 4) under a node scale of 1 is stored as (2, 4, 3).
        AppendFloats(table.m_scales, zUpScale);
    }
    ChooseRtcCenter(document, positions, table);
    return true;
}

// Meshes the part's scene does not draw keep their place in the list (nodes name meshes by
// index) but lose their primitives, so that the conversion of the part does no work on them.
void EmptyUndrawnMeshes(CMyJsonObj& part) {
    // Reads the graph from the part itself, so the caller must have set its roots and removed
    // meshes from its nodes before this.
    const NodeGraph graph = ReadNodeGraph(part);
    const CMyJsonValue* nodes = MemberArray(part, "nodes");
    std::set<uint64_t> drawn;
    for (int i = 0; nodes != nullptr && i < nodes->ValueArrLength(); ++i) {
        uint64_t mesh = 0;
        if (graph.m_drawn[static_cast<size_t>(i)] && WholeMember(ObjectOf(nodes->ValueArrItem(i)), "mesh", mesh))
            drawn.insert(mesh);
    }
    const CMyJsonValue* meshes = MemberArray(part, "meshes");
    for (int m = 0; meshes != nullptr && m < meshes->ValueArrLength(); ++m) {
        CMyJsonObj* mesh = ObjectOf(meshes->ValueArrItem(m));
        if (mesh == nullptr || drawn.count(static_cast<uint64_t>(m)) != 0) continue;
        // From the end, as each deletion shortens the list; the key is copied because its member
        // is about to go.
        for (int k = mesh->ValueCount() - 1; k >= 0; --k) {
            const std::string key = mesh->ItemKey(k);
            mesh->DelItem(key.c_str());
        }
        // The mesh stays a valid entry of the list with an empty primitives array.
        mesh->SetMember("primitives", CMyJsonValue::NewArray());
    }
}

}  // namespace

bool ReadGpuInstancing(const Gltf2Model& model, const std::string& featureIdSet, InstancingParts& parts,
                       std::string& error) {
    const CMyJsonObj& document = *model.m_pDocument;
    const CMyJsonValue* nodes = MemberArray(document, "nodes");
    error.clear();
    InstancingParts read;
    // A model without nodes is no error: there is nothing instanced and nothing else to draw.
    if (nodes == nullptr) {
        parts = std::move(read);
        return true;
    }
    const NodeGraph graph = ReadNodeGraph(document);
    const MetadataBytes body{model.BodyData(), model.BodyLength()};
    for (int i = 0; i < nodes->ValueArrLength(); ++i) {
        const CMyJsonObj* node = ObjectOf(nodes->ValueArrItem(i));
        // Undrawn nodes and nodes without a mesh count neither as instanced nor as uninstanced.
        if (node == nullptr || !graph.m_drawn[static_cast<size_t>(i)] || !node->Has("mesh")) continue;
        if (MemberObject(MemberObject(node, "extensions"), "EXT_mesh_gpu_instancing") == nullptr) {
            // Remembers that something drawn is left over which no instance table covers.
            read.m_bUninstanced = true;
            continue;
        }
        // Checked before the node is read, so no attributes are decoded for a node beyond the
        // limit.
        if (read.m_instanced.size() == kMaxInstancedNodes) {
            error = "the model has more than " + std::to_string(kMaxInstancedNodes) +
                    " instanced nodes, each of which would be a tile of its own";
            return false;
        }
        InstanceTable table;
        if (!ReadNodeInstances(document, body, i, GlobalMatrix(document, graph, i), featureIdSet, table, error)) {
            error = "node " + std::to_string(i) + ": " + error;
            return false;
        }
        read.m_instanced.push_back(std::move(table));
    }
    // The caller's parts are replaced only when every node could be read.
    parts = std::move(read);
    return true;
}

namespace {

// The instances of node `index` as nodes drawing `mesh` in its own frame, into `made`.
bool InstanceNodes(const CMyJsonObj& document, const MetadataBytes& body, const CMyJsonObj& attributes, int64_t mesh,
                   uint64_t& total, std::vector<std::unique_ptr<CMyJsonObj>>& made, std::string& error) {
    uint64_t count = UINT64_MAX;
    std::vector<double> t, r, s;
    if (!ReadInstance(document, body, attributes, "TRANSLATION", 3, count, t, error) ||
        !ReadInstance(document, body, attributes, "ROTATION", 4, count, r, error) ||
        !ReadInstance(document, body, attributes, "SCALE", 3, count, s, error))
        return false;
    if (count == UINT64_MAX) {
        error = "the instanced node has none of TRANSLATION, ROTATION and SCALE";
        return false;
    }
    // The total never exceeds the limit, so the difference cannot wrap. With 900 of 1000 already
    // used, a node with 101 instances is refused before any of its nodes is made.
    if (count > kMaxExpandedInstances - total) {
        error = "the model has more than " + std::to_string(kMaxExpandedInstances) +
                " instances, each of which would be a node of its own";
        return false;
    }
    total += count;
    for (uint64_t i = 0; i < count; ++i) {
        // The values are relative to the instanced node, which becomes the parent, so they go in
        // as they are: without the global transform, the change of axes or the demand for a
        // uniform scale.
        auto node = std::make_unique<CMyJsonObj>();
        node->AddItem("mesh", mesh);
        if (!t.empty()) node->AddItem("translation", &t[i * 3], 3);
        if (!r.empty()) {
            double* q = &r[i * 4];
            const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            if (!(length > 0.5)) {
                error = "the rotation of instance " + std::to_string(i) + " is no unit quaternion";
                return false;
            }
            // Normalized in place, since glTF wants a unit quaternion and quantized ones are only
            // roughly that.
            for (int k = 0; k < 4; ++k) q[k] /= length;
            node->AddItem("rotation", q, 4);
        }
        if (!s.empty()) node->AddItem("scale", &s[i * 3], 3);
        made.push_back(std::move(node));
    }
    return true;
}

}  // namespace

bool ExpandGpuInstancing(Gltf2Model& model, std::vector<std::string>& warnings, std::string& error) {
    CMyJsonObj& document = *model.m_pDocument;
    CMyJsonValue* nodes = MemberArray(document, "nodes");
    error.clear();
    const MetadataBytes body{model.BodyData(), model.BodyLength()};
    std::vector<std::unique_ptr<CMyJsonObj>> made;
    uint64_t total = 0;
    bool features = false;
    // Taken before any node is added: the new nodes will follow the existing ones, so made[k] gets
    // the index count + k. With 10 nodes, a first instanced node with 3 instances gets the
    // children 10, 11 and 12, and the next one starts at 13.
    const int count = nodes != nullptr ? nodes->ValueArrLength() : 0;
    for (int i = 0; i < count; ++i) {
        CMyJsonObj* node = ObjectOf(nodes->ValueArrItem(i));
        const CMyJsonObj* instancing = MemberObject(MemberObject(node, "extensions"), "EXT_mesh_gpu_instancing");
        uint64_t mesh = 0;
        // An instanced node without a mesh has nothing to draw and only loses its extension at the
        // end.
        if (instancing == nullptr || !WholeMember(node, "mesh", mesh)) continue;
        const CMyJsonObj* attributes = MemberObject(instancing, "attributes");
        if (attributes == nullptr) error = "the instanced node has no attributes";
        if (node->Has("skin")) error = "the instanced node is skinned, which its instances cannot be drawn as nodes of";
        const size_t first = made.size();
        // A null `attributes` has set the error above, so the first condition keeps it from being
        // dereferenced.
        if (!error.empty() ||
            !InstanceNodes(document, body, *attributes, static_cast<int64_t>(mesh), total, made, error)) {
            error = "node " + std::to_string(i) + ": " + error;
            return false;
        }
        features = features || attributes->Has("_FEATURE_ID_0") ||
                   MemberObject(MemberObject(node, "extensions"), "EXT_instance_features") != nullptr;
        // Children the node already has are kept, and the instances are added behind them.
        if (MemberArray(*node, "children") == nullptr) node->SetMember("children", CMyJsonValue::NewArray());
        CMyJsonValue* children = MemberArray(*node, "children");
        for (size_t k = first; k < made.size(); ++k)
            children->AddValueToArr(new CMyJsonValue(static_cast<int64_t>(count + k)), -1);
        // The new children draw the mesh now; left here, it would be drawn once more at the node's
        // own place.
        node->DelItem("mesh");
    }
    // Appended in the order of `made`, on which the child indices handed out above depend.
    for (std::unique_ptr<CMyJsonObj>& node : made) nodes->AddValueToArr(CMyJsonValue::Adopting(node.release()), -1);
    // No node is singled out, so the transforms and the scenes stay as they are.
    RemoveInstancing(document, -1);
    if (features) warnings.emplace_back("per-instance feature ids have no form in a model whose instances are nodes, and are left out");
    return true;
}

std::unique_ptr<CMyJsonObj> InstancedPartDocument(const CMyJsonObj& document, const InstanceTable& table) {
    std::unique_ptr<CMyJsonObj> part(document.Clone());
    if (part == nullptr) return part;
    // Has to come before EmptyUndrawnMeshes: it makes the table's node the only root, and only
    // then do the meshes of all other nodes count as undrawn.
    RemoveInstancing(*part, static_cast<int64_t>(table.m_nNode));
    // The i3dm holds the centre: inside the model viewers would add it a second time.
    RemoveExtension(*part, "CESIUM_RTC");
    RemoveFromExtensionLists(*part, "CESIUM_RTC");
    EmptyUndrawnMeshes(*part);
    return part;
}

// Takes _BATCHID out of every primitive and tells whether there was one. The accessors stay, since
// deleting them would shift the indices of those behind.
bool RemoveVertexBatchIds(CMyJsonObj& part) {
    bool removed = false;
    const CMyJsonValue* meshes = MemberArray(part, "meshes");
    for (int m = 0; meshes != nullptr && m < meshes->ValueArrLength(); ++m) {
        const CMyJsonValue* primitives = MemberArray(ObjectOf(meshes->ValueArrItem(m)), "primitives");
        for (int p = 0; primitives != nullptr && p < primitives->ValueArrLength(); ++p) {
            CMyJsonObj* attributes = MemberObject(ObjectOf(primitives->ValueArrItem(p)), "attributes");
            if (attributes == nullptr || !attributes->Has("_BATCHID")) continue;
            attributes->DelItem("_BATCHID");
            removed = true;
        }
    }
    return removed;
}

std::unique_ptr<CMyJsonObj> UninstancedPartDocument(const CMyJsonObj& document, const InstancingParts& parts) {
    std::unique_ptr<CMyJsonObj> part(document.Clone());
    if (part == nullptr) return part;
    for (const InstanceTable& table : parts.m_instanced) {
        // Only the mesh goes: the node still places its children, which belong to this part. The
        // indices in the tables stay valid because no node is removed from the list.
        if (CMyJsonObj* node = ArrayEntry(*part, "nodes", table.m_nNode)) node->DelItem("mesh");
    }
    RemoveInstancing(*part, -1);
    EmptyUndrawnMeshes(*part);
    return part;
}

namespace {

// The texts of the array `key` of `object`.
std::vector<std::string> Names(const CMyJsonObj* object, const char* key) {
    std::vector<std::string> names;
    const CMyJsonValue* array = MemberArray(object, key);
    for (int i = 0; array != nullptr && i < array->ValueArrLength(); ++i) {
        const char* name = array->ValueArrItem(i)->ValueStr();
        // Entries that are not text are skipped without an error.
        if (array->ValueArrItem(i)->IsStr() && name != nullptr) names.emplace_back(name);
    }
    return names;
}

// Deletes the members of dictionary `key` that `keep` does not hold.
void KeepOnly(CMyJsonObj& document, const char* key, const std::set<std::string>& keep) {
    CMyJsonObj* dictionary = MemberObject(document, key);
    for (int i = dictionary != nullptr ? dictionary->ValueCount() - 1 : -1; i >= 0; --i) {
        const std::string name = dictionary->ItemKey(i);
        // The name is copied before the deletion, and the loop runs backwards so that the entries
        // still to come keep their places.
        if (keep.count(name) == 0) dictionary->DelItem(name.c_str());
    }
}

// The nodes the scenes reach, and the meshes those nodes name.
void DrawnNodesAndMeshes(const CMyJsonObj& document, std::set<std::string>& nodes, std::set<std::string>& meshes) {
    std::vector<std::string> pending;
    const CMyJsonObj* scenes = MemberObject(document, "scenes");
    // All scenes count here, not just the default one.
    for (int i = 0; scenes != nullptr && i < scenes->ValueCount(); ++i) {
        for (std::string& root : Names(scenes->ItemObj(i), "nodes")) pending.push_back(std::move(root));
    }
    const CMyJsonObj* allNodes = MemberObject(document, "nodes");
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        const CMyJsonObj* node = MemberObject(allNodes, name.c_str());
        // A name without a node is ignored. One that is already in the set is not followed again,
        // which ends cycles and handles shared children.
        if (node == nullptr || !nodes.insert(name).second) continue;
        for (std::string& mesh : Names(node, "meshes")) meshes.insert(std::move(mesh));
        for (std::string& child : Names(node, "children")) pending.push_back(std::move(child));
    }
}

// The accessors the primitives of `meshes` read.
std::set<std::string> ReadAccessors(const CMyJsonObj& document, const std::set<std::string>& meshes) {
    std::set<std::string> accessors;
    const CMyJsonObj* allMeshes = MemberObject(document, "meshes");
    for (const std::string& name : meshes) {
        const CMyJsonValue* primitives = MemberArray(MemberObject(allMeshes, name.c_str()), "primitives");
        for (int p = 0; primitives != nullptr && p < primitives->ValueArrLength(); ++p) {
            const CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p));
            std::string indices;
            // Primitives without indices are fine and add only their attributes.
            if (MemberText(primitive, "indices", indices)) accessors.insert(indices);
            const CMyJsonObj* attributes = MemberObject(primitive, "attributes");
            for (int a = 0; attributes != nullptr && a < attributes->ValueCount(); ++a) {
                std::string accessor;
                if (MemberText(attributes, attributes->ItemKey(a), accessor)) accessors.insert(accessor);
            }
        }
    }
    return accessors;
}

// The buffer views that anything but the removed accessors reads: kept accessors, shaders
// and images (through KHR_binary_glTF), and any view no accessor names at all.
std::set<std::string> KeptViews(const CMyJsonObj& document, const std::set<std::string>& keptAccessors) {
    std::set<std::string> onlyRemoved, kept;
    const CMyJsonObj* accessors = MemberObject(document, "accessors");
    for (int i = 0; accessors != nullptr && i < accessors->ValueCount(); ++i) {
        std::string view;
        // An accessor without a view keeps nothing alive.
        if (!MemberText(accessors->ItemObj(i), "bufferView", view)) continue;
        (keptAccessors.count(accessors->ItemKey(i)) != 0 ? kept : onlyRemoved).insert(view);
    }
    std::set<std::string> views;
    const CMyJsonObj* all = MemberObject(document, "bufferViews");
    for (int i = 0; all != nullptr && i < all->ValueCount(); ++i) {
        const std::string name = all->ItemKey(i);
        // A view shared by a kept and a removed accessor is in both sets and stays. One that only
        // removed accessors name goes, and one that no accessor names stays.
        if (kept.count(name) != 0 || onlyRemoved.count(name) == 0) views.insert(name);
    }
    return views;
}

}  // namespace

void RemoveUndrawnObjects(CMyJsonObj& document) {
    std::set<std::string> nodes, meshes;
    DrawnNodesAndMeshes(document, nodes, meshes);
    const std::set<std::string> accessors = ReadAccessors(document, meshes);
    const std::set<std::string> views = KeptViews(document, accessors);
    // Deleting starts only after all four sets are complete. KeptViews must still see the
    // accessors to be removed: with them gone, their views would look like views no accessor names
    // and would be kept.
    KeepOnly(document, "nodes", nodes);
    KeepOnly(document, "meshes", meshes);
    KeepOnly(document, "accessors", accessors);
    KeepOnly(document, "bufferViews", views);
}

bool WriteI3dm(const InstanceTable& instances, const unsigned char* glb, uint64_t glbLength,
               std::vector<unsigned char>& out, std::string& error) {
    const uint64_t count = instances.m_positions.size() / 3;
    std::vector<unsigned char> binary;
    std::string json = "{\"INSTANCES_LENGTH\":" + std::to_string(count);
    if (instances.m_bRtcCenter) {
        char center[128];
        // 17 significant digits bring back the same double when read. Three numbers of at most 24
        // characters and the text around them come to 90, well within the buffer.
        std::snprintf(center, sizeof center, ",\"RTC_CENTER\":[%.17g,%.17g,%.17g]", instances.m_rtcCenter[0],
                      instances.m_rtcCenter[1], instances.m_rtcCenter[2]);
        json += center;
    }
    // Adds one property: pads the binary part to a multiple of 8, records that position as the
    // byteOffset, then appends the data. For 5 instances POSITION takes 60 bytes, so NORMAL_UP
    // starts at 64.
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
        // The component type has to be given because the ids are 32 bits wide and a BATCH_ID
        // without one is read as UNSIGNED_SHORT.
        add("BATCH_ID", instances.m_batchIds.data(), instances.m_batchIds.size() * 4, ",\"componentType\":\"UNSIGNED_INT\"");
        json += ",\"BATCH_LENGTH\":" + std::to_string(instances.m_nBatchLength);
    }
    json += "}";
    B3dmTables tables;
    tables.m_strFeatureTableJson = std::move(json);
    tables.m_featureTableBinary = std::move(binary);
    tables.m_strBatchTableJson = instances.m_strBatchTableJson;
    tables.m_batchTableBinary = instances.m_batchTableBinary;
    // The tile is padded to a multiple of 8, so a model of another length would be followed by
    // zeros its own header does not count. Heads made with m_bEndAtMultipleOf8 meet this.
    if (glbLength % 8 != 0) {
        error = "the binary glTF of an i3dm must be a multiple of 8 bytes";
        return false;
    }
    // gltfFormat 1: the model is embedded.
    return WriteI3dm(tables, 1, glb, glbLength, out, error);
}
