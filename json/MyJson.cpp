#include "json/MyJson.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

// Open-addressing table from key to member position, kept beside the ordered member list of
// a large object. Removed members stay in the list as tombstones (null value) until the next
// positional access compacts the list, so that removing many members by name is O(1) each.
struct MemberIndex {
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<uint32_t> slots;   // member position or kEmpty; size is a power of two
    size_t used = 0;               // slots that are not kEmpty
    size_t dead = 0;               // tombstones in the member list
    size_t firstDead = std::numeric_limits<size_t>::max();
};

namespace {

// Objects up to this many members are searched linearly and carry no index.
constexpr size_t kIndexThreshold = 8;

size_t HashKey(const char* key, size_t length) {
    return std::hash<std::string_view>()(std::string_view(key, length));
}

bool KeyEquals(const std::string& stored, const char* key, size_t length) {
    return stored.size() == length && (length == 0 || std::memcmp(stored.data(), key, length) == 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tree helpers. Destruction and deep copies walk with an explicit work list instead of
// recursion, so that a document built by code to any depth cannot exhaust the stack.

struct JsonTree {
    static void TakeChildren(CMyJsonObj& object, std::vector<CMyJsonValue*>& work) {
        for (auto& member : object.m_members) {
            if (member.value) work.push_back(member.value);
        }
        object.m_members.clear();
        object.m_index.reset();
    }
    static void TakeChildren(std::vector<CMyJsonValue*>& array, std::vector<CMyJsonValue*>& work) {
        for (CMyJsonValue* item : array) {
            if (item) work.push_back(item);
        }
        array.clear();
    }
    static bool IsContainer(const CMyJsonValue* value) {
        return value->m_kind == CMyJsonValue::Object || value->m_kind == CMyJsonValue::Array;
    }
    static bool HasChildren(const CMyJsonValue* value) {
        if (value->m_kind == CMyJsonValue::Object) return !value->m_obj->m_members.empty();
        if (value->m_kind == CMyJsonValue::Array) return !value->m_arr->empty();
        return false;
    }
    static void TakeChildren(CMyJsonValue* value, std::vector<CMyJsonValue*>& work) {
        if (value->m_kind == CMyJsonValue::Object) TakeChildren(*value->m_obj, work);
        else if (value->m_kind == CMyJsonValue::Array) TakeChildren(*value->m_arr, work);
    }
    // Deletes every value of the list and everything below them.
    static void DeleteAll(std::vector<CMyJsonValue*>& work) {
        while (!work.empty()) {
            CMyJsonValue* value = work.back();
            work.pop_back();
            if (HasChildren(value)) TakeChildren(value, work);
            delete value;
        }
    }
    // Deletes the members of an object without recursing into nested containers.
    static void ReleaseMembers(CMyJsonObj& object) {
        std::vector<CMyJsonValue*> work;
        for (auto& member : object.m_members) {
            CMyJsonValue* value = member.value;
            if (!value) continue;
            if (HasChildren(value)) work.push_back(value);
            else delete value;
        }
        object.m_members.clear();
        object.m_index.reset();
        DeleteAll(work);
    }
    static void ReleaseItems(std::vector<CMyJsonValue*>& array) {
        std::vector<CMyJsonValue*> work;
        for (CMyJsonValue* value : array) {
            if (!value) continue;
            if (HasChildren(value)) work.push_back(value);
            else delete value;
        }
        array.clear();
        DeleteAll(work);
    }

    // A leaf copy, or an empty container of the same kind that CopyInto fills.
    static CMyJsonValue* ShallowCopy(const CMyJsonValue& source) {
        switch (source.m_kind) {
            case CMyJsonValue::Null: return new CMyJsonValue();
            case CMyJsonValue::Bool: return new CMyJsonValue(source.m_bool);
            case CMyJsonValue::Integer: return new CMyJsonValue(static_cast<int64_t>(source.m_int));
            case CMyJsonValue::Number: return new CMyJsonValue(source.m_number);
            case CMyJsonValue::String: return new CMyJsonValue(*source.m_str);
            case CMyJsonValue::Object: return new CMyJsonValue(new CMyJsonObj());
            case CMyJsonValue::Array: return CMyJsonValue::NewArray();
        }
        return new CMyJsonValue();
    }

    struct CopyTask {
        const CMyJsonValue* source;
        CMyJsonValue* target;  // an empty container of the source's kind
    };
    static void CopyObjectMembers(const CMyJsonObj& source, CMyJsonObj& target, std::vector<CopyTask>& tasks) {
        target.m_members.reserve(source.m_members.size() - (source.m_index ? source.m_index->dead : 0));
        for (const auto& member : source.m_members) {
            if (!member.value) continue;
            CMyJsonValue* copy = ShallowCopy(*member.value);
            target.m_members.push_back({member.key, copy});
            if (IsContainer(copy)) tasks.push_back({member.value, copy});
        }
    }
    static void CopyArrayItems(const std::vector<CMyJsonValue*>& source, std::vector<CMyJsonValue*>& target,
                               std::vector<CopyTask>& tasks) {
        target.reserve(source.size());
        for (const CMyJsonValue* item : source) {
            CMyJsonValue* copy = ShallowCopy(*item);
            target.push_back(copy);
            if (IsContainer(copy)) tasks.push_back({item, copy});
        }
    }
    static void Drain(std::vector<CopyTask>& tasks) {
        while (!tasks.empty()) {
            CopyTask task = tasks.back();
            tasks.pop_back();
            if (task.source->m_kind == CMyJsonValue::Object) {
                CopyObjectMembers(*task.source->m_obj, *task.target->m_obj, tasks);
            } else {
                CopyArrayItems(*task.source->m_arr, *task.target->m_arr, tasks);
            }
        }
    }
    // Copies into a fresh target; on an allocation failure the partial copy is released by
    // the caller deleting the target.
    static CMyJsonValue* DeepCopy(const CMyJsonValue& source) {
        std::unique_ptr<CMyJsonValue> copy(ShallowCopy(source));
        if (IsContainer(copy.get())) {
            std::vector<CopyTask> tasks{{&source, copy.get()}};
            Drain(tasks);
        }
        return copy.release();
    }
    static CMyJsonObj* DeepCopy(const CMyJsonObj& source) {
        std::unique_ptr<CMyJsonObj> copy(new CMyJsonObj());
        std::vector<CopyTask> tasks;
        CopyObjectMembers(source, *copy, tasks);
        Drain(tasks);
        return copy.release();
    }
};

// ---------------------------------------------------------------------------------------------
// CMyJsonValue

CMyJsonValue::CMyJsonValue() : m_kind(Null), m_int(0) {}
CMyJsonValue::CMyJsonValue(int number) : m_kind(Integer), m_int(number) {}
CMyJsonValue::CMyJsonValue(int64_t number) : m_kind(Integer), m_int(number) {}
CMyJsonValue::CMyJsonValue(double number) : m_kind(Number), m_number(number) {}
CMyJsonValue::CMyJsonValue(bool flag) : m_kind(Bool), m_int(0) { m_bool = flag; }
CMyJsonValue::CMyJsonValue(const char* text) : m_kind(String), m_str(new std::string(text ? text : "")) {}
CMyJsonValue::CMyJsonValue(const char* bytes, size_t length)
    : m_kind(String), m_str(bytes ? new std::string(bytes, length) : new std::string()) {}
CMyJsonValue::CMyJsonValue(const std::string& text) : m_kind(String), m_str(new std::string(text)) {}
CMyJsonValue::CMyJsonValue(CMyJsonObj* object) : m_kind(Object), m_obj(object ? object : new CMyJsonObj()) {}

CMyJsonValue::CMyJsonValue(CMyJsonValue** values, int count) : m_kind(Array), m_arr(nullptr) {
    // Adopt first so that an allocation failure below cannot leak the caller's values.
    std::unique_ptr<std::vector<CMyJsonValue*>> items(new std::vector<CMyJsonValue*>());
    if (values && count > 0) {
        try {
            items->reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) items->push_back(values[i] ? values[i] : new CMyJsonValue());
        } catch (...) {
            for (int i = static_cast<int>(items->size()); i < count; ++i) delete values[i];
            JsonTree::ReleaseItems(*items);
            throw;
        }
    }
    m_arr = items.release();
}

CMyJsonValue::~CMyJsonValue() { Release(); }

CMyJsonValue* CMyJsonValue::NewArray() { return new CMyJsonValue(nullptr, 0); }

void CMyJsonValue::Release() {
    switch (m_kind) {
        case String: delete m_str; break;
        case Object: delete m_obj; break;
        case Array:
            JsonTree::ReleaseItems(*m_arr);
            delete m_arr;
            break;
        default: break;
    }
    m_kind = Null;
    m_int = 0;
}

CMyJsonObj* CMyJsonValue::ValueObj() const { return m_kind == Object ? m_obj : nullptr; }
const char* CMyJsonValue::ValueStr() const { return m_kind == String ? m_str->c_str() : ""; }
size_t CMyJsonValue::ValueStrLength() const { return m_kind == String ? m_str->size() : 0; }

double CMyJsonValue::ValueNumber() const {
    if (m_kind == Integer) return static_cast<double>(m_int);
    if (m_kind == Number) return m_number;
    return 0.0;
}

bool CMyJsonValue::ValueBool() const { return m_kind == Bool ? m_bool : false; }

int CMyJsonValue::ValueArrLength() const { return m_kind == Array ? static_cast<int>(m_arr->size()) : 0; }

CMyJsonValue* CMyJsonValue::ValueArrItem(int i) const {
    if (m_kind != Array || i < 0 || static_cast<size_t>(i) >= m_arr->size()) return nullptr;
    return (*m_arr)[static_cast<size_t>(i)];
}

void CMyJsonValue::AddToArr(const CMyJsonObj* object, int pos) {
    if (m_kind != Array) return;
    std::unique_ptr<CMyJsonValue> copy(new CMyJsonValue(object ? JsonTree::DeepCopy(*object) : new CMyJsonObj()));
    AddValueToArr(copy.release(), pos);
}

void CMyJsonValue::AddValueToArr(CMyJsonValue* value, int pos) {
    std::unique_ptr<CMyJsonValue> owned(value ? value : new CMyJsonValue());
    if (m_kind != Array) return;  // nowhere to put it: released
    if (pos < 0 || static_cast<size_t>(pos) >= m_arr->size()) {
        m_arr->push_back(owned.get());
    } else {
        m_arr->insert(m_arr->begin() + pos, owned.get());
    }
    owned.release();
}

CMyJsonValue* CMyJsonValue::RemoveFromArr(int i, bool release) {
    if (m_kind != Array || i < 0 || static_cast<size_t>(i) >= m_arr->size()) return nullptr;
    CMyJsonValue* item = (*m_arr)[static_cast<size_t>(i)];
    m_arr->erase(m_arr->begin() + i);
    if (!release) return item;
    std::vector<CMyJsonValue*> work{item};
    JsonTree::DeleteAll(work);
    return nullptr;
}

void CMyJsonValue::CopyFrom(const CMyJsonValue& other) {
    if (&other == this) return;
    // Copy first: `other` may live inside this value's current content.
    std::unique_ptr<CMyJsonValue> copy(JsonTree::DeepCopy(other));
    Release();
    m_kind = copy->m_kind;
    // Takes over whichever union member is active; all of them fit in its 8 bytes.
    std::memcpy(static_cast<void*>(&m_int), static_cast<const void*>(&copy->m_int), sizeof(m_int));
    copy->m_kind = Null;
    copy->m_int = 0;
}

CMyJsonValue* CMyJsonValue::Clone() const { return JsonTree::DeepCopy(*this); }

// ---------------------------------------------------------------------------------------------
// CMyJsonObj

CMyJsonObj::CMyJsonObj() = default;

CMyJsonObj::~CMyJsonObj() { JsonTree::ReleaseMembers(*this); }

void CMyJsonObj::Clear() {
    JsonTree::ReleaseMembers(*this);
    m_members.shrink_to_fit();
    m_errMsg.reset();
}

CKLString CMyJsonObj::GetErrMsg() const { return m_errMsg ? CKLString(*m_errMsg) : CKLString(); }

void CMyJsonObj::RebuildIndex() const {
    if (!m_index) m_index.reset(new MemberIndex());
    MemberIndex& index = *m_index;
    size_t capacity = 16;
    while (capacity < m_members.size() * 2) capacity *= 2;
    index.slots.assign(capacity, MemberIndex::kEmpty);
    index.used = 0;
    index.dead = 0;
    index.firstDead = std::numeric_limits<size_t>::max();
    const size_t mask = capacity - 1;
    for (size_t pos = 0; pos < m_members.size(); ++pos) {
        const Member& member = m_members[pos];
        if (!member.value) {
            // Only possible while rebuilding after a compaction failed half-way; count it.
            ++index.dead;
            if (pos < index.firstDead) index.firstDead = pos;
            continue;
        }
        size_t slot = HashKey(member.key.data(), member.key.size()) & mask;
        while (index.slots[slot] != MemberIndex::kEmpty) slot = (slot + 1) & mask;
        index.slots[slot] = static_cast<uint32_t>(pos);
        ++index.used;
    }
}

// Removes tombstones from the member list. Positions change, so the index is rebuilt.
void CMyJsonObj::Compact() const {
    if (!m_index || m_index->dead == 0) return;
    size_t out = m_index->firstDead;
    for (size_t in = out; in < m_members.size(); ++in) {
        if (m_members[in].value) {
            if (in != out) m_members[out] = std::move(m_members[in]);
            ++out;
        }
    }
    m_members.resize(out);
    if (m_members.size() > kIndexThreshold) RebuildIndex();
    else m_index.reset();
}

// Position of the live member `key`, or -1.
int CMyJsonObj::IndexOf(const char* key, size_t length) const {
    if (!m_index) {
        if (m_members.size() <= kIndexThreshold) {
            for (size_t pos = 0; pos < m_members.size(); ++pos) {
                if (KeyEquals(m_members[pos].key, key, length)) return static_cast<int>(pos);
            }
            return -1;
        }
        RebuildIndex();
    }
    const MemberIndex& index = *m_index;
    const size_t mask = index.slots.size() - 1;
    for (size_t slot = HashKey(key, length) & mask;; slot = (slot + 1) & mask) {
        const uint32_t pos = index.slots[slot];
        if (pos == MemberIndex::kEmpty) return -1;
        const Member& member = m_members[pos];
        if (KeyEquals(member.key, key, length)) return member.value ? static_cast<int>(pos) : -1;
    }
}

void CMyJsonObj::Put(const char* key, size_t length, CMyJsonValue* value) {
    std::unique_ptr<CMyJsonValue> owned(value);
    if (!m_index && m_members.size() >= kIndexThreshold) RebuildIndex();
    if (!m_index) {
        for (auto& member : m_members) {
            if (KeyEquals(member.key, key, length)) {
                std::vector<CMyJsonValue*> work{member.value};
                member.value = owned.release();
                JsonTree::DeleteAll(work);
                return;
            }
        }
        m_members.push_back({std::string(key, length), owned.get()});
        owned.release();
        return;
    }
    MemberIndex& index = *m_index;
    // Keep the table at most half full, and the tombstones no more than the live members.
    if (index.dead > kIndexThreshold && index.dead * 2 > m_members.size()) Compact();
    if ((index.used + 1) * 2 > index.slots.size()) RebuildIndex();
    const size_t mask = index.slots.size() - 1;
    size_t slot = HashKey(key, length) & mask;
    for (;; slot = (slot + 1) & mask) {
        const uint32_t pos = index.slots[slot];
        if (pos == MemberIndex::kEmpty) break;
        Member& member = m_members[pos];
        if (KeyEquals(member.key, key, length)) {
            if (member.value) {
                std::vector<CMyJsonValue*> work{member.value};
                member.value = owned.release();
                JsonTree::DeleteAll(work);
                return;
            }
            break;  // a removed member of that name: the new one is appended and takes the slot
        }
    }
    m_members.push_back({std::string(key, length), owned.get()});
    owned.release();
    const bool reused = index.slots[slot] != MemberIndex::kEmpty;
    index.slots[slot] = static_cast<uint32_t>(m_members.size() - 1);
    if (!reused) ++index.used;
}

bool CMyJsonObj::Value(const char* key, CMyJsonValue*& out) const {
    if (!key) return false;
    const int pos = IndexOf(key, std::strlen(key));
    if (pos < 0) return false;
    out = m_members[static_cast<size_t>(pos)].value;
    return true;
}

CMyJsonValue* CMyJsonObj::Find(const char* key) const {
    CMyJsonValue* value = nullptr;
    Value(key, value);
    return value;
}

bool CMyJsonObj::ValueEx(const char* path, CMyJsonValue*& out, bool /*flag*/) const {
    if (!path) return false;
    const CMyJsonObj* object = this;
    const char* step = path;
    for (;;) {
        const char* end = std::strchr(step, '\\');
        const size_t length = end ? static_cast<size_t>(end - step) : std::strlen(step);
        const int pos = object->IndexOf(step, length);
        if (pos < 0) return false;
        CMyJsonValue* value = object->m_members[static_cast<size_t>(pos)].value;
        if (!end) {
            out = value;
            return true;
        }
        if (!value->IsObj()) return false;
        object = value->m_obj;
        step = end + 1;
    }
}

int CMyJsonObj::ValueCount() const {
    return static_cast<int>(m_members.size() - (m_index ? m_index->dead : 0));
}

bool CMyJsonObj::Item(int i, CKLString& key, CMyJsonValue*& value) const {
    if (i < 0 || i >= ValueCount()) return false;
    if (m_index && static_cast<size_t>(i) >= m_index->firstDead) Compact();
    const Member& member = m_members[static_cast<size_t>(i)];
    key = CKLString(member.key);
    value = member.value;
    return true;
}

const char* CMyJsonObj::ItemKey(int i) const {
    if (i < 0 || i >= ValueCount()) return nullptr;
    if (m_index && static_cast<size_t>(i) >= m_index->firstDead) Compact();
    return m_members[static_cast<size_t>(i)].key.c_str();
}

CMyJsonValue* CMyJsonObj::ItemValue(int i) const {
    if (i < 0 || i >= ValueCount()) return nullptr;
    if (m_index && static_cast<size_t>(i) >= m_index->firstDead) Compact();
    return m_members[static_cast<size_t>(i)].value;
}

bool CMyJsonObj::SetItem(const char* keyOrPath, CMyJsonValue* value, bool /*flag1*/, bool /*flag2*/) {
    std::unique_ptr<CMyJsonValue> owned(value);
    if (!value || !keyOrPath || !*keyOrPath) return false;
    CMyJsonObj* object = this;
    const char* step = keyOrPath;
    for (const char* end; (end = std::strchr(step, '\\')) != nullptr; step = end + 1) {
        const size_t length = static_cast<size_t>(end - step);
        if (length == 0) return false;
        const int pos = object->IndexOf(step, length);
        if (pos < 0) {
            CMyJsonObj* child = new CMyJsonObj();
            object->Put(step, length, new CMyJsonValue(child));
            object = child;
            continue;
        }
        CMyJsonValue* current = object->m_members[static_cast<size_t>(pos)].value;
        if (!current->IsObj()) {
            std::unique_ptr<CMyJsonObj> child(new CMyJsonObj());
            std::vector<CMyJsonValue*> work;
            JsonTree::TakeChildren(current, work);
            current->Release();
            current->m_obj = child.release();
            current->m_kind = CMyJsonValue::Object;
            JsonTree::DeleteAll(work);
        }
        object = current->m_obj;
    }
    if (!*step) return false;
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

void CMyJsonObj::AddItem(const char* key, const char* text) {
    std::unique_ptr<CMyJsonValue> value(new CMyJsonValue(text));
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), value.release());
}

void CMyJsonObj::AddItem(const char* key, const std::string& text) {
    std::unique_ptr<CMyJsonValue> value(new CMyJsonValue(text));
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), value.release());
}

