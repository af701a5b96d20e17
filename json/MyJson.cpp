// CMyJsonObj: members, index, paths. Loading is in JsonLoad.cpp, writing in JsonWrite.cpp.
#include "json/MyJson.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <type_traits>

#include "json/JsonDetail.h"

using jsondetail::Content;
using jsondetail::ContentGuard;
using jsondetail::FromPointer;
using jsondetail::ToPointer;
using jsondetail::kIndexThreshold;

namespace {

// The pointer becomes the payload bits, and whoever stores this Content takes over the value; no
// copy is made.
Content AdoptValue(CMyJsonValue* value) { return {FromPointer(value), jsondetail::kValue}; }

}  // namespace

CMyJsonObj::CMyJsonObj() = default;

// Allocates one block for the shell and its members, so building a parsed or cloned object costs a
// single allocation. The members are raw storage: m_size stays 0 until a caller fills them. The
// block comes straight from the global operator new, which is why plain delete on the object
// returns shell and members together.
CMyJsonObj* CMyJsonObj::NewWithRoom(size_t members) {
    if (members > jsondetail::kMaxMembers) throw std::length_error("JSON object too large");
    void* memory = ::operator new(sizeof(CMyJsonObj) + members * sizeof(JsonMember));
    CMyJsonObj* object = ::new (memory) CMyJsonObj();
    if (members > 0) {
        object->m_members = reinterpret_cast<JsonMember*>(object + 1);
        // Capacity and the inline flag share one word, so the storage must not be freed or
        // reallocated on its own while the flag is set. With zero members m_members stays null and
        // the flag stays clear.
        object->m_capacity = static_cast<uint32_t>(members) | jsondetail::kMembersInline;
    }
    return object;
}

void* CMyJsonObj::operator new(size_t size) { return ::operator new(size); }

void CMyJsonObj::operator delete(void* memory) { ::operator delete(memory); }

CMyJsonObj::~CMyJsonObj() {
    // An object without members can still own storage, for example after every member was removed,
    // so that is freed before the shell goes.
    if (m_size == 0) {
        JsonTree::FreeMemberStorage(*this);
        return;
    }
    // Borrow this object's members as the first work; the shell itself is freed by delete.
    ReleaseWork work;
    JsonTree::TakeMembers(*this, work);
    work.Drain();
}

void CMyJsonObj::Clear() {
    ReleaseWork work;
    JsonTree::TakeMembers(*this, work);
    work.Drain();
    // This drops the index along with the members, since its slots name positions that no longer
    // exist. The error message and the remembered run of taken numbers go with it.
    m_extra.reset();
}

CKLString CMyJsonObj::GetErrMsg() const { return m_extra ? CKLString(m_extra->errMsg) : CKLString(); }

// Builds an open-addressing table with linear probing whose slots hold member positions. The
// capacity is a power of two of at least twice m_size: 20 members need 40, so it grows 16, 32, 64
// and the mask is 63. At least half the slots therefore stay empty, which is what ends every probe
// loop. The error message and the taken run are left alone.
void CMyJsonObj::RebuildIndex() const {
    if (!m_extra) m_extra.reset(new JsonObjExtra());
    JsonObjExtra& extra = *m_extra;
    size_t capacity = 16;
    while (capacity < static_cast<size_t>(m_size) * 2) capacity *= 2;
    extra.slots.assign(capacity, JsonObjExtra::kEmpty);
    extra.used = 0;
    extra.dead = 0;
    extra.firstDead = std::numeric_limits<size_t>::max();
    const size_t mask = capacity - 1;
    for (size_t pos = 0; pos < m_size; ++pos) {
        const JsonMember& member = m_members[pos];
        // Removed members get no slot, so a lookup of their name ends at an empty one. They are
        // still counted, because Compact relies on dead and firstDead to know whether and where to
        // start.
        if (member.GetTag() == jsondetail::kDead) {
            ++extra.dead;
            if (pos < extra.firstDead) extra.firstDead = pos;
            continue;
        }
        // An equal key already present (only while merging parsed duplicates) keeps its slot.
        size_t slot = member.Hash() & mask;
        bool duplicate = false;
        for (; extra.slots[slot] != JsonObjExtra::kEmpty; slot = (slot + 1) & mask) {
            if (m_members[extra.slots[slot]].SameKey(member)) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) continue;
        extra.slots[slot] = static_cast<uint32_t>(pos);
        ++extra.used;
    }
}

