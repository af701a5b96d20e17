/*
 * Gathers the attribute elements of chosen vertices and writes them out as accessors, views and
 * blocks of their own. SubPrimitiveBuilder pairs each attribute with a reader and an
 * AttributeStream; its AddVertex appends one vertex to every stream, so all of them stay equally
 * long. For each piece, vertices are added, each stream is emitted with EmitAttributeAccessor, and
 * Reset prepares the next piece. Emitting also recomputes "min" and "max" through
 * WriteElementBounds, since the cloned accessor still carries those of the source.
 */
#include "indices/Gathering.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "messages/Messages.h"

namespace {

// The per-component bounds of `count` packed elements of component type T, `Components`
// components each (0: `components`, known only at run time). Floats that JSON cannot spell
// (NaN, infinities) bound nothing.
template <typename T, int Components = 0>
void ComponentBounds(const unsigned char* block, int32_t count, int components, double* low, double* high, bool* seen) {
    if (Components > 0) components = Components;
    T least[16];
    T most[16];
    for (int c = 0; c < components; ++c) {
        // The bounds start reversed so that the first value replaces both: int8_t starts at 127
        // and -128, floats at plus and minus infinity. Two uint8_t elements (5, 9) and (3, 12) end
        // as low (3, 9) and high (5, 12).
        least[c] = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::max();
        most[c] = std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::lowest();
    }
    const unsigned char* at = block;
    for (int32_t e = 0; e < count; ++e) {
        // `at` moves in the loop header, so a float skipped by `continue` is still stepped over.
        for (int c = 0; c < components; ++c, at += sizeof(T)) {
            T value;
            std::memcpy(&value, at, sizeof(T));
            if (std::is_floating_point<T>::value && !std::isfinite(static_cast<double>(value))) continue;
            least[c] = value < least[c] ? value : least[c];
            most[c] = value > most[c] ? value : most[c];
        }
    }
    for (int c = 0; c < components; ++c) {
        // Only a float component can have seen nothing: every integer bounds itself.
        seen[c] = !(least[c] > most[c]);
        // A double holds every value of these types exactly, 32-bit integers included.
        low[c] = static_cast<double>(least[c]);
        high[c] = static_cast<double>(most[c]);
    }
}

CMyJsonValue* BoundsArray(const double* values, int components, bool integral) {
    std::unique_ptr<CMyJsonValue> array(CMyJsonValue::NewArray());
    for (int c = 0; c < components; ++c) {
        // Integer components are written as integers, so 5125 bounds keep every digit.
        array->AddValueToArr(integral ? new CMyJsonValue(static_cast<int64_t>(values[c])) : new CMyJsonValue(values[c]),
                             -1);
    }
    return array.release();
}

}  // namespace

void WriteElementBounds(CMyJsonObj& accessor, const unsigned char* block, int32_t count, int components,
                        int32_t componentType) {
    const bool hasMin = accessor.Find("min") != nullptr;
    const bool hasMax = accessor.Find("max") != nullptr;
    // The limit of 16 protects the fixed arrays here and in ComponentBounds, which do no check of
    // their own.
    if ((!hasMin && !hasMax) || count <= 0 || !block || components <= 0 || components > 16) return;
    const bool integral = componentType != 5126;
    double low[16];
    double high[16];
    bool seen[16] = {};
    switch (componentType) {
        case 5120: ComponentBounds<int8_t>(block, count, components, low, high, seen); break;
        case 5121: ComponentBounds<uint8_t>(block, count, components, low, high, seen); break;
        case 5122: ComponentBounds<int16_t>(block, count, components, low, high, seen); break;
        case 5123: ComponentBounds<uint16_t>(block, count, components, low, high, seen); break;
        case 5125: ComponentBounds<uint32_t>(block, count, components, low, high, seen); break;
        default:
            // The float shapes of vertex attributes, with the component loop unrolled.
            switch (components) {
                case 2: ComponentBounds<float, 2>(block, count, components, low, high, seen); break;
                case 3: ComponentBounds<float, 3>(block, count, components, low, high, seen); break;
                case 4: ComponentBounds<float, 4>(block, count, components, low, high, seen); break;
                default: ComponentBounds<float>(block, count, components, low, high, seen); break;
            }
            break;
    }
    for (int c = 0; c < components; ++c) {
        // A component without one finite value still has its infinite start values, which JSON
        // cannot spell, so both bounds become 0.
        if (!seen[c]) low[c] = high[c] = 0;
    }
    if (hasMin) accessor.SetMember("min", BoundsArray(low, components, integral));
    if (hasMax) accessor.SetMember("max", BoundsArray(high, components, integral));
}

