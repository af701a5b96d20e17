// Inner representation of the JSON document. Only the files of json/ use it; json/MyJson.h
// includes it for the inline accessors at the end, which every step calls by the million.
//
// A member or array element is a slot: a tag and an 8-byte payload. Scalars sit in the
// payload; strings, objects and arrays are owned blocks the payload points to. The first time
// a lookup hands out the element's address, the slot's content moves into a heap CMyJsonValue
// and the slot holds that value (tag kValue) from then on, so the address stays valid while
// siblings come and go. A value keeps the same tag-and-payload content itself.
#ifndef GLTF2TO1_JSON_JSONDETAIL_H
#define GLTF2TO1_JSON_JSONDETAIL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/MyJson.h"

namespace jsondetail {

// Slot tags. The first seven equal CMyJsonValue::Kind, so a value's kind is a valid tag.
enum Tag : uint8_t {
    kNull = CMyJsonValue::Null,
    kBool = CMyJsonValue::Bool,
    kInteger = CMyJsonValue::Integer,
    kNumber = CMyJsonValue::Number,
    kString = CMyJsonValue::String,
    kObject = CMyJsonValue::Object,
    kArray = CMyJsonValue::Array,
    kValue = 7,        // payload is an owned CMyJsonValue*
    kDead = 8,         // a removed member waiting for compaction
    kShortString = 9,  // up to 8 bytes without NUL, in the payload itself (slots only)
};

// Tags whose payload owns memory.
inline bool Owns(uint8_t tag) { return tag >= kString && tag <= kValue; }

inline uint64_t FromDouble(double number) {
    uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    return bits;
}
inline double ToDouble(uint64_t bits) {
    double number;
    std::memcpy(&number, &bits, sizeof number);
    return number;
}
inline uint64_t FromPointer(const void* pointer) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)); }
template <class T>
inline T* ToPointer(uint64_t bits) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(bits));
}

inline void* AllocateBytes(size_t size) {
    void* memory = std::malloc(size);
    if (!memory) throw std::bad_alloc();
    return memory;
}

struct Content {
    uint64_t payload;
    uint8_t tag;
};

// Bytes of a kShortString payload; returns their count.
inline size_t ShortStringBytes(uint64_t payload, char (&bytes)[8]) {
    std::memcpy(bytes, &payload, 8);
    size_t length = 0;
    while (length < 8 && bytes[length]) ++length;
    return length;
}

// Objects up to this many members are searched linearly and carry no index.
constexpr size_t kIndexThreshold = 8;
// Objects are limited like arrays, so that positions fit the index and the int counts.
constexpr size_t kMaxMembers = 0x7FFFFFFF;
// Flag in CMyJsonObj::m_capacity: the member storage is part of the object's allocation.
constexpr uint32_t kMembersInline = 0x80000000u;

// Up to 7 bytes as the low bytes of a word (little-endian order), reading none past `count`.
inline uint64_t LoadPartial(const char* bytes, size_t count) {
    if (count >= 4) {
        uint32_t first, last;
        std::memcpy(&first, bytes, 4);
        std::memcpy(&last, bytes + count - 4, 4);
        // The two loads overlap for fewer than 8 bytes; the shared bytes are equal.
        return first | (static_cast<uint64_t>(last) << ((count - 4) * 8));
    }
    if (count == 0) return 0;
    const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])); };
    return byte(0) | (byte(count / 2) << (count / 2 * 8)) | (byte(count - 1) << ((count - 1) * 8));
}

// The two words JsonMember::Words gives for an inline key of these bytes (length at most
// JsonMember's kInlineKey, 14): the key bytes zero-padded, the length in the top nibble.
// Built with plain loads: writing a member-shaped buffer and reading it back as words stalls
// on every lookup.
inline void PackKey(const char* text, size_t length, uint64_t& low, uint64_t& high) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (length >= 8) {
        std::memcpy(&low, text, 8);
        if (length > 8) {
            // The last eight bytes, shifted so that byte 8 of the key comes first.
            uint64_t tail;
            std::memcpy(&tail, text + length - 8, 8);
            high = tail >> ((16 - length) * 8);
        } else {
            high = 0;
        }
    } else {
        low = LoadPartial(text, length);
        high = 0;
    }
    high |= static_cast<uint64_t>(length) << 60;
