#include <cstdint>
#include <cstring>
#include <vector>

#include "binary/Binary.h"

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

// The walk of AddBufferViewTargets. Following each primitive's accessor to its view chains
// loads through objects scattered over the document, one cache miss after the other; so the
// accessors are first swept in dictionary order, where their objects and views lie one after
// the other, and each is given the view it reads when that view still lacks a target. The
// primitives then only find their accessors' positions, and touch the few views that change.
struct TargetWalk {
    const CMyJsonObj* m_accessors;
    const CMyJsonObj* m_views;
    std::vector<CMyJsonObj*> m_untargeted;  // by accessor position; null: no view or it has a target
};

void SweepAccessors(TargetWalk& walk) {
    const int count = walk.m_accessors ? walk.m_accessors->ValueCount() : 0;
    walk.m_untargeted.assign(static_cast<size_t>(count), nullptr);
    for (int i = 0; i < count; ++i) {
        CMyJsonObj* view = EntryIn(walk.m_views, MemberString(walk.m_accessors->ItemObj(i), "bufferView"));
        if (view && !view->Has("target")) walk.m_untargeted[static_cast<size_t>(i)] = view;
    }
}

// The view of accessor `accessorId` that may still need a target, or null. An identifier that
// is its entry's position (the dictionaries made from arrays) is answered from the sweep: the
// dictionary's member at that position must be the very object the identifier names. Any
// other is followed through its accessor.
CMyJsonObj* ViewToTarget(const TargetWalk& walk, const char* accessorId) {
    CMyJsonObj* accessor = EntryIn(walk.m_accessors, accessorId);
    if (!accessor) return nullptr;
    const int64_t position = DecimalIdentifierNumber(accessorId, std::strlen(accessorId));
    if (position >= 0 && static_cast<uint64_t>(position) < walk.m_untargeted.size() &&
        walk.m_accessors->ItemObj(static_cast<int>(position)) == accessor) {
        return walk.m_untargeted[static_cast<size_t>(position)];
    }
    return EntryIn(walk.m_views, MemberString(accessor, "bufferView"));
}

// Stored as a plain number member: no value object is made for it.
void SetTargetIfMissing(CMyJsonObj* view, int target) {
    if (view && !view->Has("target")) view->AddItem("target", target);
}

void AddPrimitiveTargets(const TargetWalk& walk, const CMyJsonObj* primitive) {
    if (const char* indices = MemberString(primitive, "indices")) {
        SetTargetIfMissing(ViewToTarget(walk, indices), kElementArrayBuffer);
    }
    const CMyJsonObj* attributes = MemberObject(primitive, "attributes");
    for (int a = 0; attributes && a < attributes->ValueCount(); ++a) {
        const CMyJsonValue* accessorId = attributes->ItemValue(a);
        if (accessorId && accessorId->IsStr()) SetTargetIfMissing(ViewToTarget(walk, accessorId->ValueStr()), kArrayBuffer);
    }
}

}  // namespace

void AddBufferViewTargets(CMyJsonObj& document) {
    const CMyJsonObj* meshes = MemberObject(document, "meshes");
    if (!meshes) return;
    TargetWalk walk{MemberObject(document, "accessors"), MemberObject(document, "bufferViews"), {}};
    SweepAccessors(walk);
    for (int m = 0; m < meshes->ValueCount(); ++m) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(m), "primitives");
        for (int p = 0; primitives && p < primitives->ValueArrLength(); ++p) {
            AddPrimitiveTargets(walk, ObjectOf(primitives->ValueArrItem(p)));
        }
    }
}
