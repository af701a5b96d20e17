// Release, deep copy and member storage of the document's representation (json/JsonDetail.h).
// Everything walks with an explicit work list, never by recursion, so that a document built
// by code to any depth is released and copied without exhausting the stack.
#include <cstring>
#include <vector>

#include "json/JsonDetail.h"

using jsondetail::Content;
using jsondetail::ContentGuard;
using jsondetail::FromPointer;
using jsondetail::ToPointer;
using jsondetail::kIndexThreshold;
using jsondetail::kMaxMembers;

void ReleaseWork::Spill(Content content) noexcept {
    try {
        m_spill.push_back(content);
    } catch (...) {
        ReleaseWork nested;
        JsonTree::ReleaseOne(content, nested);
        nested.Drain();
    }
}

bool ReleaseWork::Pop(Content& content) noexcept {
    if (!m_spill.empty()) {
        content = m_spill.back();
        m_spill.pop_back();
        return true;
    }
    if (m_stackCount == 0) return false;
    content = m_onStack[--m_stackCount];
    return true;
}

void ReleaseWork::Drain() noexcept {
    Content next;
    while (Pop(next)) JsonTree::ReleaseOne(next, *this);
}

namespace {

// Releases what a member or element slot owns. Strings and the values around scalars and
// strings, nearly all of a document's blocks, go at once; only containers wait on the list.
inline void ReleaseSlot(uint8_t tag, uint64_t payload, ReleaseWork& work) noexcept {
    if (tag == jsondetail::kValue) {
        CMyJsonValue* value = ToPointer<CMyJsonValue>(payload);
        const Content inner = JsonTree::Of(*value);
        JsonTree::Set(*value, {0, jsondetail::kNull});
        delete value;
        tag = inner.tag;
        payload = inner.payload;
    }
    if (tag == jsondetail::kString) JsonStrBlock::Free(ToPointer<JsonStrBlock>(payload));
    else if (jsondetail::Owns(tag)) work.Push({payload, tag});
}

}  // namespace

void JsonTree::ReleaseOne(Content content, ReleaseWork& work) noexcept {
    switch (content.tag) {
        case jsondetail::kString: JsonStrBlock::Free(ToPointer<JsonStrBlock>(content.payload)); break;
        case jsondetail::kObject: {
            CMyJsonObj* object = ToPointer<CMyJsonObj>(content.payload);
            TakeMembers(*object, work);
            delete object;  // empty now: its destructor has nothing left to walk
            break;
        }
        case jsondetail::kArray: {
            JsonArrBlock* block = ToPointer<JsonArrBlock>(content.payload);
            if (!block) break;
            const uint64_t* payloads = block->Payloads();
            const uint8_t* tags = block->Tags();
            for (uint32_t i = 0; i < block->size; ++i) ReleaseSlot(tags[i], payloads[i], work);
            JsonArrBlock::Free(block);
            break;
        }
        case jsondetail::kValue: {
            CMyJsonValue* value = ToPointer<CMyJsonValue>(content.payload);
            const Content inner = Of(*value);
            if (jsondetail::Owns(inner.tag)) work.Push(inner);
            Set(*value, {0, jsondetail::kNull});
            delete value;
            break;
        }
        default: break;
    }
}

void JsonTree::TakeMembers(const CMyJsonObj& object, ReleaseWork& work) noexcept {
    for (uint32_t i = 0; i < object.m_size; ++i) {
        JsonMember& member = object.m_members[i];
        member.FreeKey();
        ReleaseSlot(member.GetTag(), member.payload, work);
    }
    FreeMemberStorage(object);
    object.m_size = 0;
    if (object.m_extra) {
        object.m_extra->slots.clear();
        object.m_extra->slots.shrink_to_fit();
        object.m_extra->used = 0;
        object.m_extra->dead = 0;
        object.m_extra->firstDead = std::numeric_limits<size_t>::max();
        object.m_extra->takenFrom = object.m_extra->takenTo = 0;
        if (object.m_extra->OnlyIndex()) object.m_extra.reset();
    }
}

namespace {

// One container of a deep copy still to fill: the source content and the empty target.
struct CopyTask {
    Content source;
    Content target;
};

// A copy of a leaf, or an empty container of the right kind (a task to fill it is queued).
Content ShallowCopy(Content source, std::vector<CopyTask>& tasks) {
    source = JsonTree::Resolve(source.tag, source.payload);
    switch (source.tag) {
        case jsondetail::kString: {
            const JsonStrBlock* text = ToPointer<JsonStrBlock>(source.payload);
            return {FromPointer(JsonStrBlock::Make(text->Text(), text->length)), jsondetail::kString};
        }
        // A new container is released again when its task cannot be queued.
        case jsondetail::kObject: {
            const size_t live = static_cast<size_t>(ToPointer<CMyJsonObj>(source.payload)->ValueCount());
            const Content target{FromPointer(JsonTree::NewObject(live)), jsondetail::kObject};
            ContentGuard guard(target);
            if (live > 0) tasks.push_back({source, target});
            return guard.Take();
        }
        case jsondetail::kArray: {
            const JsonArrBlock* block = ToPointer<JsonArrBlock>(source.payload);
            if (!block || block->size == 0) return {0, jsondetail::kArray};
            const Content target{FromPointer(JsonArrBlock::Make(block->size)), jsondetail::kArray};
            ContentGuard guard(target);
            tasks.push_back({source, target});
            return guard.Take();
        }
        default: return source;
    }
}

}  // namespace

