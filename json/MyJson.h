// The in-memory JSON document every conversion step edits.
//
// Ownership: an object or value handed to SetItem, AddItem or a value constructor is adopted;
// the caller keeps editing it through its pointer and never deletes it. Values found by a lookup
// belong to the document and keep their address while siblings are added or removed.
// Members keep insertion order (parsed members: text order).
//
// Paths: ValueEx and SetItem take a path whose steps are joined by a backslash
// ("buffers\binary_glTF\byteLength"). Value, SetMember and DelItem take one member name as it
// is, so a name read from the input is never split into steps.
#ifndef GLTF2TO1_JSON_MYJSON_H
#define GLTF2TO1_JSON_MYJSON_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/KLString.h"

class CMyJsonObj;
class CMyJsonValue;
namespace jsondetail {
struct Content;
class KeyProbe;
}  // namespace jsondetail
struct JsonMember;
struct JsonObjExtra;

class CMyJsonValue final {
public:
    enum Kind : uint8_t { Null, Bool, Integer, Number, String, Object, Array };

    CMyJsonValue();  // null
    explicit CMyJsonValue(int number);
    explicit CMyJsonValue(int64_t number);
    explicit CMyJsonValue(double number);
    explicit CMyJsonValue(bool flag);
    explicit CMyJsonValue(const char* text);  // copies the text; null gives ""
    CMyJsonValue(const char* bytes, size_t length);
    explicit CMyJsonValue(const std::string& text);
    explicit CMyJsonValue(CMyJsonObj* object);  // adopts the object (null gives an empty object)
    CMyJsonValue(CMyJsonValue** values, int count);  // array adopting each value (null entries become null)
    ~CMyJsonValue();

    CMyJsonValue(const CMyJsonValue&) = delete;
    CMyJsonValue& operator=(const CMyJsonValue&) = delete;

    static CMyJsonValue* NewArray();  // an empty array
    // new CMyJsonValue(object), except that the object is released when the value cannot be
    // allocated: `new CMyJsonValue(object)` would leak it then.
    static CMyJsonValue* Adopting(CMyJsonObj* object);

    Kind GetKind() const { return m_kind; }
    bool IsNull() const { return m_kind == Null; }
    bool IsBool() const { return m_kind == Bool; }
    bool IsObj() const { return m_kind == Object; }
    bool IsArr() const { return m_kind == Array; }
    bool IsStr() const { return m_kind == String; }
    bool IsNumber() const { return m_kind == Integer || m_kind == Number; }

    CMyJsonObj* ValueObj() const;       // null unless an object
    const char* ValueStr() const;       // "" unless a string
    size_t ValueStrLength() const;      // 0 unless a string
    double ValueNumber() const;         // 0 unless a number
    bool ValueBool() const;             // false unless a bool

    int ValueArrLength() const;                // 0 unless an array
    CMyJsonValue* ValueArrItem(int i) const;   // null when out of range or not an array
    // The kind of element i without handing it out; Null when out of range or not an array.
    Kind ValueArrItemKind(int i) const;
    // Moves every element into a new object owned by the caller, element i under the decimal
    // text of i in array order, and leaves this array empty. An element handed out before is
    // the member afterwards (same address). Null, nothing moved, unless an array.
    CMyJsonObj* TakeElementsAsMembers();
    // Appends (pos -1 or past the end) or inserts at pos a deep copy of the object.
    void AddToArr(const CMyJsonObj* object, int pos);
    // Appends (pos -1 or past the end) or inserts at pos, adopting the value.
    void AddValueToArr(CMyJsonValue* value, int pos);
    // Removes element i, later elements move forward; releases it when `release` is true,
    // otherwise hands it to the caller (returned). Out of range does nothing.
    CMyJsonValue* RemoveFromArr(int i, bool release);

    // Replaces the content by a deep copy of `other`, keeping this value's place in its parent.
    void CopyFrom(const CMyJsonValue& other);
    // Replaces the content by a string of these bytes, keeping this value's place.
    void SetText(const char* bytes, size_t length);
    CMyJsonValue* Clone() const;  // deep copy owned by the caller

    // Values are made with plain new and released with plain delete, from slabs shared by
    // many values (json/JsonValue.cpp): a document hands out hundreds of thousands of them.
    static void* operator new(size_t size);
    static void operator delete(void* memory) noexcept;

private:
    friend class CMyJsonObj;
    friend struct JsonBuilder;
    friend struct JsonWriter;
    friend struct JsonTree;
    void Release();