#else
    char bytes[16] = {};
    std::memcpy(bytes, text, length);
    bytes[15] = static_cast<char>(length << 4);
    std::memcpy(&low, bytes, 8);
    std::memcpy(&high, bytes + 8, 8);
#endif
}

// Hash of a packed key: a multiply-xorshift mix, so that the low bits the tables use depend on
// every byte.
inline size_t HashWords(uint64_t low, uint64_t high) {
    uint64_t x = (low * 0x9E3779B97F4A7C15ull) ^ high;
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return static_cast<size_t>(x);
}

// Keys up to 14 bytes hash through their packed words, longer ones through the library's
// string hash; a member's key (JsonMember::Hash) gives the same value for the same bytes.
inline size_t HashKey(const char* key, size_t length) {
    if (length <= 14) {
        uint64_t low, high;
        PackKey(key, length, low, high);
        return HashWords(low, high);
    }
    return std::hash<std::string_view>()(std::string_view(key, length));
}

}  // namespace jsondetail

// A string of any bytes (NUL included) with a terminating NUL; one allocation.
struct JsonStrBlock {
    size_t length;  // the bytes follow the header

    char* Text() { return reinterpret_cast<char*>(this + 1); }
    const char* Text() const { return reinterpret_cast<const char*>(this + 1); }

    static JsonStrBlock* Make(const char* bytes, size_t length) {
        if (length > std::numeric_limits<size_t>::max() - sizeof(JsonStrBlock) - 1) throw std::bad_alloc();
        auto* block = static_cast<JsonStrBlock*>(jsondetail::AllocateBytes(sizeof(JsonStrBlock) + length + 1));
        block->length = length;
        if (length) std::memcpy(block->Text(), bytes, length);
        block->Text()[length] = '\0';
        return block;
    }
    static void Free(JsonStrBlock* block) { std::free(block); }
};

namespace jsondetail {

// A string content: short texts without NUL sit in the payload, others get a block.
inline Content MakeString(const char* bytes, size_t length) {
    if (length <= 8 && !std::memchr(bytes, 0, length)) {
        char inline_[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        if (length) std::memcpy(inline_, bytes, length);
        uint64_t payload;
        std::memcpy(&payload, inline_, 8);
        return {payload, kShortString};
    }
    return {FromPointer(JsonStrBlock::Make(bytes, length)), kString};
}

}  // namespace jsondetail

// Array storage: a header, then `capacity` payloads, then `capacity` tags. Empty arrays have
// no block (null).
struct JsonArrBlock {
    uint32_t size;
    uint32_t capacity;

    uint64_t* Payloads() { return reinterpret_cast<uint64_t*>(this + 1); }
    const uint64_t* Payloads() const { return reinterpret_cast<const uint64_t*>(this + 1); }
    uint8_t* Tags() { return reinterpret_cast<uint8_t*>(Payloads() + capacity); }
    const uint8_t* Tags() const { return reinterpret_cast<const uint8_t*>(Payloads() + capacity); }

    // ValueArrLength reports an int, so an array never grows past INT_MAX elements.
    static constexpr size_t kMaxSize = 0x7FFFFFFF;

    static JsonArrBlock* Make(size_t capacity) {
        if (capacity > kMaxSize) throw std::length_error("JSON array too long");
        auto* block = static_cast<JsonArrBlock*>(jsondetail::AllocateBytes(sizeof(JsonArrBlock) + capacity * 9));
        block->size = 0;
        block->capacity = static_cast<uint32_t>(capacity);
        return block;
    }
    // Returns a block with room for `needed` elements holding the same elements (`block` may be
    // null). The old block is gone afterwards unless the same pointer comes back.
    static JsonArrBlock* Reserve(JsonArrBlock* block, size_t needed) {
        const size_t size = block ? block->size : 0;
        const size_t capacity = block ? block->capacity : 0;
        if (needed <= capacity) return block;
        size_t grown = capacity < 4 ? 4 : capacity * 2;
        if (grown < needed) grown = needed;
        if (grown > kMaxSize) grown = kMaxSize;
        if (needed > grown) throw std::length_error("JSON array too long");
        JsonArrBlock* bigger = Make(grown);
        if (block) {
            std::memcpy(bigger->Payloads(), block->Payloads(), size * 8);
            std::memcpy(bigger->Tags(), block->Tags(), size);
            std::free(block);
        }
        bigger->size = static_cast<uint32_t>(size);
        return bigger;
    }
    static void Free(JsonArrBlock* block) { std::free(block); }
};

// One member of an object: the key (inline up to 14 bytes, else a JsonStrBlock), then the slot.
struct JsonMember {
    static constexpr size_t kInlineKey = 14;
    static constexpr uint8_t kHeapKey = 15;

