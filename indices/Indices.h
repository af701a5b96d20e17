// Index width reduction: every primitive with 32-bit unsigned indices ends up with 16-bit
// ones, either narrowed in place or split into sub-primitives small enough for 16 bits.
// All new bytes go to the AppendedDataList; the binary body is only read.
#ifndef GLTF2TO1_INDICES_INDICES_H
#define GLTF2TO1_INDICES_INDICES_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "binary/Binary.h"
#include "json/KLString.h"
#include "json/MyJson.h"

class SubPrimitiveBuilder;

// The vertex limit of the step. A primitive whose vertex count is at most m_nVertexLimit is
// narrowed in place; a larger one is split, and a piece is closed as soon as it holds
// m_nVertexLimit - u vertices or more, u being the corners of one drawing unit (3 for a
// triangle, 2 for a line, 1 for a point). So a piece has at most m_nVertexLimit - 1
// vertices and never uses the index 65535. Values outside 1..65535 are clamped into it.
struct IndexLimits {
    int32_t m_nVertexLimit = 65535;
};

// ---- Reference counts (References.cpp) ----

// How often each accessor and each buffer view is named in the document, counted once per
// step so that deciding whether a shared entry may go stays O(1) per primitive.
// Accessors are named by primitives ("indices", "attributes", "targets"), skins
// ("inverseBindMatrices") and animations (sampler "input"/"output", "parameters"); buffer
// views by every "bufferView" member anywhere (accessors and their sparse parts, images,
// shaders, extensions). Numeric references count under their "%d" identifier text.
class DocumentReferences {
public:
    DocumentReferences() = default;
    // Replaces the counts by those of `document`: CountAccessors and CountBufferViews.
    void Count(const CMyJsonObj& document);
    // Replaces the accessor counts alone, or the buffer view counts alone.
    void CountAccessors(const CMyJsonObj& document);
    void CountBufferViews(const CMyJsonObj& document);

    int AccessorReferences(const char* id) const;
    int BufferViewReferences(const char* id) const;
    void CountAccessor(const char* id, int delta);
    void CountBufferView(const char* id, int delta);
    // Adds `delta` for every accessor the primitive names.
    void CountPrimitive(const CMyJsonObj& primitive, int delta);
    // Adds `delta` for every "bufferView" member inside `object`, at any depth.
    void CountBufferViewsIn(const CMyJsonObj& object, int delta);

    // Drops one reference to view `id`; when none is left, removes the view from
    // "bufferViews" and its record from the list.
    void ReleaseBufferView(CMyJsonObj& document, const char* id, AppendedDataList& list);
    // The same for a view that no record of the list holds: the list is not searched.
    void ReleaseUnrecordedBufferView(CMyJsonObj& document, const char* id);
    // Drops the references of a primitive that leaves the document. Every accessor it named
    // that nothing names any more is removed, and with it (ReleaseBufferView) the views that
    // only it named.
    void ReleasePrimitive(CMyJsonObj& document, const CMyJsonObj& primitive, AppendedDataList& list);

private:
    // Drops one reference to view `id`; when none is left, removes the view from
    // "bufferViews" and returns true.
    bool DropBufferViewReference(CMyJsonObj& document, const std::string& id);

    // Counts by identifier. Identifiers are mostly the decimal texts the restructuring gave
    // ("0", "17"): those below a bound set by the dictionaries' sizes count in a table indexed
    // by their number, so the common reference costs no hashing and no string; any other
    // text goes to a hash map.
    class Counts {
    public:
        void Reset(size_t numberBound);
        int& At(const char* id, size_t length);
        int Get(const char* id, size_t length) const;

    private:
        std::vector<int> m_byNumber;
        size_t m_nNumberBound = 0;
        std::unordered_map<std::string, int> m_byText;
    };
    Counts m_accessors;
    Counts m_bufferViews;
};

// What the steps of one UpdateTriIndexFrom32To16 run share: the limits and the counts,
// kept up to date by every change the run makes.
struct IndexReductionContext {
    IndexLimits m_limits;
    // The buffer view counts from the start of the run; the accessor counts once
    // m_bAccessorsCounted is set.
    DocumentReferences m_references;
    // Only a split releases accessors, and narrowing leaves every accessor reference as it
    // is: the accessors are counted before a run's first split (CountAccessorsOnce) instead of
    // at its start, and not at all in a run that only narrows.
    bool m_bAccessorsCounted = false;
    // Readers need not search the list for a view that cannot have a record
    // (ReaderSource's recordsFrom): the least number whose decimal text the records of the list
    // have as identifiers at the start of the run. Narrowing appends a record only for a view
    // it adds, under the first free number from the views' count on, and never lowers that
    // count below the one at the start. -1 from the first split on, which may release views
    // and number later ones lower, and when a record has an identifier of another form.
    int64_t m_nRecordsFrom = -1;
    // The readers' dictionaries, body and list of the run's document, found once: a run only
    // adds and removes entries of "accessors" and "bufferViews", it never replaces them. Null:
    // each primitive finds them.
    std::unique_ptr<const ReaderSource> m_pSource;
};

