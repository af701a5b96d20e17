#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/LargePages.h"
#include "indices/Gathering.h"
#include "indices/Indices.h"
#include "json/Lookup.h"
#include "messages/Messages.h"

namespace {

constexpr int32_t kUnsignedShort = 5123;

// How the index list is cut into drawing units: kUnit corners per unit, Units(n) units for
// n indices, Corner(u, k) the position in the index list of corner k of unit u.
struct TriangleListCorners {
    static constexpr int kUnit = 3;
    int64_t Units(int64_t n) const { return n / 3; }  // an incomplete last triangle is dropped
    int64_t Corner(int64_t u, int k) const { return 3 * u + k; }
};
struct PointCorners {
    static constexpr int kUnit = 1;
    int64_t Units(int64_t n) const { return n; }
    int64_t Corner(int64_t u, int) const { return u; }
};
struct LineCorners {
    static constexpr int kUnit = 2;
    int64_t Units(int64_t n) const { return n / 2; }
    int64_t Corner(int64_t u, int k) const { return 2 * u + k; }
};
struct LineLoopCorners {
    static constexpr int kUnit = 2;
    int64_t count;
    int64_t Units(int64_t n) const { return n < 2 ? 0 : n; }
    int64_t Corner(int64_t u, int k) const { return k == 0 ? u : (u + 1 == count ? 0 : u + 1); }
};
struct LineStripCorners {
    static constexpr int kUnit = 2;
    int64_t Units(int64_t n) const { return n < 2 ? 0 : n - 1; }
    int64_t Corner(int64_t u, int k) const { return u + k; }
};
struct TriangleStripCorners {
    static constexpr int kUnit = 3;
    int64_t Units(int64_t n) const { return n < 3 ? 0 : n - 2; }
    // Every odd triangle swaps its last two corners, so all keep the winding of the first.
    int64_t Corner(int64_t u, int k) const { return k == 0 ? u : k == 1 ? u + 1 + (u & 1) : u + 2 - (u & 1); }
};
struct TriangleFanCorners {
    static constexpr int kUnit = 3;
    int64_t Units(int64_t n) const { return n < 3 ? 0 : n - 2; }
    int64_t Corner(int64_t u, int k) const { return k == 0 ? 0 : u + k; }
};

// The remap: per source vertex, (generation << 16) | number in the current piece. An entry
// counts only while its generation is the piece's, so moving to the next piece forgets every
// entry at once; 0 never matches, since generations run from 1 to 65535 and the table is
// cleared when they wrap. A piece number is below 65535, so 16 bits hold it.
class Remap {
public:
    // One entry per source vertex: tens of megabytes for a huge mesh, so the table is asked
    // for large pages before it is first written.
    explicit Remap(uint32_t largest)
        : m_size(static_cast<size_t>(largest) + 1), m_entries(new uint32_t[m_size]) {
        AdviseLargePages(m_entries.get(), m_size * sizeof(uint32_t));
        std::fill(m_entries.get(), m_entries.get() + m_size, 0u);
    }
    // The vertex's number in the piece, or -1 when the piece has not met it.
    int32_t Find(uint32_t vertex) const {
        const uint32_t entry = m_entries[vertex];
        return (entry >> 16) == m_generation ? static_cast<int32_t>(entry & 0xffff) : -1;
    }
    void Set(uint32_t vertex, int32_t index) { m_entries[vertex] = (m_generation << 16) | (static_cast<uint32_t>(index) & 0xffff); }
    void NextPiece() {
        if (++m_generation > 0xffff) {
            std::fill(m_entries.get(), m_entries.get() + m_size, 0u);
            m_generation = 1;
        }
    }

private:
    size_t m_size;
    std::unique_ptr<uint32_t[]> m_entries;
    uint32_t m_generation = 1;
};

// Walks the units, gathering each new vertex once per piece, and hands every finished piece
// to `emit`. Every index read is at most `largest`, which the caller has checked against
// the attributes' element counts.
template <typename Corners, typename Emit>
void WalkUnits(const Corners& corners, const CB3DMAccessor& indexReader, uint32_t largest, int32_t vertexLimit,
               SubPrimitiveBuilder& builder, Emit emit) {
    const int64_t units = corners.Units(indexReader.m_nCount);
    if (units <= 0) return;
    Remap remap(largest);
    std::vector<uint16_t> indexList;
    // Room for a piece of the usual shape, whose vertices each take part in two units on
    // average (a closed triangle mesh), and no more than the whole list: growing the list
    // mid-piece would copy it into fresh memory.
    const int64_t usualPiece = 2 * static_cast<int64_t>(vertexLimit) * Corners::kUnit;
    const int64_t allUnits = units * Corners::kUnit;
    indexList.reserve(static_cast<size_t>(allUnits < usualPiece ? allUnits : usualPiece));
    const unsigned char* data = indexReader.m_pData;
    const size_t stride = static_cast<size_t>(indexReader.m_nByteStride);
    for (int64_t u = 0; u < units; ++u) {
        for (int k = 0; k < Corners::kUnit; ++k) {
            uint32_t vertex;
            std::memcpy(&vertex, data + static_cast<size_t>(corners.Corner(u, k)) * stride, 4);
            int32_t index = remap.Find(vertex);
            if (index < 0) {
                index = builder.AddVertex(static_cast<int32_t>(vertex));
                remap.Set(vertex, index);
            }
            indexList.push_back(static_cast<uint16_t>(index));
        }
        // Close before the piece could not take one more unit of unseen vertices.
        if (builder.VertexCount() + Corners::kUnit >= vertexLimit) {
            emit(indexList);
            remap.NextPiece();
            builder.Reset();
            indexList.clear();
        }
    }
    if (!indexList.empty()) emit(indexList);
}

// Whether a uint16_t lies in memory low byte first, as the body's little-endian 16-bit
// indices do. The compiler knows the answer and keeps only its branch.
bool HostIsLittleEndian() {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

int32_t PrimitiveMode(const CMyJsonObj& primitive) {
    int32_t mode = 4;
    GetIntValue(primitive.Find("mode"), mode);
    return mode;
}

// Every attribute must be readable up to the largest index, and its accessor and view must
// be there to be cloned.
bool CheckAttributes(const CMyJsonObj& document, const CMyJsonObj& attributes, const SubPrimitiveBuilder& builder,
                     const CB3DMAccessor& indexReader, uint32_t& largest, CKLString& error) {
    const std::vector<std::unique_ptr<AttributeStream>>& streams = builder.Streams();
    // The builder has one stream per member, in member order, since it did not fail.
    for (size_t i = 0; i < streams.size(); ++i) {
        const CB3DMAccessor& reader = streams[i]->Reader();
        const char* name = attributes.ItemKey(static_cast<int>(i));
        const char* accessorId = attributes.ItemValue(static_cast<int>(i))->ValueStr();
        if (!reader.m_pData) {
            error.Format(kMsgIndexAttributeMissing, name, accessorId);
            return false;
        }
        if (!FindBufferView(document, reader.GetBufferViewId())) {
            error.Format(kMsgIndexAttributeBufferViewMissing, name, accessorId);
            return false;
        }
    }
    largest = LargestSourceIndex(indexReader);
    if (indexReader.m_nCount <= 0) return true;
    for (size_t i = 0; i < streams.size(); ++i) {
        const CB3DMAccessor& reader = streams[i]->Reader();
        if (static_cast<int64_t>(largest) >= reader.m_nCount) {
            error.Format(kMsgIndexOutOfRange, indexReader.m_strAccessorId.GetString(), largest,
                         attributes.ItemKey(static_cast<int>(i)), reader.m_nCount);
            return false;
        }
    }
    return true;
}

}  // namespace

bool SplitPrimitive(CMyJsonObj& document, const BinaryBody& body, CMyJsonValue& primitives, int primitiveIndex,
                    AppendedDataList& list, CKLString& error, IndexReductionContext* context) {
    IndexReductionContext ownContext;
    if (!context) {
        ownContext.m_references.CountBufferViews(document);
        context = &ownContext;
    }
    // Before the split changes anything: the counts then describe the document as it is.
    CountAccessorsOnce(document, *context);
    context->m_nRecordsFrom = -1;
    const CMyJsonValue* element = primitives.ValueArrItem(primitiveIndex);
    const CMyJsonObj* primitive = element ? element->ValueObj() : nullptr;
    if (!primitive) return true;
    const char* indicesId = MemberString(*primitive, "indices");
    if (!indicesId) return true;
    const CB3DMAccessor indexReader(document, body, list, indicesId);
    if (indexReader.m_nType != 0 || indexReader.m_nComponentType != 5125 || !indexReader.m_pData) return true;
    if (!FindBufferView(document, indexReader.GetBufferViewId())) {
        error = kMsgIndexBufferViewMissing;
        return false;
    }
    const CMyJsonValue* attributesValue = primitive->Find("attributes");
    const CMyJsonObj* attributes = attributesValue ? attributesValue->ValueObj() : nullptr;
    if (!attributes || attributes->ValueCount() == 0) {
        error.Format(kMsgIndexPrimitiveNoAttributes, primitiveIndex);
        return false;
    }

    SubPrimitiveBuilder builder(document, body, list, *attributes);
    if (builder.Failed()) {
        error = builder.Message();
        return false;
    }
    uint32_t largest = 0;
    if (!CheckAttributes(document, *attributes, builder, indexReader, largest, error)) return false;

    // Nothing has changed so far; from here on the split cannot fail.
    int32_t vertexLimit = context->m_limits.m_nVertexLimit;
    if (vertexLimit < 1) vertexLimit = 1;
    if (vertexLimit > 65535) vertexLimit = 65535;
    // A piece closes before it would need vertexLimit vertices, and holds no more distinct
    // vertices than the source has; with that room each stream gathers a piece into one chunk
    // and hands it over as the piece's block, uncopied.
    builder.ReservePieceVertices(static_cast<int64_t>(largest) + 1 < vertexLimit ? static_cast<int32_t>(largest) + 1
                                                                                 : vertexLimit);
    const int32_t sourceMode = PrimitiveMode(*primitive);
    int32_t pieceMode = -1;
    auto emit = [&](const std::vector<uint16_t>& indexList) {
        EmitSubPrimitive(indexList, document, primitives, primitiveIndex, builder, list, pieceMode,
                         &context->m_references);
    };
    switch (sourceMode) {
        case 0:
            WalkUnits(PointCorners{}, indexReader, largest, vertexLimit, builder, emit);
            break;
        case 1:
            WalkUnits(LineCorners{}, indexReader, largest, vertexLimit, builder, emit);
            break;
        case 2:
            pieceMode = 1;
            WalkUnits(LineLoopCorners{indexReader.m_nCount}, indexReader, largest, vertexLimit, builder, emit);
            break;
        case 3:
            pieceMode = 1;
            WalkUnits(LineStripCorners{}, indexReader, largest, vertexLimit, builder, emit);
            break;
        case 5:
            pieceMode = 4;
            WalkUnits(TriangleStripCorners{}, indexReader, largest, vertexLimit, builder, emit);
            break;
        case 6:
            pieceMode = 4;
            WalkUnits(TriangleFanCorners{}, indexReader, largest, vertexLimit, builder, emit);
            break;
        default:
            WalkUnits(TriangleListCorners{}, indexReader, largest, vertexLimit, builder, emit);
            break;
    }

    // The builder's readers point into the blocks released here; it is not used again.
    context->m_references.ReleasePrimitive(document, *primitive, list);
    primitives.RemoveFromArr(primitiveIndex, true);
    return true;
}

void EmitSubPrimitive(const std::vector<uint16_t>& indexList, CMyJsonObj& document, CMyJsonValue& primitives,
                      int primitiveIndex, SubPrimitiveBuilder& builder, AppendedDataList& list, int32_t mode,
                      DocumentReferences* references) {
    const CMyJsonValue* element = primitives.ValueArrItem(primitiveIndex);
    const CMyJsonObj* source = element ? element->ValueObj() : nullptr;
    if (!source) return;
    const CMyJsonObj* indexAccessor = FindAccessor(document, MemberString(*source, "indices"));
    if (!indexAccessor) return;
    const CMyJsonObj* indexView = FindBufferView(document, MemberString(*indexAccessor, "bufferView"));
    if (!indexView) return;

    const int32_t count = static_cast<int32_t>(indexList.size());
    const int32_t length = 2 * count;
    // Clones are owned here until the document takes them: an edit that runs out of memory
    // must not leak them.
    std::unique_ptr<CMyJsonObj> ownedView(indexView->Clone());
    CMyJsonObj* view = ownedView.get();
    view->DelItem("byteOffset");
    view->DelItem("byteStride");
    SetIntItem(view, "byteLength", length, false, false);
    CKLString viewId;
    AddBufferView(document, viewId, ownedView.release());
    std::unique_ptr<unsigned char[]> ownedBlock(new unsigned char[static_cast<size_t>(length > 0 ? length : 1)]);
    unsigned char* const block = ownedBlock.get();  // the list's record holds it from below on
    if (HostIsLittleEndian()) {
        // The list already holds the block's bytes.
        if (count > 0) std::memcpy(block, indexList.data(), static_cast<size_t>(length));
    } else {
        for (int32_t i = 0; i < count; ++i) {
            block[2 * i] = static_cast<unsigned char>(indexList[static_cast<size_t>(i)] & 0xff);
            block[2 * i + 1] = static_cast<unsigned char>(indexList[static_cast<size_t>(i)] >> 8);
        }
    }
    list.Append(std::unique_ptr<AppendedData>(new AppendedData(viewId, view, ownedBlock.release(), length)));

    std::unique_ptr<CMyJsonObj> ownedAccessor(indexAccessor->Clone());
    CMyJsonObj* accessor = ownedAccessor.get();
    SetStringItem(accessor, "bufferView", viewId, false, false);
    SetIntItem(accessor, "count", count, false, false);
    SetIntItem(accessor, "componentType", kUnsignedShort, false, false);
    SetIntItem(accessor, "byteOffset", 0, false, false);
    accessor->DelItem("byteStride");
    WriteElementBounds(*accessor, block, count, 1, kUnsignedShort);
    CKLString accessorId;
    AddAccessor(document, accessorId, ownedAccessor.release());

    std::unique_ptr<CMyJsonObj> attributes(new CMyJsonObj());
    for (const std::unique_ptr<AttributeStream>& stream : builder.Streams()) {
        CKLString attributeAccessorId;
        std::unique_ptr<AppendedData> record = stream->EmitAttributeAccessor(document, attributeAccessorId);
        if (!record) continue;
        attributes->SetMember(stream->Name(), new CMyJsonValue(attributeAccessorId.GetString()));
        if (references) references->CountBufferView(record->m_strBufferViewId, 1);
        list.Append(std::move(record));
    }

    std::unique_ptr<CMyJsonObj> piece(source->Clone());
    piece->SetMember("attributes", CMyJsonValue::Adopting(attributes.release()));
    SetStringItem(piece.get(), "indices", accessorId, false, false);
    if (mode >= 0) SetIntItem(piece.get(), "mode", mode, false, false);
    if (references) {
        references->CountBufferView(viewId, 1);
        references->CountPrimitive(*piece, 1);
    }
    primitives.AddValueToArr(CMyJsonValue::Adopting(piece.release()), -1);
}
