// Sub-primitive vertex gathering: while a primitive is split, the builder collects for the
// piece being built the elements of every attribute of each vertex it takes over, in the
// order of the new indices, and writes them out as new accessors, views and blocks.
#ifndef GLTF2TO1_INDICES_GATHERING_H
#define GLTF2TO1_INDICES_GATHERING_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "binary/Binary.h"
#include "json/KLString.h"
#include "json/MyJson.h"

// A growable array of 1-, 2- or 4-byte elements that never moves what it holds. Elements go
// into a singly linked list of chunks; the chunk size starts at 10 elements and doubles with
// every new chunk while a chunk is below 10,000,000 bytes (so it ends at 10,485,760 bytes);
// an append that needs more than that gets a chunk of exactly what remains, and a head chunk
// made while Reserve asks for room is of that size instead (the rule waits meanwhile). The
// total stays below 2^31 elements (the builder's pieces hold at most 65534 x 16 per stream).
template <typename Element>
class ChunkedBuffer {
    static_assert(sizeof(Element) == 1 || sizeof(Element) == 2 || sizeof(Element) == 4, "1, 2 or 4 bytes");

public:
    ChunkedBuffer() = default;
    ~ChunkedBuffer() { Clear(); }
    ChunkedBuffer(const ChunkedBuffer&) = delete;
    ChunkedBuffer& operator=(const ChunkedBuffer&) = delete;

    // Appends `count` elements copied byte for byte from `source` (any alignment).
    void Append(const void* source, int32_t count) {
        if (count <= 0) return;
        if (m_current && m_current->capacity - m_usedInCurrent >= count) {
            unsigned char* target = m_current->bytes.get() + static_cast<size_t>(m_usedInCurrent) * sizeof(Element);
            const unsigned char* bytes = static_cast<const unsigned char*>(source);
            if (count <= 16) {
                // An element's components: fixed-size copies the compiler turns into moves.
                for (int32_t i = 0; i < count; ++i) {
                    std::memcpy(target + i * sizeof(Element), bytes + i * sizeof(Element), sizeof(Element));
                }
            } else {
                std::memcpy(target, bytes, static_cast<size_t>(count) * sizeof(Element));
            }
            m_usedInCurrent += count;
            m_total += count;
            return;
        }
        AppendAcrossChunks(static_cast<const unsigned char*>(source), count);
    }

    // Append of exactly `Count` elements, a number known when compiling: the element shapes
    // that gathering meets all the time (two, three or four floats) become one move of fixed
    // size while the current chunk has room.
    template <int32_t Count>
    void AppendFixed(const void* source) {
        static_assert(Count > 0, "at least one element");
        if (m_current && m_current->capacity - m_usedInCurrent >= Count) {
            std::memcpy(m_current->bytes.get() + static_cast<size_t>(m_usedInCurrent) * sizeof(Element), source,
                        Count * sizeof(Element));
            m_usedInCurrent += Count;
            m_total += Count;
            return;
        }
        AppendAcrossChunks(static_cast<const unsigned char*>(source), Count);
    }

    // A head chunk made from now on (the first chunk of a buffer without chunks) holds
    // `count` elements (more only for an append that needs more), whatever the growth rule
    // says; the rule does not move for it.
    // A buffer that is to take a known number of elements at a time so keeps them in one
    // chunk, which TakeArray hands over without copying.
    void Reserve(int32_t count) { m_reserve = count > 0 ? count : 0; }

    // All elements in one new[] block owned by the caller, its size in `byteLength`; null
    // with `byteLength` untouched when the buffer is empty.
    unsigned char* ToArray(int32_t& byteLength) const {
        if (m_total == 0) return nullptr;
        const size_t bytes = static_cast<size_t>(m_total) * sizeof(Element);
        unsigned char* block = new unsigned char[bytes];
        size_t written = 0;
        int32_t missing = m_total;
        for (const Chunk* chunk = m_head; chunk && missing > 0; chunk = chunk->next) {
            const int32_t take = chunk->capacity < missing ? chunk->capacity : missing;
            std::memcpy(block + written, chunk->bytes.get(), static_cast<size_t>(take) * sizeof(Element));
            written += static_cast<size_t>(take) * sizeof(Element);
            missing -= take;
        }
        byteLength = static_cast<int32_t>(bytes);
        return block;
    }

    // The elements as ToArray gives them, but taken out of the buffer, which is left empty.
    // When they all lie in the head chunk, that chunk's array itself becomes the block (its
    // bytes past `byteLength` unused) and leaves the buffer, so nothing is copied; the chunks
    // behind it stay for the next appends. Otherwise the block is a copy and every chunk
    // stays (as after Rewind).
    unsigned char* TakeArray(int32_t& byteLength) {
        if (m_total == 0) return nullptr;
        if (m_total > m_head->capacity) {
            unsigned char* block = ToArray(byteLength);
            Rewind();
            return block;
        }
        Chunk* head = m_head;
        unsigned char* block = head->bytes.release();
        byteLength = static_cast<int32_t>(static_cast<size_t>(m_total) * sizeof(Element));
        m_head = head->next;
        delete head;
        Rewind();
        return block;
    }