    char key[15];
    uint8_t bits;  // high nibble: inline key length, or kHeapKey; low nibble: slot tag
    uint64_t payload;

    uint8_t GetTag() const { return bits & 15; }
    void SetTag(uint8_t tag) { bits = static_cast<uint8_t>((bits & 0xF0) | tag); }
    bool HeapKey() const { return (bits >> 4) == kHeapKey; }
    JsonStrBlock* KeyBlock() const {
        JsonStrBlock* block;
        std::memcpy(&block, key, sizeof block);
        return block;
    }
    const char* KeyText() const { return HeapKey() ? KeyBlock()->Text() : key; }
    size_t KeyLength() const { return HeapKey() ? KeyBlock()->length : static_cast<size_t>(bits >> 4); }
    bool KeyEquals(const char* other, size_t length) const {
        return KeyLength() == length && (length == 0 || std::memcmp(KeyText(), other, length) == 0);
    }
    // The first 16 bytes (key and bits) as two words, the tag masked off. An inline key's
    // unused bytes are zero, so two inline keys are equal exactly when their words are.
    void Words(uint64_t& low, uint64_t& high) const {
        static const unsigned char kMask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
        uint64_t mask;
        std::memcpy(&mask, kMask, 8);
        std::memcpy(&low, key, 8);
        std::memcpy(&high, key + 8, 8);
        high &= mask;
    }
    // Equal to jsondetail::HashKey of the key's bytes.
    size_t Hash() const {
        if (HeapKey()) return std::hash<std::string_view>()(std::string_view(KeyBlock()->Text(), KeyBlock()->length));
        uint64_t low, high;
        Words(low, high);
        return jsondetail::HashWords(low, high);
    }
    bool SameKey(const JsonMember& other) const {
        if (HeapKey() || other.HeapKey()) return other.KeyEquals(KeyText(), KeyLength());
        uint64_t low, high, otherLow, otherHigh;
        Words(low, high);
        other.Words(otherLow, otherHigh);
        return low == otherLow && high == otherHigh;
    }
    // Sets key and slot of a fresh member; may throw before anything is owned.
    void Init(const char* text, size_t length, uint8_t tag, uint64_t value) {
        if (length <= kInlineKey) {
            std::memset(key, 0, sizeof key);
            std::memcpy(key, text, length);
            bits = static_cast<uint8_t>((length << 4) | tag);
        } else {
            JsonStrBlock* block = JsonStrBlock::Make(text, length);
            std::memcpy(key, &block, sizeof block);
            bits = static_cast<uint8_t>((kHeapKey << 4) | tag);
        }
        payload = value;
    }
    void FreeKey() {
        if (HeapKey()) JsonStrBlock::Free(KeyBlock());
    }
};
static_assert(sizeof(JsonMember) == 24, "a member is 24 bytes");

namespace jsondetail {

// A key to look up, prepared once so that it compares with inline keys word by word.
class KeyProbe {
public:
    KeyProbe(const char* text, size_t length) : m_text(text), m_length(length) {
        if (length > JsonMember::kInlineKey) return;
        PackKey(text, length, m_low, m_high);
        m_packed = true;
    }
    // Equal to HashKey(text, length).
    size_t Hash() const {
        return m_packed ? HashWords(m_low, m_high) : std::hash<std::string_view>()(std::string_view(m_text, m_length));
    }
    bool Matches(const JsonMember& member) const {
        if (!m_packed) return member.HeapKey() && member.KeyEquals(m_text, m_length);
        // The first eight bytes tell most keys apart; the second word is read only then.
        uint64_t low;
        std::memcpy(&low, member.key, 8);
        if (low != m_low) return false;
        uint64_t low2, high;
        member.Words(low2, high);
        return high == m_high;
    }
    const char* Text() const { return m_text; }
    size_t Length() const { return m_length; }

private:
    const char* m_text;
    size_t m_length;
    bool m_packed = false;
    uint64_t m_low = 0;
    uint64_t m_high = 0;
};

}  // namespace jsondetail

// Index of an object's members by key; for a document, also the message of a failed Load or
// the size of the loaded text. Only large objects and documents have one.
struct JsonObjExtra {
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<uint32_t> slots;  // member position or kEmpty; size a power of two, or empty
    size_t used = 0;              // slots that are not kEmpty
    size_t dead = 0;              // kDead members in the list
    size_t firstDead = std::numeric_limits<size_t>::max();
    std::string errMsg;
    size_t loadedSize = 0;  // CreateJson starts its buffer at about this size
    // Numbers from takenFrom up to (not including) takenTo whose decimal texts were all
    // members when FirstFreeNumber last looked; removing one of them shortens the run. Only a
    // hint: losing it with the extra costs lookups, never a wrong answer.
    int64_t takenFrom = 0;
    int64_t takenTo = 0;

