#include "binary/Binary.h"

void CopyByteStrideToAccessors(CMyJsonObj& document) {
    CMyJsonObj* accessors = document.FindObj("accessors");
    if (!accessors) return;
    for (int i = 0; i < accessors->ValueCount(); ++i) {
        CMyJsonObj* accessor = accessors->ItemObj(i);
        if (!accessor) continue;
        CMyJsonValue* viewId = nullptr;
        if (!accessor->Value("bufferView", viewId) || !viewId || !viewId->IsStr()) continue;
        const CMyJsonObj* view = FindBufferView(document, viewId->ValueStr());
        CMyJsonValue* stride = nullptr;
        if (!view || !view->Value("byteStride", stride) || !stride || !stride->IsNumber()) continue;
        accessor->SetMember("byteStride", stride->Clone());
    }
}

namespace {

// The buffer view of accessor `accessorId`, or null.
CMyJsonObj* ViewOfAccessor(const CMyJsonObj& document, const char* accessorId) {
    const char* viewId = MemberString(FindAccessor(document, accessorId), "bufferView");
    return viewId ? FindBufferView(document, viewId) : nullptr;
}

void SetTargetIfMissing(CMyJsonObj* view, int target) {
    if (view && !view->Has("target")) view->SetMember("target", new CMyJsonValue(target));
}

}  // namespace

void AddBufferViewTargets(CMyJsonObj& document) {
    const CMyJsonObj* meshes = MemberObject(document, "meshes");
    for (int m = 0; meshes && m < meshes->ValueCount(); ++m) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(m), "primitives");
        for (int p = 0; primitives && p < primitives->ValueArrLength(); ++p) {
            const CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p));
            if (const char* indices = MemberString(primitive, "indices")) {
                SetTargetIfMissing(ViewOfAccessor(document, indices), kElementArrayBuffer);
            }
            const CMyJsonObj* attributes = MemberObject(primitive, "attributes");
            for (int a = 0; attributes && a < attributes->ValueCount(); ++a) {
                const CMyJsonValue* accessorId = attributes->ItemValue(a);
                if (accessorId && accessorId->IsStr()) {
                    SetTargetIfMissing(ViewOfAccessor(document, accessorId->ValueStr()), kArrayBuffer);
                }
            }
        }
    }
}
