// Binary data access: the accessor reader, the small document helpers over "accessors" and
// "bufferViews", the list of appended byte blocks, and the rebuild of the binary body.
//
// Every read is checked against the length of what it reads from: the caller's body (its
// length travels with its address in BinaryBody) or an appended block (its record's length).
// A reader or helper that would reach outside gives null, never a pointer past the end.
#ifndef GLTF2TO1_BINARY_BINARY_H
#define GLTF2TO1_BINARY_BINARY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/KLString.h"
#include "json/Lookup.h"
#include "json/MyJson.h"

// The caller's binary body: only read. A conversion without a body passes {nullptr, 0}.
struct BinaryBody {
    const unsigned char* m_pData = nullptr;
    uint64_t m_nLength = 0;
};

// ---- Appended data (AppendedData.cpp) ----

// One block of bytes waiting to be laid behind the body; owns the block.
struct AppendedData {
    // Takes `data` over at once: a failure to copy the identifier releases it. (Pass
    // `block.release()` inside `new AppendedData(...)`, where the allocation comes first,
    // not to std::make_unique, which would release it before allocating.)
    AppendedData(const char* bufferViewId, CMyJsonObj* bufferView, unsigned char* data, int32_t length) try
        : m_strBufferViewId(bufferViewId), m_pBufferView(bufferView), m_pData(data), m_nLength(length) {
    } catch (...) {
        delete[] data;
    }
    ~AppendedData() { delete[] m_pData; }
    AppendedData(const AppendedData&) = delete;
    AppendedData& operator=(const AppendedData&) = delete;

    CKLString m_strBufferViewId;  // the "bufferViews" member that describes the block
    CMyJsonObj* m_pBufferView;    // that buffer view object, held by the document
    unsigned char* m_pData;       // new[] block, owned
    int32_t m_nLength;            // bytes in the block
    // The view keeps its "byteStride" through the rebuild: a decoded vertex stream, laid
    // before any step reads it, whose accessors may interleave.
    bool m_bKeepByteStride = false;
};

// The ordered records of one conversion. Owns them: its destructor releases every record, so
// a driver that keeps it as a local is covered on every exit.
//
// Identifiers compare ignoring letter case (CKLString::CompareNoCase); Find and Remove take
// O(1) on average through an open-addressed index of the records by a hash of the
// identifier that ignores letter case (bit 0x20 set in every byte), worked out from the
// bytes without a copy, so tiles with hundreds of thousands of blocks stay linear. A removed record leaves a hole that
// the next At() closes, keeping the order of the others.
class AppendedDataList {
public:
    AppendedDataList() = default;
    AppendedDataList(const AppendedDataList&) = delete;
    AppendedDataList& operator=(const AppendedDataList&) = delete;

    // Appends at the end and takes the record over; a null record is ignored.
    void Append(std::unique_ptr<AppendedData> record);
    void Append(AppendedData* record) { Append(std::unique_ptr<AppendedData>(record)); }
    int Count() const { return static_cast<int>(m_records.size() - m_nHoles); }
    // Record i in list order; null unless 0 <= i < Count().
    AppendedData* At(int i) const;
    // First record whose identifier equals `bufferViewId` ignoring letter case, or null.
    AppendedData* Find(const char* bufferViewId) const;
    // Removes and releases the first such record; nothing when there is none.
    void Remove(const char* bufferViewId);
    void Clear();

private:
    // One place of the index: a record's slot in m_records and its identifier's hash.
    struct Entry {
        uint32_t m_tag;   // the high half of the hash; the low half chose the place
        uint32_t m_slot;  // kFree: not taken since the last rebuild; kGone: its record was removed
    };
    static constexpr uint32_t kFree = 0xFFFFFFFFu;
    static constexpr uint32_t kGone = 0xFFFFFFFEu;

    void CloseHoles() const;
    // The index place of the first record, in list order, whose identifier equals `id`; -1
    // when there is none.
    ptrdiff_t FindEntry(const char* id) const;
    void AddEntry(uint64_t hash, size_t slot) const;
    // A free index with room for `slots` records.
    static std::vector<Entry> EmptyIndex(size_t slots);
    // Takes `empty` (from EmptyIndex) as the index and enters the records in list order.
    void Reindex(std::vector<Entry>& empty) const;

