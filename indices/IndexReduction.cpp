#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "indices/Indices.h"
#include "json/Lookup.h"
#include "messages/Messages.h"

namespace {

constexpr int32_t kScalar = 0;
constexpr int32_t kUnsignedInt = 5125;
constexpr int32_t kUnsignedShort = 5123;

// The accessor's own "componentType", whatever its "type": the accessor reader takes the
// component type only from an accessor of a type it knows.
bool DeclaresUnsignedInt(const CMyJsonObj& accessor) {
    double componentType = 0;
    return MemberDouble(accessor, "componentType", componentType) && std::trunc(componentType) == kUnsignedInt;
}

// Whether the pass over the primitives may change or refuse anything: a primitive whose
// "indices" accessor is 32-bit or missing, or a mesh that is not an object. Most tiles have
// 16-bit indices throughout, and for them the reference count of the whole document, the
// dearest part of the step, is skipped.
bool AnyPrimitiveToVisit(const CMyJsonObj& document, const CMyJsonObj& meshes) {
    for (int i = 0; i < meshes.ValueCount(); ++i) {
        const CMyJsonObj* mesh = meshes.ItemObj(i);
        if (!mesh) return true;
        const CMyJsonValue* primitives = MemberArray(mesh, "primitives");
        if (!primitives) continue;
        for (int p = 0; p < primitives->ValueArrLength(); ++p) {
            const char* indicesId = MemberString(ObjectOf(primitives->ValueArrItem(p)), "indices");
            if (!indicesId) continue;
            const CMyJsonObj* accessor = FindAccessor(document, indicesId);
            if (!accessor || DeclaresUnsignedInt(*accessor)) return true;
        }
    }
    return false;
}

// The least number that the identifier of every record is the decimal text of, counting in
// the records narrowing will append: these take the first free number from the views' count
// on, which narrowing never lowers. -1 when a record has an identifier of another form.
int64_t RecordsNumberedFrom(const CMyJsonObj& document, const AppendedDataList& list) {
    const CMyJsonObj* views = MemberObject(document, "bufferViews");
    int64_t least = views ? views->ValueCount() : 0;
    for (int i = 0; i < list.Count(); ++i) {
        const std::string& id = list.At(i)->m_strBufferViewId.Bytes();
        const int64_t number = DecimalIdentifierNumber(id.data(), id.size());
        if (number < 0) return -1;
        if (number < least) least = number;
    }
    return least;
}

IndexLimits ClampedLimits(const IndexLimits& limits) {
    IndexLimits clamped = limits;
    if (clamped.m_nVertexLimit < 1) clamped.m_nVertexLimit = 1;
    if (clamped.m_nVertexLimit > 65535) clamped.m_nVertexLimit = 65535;
    return clamped;
}

// Whether index `largest` lies past the located data of accessor `accessorId`, whose element
// count goes into `count`. A declared count above `largest` settles it without locating the
// data: narrowing passes over attributes whose data cannot be located, so only an attribute
// that might be too short is read in full.
bool IndexPastLocatedData(const ReaderSource& source, const char* accessorId, uint32_t largest, int32_t& count) {
    CMyJsonObj* accessor = source.Accessor(accessorId);
    if (!accessor) return false;
    if (static_cast<int64_t>(largest) < ReadAccessorLayout(*accessor).m_nCount) return false;
    const CB3DMAccessor reader(source, accessorId, accessor);
    count = reader.m_nCount;
    return reader.m_pData != nullptr;
}

// The largest index must name a vertex of every readable attribute; attributes whose data
// cannot be located are not read by narrowing and are passed over.
// `firstReader` reads the first attribute already.
bool CheckNarrowedIndexRange(const ReaderSource& source, const CB3DMAccessor& indexReader,
                             const CMyJsonObj& attributes, const CB3DMAccessor& firstReader, CKLString& error) {
    if (indexReader.m_nCount <= 0) return true;
    const uint32_t largest = LargestSourceIndex(indexReader);
    const auto refuse = [&](int i, int32_t count) {
        error.Format(kMsgIndexOutOfRange, indexReader.m_strAccessorId.GetString(), largest, attributes.ItemKey(i),
                     count);
        return false;
    };
    if (firstReader.m_pData && static_cast<int64_t>(largest) >= firstReader.m_nCount) {
        return refuse(0, firstReader.m_nCount);
    }
    for (int i = 1; i < attributes.ValueCount(); ++i) {
        const CMyJsonValue* value = attributes.ItemValue(i);
        if (!value || !value->IsStr()) continue;
        int32_t count = 0;
        if (IndexPastLocatedData(source, value->ValueStr(), largest, count)) return refuse(i, count);
    }
    return true;
}

// The checks of the index data before anything changes: SCALAR elements located inside a
// view the document has. `indexView` is that view or null.
bool CheckIndexData(const CB3DMAccessor& indexReader, const CMyJsonObj* indexView, CKLString& error) {
    const char* indicesId = indexReader.m_strAccessorId.GetString();
    // Any other type than SCALAR leaves the reader without a component type, and the 32-bit
    // indices would pass through unread.
    if (indexReader.m_nType != kScalar) {
        error.Format(kMsgAccessorRangeInvalid, indicesId, "type");
        return false;
    }
    // 32-bit indices must not survive: WebGL 1.0 cannot draw them, so indices that cannot be
    // read are refused rather than passed through.
    if (!indexView) {
        error = kMsgIndexBufferViewMissing;
        return false;
    }
    if (!indexReader.m_pData) {
        error.Format(kMsgIndexDataOutOfView, indicesId);
        return false;
    }
    return true;
}

// The primitive's "attributes" when it has at least one, and its first member as a string;
// null with the message otherwise.
const CMyJsonObj* AttributesToRead(const CMyJsonObj& primitive, int primitiveIndex, CKLString& error) {
    const CMyJsonObj* attributes = MemberObject(primitive, "attributes");
    if (!attributes || attributes->ValueCount() == 0) {
        error.Format(kMsgIndexPrimitiveNoAttributes, primitiveIndex);
        return nullptr;
    }
    const CMyJsonValue* firstValue = attributes->ItemValue(0);
    if (!firstValue || !firstValue->IsStr()) {
        error.Format(kMsgIndexAttributeNotString, attributes->ItemKey(0));
        return nullptr;
    }
    return attributes;
}

// Gives the index accessor a new view holding the low 16 bits of each index.
void NarrowInPlace(CMyJsonObj& document, const CB3DMAccessor& indexReader, const CMyJsonObj& indexView,
                   AppendedDataList& list, DocumentReferences& references) {
    // The caller has refused counts whose 2n would not fit; a negative one counts nothing.
    const int32_t count = indexReader.m_nCount > 0 ? indexReader.m_nCount : 0;
    const int32_t length = static_cast<int32_t>(2 * static_cast<int64_t>(count));
    // The copy is made before the former view and its block may go below.
    std::unique_ptr<unsigned char[]> block(new unsigned char[2 * static_cast<size_t>(count)]);
    unsigned char* out = block.get();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t index = ReadSourceIndex(indexReader, i);
        out[2 * i] = static_cast<unsigned char>(index & 0xff);
        out[2 * i + 1] = static_cast<unsigned char>((index >> 8) & 0xff);
    }