    // Whether only the index was kept here (the extra can go with it).
    bool OnlyIndex() const { return errMsg.empty() && loadedSize == 0; }
};

// The work list of a release. Releasing runs in destructors and must not throw, also when
// memory is exhausted: the first entries wait on the stack, more spill into a vector, and
// an entry that not even the vector can take is released at once by a nested list (so
// recursion happens only while allocations fail, each level with a fresh stack batch).
class ReleaseWork {
public:
    ReleaseWork() = default;
    ReleaseWork(const ReleaseWork&) = delete;
    ReleaseWork& operator=(const ReleaseWork&) = delete;
    void Push(jsondetail::Content content) noexcept {
        if (m_stackCount < kOnStack) {
            m_onStack[m_stackCount++] = content;
            return;
        }
        Spill(content);
    }
    // Releases every entry, and the entries those release, until none is left.
    void Drain() noexcept;

private:
    bool Pop(jsondetail::Content& content) noexcept;
    void Spill(jsondetail::Content content) noexcept;
    static constexpr size_t kOnStack = 64;
    jsondetail::Content m_onStack[kOnStack];
    size_t m_stackCount = 0;
    std::vector<jsondetail::Content> m_spill;
};

namespace jsondetail {
// Keyed lookups in objects past kIndexThreshold members made on this thread (see
// CMyJsonObj::KeyedLookupsOnThisThread).
extern thread_local uint64_t t_keyedLookups;
}  // namespace jsondetail

inline bool CMyJsonObj::HasIndex() const { return m_extra && !m_extra->slots.empty(); }

// Operations on the representation. A friend of both classes.
struct JsonTree {
    using Content = jsondetail::Content;

    // --- content of values -------------------------------------------------------------
    static jsondetail::Content Of(const CMyJsonValue& value) {
        if (value.m_shortText) return {value.m_payload, jsondetail::kShortString};
        return {value.m_payload, static_cast<uint8_t>(value.m_kind)};
    }
    // A kShortString content must have fewer than 8 bytes here (see ForValue).
    static void Set(CMyJsonValue& value, Content content) {
        value.m_shortText = content.tag == jsondetail::kShortString;
        value.m_kind = value.m_shortText ? CMyJsonValue::String : static_cast<CMyJsonValue::Kind>(content.tag);
        value.m_payload = content.payload;
    }
    // A content a value can hold: a short string of 8 bytes has no room for the NUL that
    // ValueStr needs and moves into a block. May throw; nothing changes then.
    static Content ForValue(Content content) {
        if (content.tag != jsondetail::kShortString) return content;
        char bytes[8];
        const size_t length = jsondetail::ShortStringBytes(content.payload, bytes);
        if (length < 8) return content;
        return {jsondetail::FromPointer(JsonStrBlock::Make(bytes, length)), jsondetail::kString};
    }
    // The content behind a slot, looking through a materialised value.
    static Content Resolve(uint8_t tag, uint64_t payload) {
        if (tag == jsondetail::kValue) return Of(*jsondetail::ToPointer<CMyJsonValue>(payload));
        return {payload, tag};
    }
    // Moves a slot's content into a new value and points the slot at it.
    static CMyJsonValue* Materialize(uint8_t& tag, uint64_t& payload) {
        if (tag == jsondetail::kValue) return jsondetail::ToPointer<CMyJsonValue>(payload);
        std::unique_ptr<CMyJsonValue> made(new CMyJsonValue());
        const Content content = ForValue({payload, tag});
        CMyJsonValue* value = made.release();
        Set(*value, content);
        tag = jsondetail::kValue;
        payload = jsondetail::FromPointer(value);
        return value;
    }
    // Out-of-line forms of the two above, for the inline accessors.
    static CMyJsonValue* MaterializeSlotSlow(uint8_t& tag, uint64_t& payload);
    static CMyJsonValue* MaterializeMemberSlow(JsonMember& member);
    static CMyJsonValue* MaterializeMember(JsonMember& member) {
        uint8_t tag = member.GetTag();
        CMyJsonValue* value = Materialize(tag, member.payload);
        member.SetTag(tag);
        return value;
    }