    // Slots in list order; a removed record leaves a null slot until CloseHoles().
    mutable std::vector<std::unique_ptr<AppendedData>> m_records;
    mutable size_t m_nHoles = 0;
    // Linear probing, a power of two long and at most half taken. Places are only ever taken
    // after the ones probed before them and a removal leaves kGone, never kFree, so the places
    // of equal identifiers follow list order along the probe: the first confirmed hit is the
    // first record. Equal identifiers ignoring case always hash alike; a hit is confirmed
    // with CompareNoCase.
    mutable std::vector<Entry> m_index;
    mutable size_t m_nTaken = 0;  // places not kFree
};

// The list's Find and Remove as free functions; a null identifier finds nothing.
AppendedData* FindAppendedData(const AppendedDataList& list, const char* bufferViewId);
void RemoveAppendedData(AppendedDataList& list, const char* bufferViewId);

// ---- Accessor reader (B3DMAccessor.cpp) ----

// What readers read from: the document's "accessors" and "bufferViews" dictionaries, found
// once for many readers, the body and the list. It stays valid while the document keeps those
// two members (their entries may come and go) and the body and list live.
//
// A caller that knows every record of the list to have the decimal text of a number of at
// least `recordsFrom` as its identifier (as new identifiers are written: no sign, no leading
// zero) passes that number; a view named otherwise then has no record, and the list is not
// searched for it. -1: any view may have a record.
struct ReaderSource {
    ReaderSource(const CMyJsonObj& document, const BinaryBody& body, const AppendedDataList& list,
                 int64_t recordsFrom = -1);
    // FindAccessor and FindBufferView in the dictionaries found.
    CMyJsonObj* Accessor(const char* id) const;
    CMyJsonObj* BufferView(const char* id) const;
    // FindAppendedData of the list.
    const AppendedData* Record(const char* bufferViewId) const;

    CMyJsonObj* m_pAccessors;    // null when the document has no such object
    CMyJsonObj* m_pBufferViews;  // null when the document has no such object
    const BinaryBody& m_body;
    const AppendedDataList& m_list;
    int64_t m_nRecordsFrom;
};

// Resolves an accessor identifier to its first element, in the body or in an appended block.
// Construction never fails: m_pAccessor null means no such accessor, m_pData null means its
// elements cannot be located or do not lie wholly inside their buffer view and its source.
//
// Data is located, in this order, only when: the accessor has a string "bufferView" and a
// numeric "byteOffset" >= 0; its "type" and "componentType" are known; "count" is not
// negative; and either a record of the list holds the view (the elements start at the
// block's first byte, tightly packed: the accessor's "byteOffset" is not added) or the view
// has a numeric "byteOffset" >= 0 and "byteLength" >= 0, lies inside the body, and holds
// the accessor's "byteOffset" + (count - 1) * stride + element size bytes. When set, m_pData
// is followed by at least that many bytes (from the block for an appended view). The address
// may be unaligned: read components with memcpy.
class CB3DMAccessor {
public:
    CB3DMAccessor(const CMyJsonObj& document, const BinaryBody& body, const AppendedDataList& list,
                  const char* accessorId);
    // The same from a source found once; the second form takes the accessor object a caller has
    // already found under `accessorId` (null: there is none), so that it is not looked up again.
    CB3DMAccessor(const ReaderSource& source, const char* accessorId);
    CB3DMAccessor(const ReaderSource& source, const char* accessorId, CMyJsonObj* accessor);
    virtual ~CB3DMAccessor();
    CB3DMAccessor(const CB3DMAccessor&) = delete;
    CB3DMAccessor& operator=(const CB3DMAccessor&) = delete;

    // The accessor's "bufferView" when it is a string, else null. Belongs to the document.
    const char* GetBufferViewId() const;

