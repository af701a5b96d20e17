/*
 * Turns sparse glTF accessors into dense ones, editing the document and the list of appended
 * blocks in place. DensifySparseAccessors walks the accessors and hands each one that has "sparse"
 * to DensifyAccessor, which checks the input, builds a packed block from base elements and
 * replacements, and only then edits the JSON. One DocumentReferences serves the whole walk: it is
 * filled before the first edit and kept in step with each later one.
 */
#include <cstring>
#include <memory>

#include "geometry/Geometry.h"
#include "indices/Indices.h"
#include "json/Lookup.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

// The sparse members name glTF 2.0 buffer views by number; the dictionary keys are their texts.
CKLString ViewIdOf(const CMyJsonObj* object) {
    const CMyJsonValue* value = MemberValue(object, "bufferView");
    if (!value) return CKLString();
    if (value->IsStr()) return CKLString(value->ValueStr());
    if (value->IsNumber()) return IdentifierText(value->ValueNumber());
    return CKLString();
}

// `count` * `size` bytes of the sparse part `part` from its view, or null.
const unsigned char* SparseBytes(const CMyJsonObj& document, const BinaryBody& body, const CMyJsonObj* part,
                                 uint64_t count, uint64_t size) {
    int32_t length = 0;
    const CKLString viewId = ViewIdOf(part);
    if (viewId.IsEmpty()) return nullptr;
    const unsigned char* data = GetBufferViewData(document, viewId, body, length);
    int32_t offset = 0;
    const CMyJsonValue* offsetValue = MemberValue(part, "byteOffset");
    if (offsetValue && (!GetIntValue(offsetValue, offset) || offset < 0)) return nullptr;
    // The offset is compared first because the unsigned subtraction would wrap if it exceeded the
    // length. With length 100 and offset 40, 60 bytes remain: 5 elements of 12 bytes fit, 6 do
    // not.
    if (!data || static_cast<uint64_t>(offset) > static_cast<uint64_t>(length) ||
        count * size > static_cast<uint64_t>(length) - static_cast<uint64_t>(offset)) {
        return nullptr;
    }
    return data + offset;
}

// Copies with memcpy because an index may lie at an unaligned address. The default case serves
// 5125, the only other type DensifyAccessor lets through.
uint32_t IndexAt(const unsigned char* at, int32_t componentType) {
    switch (componentType) {
        case 5121: return at[0];
        case 5123: { uint16_t v; std::memcpy(&v, at, 2); return v; }
        default: { uint32_t v; std::memcpy(&v, at, 4); return v; }
    }
}

bool DensifyAccessor(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CMyJsonObj& accessor,
                     const char* id, DocumentReferences& references) {
    const CMyJsonObj* sparse = MemberObject(accessor, "sparse");
    const CB3DMAccessor base(document, body, list, id);
    const int components = ComponentsOfType(base.m_nType);
    // A base without a view is allowed and counts as zeros, but one that names a view without
    // readable data is refused.
    if (!sparse || components == 0 || base.m_nCount < 0 || (base.GetBufferViewId() && !base.m_pData)) return false;
    const uint64_t elementSize = static_cast<uint64_t>(components) * ComponentSize(base.m_nComponentType);
    const uint64_t total = static_cast<uint64_t>(base.m_nCount) * elementSize;
    // Without a view the count alone is declared: 256 MiB at most.
    if (total > (base.m_pData ? uint64_t{INT32_MAX} : uint64_t{1} << 28)) return false;
    int32_t count = 0;
    const CMyJsonObj* indices = MemberObject(sparse, "indices");
    int32_t indexType = 0;
    // An accessor with no elements is refused here too, since no count can be both at least 1 and
    // at most 0.
    if (!MemberInt(sparse, "count", count) || count < 1 || count > base.m_nCount || !indices ||
        !MemberInt(indices, "componentType", indexType) ||
        (indexType != 5121 && indexType != 5123 && indexType != 5125)) {
        return false;
    }
    const unsigned char* indexBytes = SparseBytes(document, body, indices, count, ComponentSize(indexType));
    const unsigned char* valueBytes = SparseBytes(document, body, MemberObject(sparse, "values"), count, elementSize);
    if (!indexBytes || !valueBytes) return false;

    // The trailing () zeroes the block, which is all the base content there is when no view
    // exists.
    std::unique_ptr<unsigned char[]> block(new unsigned char[total == 0 ? 1 : static_cast<size_t>(total)]());
    for (int32_t i = 0; base.m_pData && i < base.m_nCount; ++i) {
        std::memcpy(block.get() + i * elementSize, base.m_pData + static_cast<uint64_t>(i) * base.m_nByteStride,
                    static_cast<size_t>(elementSize));
    }
    // Replacements must come after the base copy they overwrite; if an index repeats, the later
    // value stays. With 5123 indices and 12-byte elements, i = 2 reads its index at byte 4 and its
    // value at byte 24, and target 7 is written at byte 84. An index out of range fails while the
    // document is still unchanged.
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t target = IndexAt(indexBytes + static_cast<uint64_t>(i) * ComponentSize(indexType), indexType);
        if (target >= static_cast<uint32_t>(base.m_nCount)) return false;
        std::memcpy(block.get() + target * elementSize, valueBytes + i * elementSize, static_cast<size_t>(elementSize));
    }
    // The views of the base, the indices and the values, released once the accessor is dense.
    const CKLString oldViews[] = {ViewIdOf(&accessor), ViewIdOf(indices), ViewIdOf(MemberObject(sparse, "values"))};
    std::unique_ptr<CMyJsonObj> ownedView(new CMyJsonObj());
    ownedView->AddItem("buffer", "binary_glTF");
    ownedView->AddItem("byteLength", static_cast<int64_t>(total));
    CMyJsonObj* view = ownedView.get();
    CKLString viewId;
    AddBufferView(document, viewId, ownedView.release());
    // The cast loses nothing, as total was limited to INT32_MAX above.
    list.Append(new AppendedData(viewId, view, block.release(), static_cast<int32_t>(total)));
    accessor.SetMember("bufferView", new CMyJsonValue(viewId.GetString()));
    accessor.SetMember("byteOffset", new CMyJsonValue(0));
    // `indices` must not be used after this; the old view ids were collected beforehand for that
    // reason.
    accessor.DelItem("sparse");
    references.CountBufferView(viewId, 1);
    // Each reference given up is released once, so a view shared by indices and values is released
    // twice.
    for (const CKLString& old : oldViews) {
        if (!old.IsEmpty()) references.ReleaseBufferView(document, old, list);
    }
    return true;
}

}  // namespace

bool DensifySparseAccessors(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list,
                            CKLString& message) {
    CMyJsonObj* accessors = MemberObject(document, "accessors");
    DocumentReferences references;
    bool counted = false;
    for (int i = 0; accessors && i < accessors->ValueCount(); ++i) {
        CMyJsonObj* accessor = accessors->ItemObj(i);
        if (!accessor || !accessor->Has("sparse")) continue;
        // Counting waits for the first sparse accessor and runs once, because DensifyAccessor
        // updates the counts itself.
        if (!counted) references.Count(document);
        counted = true;
        const char* id = accessors->ItemKey(i);
        if (!DensifyAccessor(document, body, list, *accessor, id, references)) {
            message.Format(kMsgSparseInvalid, id);
            return false;
        }
    }
    return true;
}