// Counts the accessor references of `document` into the context unless they are counted.
void CountAccessorsOnce(const CMyJsonObj& document, IndexReductionContext& context);

// ---- Index reduction (IndexReduction.cpp) ----

// Gives every primitive of every mesh whose "indices" accessor is SCALAR 5125 16-bit
// indices (UpdatePrimitiveTriIndex), visiting the primitives of each mesh from the last to
// the first. Returns true when all were handled (also for a "meshes" without members).
// False writes kMsgIndexMeshesMissing ("meshes" absent or not an object),
// kMsgIndexMeshNotObject (position, key) or a message of UpdatePrimitiveTriIndex; the
// primitives handled before the failing one stay converted, the failing one is unchanged.
bool UpdateTriIndexFrom32To16(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& error);
bool UpdateTriIndexFrom32To16(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& error,
                              const IndexLimits& limits);

// Handles element `primitiveIndex` of the array `primitives`. True without a change when it
// is not an object, has no string "indices", or its index accessor is not SCALAR 5125 or
// names no view whose data could be located. Otherwise:
// - vertex count (the first attribute's element count) at most the limit: the index
//   accessor gets a new view of 2n bytes (the low 16 bits of each index, on the list), 5123
//   and "byteOffset" 0; the former view goes when nothing names it any more;
// - above the limit: SplitPrimitive.
// Every check runs before the document changes. False writes kMsgIndexAccessorMissing,
// kMsgIndexDataOutOfView (the 32-bit indices do not lie inside their view),
// kMsgIndexBufferViewMissing, kMsgIndexPrimitiveNoAttributes (with primitiveIndex),
// kMsgIndexAttributeNotString, kMsgIndexAttributeMissing (first attribute unreadable),
// kMsgIndexOutOfRange (an index at or beyond the element count of a readable attribute) or
// a message of SplitPrimitive. A null context counts the document's references for this
// call alone and uses the default limits.
bool UpdatePrimitiveTriIndex(CMyJsonObj& document, const BinaryBody& body, CMyJsonValue& primitives,
                             int primitiveIndex, AppendedDataList& list, CKLString& error,
                             IndexReductionContext* context = nullptr);

// Index i of a SCALAR reader of 32-bit indices whose m_pData is set, 0 <= i < m_nCount.
inline uint32_t ReadSourceIndex(const CB3DMAccessor& indexReader, int64_t i) {
    uint32_t index;
    std::memcpy(&index, indexReader.m_pData + static_cast<size_t>(i) * static_cast<size_t>(indexReader.m_nByteStride), 4);
    return index;
}
// The largest of the reader's indices; 0 when it has none.
uint32_t LargestSourceIndex(const CB3DMAccessor& indexReader);

// ---- Splitting (Splitting.cpp) ----

// Replaces element `primitiveIndex` of `primitives` (32-bit indices, more vertices than the
// limit) by sub-primitives appended at the end of the array, each with 16-bit indices and
// its own attribute accessors; then removes the source primitive and every accessor, view
// and appended block that only it named.
// The index list is walked by drawing unit: triangle lists ("mode" 4 or absent, and unknown
// modes) by whole triangles, an incomplete last triangle dropped; points (0) one index at
// a time; lines (1) by pairs. Line loops and strips (2, 3) are unrolled into lines, triangle
// strips and fans (5, 6) into triangles (odd strip triangles keep the winding), and their
// pieces carry "mode" 1 or 4. Vertices get new numbers in the order first met in a piece;
// a vertex used by two pieces is copied into both.
// Every check runs before the document changes. False writes kMsgBuilderAttributeNotString,
// kMsgIndexPrimitiveNoAttributes, kMsgIndexBufferViewMissing, kMsgIndexAttributeMissing or
// kMsgIndexAttributeBufferViewMissing (an attribute whose accessor, data or view is
// missing), or kMsgIndexOutOfRange (an index at or beyond an attribute's element count).
// True without a change when the index accessor's data cannot be located.
bool SplitPrimitive(CMyJsonObj& document, const BinaryBody& body, CMyJsonValue& primitives, int primitiveIndex,
                    AppendedDataList& list, CKLString& error, IndexReductionContext* context = nullptr);

// Writes the piece that `builder` and `indexList` hold: a new index view and block (16-bit
// little-endian) and a new 5123 accessor cloned from the source index accessor, one new
// accessor, view and block per attribute stream, and a clone of the source primitive (still
// at `primitiveIndex`) naming them, appended at the end of `primitives`. Identifiers are
// taken in the order index view, index accessor, then per attribute its accessor and view.
// A cloned accessor that has "min"/"max" gets those of the piece's own elements. `mode` >= 0
// replaces the clone's "mode". `references`, when given, counts what the piece names.
// Writes nothing when the source index accessor or its view is missing.
void EmitSubPrimitive(const std::vector<uint16_t>& indexList, CMyJsonObj& document, CMyJsonValue& primitives,
                      int primitiveIndex, SubPrimitiveBuilder& builder, AppendedDataList& list, int32_t mode = -1,
                      DocumentReferences* references = nullptr);

#endif