    // Empties the buffer but keeps its chunks for the next appends, which fill them again
    // from the head on (growth stays as it is). For a buffer filled over and over to similar
    // sizes this saves releasing and faulting in the same memory each time.
    void Rewind() {
        m_current = m_head;
        m_usedInCurrent = 0;
        m_total = 0;
    }

    // Releases every chunk and starts over with chunks of 10.
    void Clear() {
        while (m_head) {
            Chunk* next = m_head->next;
            delete m_head;
            m_head = next;
        }
        m_current = nullptr;
        m_usedInCurrent = 0;
        m_total = 0;
        m_growth = -10;
    }

    int32_t Total() const { return m_total; }
    // The chunk size rule: -k means the next chunk holds k elements (doubling after it).
    int32_t Growth() const { return m_growth; }
    std::vector<int32_t> ChunkCapacities() const {
        std::vector<int32_t> capacities;
        for (const Chunk* chunk = m_head; chunk; chunk = chunk->next) capacities.push_back(chunk->capacity);
        return capacities;
    }

private:
    // The elements are kept as bytes (and always read and written by memcpy), so that a
    // chunk's array can become a block of the appended-data list, which is released as bytes.
    struct Chunk {
        int32_t capacity;
        Chunk* next;
        std::unique_ptr<unsigned char[]> bytes;
    };

    void AppendAcrossChunks(const unsigned char* source, int32_t count) {
        int32_t remaining = count;
        while (m_current && remaining > 0) {
            const int32_t room = m_current->capacity - m_usedInCurrent;
            if (room == 0) {
                if (!m_current->next) break;
                m_current = m_current->next;
                m_usedInCurrent = 0;
                continue;
            }
            const int32_t take = room < remaining ? room : remaining;
            std::memcpy(m_current->bytes.get() + static_cast<size_t>(m_usedInCurrent) * sizeof(Element), source,
                        static_cast<size_t>(take) * sizeof(Element));
            m_usedInCurrent += take;
            source += static_cast<size_t>(take) * sizeof(Element);
            remaining -= take;
        }
        if (remaining > 0) {
            const int32_t rule = -m_growth;
            // A reserved head chunk takes the reserve, or what the append needs beyond it, and
            // leaves the rule where it is: a piece handed over is of the reserved size, however
            // many pieces went before (by the rule alone, the 30th piece's block would be 10 MB).
            const bool reserved = !m_current && m_reserve > 0;
            int32_t capacity = reserved ? m_reserve : rule;
            if (capacity < remaining) capacity = remaining;
            Chunk* chunk = new Chunk{capacity, nullptr,
                                     std::unique_ptr<unsigned char[]>(
                                         new unsigned char[static_cast<size_t>(capacity) * sizeof(Element)])};
            // The loop above stops only at the last chunk, so the new one goes behind it.
            if (m_current) {
                m_current->next = chunk;
            } else {
                m_head = chunk;
            }
            m_current = chunk;
            std::memcpy(chunk->bytes.get(), source, static_cast<size_t>(remaining) * sizeof(Element));
            m_usedInCurrent = remaining;
            const bool belowLargest = static_cast<int64_t>(rule) * static_cast<int64_t>(sizeof(Element)) < 10000000;
            if (!reserved && m_growth < 0 && belowLargest) m_growth *= 2;
        }
        m_total += count;
    }

    Chunk* m_head = nullptr;
    Chunk* m_current = nullptr;
    int32_t m_usedInCurrent = 0;
    int32_t m_total = 0;
    int32_t m_growth = -10;
    int32_t m_reserve = 0;
};

// Writes "min" and "max" of `accessor`, each only where the accessor already has it, as
// the per-component bounds of `count` tightly packed elements in `block` (in the value
// domain of `componentType`: signed or unsigned integers as raw values, floats ignoring NaN
// and infinities). Nothing changes when `count` is 0.
void WriteElementBounds(CMyJsonObj& accessor, const unsigned char* block, int32_t count, int components,
                        int32_t componentType);

// The gathered elements of one attribute for the piece being built.
class AttributeStream {
public:
    // `reader` stays the builder's; the stream only refers to it.
    AttributeStream(const CB3DMAccessor& reader, const char* name);
    AttributeStream(const AttributeStream&) = delete;
    AttributeStream& operator=(const AttributeStream&) = delete;