// Closes the gaps left by removed members while keeping the order. With A, dead, B, dead, C the
// work starts at position 1: B moves to 1, C to 2, and m_size becomes 3. Any position or member
// reference obtained before this call is stale afterwards.
void CMyJsonObj::Compact() const {
    if (!m_extra || m_extra->dead == 0) return;
    size_t out = m_extra->firstDead;
    for (size_t in = out; in < m_size; ++in) {
        if (m_members[in].GetTag() == jsondetail::kDead) {
            m_members[in].FreeKey();
            continue;
        }
        // A plain copy hands the key and payload over to the new place. The old place is either
        // overwritten later or lies beyond the new m_size, so its key must not be freed a second
        // time.
        if (in != out) m_members[out] = m_members[in];
        ++out;
    }
    m_size = static_cast<uint32_t>(out);
    // Every slot after the first gap now names a wrong position, so the table is either built anew
    // or dropped. An object that has shrunk to the threshold goes back to linear search.
    if (m_size > kIndexThreshold) {
        RebuildIndex();
    } else {
        m_extra->slots.clear();
        m_extra->slots.shrink_to_fit();
        m_extra->used = 0;
        m_extra->dead = 0;
        m_extra->firstDead = std::numeric_limits<size_t>::max();
        // The extra itself may vanish here, so callers must not keep a reference to it across a
        // call that can compact.
        if (m_extra->OnlyIndex()) m_extra.reset();
    }
}

namespace {

// The position a decimal key names, or -1 when the key is not 1 to 9 decimal digits.
int64_t DecimalPosition(const char* key, size_t length) {
    // Nine digits give at most 999999999, which fits the int that PositionalHit returns. Leading
    // zeros are accepted, so "007" gives 7; that does no harm because the caller compares the full
    // key.
    if (length == 0 || length > 9) return -1;
    int64_t position = 0;
    for (size_t i = 0; i < length; ++i) {
        // Unsigned arithmetic makes one comparison enough: a character below '0', such as '/',
        // wraps round to a huge number and fails the same test as a letter.
        const unsigned digit = static_cast<unsigned char>(key[i]) - static_cast<unsigned>('0');
        if (digit > 9) return -1;
        position = position * 10 + digit;
    }
    return position;
}

}  // namespace

int CMyJsonObj::PositionalHit(const jsondetail::KeyProbe& probe) const {
    // Dictionaries made from arrays hold entry "n" at position n, and identifiers are looked
    // up by the hundred thousand: checking that position first spares the hash table's cache
    // misses. Any other outcome is decided by the index.
    const int64_t position = DecimalPosition(probe.Text(), probe.Length());
    // For key "17" this looks at m_members[17] and accepts it only if its key really is "17". A
    // result of -1 means "not at that place", not "absent", so callers go on to the index or the
    // scan.
    if (position < 0 || position >= static_cast<int64_t>(m_size)) return -1;
    const JsonMember& member = m_members[position];
    if (member.GetTag() == jsondetail::kDead || !probe.Matches(member)) return -1;
    return static_cast<int>(position);
}

thread_local uint64_t jsondetail::t_keyedLookups = 0;

uint64_t CMyJsonObj::KeyedLookupsOnThisThread() { return jsondetail::t_keyedLookups; }