void CMyJsonObj::AddItem(const char* key, int number) {
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), new CMyJsonValue(number));
}

void CMyJsonObj::AddItem(const char* key, int64_t number) {
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), new CMyJsonValue(number));
}

void CMyJsonObj::AddItem(const char* key, double number) {
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), new CMyJsonValue(number));
}

void CMyJsonObj::AddItem(const char* key, CMyJsonObj* object) {
    std::unique_ptr<CMyJsonObj> owned(object ? object : new CMyJsonObj());
    std::unique_ptr<CMyJsonValue> value(new CMyJsonValue(owned.get()));
    owned.release();
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), value.release());
}

void CMyJsonObj::AddItem(const char* key, CMyJsonValue* value) {
    std::unique_ptr<CMyJsonValue> owned(value ? value : new CMyJsonValue());
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), owned.release());
}

void CMyJsonObj::AddItem(const char* key, const int* numbers, int count) {
    std::unique_ptr<CMyJsonValue> array(CMyJsonValue::NewArray());
    if (numbers && count > 0) {
        array->m_arr->reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) array->AddValueToArr(new CMyJsonValue(numbers[i]), -1);
    }
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), array.release());
}

void CMyJsonObj::AddItem(const char* key, const double* numbers, int count) {
    std::unique_ptr<CMyJsonValue> array(CMyJsonValue::NewArray());
    if (numbers && count > 0) {
        array->m_arr->reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) array->AddValueToArr(new CMyJsonValue(numbers[i]), -1);
    }
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), array.release());
}

