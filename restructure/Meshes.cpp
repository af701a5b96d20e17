/*
 * Turns the numeric references inside mesh primitives into identifier texts, editing the JSON
 * values where they stand. The exported function walks the "meshes" dictionary and its
 * "primitives" arrays and hands each primitive object to the helper, which checks and rewrites it
 * and fills in the message when it fails. The first failure ends the walk without rolling back
 * values already rewritten.
 */
#include "json/Lookup.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

bool ConvertPrimitive(CMyJsonObj& primitive, CKLString& message) {
    CMyJsonObj* attributes = MemberObject(primitive, "attributes");
    if (attributes == nullptr) {
        message = kMsgPrimitiveAttributesMissing;
        return false;
    }
    for (int i = 0; i < attributes->ValueCount(); ++i) {
        CMyJsonValue* accessor = attributes->ItemValue(i);
        // A rewritten value is a string, so a second run over the same primitive fails here.
        if (accessor == nullptr || !accessor->IsNumber()) {
            message.Format(kMsgPrimitiveAttributeNotNumber, attributes->ItemKey(i));
            return false;
        }
        // Replaced through the value itself: the attribute name comes from the input and is
        // never looked up again.
        ReplaceByIdentifier(*accessor);
    }
    if (CMyJsonValue* indices = MemberValue(primitive, "indices")) ReplaceByIdentifier(*indices);
    CMyJsonValue* material = MemberValue(primitive, "material");
    // Tested last: on failure the attributes and indices of this primitive are texts already.
    if (material == nullptr || !material->IsNumber()) {
        message = kMsgPrimitiveMaterialMissing;
        return false;
    }
    ReplaceByIdentifier(*material);
    return true;
}

}  // namespace

bool ConvertMeshes(CMyJsonObj& document, CKLString& message) {
    CMyJsonObj* meshes = MemberObject(document, "meshes");
    if (meshes == nullptr) {
        message = kMsgMeshesMissing;
        return false;
    }
    for (int m = 0; m < meshes->ValueCount(); ++m) {
        const CMyJsonObj* mesh = meshes->ItemObj(m);
        if (mesh == nullptr) continue;
        const CMyJsonValue* primitives = MemberArray(*mesh, "primitives");
        if (primitives == nullptr) continue;
        for (int p = 0; p < primitives->ValueArrLength(); ++p) {
            const CMyJsonValue* primitive = primitives->ValueArrItem(p);
            if (primitive == nullptr || !primitive->IsObj()) {
                message = kMsgPrimitivesNotObjectArray;
                return false;
            }
            if (!ConvertPrimitive(*primitive->ValueObj(), message)) return false;
        }
    }
    return true;
}