int CMyJsonObj::IndexOfIndexed(const char* key, size_t length) const {
    ++jsondetail::t_keyedLookups;
    const jsondetail::KeyProbe probe(key, length);
    if (m_size > kIndexThreshold) {
        const int hit = PositionalHit(probe);
        if (hit >= 0) return hit;
    }
    if (!HasIndex()) {
        if (m_size <= kIndexThreshold) {
            // No test for removed members is needed here: DelItem leaves tombstones only when
            // there is an index, and Compact removes them before it drops the index.
            for (size_t pos = 0; pos < m_size; ++pos) {
                if (probe.Matches(m_members[pos])) return static_cast<int>(pos);
            }
            return -1;
        }
        RebuildIndex();
    }
    const JsonObjExtra& extra = *m_extra;
    const size_t mask = extra.slots.size() - 1;
    // The loop has no bound of its own. It ends because the table is kept at most half full and so
    // contains an empty slot.
    for (size_t slot = probe.Hash() & mask;; slot = (slot + 1) & mask) {
        const uint32_t pos = extra.slots[slot];
        if (pos == JsonObjExtra::kEmpty) return -1;
        const JsonMember& member = m_members[pos];
        // A tombstone with this key settles the matter: Put gives a re-added name the tombstone's
        // slot, so no live member of that name can sit further along the chain.
        if (probe.Matches(member)) return member.GetTag() == jsondetail::kDead ? -1 : static_cast<int>(pos);
    }
}

CMyJsonValue* JsonTree::MaterializeMemberSlow(JsonMember& member) { return MaterializeMember(member); }

void CMyJsonObj::Put(const char* key, size_t length, CMyJsonValue* value) {
    // A null pointer is stored as a JSON null, so the member is created either way.
    Put(key, length, AdoptValue(value ? value : new CMyJsonValue()));
}

void CMyJsonObj::Put(const char* key, size_t length, jsondetail::Content content) {
    // The guard holds the adopted content while the steps below may still allocate and throw; each
    // path that stores it calls Take exactly once.
    ContentGuard guard(content);
    const jsondetail::KeyProbe probe(key, length);
    if (m_size > kIndexThreshold) {
        const int hit = PositionalHit(probe);
        if (hit >= 0) {
            JsonTree::Replace(m_members[hit], guard.Take());
            return;
        }
    }
    // Keep tombstones fewer than live members.
    if (m_extra && m_extra->dead > kIndexThreshold && m_extra->dead * 2 > m_size) Compact();
    // The test is >= here but > in lookups, because an append is about to push the object past the
    // threshold.
    if (!HasIndex() && m_size >= kIndexThreshold) RebuildIndex();
    if (!HasIndex()) {
        for (size_t pos = 0; pos < m_size; ++pos) {
            if (probe.Matches(m_members[pos])) {
                JsonTree::Replace(m_members[pos], guard.Take());
                return;
            }
        }
        JsonTree::AppendMember(*this, key, length, guard.Take());
        return;
    }
    // Keep the table at most half full.
    if ((m_extra->used + 1) * 2 > m_extra->slots.size()) RebuildIndex();
    JsonObjExtra& extra = *m_extra;
    const size_t mask = extra.slots.size() - 1;
    size_t slot = probe.Hash() & mask;
    for (;; slot = (slot + 1) & mask) {
        const uint32_t pos = extra.slots[slot];
        if (pos == JsonObjExtra::kEmpty) break;
        JsonMember& member = m_members[pos];
        if (probe.Matches(member)) {
            if (member.GetTag() != jsondetail::kDead) {
                JsonTree::Replace(member, guard.Take());
                return;
            }
            break;  // a removed member of that name: the new one is appended and takes the slot
        }
    }
    // Read before the slot is overwritten: taking over a tombstone's slot must not raise used. The
    // tombstone itself stays in m_members, counted as dead, until Compact drops it.
    const bool reused = extra.slots[slot] != JsonObjExtra::kEmpty;
    JsonTree::AppendMember(*this, key, length, guard.Take());
    // The new member is the last one, so its position is m_size - 1 after the append. The slot
    // number is still good then, while references into m_members may not be, as the append can
    // move the storage.
    extra.slots[slot] = m_size - 1;
    if (!reused) ++extra.used;
}