    CKLString m_strAccessorId;          // empty when the accessor was not found
    CMyJsonObj* m_pAccessor = nullptr;  // held by the document
    const unsigned char* m_pData = nullptr;
    bool m_bOwnData = false;      // the destructor releases m_pData (delete[])
    bool m_bOwnAccessor = false;  // the destructor releases m_pAccessor
    // The buffer view looked up in the document to locate elements in the body; null when
    // none was found or none was looked for (an appended block, or the accessor stops the
    // reader before its view). Held by the document.
    const CMyJsonObj* m_pBufferView = nullptr;
    // The view's "byteOffset"; -1 until read, 0 for an appended block; a negative value read
    // from the view stays here (with m_pData null).
    int32_t m_nViewOffset = -1;
    int32_t m_nComponentType = 0;
    int32_t m_nCount = 0;
    int32_t m_nType = -1;  // 0 SCALAR, 1 VEC2, 2 VEC3, 3 VEC4, 4 MAT2, 5 MAT3, 6 MAT4
    // Bytes from one element to the next. For a view of the body: its "byteStride" when that
    // is a number from the element size to 255 (0 means tightly packed; any other value
    // leaves m_pData null), else the element size. Appended blocks are always tightly packed.
    // Set whenever m_pData is.
    int32_t m_nByteStride = 0;
};

// What a reader takes from the accessor's own members, each only when the one before was
// read: the type code ("type" a known name, else -1 and nothing more), the component type (a
// number, else 0 and no count) and "count" (0 unless a number). The reader's m_nType,
// m_nComponentType and m_nCount are these; a caller that needs no more than them (an
// element count) reads them without locating any data.
struct AccessorLayout {
    int32_t m_nType = -1;
    int32_t m_nComponentType = 0;
    int32_t m_nCount = 0;
};
AccessorLayout ReadAccessorLayout(const CMyJsonObj& accessor);

int ComponentsOfType(int32_t typeCode);          // 1..16, 0 for an unknown code
int ComponentSize(int32_t componentType);        // 1, 2 or 4 (4 for anything else)
int32_t AccessorTypeCode(const char* typeName);  // 0..6 ignoring letter case, -1 when no name matches

// ---- Document helpers (DocumentHelpers.cpp) ----

// Member `id` (taken as one name, never as a path) of "accessors" / "bufferViews" when it is
// an object; null for a null or empty id, a missing member or a dictionary that is missing.
CMyJsonObj* FindAccessor(const CMyJsonObj& document, const char* id);
CMyJsonObj* FindBufferView(const CMyJsonObj& document, const char* id);
// Add under a free identifier: `id` when given and free, else the member count, else count+1,
// count+2 ... The chosen identifier is left in `id`; the document owns the object afterwards.
// A missing (or non-object) dictionary is first replaced by an empty one, so the object is
// always adopted. A null object adds nothing.
void AddAccessor(CMyJsonObj& document, CKLString& id, CMyJsonObj* object);
void AddBufferView(CMyJsonObj& document, CKLString& id, CMyJsonObj* object);
// Deletes member `id` of "bufferViews"; nothing for a null or empty id or a missing one.
void RemoveBufferView(CMyJsonObj& document, const char* id);
// The view's bytes inside the body and its "byteLength"; null (length untouched) when the
// view is missing, lacks numeric "byteOffset"/"byteLength", or does not lie inside the body.
const unsigned char* GetBufferViewData(const CMyJsonObj& document, const char* id, const BinaryBody& body,
                                       int32_t& byteLength);
// Set `key` (CMyJsonObj::SetItem, so a backslash path) of `object` to a new number / string
// value; nothing for a null object or an empty key.
void SetIntItem(CMyJsonObj* object, const char* key, int number, bool flag1, bool flag2);
void SetStringItem(CMyJsonObj* object, const char* key, const char* text, bool flag1, bool flag2);
// GetIntValue and TruncateToInt32, the saturating conversion it applies, are in json/Lookup.h.

// ---- Body checks and rebuild (RebuildBody.cpp) ----

// Refuses (false, message) a buffer view of the source body whose "byteOffset"/"byteLength"
// are negative, not integers in range, or reach past the body's end: kMsgBufferViewRangeInvalid
// (view identifier, member name) or kMsgBufferViewOutOfBody (view identifier, offset, length,
// body length). Views without both numbers, and a missing "bufferViews", pass.
// Then refuses an accessor that names a buffer view (a string "bufferView") and has a known
// "type", a "componentType" of 5120 to 5126 and a "count" >= 1, but whose elements do not lie
// inside that view: kMsgAccessorRangeInvalid (accessor identifier, "byteOffset" or
// "byteStride") for a "byteOffset" that is not a whole number from 0 to INT32_MAX or a stride
// that is neither 0 nor from the element size to 255 (the view's numeric "byteStride", else
// the accessor's own); kMsgAccessorOutOfBufferView (accessor identifier, view identifier)
// when the view is missing, lacks either number, or is shorter than "byteOffset" +
// (count - 1) * stride + element size.
bool CheckBufferViewBounds(const CMyJsonObj& document, const BinaryBody& body, CKLString& message);
// A body the library built: it owns its bytes. Empty (m_pData null) while nothing was built.
struct RebuiltBody {
    std::unique_ptr<unsigned char[]> m_pData;
    uint64_t m_nLength = 0;