void CMyJsonObj::AddItem(const char* key, CMyJsonValue** values, int count) {
    Put(KeyOrEmpty(key), std::strlen(KeyOrEmpty(key)), new CMyJsonValue(values, count));
}

void CMyJsonObj::DelItem(const char* key) {
    if (!key) return;
    const int found = IndexOf(key, std::strlen(key));
    if (found < 0) return;
    const size_t pos = static_cast<size_t>(found);
    std::vector<CMyJsonValue*> work{m_members[pos].value};
    if (m_index) {
        // Leave a tombstone: positions of later members stay valid for the index.
        m_members[pos].value = nullptr;
        ++m_index->dead;
        if (pos < m_index->firstDead) m_index->firstDead = pos;
    } else {
        m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    JsonTree::DeleteAll(work);
}

void CMyJsonObj::DelItemEx(const char* key, bool /*flag*/) { DelItem(key); }

CMyJsonObj* CMyJsonObj::Clone() const { return JsonTree::DeepCopy(*this); }

void CMyJsonObj::MergeDuplicateKeys() {
    const size_t count = m_members.size();
    if (count < 2) return;
    bool merged = false;
    // Gives the first member the later value and leaves a tombstone at the later position.
    auto merge = [&](Member& first, Member& later) {
        std::vector<CMyJsonValue*> work{first.value};
        first.value = later.value;
        later.value = nullptr;
        JsonTree::DeleteAll(work);
        merged = true;
    };
    if (count <= kIndexThreshold) {
        for (size_t j = 1; j < count; ++j) {
            const std::string& key = m_members[j].key;
            for (size_t i = 0; i < j; ++i) {
                if (m_members[i].value && KeyEquals(m_members[i].key, key.data(), key.size())) {
                    merge(m_members[i], m_members[j]);
                    break;
                }
            }
        }
    } else {
        m_index.reset(new MemberIndex());
        size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        m_index->slots.assign(capacity, MemberIndex::kEmpty);
        const size_t mask = capacity - 1;
        for (size_t pos = 0; pos < count; ++pos) {
            Member& member = m_members[pos];
            size_t slot = HashKey(member.key.data(), member.key.size()) & mask;
            for (;; slot = (slot + 1) & mask) {
                const uint32_t other = m_index->slots[slot];
                if (other == MemberIndex::kEmpty) {
                    m_index->slots[slot] = static_cast<uint32_t>(pos);
                    ++m_index->used;
                    break;
                }
                if (KeyEquals(m_members[other].key, member.key.data(), member.key.size())) {
                    merge(m_members[other], member);
                    break;
                }
            }
        }
    }
    if (!merged) return;
    size_t out = 0;
    for (size_t in = 0; in < count; ++in) {
        if (m_members[in].value) {
            if (in != out) m_members[out] = std::move(m_members[in]);
            ++out;
        }
    }
    m_members.resize(out);
    if (m_index) {
        if (out > kIndexThreshold) RebuildIndex();
        else m_index.reset();
    }
}