    // Members are set with AddItem, which stores a number or short text in the member itself
    // and replaces a present member in place, as SetItem would with a value.
    CMyJsonObj* view = indexView.Clone();
    view->DelItem("byteOffset");
    view->DelItem("byteStride");
    view->AddItem("byteLength", length);
    CKLString viewId;
    AddBufferView(document, viewId, view);
    list.Append(std::unique_ptr<AppendedData>(new AppendedData(viewId, view, block.release(), length)));
    references.CountBufferView(viewId, 1);

    const std::string formerViewId(indexReader.GetBufferViewId());
    CMyJsonObj* accessor = indexReader.m_pAccessor;
    accessor->AddItem("bufferView", viewId.GetString());
    accessor->AddItem("componentType", kUnsignedShort);
    accessor->AddItem("byteOffset", 0);
    // Other accessors or images may still name the former view. A reader that looked the
    // view up in the document found no record for it, and the one appended above has another
    // identifier, so the list is not searched again.
    if (indexReader.m_pBufferView) {
        references.ReleaseUnrecordedBufferView(document, formerViewId.c_str());
    } else {
        references.ReleaseBufferView(document, formerViewId.c_str(), list);
    }
}

}  // namespace

uint32_t LargestSourceIndex(const CB3DMAccessor& indexReader) {
    uint32_t largest = 0;
    if (!indexReader.m_pData) return largest;
    const unsigned char* data = indexReader.m_pData;
    const size_t stride = static_cast<size_t>(indexReader.m_nByteStride);
    const size_t count = indexReader.m_nCount > 0 ? static_cast<size_t>(indexReader.m_nCount) : 0;
    if (stride == 4) {
        // Packed indices, the usual case: a loop the compiler turns into vector maxima.
        for (size_t i = 0; i < count; ++i) {
            uint32_t index;
            std::memcpy(&index, data + 4 * i, 4);
            largest = index > largest ? index : largest;
        }
        return largest;
    }
    for (size_t i = 0; i < count; ++i) {
        uint32_t index;
        std::memcpy(&index, data + i * stride, 4);
        largest = index > largest ? index : largest;
    }
    return largest;
}

