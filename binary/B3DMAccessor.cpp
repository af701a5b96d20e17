#include <cstring>

#include "binary/Binary.h"
#include "json/Lookup.h"
#include "platform/NoCase.h"

namespace {

bool IsKnownComponentType(int32_t componentType) {
    switch (componentType) {
        case 5120: case 5121: case 5122: case 5123: case 5125: case 5126:
            return true;
        default:
            return false;
    }
}

// The largest stride a vertex attribute may have in WebGL 1.0.
constexpr int32_t kMaxByteStride = 255;

}  // namespace

int ComponentsOfType(int32_t typeCode) {
    static const int kComponents[] = {1, 2, 3, 4, 4, 9, 16};
    if (typeCode < 0 || typeCode > 6) return 0;
    return kComponents[typeCode];
}

int ComponentSize(int32_t componentType) {
    switch (componentType) {
        case 5120: case 5121:
            return 1;
        case 5122: case 5123:
            return 2;
        default:
            return 4;
    }
}

int32_t AccessorTypeCode(const char* typeName) {
    static const char* const kNames[] = {"SCALAR", "VEC2", "VEC3", "VEC4", "MAT2", "MAT3", "MAT4"};
    if (!typeName) return -1;
    // The names as written, the usual spelling, before any other case: every accessor of a
    // model is asked about, so only a name with the same first byte is compared in full.
    for (int32_t code = 0; code < 7; ++code) {
        if (typeName[0] == kNames[code][0] && std::strcmp(typeName, kNames[code]) == 0) return code;
    }
    const size_t length = std::strlen(typeName);
    for (int32_t code = 0; code < 7; ++code) {
        if (CompareBytesNoCase(typeName, length, kNames[code], std::strlen(kNames[code])) == 0) return code;
    }
    return -1;
}

AccessorLayout ReadAccessorLayout(const CMyJsonObj& accessor) {
    AccessorLayout layout;
    // Type, then component type, then count: a later one is read only when the earlier is.
    // MemberInt leaves its target alone for a member that is not a number, so a missing
    // "count" leaves the count at 0.
    const char* typeName = MemberString(accessor, "type");
    if (!typeName) return layout;
    layout.m_nType = AccessorTypeCode(typeName);
    if (layout.m_nType >= 0 && MemberInt(accessor, "componentType", layout.m_nComponentType)) {
        MemberInt(accessor, "count", layout.m_nCount);
    }
    return layout;
}

ReaderSource::ReaderSource(const CMyJsonObj& document, const BinaryBody& body, const AppendedDataList& list,
                           int64_t recordsFrom)
    : m_pAccessors(MemberObject(document, "accessors")),
      m_pBufferViews(MemberObject(document, "bufferViews")),
      m_body(body),
      m_list(list),
      m_nRecordsFrom(recordsFrom) {}

// An empty identifier names no entry, as for FindAccessor and FindBufferView.
CMyJsonObj* ReaderSource::Accessor(const char* id) const { return EntryIn(m_pAccessors, id); }

CMyJsonObj* ReaderSource::BufferView(const char* id) const { return EntryIn(m_pBufferViews, id); }

const AppendedData* ReaderSource::Record(const char* bufferViewId) const {
    // Identifiers compare ignoring letter case, which leaves digits as they are: a record
    // numbered so can only have the very same text.
    if (m_nRecordsFrom >= 0 && bufferViewId &&
        DecimalIdentifierNumber(bufferViewId, std::strlen(bufferViewId)) < m_nRecordsFrom) {
        return nullptr;
    }
    return FindAppendedData(m_list, bufferViewId);
}

CB3DMAccessor::CB3DMAccessor(const CMyJsonObj& document, const BinaryBody& body, const AppendedDataList& list,
                             const char* accessorId)
    : CB3DMAccessor(ReaderSource(document, body, list), accessorId) {}

CB3DMAccessor::CB3DMAccessor(const ReaderSource& source, const char* accessorId)
    : CB3DMAccessor(source, accessorId, source.Accessor(accessorId)) {}

CB3DMAccessor::CB3DMAccessor(const ReaderSource& input, const char* accessorId, CMyJsonObj* accessor) {
    const BinaryBody& body = input.m_body;
    m_pAccessor = accessor;
    if (!m_pAccessor) return;
    m_strAccessorId = accessorId;

    const AccessorLayout layout = ReadAccessorLayout(*m_pAccessor);
    m_nType = layout.m_nType;
    m_nComponentType = layout.m_nComponentType;
    m_nCount = layout.m_nCount;

    const char* viewId = GetBufferViewId();
    if (!viewId) return;
    int32_t accessorOffset = 0;
    if (!MemberInt(m_pAccessor, "byteOffset", accessorOffset) || accessorOffset < 0) return;

    // The source range the elements must lie in: [source, source + sourceLength).
    const unsigned char* source = nullptr;
    uint64_t sourceLength = 0;
    uint64_t start = 0;
    int32_t declaredStride = 0;
    if (const AppendedData* record = input.Record(viewId)) {
        // An appended block holds the accessor's elements from its first byte, tightly packed.
        m_nViewOffset = 0;
        source = record->m_pData;
        sourceLength = (record->m_pData && record->m_nLength > 0) ? static_cast<uint64_t>(record->m_nLength) : 0;
    } else {
        const CMyJsonObj* view = input.BufferView(viewId);
        m_pBufferView = view;
        if (!MemberInt(view, "byteOffset", m_nViewOffset) || m_nViewOffset < 0) return;
        int32_t viewLength = 0;
        if (!MemberInt(view, "byteLength", viewLength) || viewLength < 0) return;
        const uint64_t viewStart = static_cast<uint64_t>(m_nViewOffset);
        if (viewStart > body.m_nLength || static_cast<uint64_t>(viewLength) > body.m_nLength - viewStart) return;
        if (body.m_pData) source = body.m_pData + viewStart;
        sourceLength = static_cast<uint64_t>(viewLength);
        start = static_cast<uint64_t>(accessorOffset);
        if (MemberInt(view, "byteStride", declaredStride) && declaredStride < 0) return;
    }

    if (!IsKnownComponentType(m_nComponentType)) return;
    const int32_t elementSize = ComponentsOfType(m_nType) * ComponentSize(m_nComponentType);
    if (elementSize <= 0) return;
    // A stride of 0 is glTF's own spelling of "tightly packed".
    int32_t stride = elementSize;
    if (declaredStride != 0) {
        if (declaredStride < elementSize || declaredStride > kMaxByteStride) return;
        stride = declaredStride;
    }
    if (m_nCount < 0) return;

    // At most (2^31 - 1) * 255 + 64 bytes: no overflow in 64 bits.
    const uint64_t needed =
        m_nCount == 0 ? 0
                      : static_cast<uint64_t>(m_nCount - 1) * static_cast<uint64_t>(stride) +
                            static_cast<uint64_t>(elementSize);
    if (start > sourceLength || needed > sourceLength - start) return;
    if (!source) return;
    m_nByteStride = stride;
    m_pData = source + start;
}

CB3DMAccessor::~CB3DMAccessor() {
    if (m_bOwnAccessor) delete m_pAccessor;
    if (m_bOwnData) delete[] m_pData;
}

const char* CB3DMAccessor::GetBufferViewId() const {
    if (!m_pAccessor) return nullptr;
    return MemberString(m_pAccessor, "bufferView");
}