// Swaps the content but keeps key and position. The new content is in place before the old is
// released, so the member never refers to released data. A value handed out earlier for this
// member goes with the old content.
void JsonTree::Replace(JsonMember& member, Content content) {
    const Content old{member.payload, member.GetTag()};
    member.payload = content.payload;
    member.SetTag(content.tag);
    JsonTree::Release(old);
}

// Walks one step per backslash: "a\b" looks up "a" with length 1, then "b" inside it. `out` is
// written only when the last step is found.
bool CMyJsonObj::ValueEx(const char* path, CMyJsonValue*& out, bool /*flag*/) const {
    if (!path) return false;
    const CMyJsonObj* object = this;
    const char* step = path;
    for (;;) {
        const char* end = std::strchr(step, '\\');
        const size_t length = end ? static_cast<size_t>(end - step) : std::strlen(step);
        const int pos = object->IndexOf(step, length);
        if (pos < 0) return false;
        const JsonMember& member = object->m_members[pos];
        if (!end) {
            out = object->MemberValue(static_cast<size_t>(pos));
            return true;
        }
        // A member handed out earlier keeps its content inside a CMyJsonValue, so Resolve is
        // needed to see the object in either form. Intermediate steps are read without creating
        // values.
        const Content content = JsonTree::Resolve(member.GetTag(), member.payload);
        if (content.tag != jsondetail::kObject) return false;
        object = ToPointer<CMyJsonObj>(content.payload);
        step = end + 1;
    }
}

bool CMyJsonObj::Item(int i, CKLString& key, CMyJsonValue*& value) const {
    if (i < 0 || i >= ValueCount()) return false;
    // Positions before the first tombstone equal the caller's numbering, so only later ones need
    // compacting. With a, dead, c, item 0 is read directly, while item 1 compacts first and then
    // finds c.
    if (m_extra && static_cast<size_t>(i) >= m_extra->firstDead) Compact();
    const JsonMember& member = m_members[i];
    key = CKLString(member.KeyText(), member.KeyLength());
    value = MemberValue(static_cast<size_t>(i));
    return true;
}

bool CMyJsonObj::SetItem(const char* keyOrPath, CMyJsonValue* value, bool /*flag1*/, bool /*flag2*/) {
    // Ownership is taken before any check, so a refused call also deletes the value and the caller
    // must not use it afterwards.
    std::unique_ptr<CMyJsonValue> owned(value);
    if (!value || !keyOrPath || !*keyOrPath) return false;
    // An empty step anywhere makes the path unusable; check before creating anything.
    for (const char* p = keyOrPath; *p; ++p) {
        // Rejects a leading, doubled or trailing backslash, so a failing call leaves no half-built
        // chain of objects behind.
        if (*p == '\\' && (p == keyOrPath || p[1] == '\\' || p[1] == '\0')) return false;
    }
    CMyJsonObj* object = this;
    const char* step = keyOrPath;
    for (const char* end; (end = std::strchr(step, '\\')) != nullptr; step = end + 1) {
        const size_t length = static_cast<size_t>(end - step);
        const int pos = object->IndexOf(step, length);
        if (pos < 0) {
            CMyJsonObj* child = new CMyJsonObj();
            // The parent owns the child from here on; the raw pointer is kept only to descend into
            // it.
            object->Put(step, length, Content{FromPointer(child), jsondetail::kObject});
            object = child;
            continue;
        }
        JsonMember& member = object->m_members[pos];
        if (member.GetTag() == jsondetail::kValue) {
            CMyJsonValue* current = ToPointer<CMyJsonValue>(member.payload);
            if (current->m_kind != CMyJsonValue::Object) {
                // Turn the value itself into an object, so that pointers to it stay valid.
                std::unique_ptr<CMyJsonObj> child(new CMyJsonObj());
                current->Release();
                JsonTree::Set(*current, {FromPointer(child.release()), jsondetail::kObject});
            }
            object = ToPointer<CMyJsonObj>(current->m_payload);
        } else if (member.GetTag() == jsondetail::kObject) {
            object = ToPointer<CMyJsonObj>(member.payload);
        } else {
            // This content was never handed out as a value, so no caller can hold a pointer to it
            // and the member can simply be switched to a new object. The old content is released
            // last.
            std::unique_ptr<CMyJsonObj> child(new CMyJsonObj());
            const Content old{member.payload, member.GetTag()};
            member.payload = FromPointer(child.get());
            member.SetTag(jsondetail::kObject);
            object = child.release();
            JsonTree::Release(old);
        }
    }
    object->Put(step, std::strlen(step), owned.release());
    return true;
}