    bool IsEmpty() const { return m_pData == nullptr; }
    BinaryBody View() const { return BinaryBody{m_pData.get(), m_nLength}; }
};

// One piece of a laid-out body: m_nLength bytes at m_pData, or that many zero bytes when
// m_pData is null. m_nBlock >= 0 names the block of LaidOutBody::m_blocks the bytes are.
struct BodyPiece {
    const unsigned char* m_pData = nullptr;
    uint64_t m_nLength = 0;
    int m_nBlock = -1;
};

// A new body described by its pieces instead of copied into one block: views of the old body
// (which must outlive it), zeros between pieces, and the appended blocks it owns. A writer
// sends the pieces one after the other, so the converted bytes are never held twice.
struct LaidOutBody {
    std::vector<BodyPiece> m_pieces;  // in body order; their lengths add up to m_nLength
    std::vector<std::unique_ptr<unsigned char[]>> m_blocks;
    uint64_t m_nLength = 0;
    bool m_bLaid = false;  // false while nothing was laid out: the body is still the old one
};

// RebuildBinaryBody's layout and document changes without the copy: the new body's pieces go
// into `laid`, and each record whose block is laid hands the block over to it (m_pData null,
// m_nLength 0; the record stays in the list). Fails and changes nothing as RebuildBinaryBody;
// a missing "bufferViews" leaves `laid` not laid.
bool LayOutBinaryBody(CMyJsonObj& document, const BinaryBody& source, AppendedDataList& list, LaidOutBody& laid,
                      CKLString& message);
// Copies a laid-out body into one new block handed over in `rebuilt`, releasing each block
// as soon as it is copied; `laid` is empty afterwards. Nothing when `laid` was not laid.
void AssembleBody(LaidOutBody& laid, RebuiltBody& rebuilt);

// Lays every view that lies in the old body `source`, then every appended block, into a new
// body at multiples of 4 (zero bytes between pieces, none after the last); writes each view's
// new "byteOffset" and "buffers\binary_glTF\byteLength", and hands the new block over in
// `rebuilt` (the old body stays its owner's). A view reaching outside the old body is not read
// but kept as zero bytes ("byteLength" 0). A missing "bufferViews" changes nothing.
// The views of appended blocks lose any "byteStride": the blocks are tightly packed.
// Each record whose block is laid gives the block up right after it is copied (m_pData null,
// m_nLength 0; the record stays in the list), so a huge model never holds its appended bytes
// twice; nothing reads a block after the rebuild. Records whose view left the document keep
// theirs.
// False, with kMsgBinaryBodyTooLarge and nothing changed (no block released either), when
// the new body would exceed 4294967295 bytes.
bool RebuildBinaryBody(CMyJsonObj& document, const BinaryBody& source, AppendedDataList& list, RebuiltBody& rebuilt,
                       CKLString& message);

// ---- Strides (Strides.cpp) ----

// glTF 1.0 readers take the stride from the accessor, glTF 2.0 keeps it on the buffer view:
// gives every accessor whose buffer view has a numeric "byteStride" a copy of that value
// (replacing its own). Buffer views keep all their members.
void CopyByteStrideToAccessors(CMyJsonObj& document);

inline constexpr int kArrayBuffer = 34962;
inline constexpr int kElementArrayBuffer = 34963;

// glTF 1.0 viewers upload a buffer view to the GPU only when its "target" says how (glTF 2.0
// makes it optional): gives every view that a primitive's indices read "target" 34963, and
// every view its attributes read 34962, where the view has none. Views with a "target" keep it.
void AddBufferViewTargets(CMyJsonObj& document);

#endif