bool UpdatePrimitiveTriIndex(CMyJsonObj& document, const BinaryBody& body, CMyJsonValue& primitives,
                             int primitiveIndex, AppendedDataList& list, CKLString& error,
                             IndexReductionContext* context) {
    IndexReductionContext ownContext;
    if (!context) {
        ownContext.m_references.CountBufferViews(document);
        context = &ownContext;
    }
    const CMyJsonObj* primitive = ObjectOf(primitives.ValueArrItem(primitiveIndex));
    if (!primitive) return true;
    const char* indicesId = MemberString(*primitive, "indices");
    if (!indicesId) return true;
    ReaderSource source(context->m_pSource ? *context->m_pSource : ReaderSource(document, body, list));
    source.m_nRecordsFrom = context->m_nRecordsFrom;
    CMyJsonObj* indexAccessor = source.Accessor(indicesId);
    if (!indexAccessor) {
        error.Format(kMsgIndexAccessorMissing, indicesId);
        return false;
    }
    // Decided before any reading: in most tiles few primitives, if any, have 32-bit indices.
    if (!DeclaresUnsignedInt(*indexAccessor)) return true;

    const CB3DMAccessor indexReader(source, indicesId, indexAccessor);
    // The reader has looked the view up when it read the body.
    const CMyJsonObj* indexView =
        indexReader.m_pBufferView ? indexReader.m_pBufferView : source.BufferView(indexReader.GetBufferViewId());
    if (!CheckIndexData(indexReader, indexView, error)) return false;
    const CMyJsonObj* attributes = AttributesToRead(*primitive, primitiveIndex, error);
    if (!attributes) return false;
    const char* firstAccessorId = attributes->ItemValue(0)->ValueStr();
    const CB3DMAccessor firstReader(source, firstAccessorId);
    if (!firstReader.m_pData) {
        error.Format(kMsgIndexAttributeMissing, attributes->ItemKey(0), firstAccessorId);
        return false;
    }

    if (firstReader.m_nCount > ClampedLimits(context->m_limits).m_nVertexLimit) {
        return SplitPrimitive(document, body, primitives, primitiveIndex, list, error, context);
    }
    if (!CheckNarrowedIndexRange(source, indexReader, *attributes, firstReader, error)) return false;
    // A block's length is a signed 32-bit count: 2n must fit (n is bounded by the body anyway).
    if (indexReader.m_nCount > INT32_MAX / 2) {
        error.Format(kMsgIndexDataOutOfView, indicesId);
        return false;
    }
    NarrowInPlace(document, indexReader, *indexView, list, context->m_references);
    return true;
}

bool UpdateTriIndexFrom32To16(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& error) {
    return UpdateTriIndexFrom32To16(document, body, list, error, IndexLimits());
}

bool UpdateTriIndexFrom32To16(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& error,
                              const IndexLimits& limits) {
    const CMyJsonValue* meshesValue = document.Find("meshes");
    const CMyJsonObj* meshes = meshesValue ? meshesValue->ValueObj() : nullptr;
    if (!meshes) {
        error = kMsgIndexMeshesMissing;
        return false;
    }
    if (!AnyPrimitiveToVisit(document, *meshes)) return true;
    // Counted once: every change below keeps the counts up to date. Accessor references are
    // counted by the first split, narrowing needs none.
    IndexReductionContext context;
    context.m_limits = ClampedLimits(limits);
    context.m_references.CountBufferViews(document);
    context.m_nRecordsFrom = RecordsNumberedFrom(document, list);
    context.m_pSource.reset(new ReaderSource(document, body, list));
    for (int i = 0; i < meshes->ValueCount(); ++i) {
        const CMyJsonValue* meshValue = meshes->ItemValue(i);
        const CMyJsonObj* mesh = meshValue ? meshValue->ValueObj() : nullptr;
        if (!mesh) {
            error.Format(kMsgIndexMeshNotObject, i, meshes->ItemKey(i));
            return false;
        }
        CMyJsonValue* primitives = mesh->Find("primitives");
        if (!primitives || !primitives->IsArr()) continue;
        // From the last to the first: a split appends its pieces at the end and removes its
        // source, so the positions still to visit keep their elements and no piece is visited.
        const int length = primitives->ValueArrLength();
        for (int p = length - 1; p >= 0; --p) {
            if (!UpdatePrimitiveTriIndex(document, body, *primitives, p, list, error, &context)) return false;
        }
    }
    return true;
}