// An unknown element type counts as one component. Without a stride in the reader the elements are
// taken as packed, so three floats step by 12 bytes. That computation uses m_components, which
// must therefore stay declared before m_stride in the class.
AttributeStream::AttributeStream(const CB3DMAccessor& reader, const char* name)
    : m_reader(reader),
      m_name(name),
      m_components(ComponentsOfType(reader.m_nType) > 0 ? ComponentsOfType(reader.m_nType) : 1),
      m_stride(reader.m_nByteStride > 0 ? static_cast<size_t>(reader.m_nByteStride)
                                        : static_cast<size_t>(m_components * ComponentSize(reader.m_nComponentType))) {
    // Signed and unsigned types of one width share a buffer because gathering only copies bytes;
    // the sign matters first in WriteElementBounds, which gets the component type itself.
    switch (reader.m_nComponentType) {
        case 5120: case 5121:
            m_kind = Kind::Bytes;
            break;
        case 5122: case 5123:
            m_kind = Kind::Shorts;
            break;
        case 5125:
            m_kind = Kind::UnsignedInts;
            break;
        default:
            m_kind = m_components == 2   ? Kind::Floats2
                     : m_components == 3 ? Kind::Floats3
                     : m_components == 4 ? Kind::Floats4
                                         : Kind::Floats;
            break;
    }
}

// The buffers count components, not vertices: 12 floats of a three-component attribute are 4
// vertices. The division leaves no rest, as Append adds m_components at a time.
int32_t AttributeStream::VertexCount() const {
    switch (m_kind) {
        case Kind::Bytes: return m_bytes.Total() / m_components;
        case Kind::Shorts: return m_shorts.Total() / m_components;
        case Kind::UnsignedInts: return m_unsignedInts.Total() / m_components;
        default: return m_floats.Total() / m_components;
    }
}

std::unique_ptr<AppendedData> AttributeStream::EmitAttributeAccessor(CMyJsonObj& document, CKLString& accessorId) {
    accessorId.Empty();
    const CMyJsonObj* sourceView = FindBufferView(document, m_reader.GetBufferViewId());
    // Both sources are checked before the first change, so a null result leaves the document as it
    // was.
    if (!m_reader.m_pAccessor || !sourceView) return nullptr;

    // The document holds the clone from here on; it is edited through the same pointer.
    std::unique_ptr<CMyJsonObj> ownedAccessor(m_reader.m_pAccessor->Clone());
    CMyJsonObj* accessor = ownedAccessor.get();
    // Must be read before TakeArray, which empties the stream and would make this 0.
    const int32_t vertices = VertexCount();
    SetIntItem(accessor, "count", vertices, false, false);
    AddAccessor(document, accessorId, ownedAccessor.release());

    int32_t length = 0;
    unsigned char* block = nullptr;
    switch (m_kind) {
        case Kind::Bytes: block = m_bytes.TakeArray(length); break;
        case Kind::Shorts: block = m_shorts.TakeArray(length); break;
        case Kind::UnsignedInts: block = m_unsignedInts.TakeArray(length); break;
        default: block = m_floats.TakeArray(length); break;
    }
    // Holds the block during the JSON edits until the returned record takes it; `block` stays
    // valid for reading the bounds.
    std::unique_ptr<unsigned char[]> ownedBlock(block);

    // The block is tightly packed whatever the source's interleaving was.
    std::unique_ptr<CMyJsonObj> ownedView(sourceView->Clone());
    CMyJsonObj* view = ownedView.get();
    view->DelItem("byteOffset");
    view->DelItem("byteStride");
    SetIntItem(view, "byteLength", length, false, false);
    CKLString viewId;
    AddBufferView(document, viewId, ownedView.release());

    SetStringItem(accessor, "bufferView", viewId, false, false);
    SetIntItem(accessor, "byteOffset", 0, false, false);
    accessor->DelItem("byteStride");
    // Runs on the new block, so the bounds cover only this piece's vertices. With no vertices it
    // changes nothing.
    WriteElementBounds(*accessor, block, vertices, m_components, m_reader.m_nComponentType);
    return std::unique_ptr<AppendedData>(new AppendedData(viewId, view, ownedBlock.release(), length));
}