    Kind m_kind;
    // A String of at most 7 bytes without NUL sits in m_payload itself, NUL-padded, instead of
    // in a block: lookups hand out many short texts (types, identifiers).
    bool m_shortText = false;
    // The number's bits (Bool: 0 or 1), or the owned string block, object or array block.
    uint64_t m_payload;
};

class CMyJsonObj {
public:
    CMyJsonObj();
    ~CMyJsonObj();
    CMyJsonObj(const CMyJsonObj&) = delete;
    CMyJsonObj& operator=(const CMyJsonObj&) = delete;

    // Parses `text`, replacing the content. The top level must be an object. On false the
    // content is empty and GetErrMsg() says where (line, column, byte offset) and what.
    bool Load(const char* text);
    bool Load(const char* text, size_t length);
    // The same, calling `textCopied` (when set) once the text is copied for parsing and before
    // the document grows: a caller may let the text's pages go then. The text must stay
    // readable (pages of a file mapping come back when read): a parse error's message is
    // worked out from it.
    bool Load(const char* text, size_t length, const std::function<void()>& textCopied);
    bool Load(const CKLString& text) { return Load(text.Bytes().data(), text.Bytes().size()); }
    CKLString GetErrMsg() const;

    // Compact JSON when `pretty` is false, tab-indented otherwise.
    CKLString CreateJson(bool pretty) const;
    void CreateJson(bool pretty, std::string& out) const;
    // The same text appended to `out`, behind the bytes it holds (a container's header), so
    // that a file's head is written without a copy of the text.
    void AppendJson(bool pretty, std::vector<unsigned char>& out) const;
    // The compact text appended as AppendJson does, for a document written once and then
    // dropped: each top-level member is released as soon as its text is written, and the
    // document is empty (as after Clear) afterwards, also when writing throws. The text and
    // the whole document are then never held at the same time.
    void AppendJsonReleasing(std::vector<unsigned char>& out);
    // The same text begun behind the bytes `out` holds and continued, once a block holds a
    // mebibyte, in further blocks appended to `more`: a large text needs no block of its own
    // size, and its blocks reuse the memory the document frees while it is written.
    void AppendJsonReleasing(std::vector<unsigned char>& out, std::vector<std::vector<unsigned char>>& more);

    // Direct member lookup; false leaves `out` alone. Inline, so that the length of a literal
    // key is known while compiling: the steps look up hundreds of thousands of them.
    bool Value(const char* key, CMyJsonValue*& out) const { return key && ValueOf(key, std::strlen(key), out); }
    // Path lookup; the flag changes nothing.
    bool ValueEx(const char* path, CMyJsonValue*& out, bool flag) const;
    // Whether a direct member of that name is present; hands out no value.
    bool Has(const char* key) const { return key && IndexOf(key, std::strlen(key)) >= 0; }
    // Convenience: the member value or null.
    CMyJsonValue* Find(const char* key) const {
        CMyJsonValue* value = nullptr;
        Value(key, value);
        return value;
    }

    // The number a member holds (integer or not) into `number`: true. False, `number` untouched,
    // when absent or of another kind. Hands out no value, so the steps' many reads of offsets,
    // lengths and counts allocate nothing.
    bool FindNumber(const char* key, double& number) const { return key && NumberOf(key, std::strlen(key), number); }
    // The object a member holds, or null when absent or of another kind. Unlike Find and
    // ItemValue these hand out no value, so walks over large dictionaries allocate nothing.
    CMyJsonObj* FindObj(const char* key) const { return key ? ObjectOf(key, std::strlen(key)) : nullptr; }
    CMyJsonObj* ItemObj(int i) const;
    // The kind of member i without handing out its value; Null when out of range.
    CMyJsonValue::Kind ItemKind(int i) const;

    int ValueCount() const;
    // The smallest number from `from` on whose decimal text ("0", "17") names no member; a
    // negative `from` counts as 0. Steps that add entries under a free identifier ask this
    // for every entry: the object remembers the run of taken numbers it walked last, so a
    // dictionary where one entry arrives while another leaves, again and again, is answered
    // in O(1) amortised instead of walking the same taken names each time.
    int64_t FirstFreeNumber(int64_t from) const;
    // Keyed lookups in objects of more than a few members made on the calling thread since
    // it started; tests compare it between input sizes to catch lookups that grow faster
    // than the input.
    static uint64_t KeyedLookupsOnThisThread();
    // Member i in order; false when i is out of range.
    bool Item(int i, CKLString& key, CMyJsonValue*& value) const;
    const char* ItemKey(int i) const;        // null when out of range
    CMyJsonValue* ItemValue(int i) const;    // null when out of range

