/*
 * Bakes weighted morph targets into the base attributes and removes the targets. For each
 * primitive with targets, the mesh's weights are settled once, the base attributes are read as
 * floats, the weighted deltas are added, and moved attributes are written to new accessors.
 * Reference counts are then updated so that data no longer named can leave the document. Node
 * weights are deleted at the very end, because the weight lookup keeps pointers to them throughout
 * the walk over the meshes.
 */
#include <memory>
#include <string>
#include <unordered_map>

#include "geometry/Geometry.h"
#include "indices/Indices.h"
#include "json/Lookup.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

// Deltas for other attributes are not applied; they go when "targets" is deleted.
const char* const kMorphedAttributes[] = {"POSITION", "NORMAL", "TANGENT"};

// The node list is still glTF 2.0's array here, the meshes already a dictionary. The first
// node that draws a mesh with "weights" gives them; gathered in one walk over the nodes, and
// only once some primitive has targets, so that a model of many meshes and nodes stays linear.
class NodeWeights {
public:
    // The pointer returned belongs to the document and is valid while the node keeps its
    // "weights". Nodes are walked on the first call only, so later changes to them would go
    // unnoticed.
    const CMyJsonValue* Of(const CMyJsonObj& document, const char* meshId) {
        if (!m_gathered) Gather(document);
        const auto found = m_byMesh.find(meshId);
        return found == m_byMesh.end() ? nullptr : found->second;
    }

private:
    void Gather(const CMyJsonObj& document) {
        m_gathered = true;
        const CMyJsonValue* nodes = MemberArray(document, "nodes");
        for (int n = 0; nodes && n < nodes->ValueArrLength(); ++n) {
            const CMyJsonObj* node = ObjectOf(nodes->ValueArrItem(n));
            const CMyJsonValue* mesh = MemberNumber(node, "mesh");
            const CMyJsonValue* weights = MemberArray(node, "weights");
            // Nodes name a mesh by number, so the number is turned into the key text the
            // dictionary uses. emplace leaves an existing entry alone, which is what makes the
            // first node win.
            if (mesh && weights) m_byMesh.emplace(IdentifierText(mesh->ValueNumber()).GetString(), weights);
        }
    }

    bool m_gathered = false;
    std::unordered_map<std::string, const CMyJsonValue*> m_byMesh;
};

std::vector<double> DefaultWeights(const CMyJsonObj& document, const CMyJsonObj& mesh, const char* meshId,
                                   NodeWeights& nodeWeights) {
    const CMyJsonValue* weights = MemberArray(mesh, "weights");
    // A "weights" array on the mesh wins even when it is empty; the nodes are asked only if it is
    // absent.
    if (!weights) weights = nodeWeights.Of(document, meshId);
    std::vector<double> numbers;
    for (int i = 0; weights && i < weights->ValueArrLength(); ++i) {
        const CMyJsonValue* w = weights->ValueArrItem(i);
        // An entry that is not a number counts as 0 instead of being dropped, so weight i still
        // belongs to target i.
        numbers.push_back(w && w->IsNumber() ? w->ValueNumber() : 0.0);
    }
    return numbers;
}

// Gives an empty string when there is no usable reference; callers take that as "attribute
// absent".
CKLString AccessorReference(const CMyJsonValue* value) {
    if (value && value->IsStr()) return CKLString(value->ValueStr());
    if (value && value->IsNumber()) return IdentifierText(value->ValueNumber());
    return CKLString();
}

// Adds weight * target onto `base` for one attribute; a tangent's target moves xyz only.
bool AddTarget(const CMyJsonObj& document, const BinaryBody& body, const AppendedDataList& list, const char* targetId,
               double weight, std::vector<float>& base, int baseComponents) {
    std::vector<float> delta;
    int components = 0;
    if (!ReadAccessorFloats(document, body, list, targetId, delta, components)) return false;
    // A VEC3 target on a VEC4 tangent passes and leaves w as it was; a target wider than its base
    // is refused.
    if (components > baseComponents || components < 3) return false;
    const size_t count = base.size() / static_cast<size_t>(baseComponents);
    if (delta.size() / static_cast<size_t>(components) != count) return false;
    for (size_t i = 0; i < count; ++i) {
        for (int c = 0; c < components; ++c) {
            // The two arrays may have different widths: for i = 2 and c = 1, a 4-wide base is
            // indexed at 9 and a 3-wide delta at 7. A base of 1.0 with weight 0.5 and delta 0.4
            // becomes 1.2.
            base[i * baseComponents + c] += static_cast<float>(weight * delta[i * components + c]);
        }
    }
    return true;
}