void AttributeStream::Reserve(int32_t vertices) {
    const int64_t elements = static_cast<int64_t>(vertices) * m_components;
    // The product is formed in 64 bits, and one that is not positive or does not fit becomes 0,
    // which means no reserve and growth by the usual rule. For example, 65534 vertices of three
    // components reserve 196602 elements.
    const int32_t count = elements > 0 && elements <= INT32_MAX ? static_cast<int32_t>(elements) : 0;
    switch (m_kind) {
        case Kind::Bytes: m_bytes.Reserve(count); break;
        case Kind::Shorts: m_shorts.Reserve(count); break;
        case Kind::UnsignedInts: m_unsignedInts.Reserve(count); break;
        default: m_floats.Reserve(count); break;
    }
}

void AttributeStream::Clear(bool keepChunks) {
    if (keepChunks) {
        m_bytes.Rewind();
        m_shorts.Rewind();
        m_unsignedInts.Rewind();
        m_floats.Rewind();
        return;
    }
    m_bytes.Clear();
    m_shorts.Clear();
    m_unsignedInts.Clear();
    m_floats.Clear();
}

SubPrimitiveBuilder::SubPrimitiveBuilder(const CMyJsonObj& document, const BinaryBody& body,
                                         const AppendedDataList& list, const CMyJsonObj& attributes) {
    // Starts at the largest value so that the first reader always sets it.
    int32_t readable = std::numeric_limits<int32_t>::max();
    for (int i = 0; i < attributes.ValueCount(); ++i) {
        const char* name = attributes.ItemKey(i);
        const CMyJsonValue* value = attributes.ItemValue(i);
        if (!value || !value->IsStr()) {
            m_message.Format(kMsgBuilderAttributeNotString, name ? name : "");
            m_failed = true;
            break;
        }
        // Readers are held by pointer because each stream keeps a reference to its reader; objects
        // stored directly in the vector would move when it grows.
        m_readers.push_back(std::unique_ptr<CB3DMAccessor>(new CB3DMAccessor(document, body, list, value->ValueStr())));
        const CB3DMAccessor& reader = *m_readers.back();
        m_streams.push_back(std::unique_ptr<AttributeStream>(new AttributeStream(reader, name)));
        // An attribute without data counts as 0 vertices, which makes AddVertex refuse every
        // vertex for the whole builder.
        const int32_t count = reader.m_pData ? reader.m_nCount : 0;
        // The shortest attribute sets the limit: with counts 24, 24 and 20, vertex 19 is the last
        // one accepted. AttributeStream::Append relies on this, as it does no range check.
        if (count < readable) readable = count;
    }
    m_readableVertices = m_streams.empty() ? 0 : readable;
}

void SubPrimitiveBuilder::Reset() {
    for (const std::unique_ptr<AttributeStream>& stream : m_streams) stream->Clear(true);
    // Emitting empties the streams but not this counter. It has to return to 0 together with them,
    // because AddVertex hands it out as the index within the piece.
    m_vertexCount = 0;
}

// Call this before the first AddVertex: a reserve applies only to a head chunk made later, not to
// chunks that already exist.
void SubPrimitiveBuilder::ReservePieceVertices(int32_t vertices) {
    for (const std::unique_ptr<AttributeStream>& stream : m_streams) stream->Reserve(vertices);
}