bool CMyJsonObj::SetMember(const char* key, CMyJsonValue* value) {
    std::unique_ptr<CMyJsonValue> owned(value);
    if (!value || !key || !*key) return false;
    Put(key, std::strlen(key), owned.release());
    return true;
}

namespace {
const char* KeyOrEmpty(const char* key) { return key ? key : ""; }
}  // namespace

// Scalars and adopted objects are stored in the member itself: a value object is made only
// when a lookup hands the member out, which most added members never are.
void CMyJsonObj::AddItem(const char* key, const char* text) {
    // Null text is stored as "", and a null key becomes the empty name, which AddItem accepts
    // although SetItem and SetMember refuse it.
    const char* bytes = text ? text : "";
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), jsondetail::MakeString(bytes, std::strlen(bytes)));
}

void CMyJsonObj::AddItem(const char* key, const std::string& text) {
    // The length comes from the string itself, so a NUL inside the text does not end it as it does
    // in the const char* overload.
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), jsondetail::MakeString(text.data(), text.size()));
}

void CMyJsonObj::AddItem(const char* key, int number) { AddItem(key, static_cast<int64_t>(number)); }

void CMyJsonObj::AddItem(const char* key, int64_t number) {
    // The payload keeps the two's complement bits, so -1 is stored as 64 one bits and the tag says
    // how to read them.
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), Content{static_cast<uint64_t>(number), jsondetail::kInteger});
}

void CMyJsonObj::AddItem(const char* key, double number) {
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), Content{jsondetail::FromDouble(number), jsondetail::kNumber});
}

void CMyJsonObj::AddItem(const char* key, CMyJsonObj* object) {
    CMyJsonObj* adopted = object ? object : new CMyJsonObj();
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), Content{FromPointer(adopted), jsondetail::kObject});
}

void CMyJsonObj::AddItem(const char* key, CMyJsonValue* value) {
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), value ? value : new CMyJsonValue());
}

namespace {

// A new array of numbers, stored unmaterialised.
template <class Number>
CMyJsonValue* NumberArray(const Number* numbers, int count) {
    std::unique_ptr<CMyJsonValue> array(CMyJsonValue::NewArray());
    // A null pointer or a count of zero or less still gives an array, just an empty one.
    if (!numbers || count <= 0) return array.release();
    JsonArrBlock* block = JsonArrBlock::Make(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if constexpr (std::is_integral<Number>::value) {
            block->Payloads()[i] = static_cast<uint64_t>(static_cast<int64_t>(numbers[i]));
            block->Tags()[i] = jsondetail::kInteger;
        } else {
            block->Payloads()[i] = jsondetail::FromDouble(static_cast<double>(numbers[i]));
            block->Tags()[i] = jsondetail::kNumber;
        }
    }
    // The block counts its elements only once all payloads and tags are written.
    block->size = static_cast<uint32_t>(count);
    JsonTree::Set(*array, {FromPointer(block), jsondetail::kArray});
    return array.release();
}

}  // namespace

void CMyJsonObj::AddItem(const char* key, const int* numbers, int count) {
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), NumberArray(numbers, count));
}

void CMyJsonObj::AddItem(const char* key, const double* numbers, int count) {
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), NumberArray(numbers, count));
}

void CMyJsonObj::AddItem(const char* key, CMyJsonValue** values, int count) {
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), new CMyJsonValue(values, count));
}