Content JsonTree::Copy(Content content) {
    std::vector<CopyTask> tasks;
    const Content root = ShallowCopy(content, tasks);
    // Every target container is already linked into `root`, with its size counting only the
    // elements filled so far, so releasing `root` cleans up after a failed allocation.
    ContentGuard guard(root);
    while (!tasks.empty()) {
        const CopyTask task = tasks.back();
        tasks.pop_back();
        if (task.source.tag == jsondetail::kObject) {
            const CMyJsonObj& source = *ToPointer<CMyJsonObj>(task.source.payload);
            CMyJsonObj& target = *ToPointer<CMyJsonObj>(task.target.payload);  // room for all
            for (uint32_t i = 0; i < source.m_size; ++i) {
                const JsonMember& member = source.m_members[i];
                if (member.GetTag() == jsondetail::kDead) continue;
                const Content copy = ShallowCopy({member.payload, member.GetTag()}, tasks);
                ContentGuard copyGuard(copy);
                target.m_members[target.m_size].Init(member.KeyText(), member.KeyLength(), copy.tag, copy.payload);
                copyGuard.Take();
                ++target.m_size;
            }
        } else {
            const JsonArrBlock& source = *ToPointer<JsonArrBlock>(task.source.payload);
            JsonArrBlock& target = *ToPointer<JsonArrBlock>(task.target.payload);
            for (uint32_t i = 0; i < source.size; ++i) {
                const Content copy = ShallowCopy({source.Payloads()[i], source.Tags()[i]}, tasks);
                target.Payloads()[i] = copy.payload;
                target.Tags()[i] = copy.tag;
                ++target.size;
            }
        }
    }
    return guard.Take();
}

CMyJsonObj* JsonTree::CopyObject(const CMyJsonObj& object) {
    // Borrow the object as a content to copy it, then hand the copy back as an object.
    const Content copy = Copy({FromPointer(&object), jsondetail::kObject});
    return ToPointer<CMyJsonObj>(copy.payload);
}

void JsonTree::AppendMember(CMyJsonObj& object, const char* key, size_t length, Content content) {
    ContentGuard guard(content);
    const size_t capacity = Capacity(object);
    if (object.m_size == capacity) {
        if (object.m_size >= kMaxMembers) throw std::length_error("JSON object too large");
        size_t grown = capacity < 4 ? 4 : capacity * 2;
        if (grown > kMaxMembers) grown = kMaxMembers;
        void* memory = nullptr;
        if (object.m_capacity & jsondetail::kMembersInline) {
            // Storage inside the object's block cannot grow: move to a block of its own.
            memory = std::malloc(grown * sizeof(JsonMember));
            if (memory) std::memcpy(memory, static_cast<void*>(object.m_members), object.m_size * sizeof(JsonMember));
        } else {
            memory = std::realloc(object.m_members, grown * sizeof(JsonMember));
        }
        if (!memory) throw std::bad_alloc();
        object.m_members = static_cast<JsonMember*>(memory);
        object.m_capacity = static_cast<uint32_t>(grown);
    }
    object.m_members[object.m_size].Init(key, length, content.tag, content.payload);
    guard.Take();
    ++object.m_size;
}

void JsonTree::MergeDuplicateKeys(CMyJsonObj& object) {
    const size_t count = object.m_size;
    if (count < 2) return;
    JsonMember* members = object.m_members;
    bool merged = false;
    // The first member of the name takes the later value; the later one becomes a tombstone.
    auto merge = [&](JsonMember& first, JsonMember& later) {
        const Content old{first.payload, first.GetTag()};
        first.payload = later.payload;
        first.SetTag(later.GetTag());
        later.SetTag(jsondetail::kDead);
        Release(old);
        merged = true;
    };
    if (count <= kIndexThreshold) {
        // Repeated keys are rare: one pass finds out cheaply whether the full comparison
        // below can find anything. Each key's first eight bytes pick one of 64 bits; keys
        // that pick distinct bits differ (a long key, whose bytes there are a pointer, always
        // goes to the full comparison).
        uint64_t picked = 0;
        bool maybe = false;
        for (size_t i = 0; i < count; ++i) {
            uint64_t first;
            std::memcpy(&first, members[i].key, 8);
            const uint64_t bit = uint64_t{1} << ((first * 0x9E3779B97F4A7C15ull) >> 58);
            maybe = maybe || members[i].HeapKey() || (picked & bit) != 0;
            picked |= bit;
        }
        if (!maybe) return;
        for (size_t j = 1; j < count; ++j) {
            for (size_t i = 0; i < j; ++i) {
                if (members[i].GetTag() != jsondetail::kDead &&
                    members[i].SameKey(members[j])) {
                    merge(members[i], members[j]);
                    break;
                }
            }
        }
    } else {
        object.RebuildIndex();
        JsonObjExtra& extra = *object.m_extra;
        const size_t mask = extra.slots.size() - 1;
        // The index holds the first member of each name; every other one merges into it.
        for (size_t pos = 0; pos < count; ++pos) {
            JsonMember& member = members[pos];
            for (size_t slot = member.Hash() & mask;
                 extra.slots[slot] != JsonObjExtra::kEmpty; slot = (slot + 1) & mask) {
                const uint32_t first = extra.slots[slot];
                if (members[first].SameKey(member)) {
                    if (first != pos) merge(members[first], member);
                    break;
                }
            }
        }
    }
    if (!merged) return;
    size_t out = 0;
    for (size_t in = 0; in < count; ++in) {
        if (members[in].GetTag() == jsondetail::kDead) {
            members[in].FreeKey();
            continue;
        }
        if (in != out) members[out] = members[in];
        ++out;
    }
    object.m_size = static_cast<uint32_t>(out);
    if (object.m_extra) object.RebuildIndex();
}
