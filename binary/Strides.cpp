#include "binary/Binary.h"
#include "binary/DictionaryEntry.h"

namespace {

// Whether any buffer view has a numeric "byteStride"; read without handing out values. Most
// models have none after the layout, and then no accessor needs to be visited.
bool AnyViewHasStride(const CMyJsonObj* views) {
    double stride = 0;
    for (int i = 0; views && i < views->ValueCount(); ++i) {
        if (MemberDouble(views->ItemObj(i), "byteStride", stride)) return true;
    }
    return false;
}

}  // namespace

void CopyByteStrideToAccessors(CMyJsonObj& document) {
    CMyJsonObj* accessors = document.FindObj("accessors");
    if (!accessors) return;
    const CMyJsonObj* views = MemberObject(document, "bufferViews");
    if (!AnyViewHasStride(views)) return;
    for (int i = 0; i < accessors->ValueCount(); ++i) {
        CMyJsonObj* accessor = accessors->ItemObj(i);
        if (!accessor) continue;
        CMyJsonValue* viewId = nullptr;
        if (!accessor->Value("bufferView", viewId) || !viewId || !viewId->IsStr()) continue;
        const CMyJsonObj* view = EntryIn(views, viewId->ValueStr());
        CMyJsonValue* stride = nullptr;
        if (!view || !view->Value("byteStride", stride) || !stride || !stride->IsNumber()) continue;
        accessor->SetMember("byteStride", stride->Clone());
    }
}

namespace {

// The entries AddBufferViewTargets reads, each dictionary found once.
struct TargetDictionaries {
    const CMyJsonObj* m_accessors;
    const CMyJsonObj* m_views;
};

// The buffer view of accessor `accessorId`, or null.
CMyJsonObj* ViewOfAccessor(const TargetDictionaries& dictionaries, const char* accessorId) {
    const char* viewId = MemberString(EntryIn(dictionaries.m_accessors, accessorId), "bufferView");
    return EntryIn(dictionaries.m_views, viewId);
}

// Stored as a plain number member: no value object is made for it.
void SetTargetIfMissing(CMyJsonObj* view, int target) {
    if (view && !view->Has("target")) view->AddItem("target", target);
}

void AddPrimitiveTargets(const TargetDictionaries& dictionaries, const CMyJsonObj* primitive) {
    if (const char* indices = MemberString(primitive, "indices")) {
        SetTargetIfMissing(ViewOfAccessor(dictionaries, indices), kElementArrayBuffer);
    }
    const CMyJsonObj* attributes = MemberObject(primitive, "attributes");
    for (int a = 0; attributes && a < attributes->ValueCount(); ++a) {
        const CMyJsonValue* accessorId = attributes->ItemValue(a);
        if (accessorId && accessorId->IsStr()) {
            SetTargetIfMissing(ViewOfAccessor(dictionaries, accessorId->ValueStr()), kArrayBuffer);
        }
    }
}

}  // namespace

void AddBufferViewTargets(CMyJsonObj& document) {
    const CMyJsonObj* meshes = MemberObject(document, "meshes");
    const TargetDictionaries dictionaries{MemberObject(document, "accessors"), MemberObject(document, "bufferViews")};
    for (int m = 0; meshes && m < meshes->ValueCount(); ++m) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(m), "primitives");
        for (int p = 0; primitives && p < primitives->ValueArrLength(); ++p) {
            AddPrimitiveTargets(dictionaries, ObjectOf(primitives->ValueArrItem(p)));
        }
    }
}