void CMyJsonObj::DelItem(const char* key) {
    if (!key) return;
    const size_t keyLength = std::strlen(key);
    const int found = IndexOf(key, keyLength);
    if (found < 0) return;
    // Done while the member still exists and before its key is freed; `key` is not read after this
    // point, so it may be the member's own text.
    ForgetTakenNumber(key, keyLength);
    const size_t pos = static_cast<size_t>(found);
    // A large object found without its index (a positional hit) gets one now: removing from
    // it must leave a tombstone, a shift of the later members would make removals quadratic.
    if (m_size > kIndexThreshold && !HasIndex()) RebuildIndex();
    // Taken after the possible rebuild, which writes only the index and leaves members at their
    // positions.
    JsonMember& member = m_members[pos];
    const Content old{member.payload, member.GetTag()};
    if (HasIndex()) {
        // Leave a tombstone: positions of later members stay valid for the index.
        member.SetTag(jsondetail::kDead);
        // Only the content goes; the key stays, because probes that reach this slot still compare
        // against it. Compact frees it later.
        member.payload = 0;
        ++m_extra->dead;
        if (pos < m_extra->firstDead) m_extra->firstDead = pos;
    } else {
        member.FreeKey();
        // Removing position 1 of 4 shifts two members down. The vacated last place keeps stale
        // bits and is excluded by the smaller m_size.
        std::memmove(m_members + pos, m_members + pos + 1, (m_size - pos - 1) * sizeof(JsonMember));
        --m_size;
    }
    // Released last, when the object is consistent again.
    JsonTree::Release(old);
}

void CMyJsonObj::DelItemEx(const char* key, bool /*flag*/) { DelItem(key); }

int64_t DecimalIdentifierNumber(const char* text, size_t length) {
    // Eighteen digits stay below the int64_t limit, so the sum cannot overflow. "07" is refused
    // because 7 is written "7", while "0" itself passes.
    if (length == 0 || length > 18 || (length > 1 && text[0] == '0')) return -1;
    int64_t number = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
        if (digit > 9) return -1;
        number = number * 10 + digit;
    }
    return number;
}

// The run is half-open. With 0 to 9 remembered as [0, 10), removing "4" leaves [0, 4); 5 to 9 are
// still taken but are looked up again by the next walk. Adding members needs no such step, as it
// never frees a number.
void CMyJsonObj::ForgetTakenNumber(const char* key, size_t length) const {
    if (!m_extra || m_extra->takenTo <= m_extra->takenFrom) return;
    const int64_t number = DecimalIdentifierNumber(key, length);
    if (number >= m_extra->takenFrom && number < m_extra->takenTo) m_extra->takenTo = number;
}

// With members "0", "1", "2" and "5", a call from 0 returns 3 and remembers [0, 3). After "3" is
// added, the next call jumps straight to 3, finds it taken and returns 4.
int64_t CMyJsonObj::FirstFreeNumber(int64_t from) const {
    if (from < 0) from = 0;
    if (!m_extra) m_extra.reset(new JsonObjExtra());
    // Copied out: a lookup may compact the members and let the extra go.
    const int64_t runFrom = m_extra->takenFrom;
    const int64_t runTo = m_extra->takenTo;
    int64_t candidate = from;
    for (;;) {
        // The walk reaches the remembered run: all of it is still taken, skip to its end.
        if (candidate >= runFrom && candidate < runTo) candidate = runTo;
        char text[24];
        const auto written = std::to_chars(text, text + sizeof text, candidate);
        // to_chars writes no terminating NUL, so the length is taken from written.ptr. The number
        // just past the skipped run is looked up too, since it may have been added since.
        if (IndexOf(text, static_cast<size_t>(written.ptr - text)) < 0) break;
        ++candidate;
    }
    // [from, candidate) is taken now, joined with the old run when they touch.
    const bool joins = from <= runTo && candidate >= runFrom && runFrom < runTo;
    // A lookup in the loop may have compacted the object and let the extra go, so it is created
    // again before the run is stored.
    if (!m_extra) m_extra.reset(new JsonObjExtra());
    m_extra->takenFrom = joins && runFrom < from ? runFrom : from;
    m_extra->takenTo = candidate;
    return candidate;
}

CMyJsonObj* CMyJsonObj::Clone() const { return JsonTree::CopyObject(*this); }