bool BakePrimitive(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CMyJsonObj& primitive,
                   const std::vector<double>& weights) {
    const CMyJsonValue* targets = MemberArray(primitive, "targets");
    CMyJsonObj* attributes = MemberObject(primitive, "attributes");
    bool any = false;
    // With no weights, or zeros alone, the base is already the default shape. Nothing is read or
    // written, and the caller still removes the targets.
    for (double w : weights) any = any || w != 0;
    if (!targets || !attributes || !any) return true;
    // Draco holds the base attributes and knows no targets: there is no base to move here.
    if (MemberObject(MemberObject(primitive, "extensions"), "KHR_draco_mesh_compression")) return false;
    for (const char* name : kMorphedAttributes) {
        const CKLString baseId = AccessorReference(MemberValue(attributes, name));
        if (baseId.IsEmpty()) continue;
        std::vector<float> values;
        int components = 0;
        if (!ReadAccessorFloats(document, body, list, baseId, values, components)) return false;
        bool moved = false;
        // Targets beyond the list of weights count as weight 0, and surplus weights are ignored.
        for (int t = 0; t < targets->ValueArrLength() && t < static_cast<int>(weights.size()); ++t) {
            const CKLString targetId = AccessorReference(MemberValue(ObjectOf(targets->ValueArrItem(t)), name));
            if (targetId.IsEmpty() || weights[static_cast<size_t>(t)] == 0) continue;
            if (!AddTarget(document, body, list, targetId, weights[static_cast<size_t>(t)], values, components)) {
                return false;
            }
            moved = true;
        }
        // An attribute that no weighted target touches keeps its accessor, so no copy is made.
        if (!moved) continue;
        // A new accessor: the base may be shared by primitives that draw other weights.
        CMyJsonObj* morphed = FindAccessor(document, baseId)->Clone();
        CKLString morphedId;
        // The clone is rewritten after it is in the document under its new identifier. It first
        // names the base's view, and WriteFloatAccessor gives it one of its own, leaving the
        // base's data untouched.
        AddAccessor(document, morphedId, morphed);
        WriteFloatAccessor(document, list, *morphed, values, components);
        attributes->SetMember(name, new CMyJsonValue(morphedId.GetString()));
    }
    return true;
}

void RemoveNodeWeights(CMyJsonObj& document) {
    const CMyJsonValue* nodes = MemberArray(document, "nodes");
    for (int n = 0; nodes && n < nodes->ValueArrLength(); ++n) {
        if (CMyJsonObj* node = ObjectOf(nodes->ValueArrItem(n))) node->DelItem("weights");
    }
}

}  // namespace

bool BakeMorphTargets(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& message) {
    CMyJsonObj* meshes = MemberObject(document, "meshes");
    DocumentReferences references;
    NodeWeights nodeWeights;
    bool counted = false;
    for (int m = 0; meshes && m < meshes->ValueCount(); ++m) {
        CMyJsonObj* mesh = meshes->ItemObj(m);
        const CMyJsonValue* primitives = MemberArray(mesh, "primitives");
        if (!primitives) continue;
        std::vector<double> weights;
        bool weighed = false;
        for (int p = 0; p < primitives->ValueArrLength(); ++p) {
            CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p));
            if (!primitive || !primitive->Has("targets")) continue;
            // Computed at most once per mesh, and only when one of its primitives has targets.
            if (!weighed) weights = DefaultWeights(document, *mesh, meshes->ItemKey(m), nodeWeights);
            weighed = true;
            // Counted before the first primitive is changed, so that the totals include the
            // references about to be released.
            if (!counted) references.Count(document);
            counted = true;
            // The primitive as it was: what it named and no longer names leaves the document.
            const std::unique_ptr<CMyJsonObj> before(primitive->Clone());
            if (!BakePrimitive(document, body, list, *primitive, weights)) {
                message.Format(kMsgMorphTargetInvalid, meshes->ItemKey(m), p);
                return false;
            }
            primitive->DelItem("targets");
            // The new references are added before the old ones are released. An accessor named
            // both before and after, such as the indices, goes from 1 to 2 and back to 1; the
            // other order would take it to 0 and drop data still in use.
            references.CountPrimitive(*primitive, 1);
            references.ReleasePrimitive(document, *before, list);
        }
        mesh->DelItem("weights");
    }
    // Must follow the loop: NodeWeights still points at these arrays while meshes are being baked.
    RemoveNodeWeights(document);
    return true;
}
