#include <set>
#include <string>

#include "geometry/Geometry.h"
#include "indices/Indices.h"
#include "json/Lookup.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

// The accessor identifier a reference holds: the text, or the text of a glTF 2.0 number.
std::string ReferenceText(const CMyJsonValue* value) {
    if (!value) return std::string();
    if (value->IsStr()) return std::string(value->ValueStr(), value->ValueStrLength());
    if (value->IsNumber()) return IdentifierText(value->ValueNumber()).GetString();
    return std::string();
}

// Whether the accessor is one this step converts: present, on a view, of integer components.
// Converting one accessor changes no other, so this is asked once, before any is converted.
bool IsIntegerAttribute(const CMyJsonObj* accessor) {
    int32_t componentType = 0;
    return accessor && accessor->Has("bufferView") && MemberInt(accessor, "componentType", componentType) &&
           componentType != 5126;
}

// The integer attribute accessors of every primitive (most models have none, and only these
// are kept in the ordered set), or, with `indices`, the index accessors.
void CollectPrimitiveAccessors(const CMyJsonObj& document, std::set<std::string>& found, bool indices) {
    const CMyJsonObj* meshes = MemberObject(document, "meshes");
    for (int m = 0; meshes && m < meshes->ValueCount(); ++m) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(m), "primitives");
        for (int p = 0; primitives && p < primitives->ValueArrLength(); ++p) {
            const CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p));
            if (!primitive) continue;
            if (indices) {
                const std::string index = ReferenceText(MemberValue(primitive, "indices"));
                if (!index.empty()) found.insert(index);
                continue;
            }
            const CMyJsonObj* named = MemberObject(primitive, "attributes");
            for (int a = 0; named && a < named->ValueCount(); ++a) {
                const std::string id = ReferenceText(named->ItemValue(a));
                if (!id.empty() && IsIntegerAttribute(FindAccessor(document, id.c_str()))) found.insert(id);
            }
        }
    }
}

}  // namespace

bool DequantizeAttributes(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list,
                          CKLString& message) {
    std::set<std::string> attributes, indices;
    CollectPrimitiveAccessors(document, attributes, false);
    if (attributes.empty()) return true;
    CollectPrimitiveAccessors(document, indices, true);
    // Counted only when something is converted: a walk over a large document costs.
    DocumentReferences references;
    bool counted = false;
    std::vector<float> values;
    for (const std::string& id : attributes) {
        CMyJsonObj* accessor = FindAccessor(document, id.c_str());
        // An accessor that also serves as indices keeps the integers the indices need.
        if (!accessor || indices.count(id)) continue;
        if (!counted) references.Count(document);
        counted = true;
        int components = 0;
        if (!ReadAccessorFloats(document, body, list, id.c_str(), values, components)) {
            message.Format(kMsgAttributeUnreadable, id.c_str());
            return false;
        }
        std::string oldView;
        MemberText(accessor, "bufferView", oldView);
        WriteFloatAccessor(document, list, *accessor, values, components);
        // A view that nothing else names leaves the document, an appended block at once.
        references.CountBufferView(MemberString(accessor, "bufferView"), 1);
        references.ReleaseBufferView(document, oldView.c_str(), list);
    }
    return true;
}
