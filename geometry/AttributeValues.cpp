/*
 * Turns accessor elements into plain floats and turns floats back into an accessor. Reading
 * resolves the accessor, checks its types and size, then converts component by component,
 * following the byte stride. Writing packs the floats into an appended block, adds a buffer view
 * for it and rewrites the accessor's members in place, bounds included. A caller that converts an
 * accessor onto itself has to read before it writes, since writing replaces the view and component
 * type that reading depends on.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "geometry/Geometry.h"
#include "json/Lookup.h"

namespace {

// One component as glTF 2.0 reads it.
float ComponentValue(const unsigned char* at, int32_t componentType, bool normalized) {
    // ReadAccessorFloats lets six component types through, so the default branch is reached by
    // 5126 alone. The multi-byte cases copy with memcpy because a document's offsets and strides
    // may leave the address unaligned.
    switch (componentType) {
        case 5120: {
            // The signed range has one more negative value than positive: -128 / 127 is about
            // -1.008 and is raised to -1. Without "normalized" it stays -128.
            const float v = static_cast<int8_t>(at[0]);
            return normalized ? std::max(v / 127.0f, -1.0f) : v;
        }
        case 5121: return normalized ? at[0] / 255.0f : at[0];
        case 5122: {
            int16_t v;
            std::memcpy(&v, at, 2);
            return normalized ? std::max(v / 32767.0f, -1.0f) : v;
        }
        case 5123: {
            uint16_t v;
            std::memcpy(&v, at, 2);
            return normalized ? v / 65535.0f : v;
        }
        case 5125: {
            uint32_t v;
            std::memcpy(&v, at, 4);
            // "normalized" has no effect here. A float holds whole numbers exactly up to 2^24, so
            // 16777217 comes out as 16777216.
            return static_cast<float>(v);
        }
        default: {
            float v;
            std::memcpy(&v, at, 4);
            return v;
        }
    }
}

CMyJsonValue* BoundArray(const std::vector<double>& numbers) {
    std::unique_ptr<CMyJsonValue> array(CMyJsonValue::NewArray());
    for (double n : numbers) array->AddValueToArr(new CMyJsonValue(n), -1);
    return array.release();
}

void SetBounds(CMyJsonObj& accessor, const std::vector<float>& values, int components) {
    // A component without a single finite value keeps these zeros as its bounds, and so does an
    // empty accessor: both arrays have `components` entries in any case.
    std::vector<double> smallest(static_cast<size_t>(components), 0), largest(static_cast<size_t>(components), 0);
    std::vector<bool> seen(static_cast<size_t>(components), false);
    for (size_t i = 0; i < values.size(); ++i) {
        // Values lie element after element: with 3 components, index 7 is component 1 of element
        // 2.
        const size_t c = i % static_cast<size_t>(components);
        const double v = values[i];
        // JSON has no NaN or infinity; such values cannot bound anything.
        if (!std::isfinite(v)) continue;
        // The first finite value sets both bounds. Without `seen`, the starting 0 would remain as
        // the minimum of 5 and 7.
        if (!seen[c] || v < smallest[c]) smallest[c] = v;
        if (!seen[c] || v > largest[c]) largest[c] = v;
        seen[c] = true;
    }
    accessor.SetMember("min", BoundArray(smallest));
    accessor.SetMember("max", BoundArray(largest));
}

}  // namespace

// On false, `values` is untouched, but `components` may already have been set.
bool ReadAccessorFloats(const CMyJsonObj& document, const BinaryBody& body, const AppendedDataList& list,
                        const char* id, std::vector<float>& values, int& components) {
    const CB3DMAccessor accessor(document, body, list, id);
    if (!accessor.m_pAccessor || accessor.m_nCount < 0) return false;
    components = ComponentsOfType(accessor.m_nType);
    if (components == 0) return false;
    switch (accessor.m_nComponentType) {
        case 5120: case 5121: case 5122: case 5123: case 5125: case 5126: break;
        default: return false;
    }
    // Multiplied in 64 bits, since a large count times the components can exceed 32 bits before
    // the limit is tested.
    const uint64_t total = static_cast<uint64_t>(accessor.m_nCount) * static_cast<uint64_t>(components);
    // The floats must fit one appended block.
    if (total > INT32_MAX / sizeof(float)) return false;
    if (!accessor.GetBufferViewId()) {
        // A declared count alone may not allocate without limit: 256 MiB of zeros at most.
        if (total > (1u << 26)) return false;
        values.assign(static_cast<size_t>(total), 0.0f);
        return true;
    }
    if (!accessor.m_pData) return false;
    const CMyJsonValue* normalizedValue = MemberValue(accessor.m_pAccessor, "normalized");
    const bool normalized = normalizedValue && normalizedValue->IsBool() && normalizedValue->ValueBool();
    const int size = ComponentSize(accessor.m_nComponentType);
    values.resize(static_cast<size_t>(total));
    for (int32_t i = 0; i < accessor.m_nCount; ++i) {
        // The stride may exceed the element size when attributes are interleaved: with SHORT
        // components and stride 16, component 1 of element 2 is read at 2 * 16 + 1 * 2 = byte 34.
        const unsigned char* element = accessor.m_pData + static_cast<uint64_t>(i) * accessor.m_nByteStride;
        for (int c = 0; c < components; ++c) {
            values[static_cast<size_t>(i) * components + c] =
                ComponentValue(element + c * size, accessor.m_nComponentType, normalized);
        }
    }
    return true;
}

// `components` must not be zero and the byte size must fit an int32_t; values from
// ReadAccessorFloats meet both.
void WriteFloatAccessor(CMyJsonObj& document, AppendedDataList& list, CMyJsonObj& accessor,
                        const std::vector<float>& values, int components) {
    const int32_t length = static_cast<int32_t>(values.size() * sizeof(float));
    std::unique_ptr<unsigned char[]> block(new unsigned char[values.empty() ? 1 : values.size() * sizeof(float)]);
    if (!values.empty()) std::memcpy(block.get(), values.data(), values.size() * sizeof(float));
    std::unique_ptr<CMyJsonObj> ownedView(new CMyJsonObj());
    ownedView->AddItem("buffer", "binary_glTF");
    ownedView->AddItem("byteLength", length);
    ownedView->AddItem("target", 34962);
    // Ownership of the view is given up in the next call, while the record below still needs its
    // address. AddBufferView also fills in the identifier, so it has to come before the record.
    CMyJsonObj* view = ownedView.get();
    CKLString viewId;
    AddBufferView(document, viewId, ownedView.release());
    list.Append(new AppendedData(viewId, view, block.release(), length));
    accessor.SetMember("bufferView", new CMyJsonValue(viewId.GetString()));
    accessor.SetMember("byteOffset", new CMyJsonValue(0));
    accessor.SetMember("componentType", new CMyJsonValue(5126));
    accessor.SetMember("count", new CMyJsonValue(static_cast<int64_t>(values.size() / components)));
    // The floats already hold the divided values, and they are tightly packed, so the old
    // normalization, sparse part and stride no longer describe them.
    accessor.DelItem("normalized");
    accessor.DelItem("sparse");
    accessor.DelItem("byteStride");
    SetBounds(accessor, values, components);
}