    // --- release ----------------------------------------------------------------------
    // Releases owned contents without recursion: children go onto the work list.
    static void ReleaseOne(Content content, ReleaseWork& work) noexcept;
    static void Release(Content content) noexcept {
        if (!jsondetail::Owns(content.tag)) return;
        if (content.tag == jsondetail::kString) {
            JsonStrBlock::Free(jsondetail::ToPointer<JsonStrBlock>(content.payload));
            return;
        }
        ReleaseWork work;
        ReleaseOne(content, work);
        work.Drain();
    }
    // Empties an object (members, keys, index); owned contents go onto the work list.
    static void TakeMembers(const CMyJsonObj& object, ReleaseWork& work) noexcept;
    static size_t Capacity(const CMyJsonObj& object) { return object.m_capacity & ~jsondetail::kMembersInline; }
    // Frees the member storage unless it is part of the object's allocation.
    static void FreeMemberStorage(const CMyJsonObj& object) {
        if (!(object.m_capacity & jsondetail::kMembersInline)) std::free(object.m_members);
        object.m_members = nullptr;
        object.m_capacity = 0;
    }
    static CMyJsonObj* NewObject(size_t members) { return CMyJsonObj::NewWithRoom(members); }
    // Member storage of an object made by NewObject, to fill before SetSize.
    static JsonMember& MemberAt(CMyJsonObj& object, size_t i) { return object.m_members[i]; }
    static void SetSize(CMyJsonObj& object, size_t size) { object.m_size = static_cast<uint32_t>(size); }

    // --- deep copy ----------------------------------------------------------------------
    // An unmaterialised deep copy of a content (a materialised value is copied by content).
    static Content Copy(Content content);
    static CMyJsonObj* CopyObject(const CMyJsonObj& object);