    // Appends the elements of source vertex `vertex`. The caller has checked that the
    // reader's m_pData is set and `vertex` is below its m_nCount.
    void Append(int32_t vertex) {
        const unsigned char* element = m_reader.m_pData + static_cast<size_t>(vertex) * m_stride;
        switch (m_kind) {
            case Kind::Bytes: m_bytes.Append(element, m_components); break;
            case Kind::Shorts: m_shorts.Append(element, m_components); break;
            case Kind::UnsignedInts: m_unsignedInts.Append(element, m_components); break;
            case Kind::Floats2: m_floats.AppendFixed<2>(element); break;
            case Kind::Floats3: m_floats.AppendFixed<3>(element); break;
            case Kind::Floats4: m_floats.AppendFixed<4>(element); break;
            default: m_floats.Append(element, m_components); break;
        }
    }

    // Vertices gathered for the current piece.
    int32_t VertexCount() const;
    // Writes the gathered elements: adds a clone of the source accessor ("count" the vertex
    // count, "byteOffset" 0, no "byteStride", bounds of its own elements where it has them)
    // under a free identifier left in `accessorId`, then a clone of the source view without
    // "byteOffset" and "byteStride" and with the block's "byteLength". Returns the record for
    // the block, for the caller to append to the list; null, with `accessorId` empty and
    // nothing added, when the source accessor or view is missing. The elements go into the
    // block (ChunkedBuffer::TakeArray), so the stream is empty afterwards.
    std::unique_ptr<AppendedData> EmitAttributeAccessor(CMyJsonObj& document, CKLString& accessorId);
    // Empties the buffers; with `keepChunks` their chunks stay for the next piece (Rewind).
    void Clear(bool keepChunks = false);
    // Room for `vertices` vertices in one chunk (ChunkedBuffer::Reserve), so that a piece of
    // at most that many vertices is emitted without a copy.
    void Reserve(int32_t vertices);

    const CB3DMAccessor& Reader() const { return m_reader; }
    const CKLString& Name() const { return m_name; }
    int Components() const { return m_components; }

private:
    // Floats2 to Floats4: float elements (or of an unknown 4-byte component type) of two,
    // three or four components, copied as one fixed-size move; Floats: any other count.
    enum class Kind { Bytes, Shorts, UnsignedInts, Floats, Floats2, Floats3, Floats4 };

    const CB3DMAccessor& m_reader;
    CKLString m_name;
    // Only the buffer of the reader's component type is used: 5120/5121, 5122/5123, 5125,
    // and every other (5126 in practice).
    ChunkedBuffer<uint8_t> m_bytes;
    ChunkedBuffer<uint16_t> m_shorts;
    ChunkedBuffer<uint32_t> m_unsignedInts;
    ChunkedBuffer<float> m_floats;
    Kind m_kind;
    int m_components;
    size_t m_stride;
};

// Collects the attribute elements of the vertices of one piece. Made once per split from
// the primitive's "attributes": one reader and one stream per member, in member order.
class SubPrimitiveBuilder {
public:
    // Failed() with kMsgBuilderAttributeNotString (the member's key) when a member's value
    // is not a string; no stream exists for that member and those after it.
    SubPrimitiveBuilder(const CMyJsonObj& document, const BinaryBody& body, const AppendedDataList& list,
                        const CMyJsonObj& attributes);
    SubPrimitiveBuilder(const SubPrimitiveBuilder&) = delete;
    SubPrimitiveBuilder& operator=(const SubPrimitiveBuilder&) = delete;

    bool Failed() const { return m_failed; }
    const CKLString& Message() const { return m_message; }

    // Gathers source vertex `vertex` from every stream and returns its index in the piece
    // (the vertex count before the call). -1, nothing gathered, on a failed builder or when
    // some stream cannot read that vertex (data missing, or `vertex` outside 0..count-1). A
    // builder without streams counts the vertex and returns -1.
    int32_t AddVertex(int32_t vertex) {
        if (m_failed) return -1;
        if (m_streams.empty()) {
            ++m_vertexCount;
            return -1;
        }
        if (vertex < 0 || vertex >= m_readableVertices) return -1;
        // Every stream holds m_vertexCount vertices: the new one is number m_vertexCount.
        for (const std::unique_ptr<AttributeStream>& stream : m_streams) stream->Append(vertex);
        return m_vertexCount++;
    }
    // Empties every stream for the next piece; the readers stay, and so do the streams'
    // chunks, which the next piece fills again.
    void Reset();
    // Tells the streams that no piece will hold more than `vertices` vertices, so that each
    // gathers a piece into one chunk and hands that over as the piece's block instead of
    // copying it (AttributeStream::Reserve). Without it the chunks grow by their own rule.
    void ReservePieceVertices(int32_t vertices);

    int32_t VertexCount() const { return m_vertexCount; }
    const std::vector<std::unique_ptr<AttributeStream>>& Streams() const { return m_streams; }

private:
    bool m_failed = false;
    CKLString m_message;
    int32_t m_vertexCount = 0;
    // The smallest element count over the streams whose data is readable; 0 when one is not.
    int32_t m_readableVertices = 0;
    std::vector<std::unique_ptr<CB3DMAccessor>> m_readers;
    std::vector<std::unique_ptr<AttributeStream>> m_streams;
};

#endif