    // Replaces a present member in place or appends an absent one, adopting `value`.
    // A backslash path creates missing intermediate objects (and replaces a step that is not
    // an object). Flags change nothing. Returns false only for a null value or an empty key.
    bool SetItem(const char* keyOrPath, CMyJsonValue* value, bool flag1, bool flag2);
    // The same for a single member name taken as it is.
    bool SetMember(const char* key, CMyJsonValue* value);

    // Append a member (a present member of that name is replaced in place instead).
    void AddItem(const char* key, const char* text);
    void AddItem(const char* key, const std::string& text);
    void AddItem(const char* key, int number);
    void AddItem(const char* key, int64_t number);
    void AddItem(const char* key, double number);
    void AddItem(const char* key, CMyJsonObj* object);    // adopts
    void AddItem(const char* key, CMyJsonValue* value);   // adopts
    void AddItem(const char* key, const int* numbers, int count);
    void AddItem(const char* key, const double* numbers, int count);
    void AddItem(const char* key, CMyJsonValue** values, int count);  // array adopting each value

    // Removes a direct member; an absent member is harmless. The flag changes nothing.
    void DelItem(const char* key);
    void DelItemEx(const char* key, bool flag);

    CMyJsonObj* Clone() const;  // deep copy owned by the caller
    void Clear();

    // Objects are made with plain new and released with plain delete. The loader and Clone
    // allocate theirs with the members in the same block; delete releases both kinds.
    static void* operator new(size_t size);
    static void operator delete(void* memory);

private:
    friend class CMyJsonValue;
    friend struct JsonBuilder;
    friend struct JsonWriter;
    friend struct JsonTree;
    bool ValueOf(const char* key, size_t length, CMyJsonValue*& out) const;
    CMyJsonObj* ObjectOf(const char* key, size_t length) const;
    bool NumberOf(const char* key, size_t length, double& number) const;
    CMyJsonObj* ObjectAt(size_t pos) const;
    // Small objects without an index are searched inline (a literal key is then packed while
    // compiling); the others go through IndexOfIndexed.
    int IndexOf(const char* key, size_t length) const;
    int IndexOfIndexed(const char* key, size_t length) const;
    // Stores `value` (adopted) under `key`: replaces a present member in place, else appends.
    void Put(const char* key, size_t length, CMyJsonValue* value);
    void Put(const char* key, size_t length, jsondetail::Content content);
    // Position of the live member `probe` names when that is its decimal position, else -1.
    int PositionalHit(const jsondetail::KeyProbe& probe) const;
    bool HasIndex() const;
    void RebuildIndex() const;
    // Drops removed members; positions change, so it runs only before a positional access.
    void Compact() const;
    // Shortens the run of taken numbers FirstFreeNumber remembers when `key` lies in it.
    void ForgetTakenNumber(const char* key, size_t length) const;
    CMyJsonValue* MemberValue(size_t pos) const;
    // A new empty object with room for `members` members in its own allocation.
    static CMyJsonObj* NewWithRoom(size_t members);

    // Members in order, compact: key, tag and payload each (see json/JsonDetail.h). A member's
    // CMyJsonValue is allocated when a lookup first hands it out, which is why lookups write
    // (mutable). Removing a member of an indexed object leaves a tombstone until the next
    // positional access, so that removing many members by name stays O(1) each.
    mutable JsonMember* m_members = nullptr;
    mutable uint32_t m_size = 0;
    mutable uint32_t m_capacity = 0;  // kMembersInline set: the storage follows the object
    // Key -> position, built once an object grows past a few members so that lookups in
    // dictionaries of huge tiles stay O(1); it also holds the message of a failed Load, so
    // ordinary objects stay small.
    mutable std::unique_ptr<JsonObjExtra> m_extra;
};

// The number `text` names when it is the decimal text of one as new identifiers are written
// (no sign, no leading zero, at most 18 digits), else -1.
int64_t DecimalIdentifierNumber(const char* text, size_t length);

// The accessors steps call most are inline (json/JsonDetail.h).
#include "json/JsonDetail.h"

#endif