    // --- members of objects ---------------------------------------------------------------
    static void AppendMember(CMyJsonObj& object, const char* key, size_t length, Content content);
    static void MergeDuplicateKeys(CMyJsonObj& object);
    // Releases the member's content and gives it `content` instead, keeping key and position.
    static void Replace(JsonMember& member, Content content);
};

namespace jsondetail {

// Releases an owned content unless taken back; for adoption paths that can throw.
class ContentGuard {
public:
    explicit ContentGuard(Content content) : m_content(content) {}
    ~ContentGuard() {
        if (m_armed) JsonTree::Release(m_content);
    }
    ContentGuard(const ContentGuard&) = delete;
    ContentGuard& operator=(const ContentGuard&) = delete;
    Content Take() {
        m_armed = false;
        return m_content;
    }

private:
    Content m_content;
    bool m_armed = true;
};

}  // namespace jsondetail

// ---- inline accessors ----------------------------------------------------------------

inline int CMyJsonObj::ValueCount() const { return static_cast<int>(m_size - (m_extra ? m_extra->dead : 0)); }

inline CMyJsonValue* CMyJsonObj::MemberValue(size_t pos) const {
    JsonMember& member = m_members[pos];
    if (member.GetTag() == jsondetail::kValue) return jsondetail::ToPointer<CMyJsonValue>(member.payload);
    return JsonTree::MaterializeMemberSlow(member);
}

inline int CMyJsonObj::IndexOf(const char* key, size_t length) const {
    if (m_size > jsondetail::kIndexThreshold || HasIndex()) return IndexOfIndexed(key, length);
    const jsondetail::KeyProbe probe(key, length);
    for (size_t pos = 0; pos < m_size; ++pos) {
        if (probe.Matches(m_members[pos])) return static_cast<int>(pos);
    }
    return -1;
}

inline bool CMyJsonObj::ValueOf(const char* key, size_t length, CMyJsonValue*& out) const {
    const int pos = IndexOf(key, length);
    if (pos < 0) return false;
    out = MemberValue(static_cast<size_t>(pos));
    return true;
}

inline bool CMyJsonObj::NumberOf(const char* key, size_t length, double& number) const {
    const int pos = IndexOf(key, length);
    if (pos < 0) return false;
    const JsonMember& member = m_members[pos];
    const jsondetail::Content content = JsonTree::Resolve(member.GetTag(), member.payload);
    if (content.tag == jsondetail::kInteger) {
        number = static_cast<double>(static_cast<int64_t>(content.payload));
        return true;
    }
    if (content.tag != jsondetail::kNumber) return false;
    number = jsondetail::ToDouble(content.payload);
    return true;
}

inline CMyJsonObj* CMyJsonObj::ObjectOf(const char* key, size_t length) const {
    const int pos = IndexOf(key, length);
    return pos < 0 ? nullptr : ObjectAt(static_cast<size_t>(pos));
}

inline CMyJsonObj* CMyJsonObj::ObjectAt(size_t pos) const {
    const JsonMember& member = m_members[pos];
    const jsondetail::Content content = JsonTree::Resolve(member.GetTag(), member.payload);
    return content.tag == jsondetail::kObject ? jsondetail::ToPointer<CMyJsonObj>(content.payload) : nullptr;
}

inline const char* CMyJsonObj::ItemKey(int i) const {
    if (i < 0 || i >= ValueCount()) return nullptr;
    if (m_extra && static_cast<size_t>(i) >= m_extra->firstDead) Compact();
    return m_members[i].KeyText();
}

inline CMyJsonValue* CMyJsonObj::ItemValue(int i) const {
    if (i < 0 || i >= ValueCount()) return nullptr;
    if (m_extra && static_cast<size_t>(i) >= m_extra->firstDead) Compact();
    return MemberValue(static_cast<size_t>(i));
}

inline CMyJsonObj* CMyJsonObj::ItemObj(int i) const {
    if (i < 0 || i >= ValueCount()) return nullptr;
    if (m_extra && static_cast<size_t>(i) >= m_extra->firstDead) Compact();
    return ObjectAt(static_cast<size_t>(i));
}

inline CMyJsonValue::Kind CMyJsonObj::ItemKind(int i) const {
    if (i < 0 || i >= ValueCount()) return CMyJsonValue::Null;
    if (m_extra && static_cast<size_t>(i) >= m_extra->firstDead) Compact();
    const JsonMember& member = m_members[i];
    const jsondetail::Content content = JsonTree::Resolve(member.GetTag(), member.payload);
    return content.tag == jsondetail::kShortString ? CMyJsonValue::String : static_cast<CMyJsonValue::Kind>(content.tag);
}

inline CMyJsonObj* CMyJsonValue::ValueObj() const {
    return m_kind == Object ? jsondetail::ToPointer<CMyJsonObj>(m_payload) : nullptr;
}

inline double CMyJsonValue::ValueNumber() const {
    if (m_kind == Integer) return static_cast<double>(static_cast<int64_t>(m_payload));
    if (m_kind == Number) return jsondetail::ToDouble(m_payload);
    return 0.0;
}

inline int CMyJsonValue::ValueArrLength() const {
    if (m_kind != Array) return 0;
    const JsonArrBlock* block = jsondetail::ToPointer<JsonArrBlock>(m_payload);
    return block ? static_cast<int>(block->size) : 0;
}

inline CMyJsonValue* CMyJsonValue::ValueArrItem(int i) const {
    if (i < 0 || i >= ValueArrLength()) return nullptr;
    JsonArrBlock* block = jsondetail::ToPointer<JsonArrBlock>(m_payload);
    uint8_t& tag = block->Tags()[i];
    uint64_t& payload = block->Payloads()[i];
    if (tag == jsondetail::kValue) return jsondetail::ToPointer<CMyJsonValue>(payload);
    return JsonTree::MaterializeSlotSlow(tag, payload);
}

#endif
