// CMyJsonValue.
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "json/MyJson.h"
#include "json/JsonDetail.h"

using jsondetail::Content;
using jsondetail::ContentGuard;
using jsondetail::FromPointer;
using jsondetail::ToPointer;

// ---- storage --------------------------------------------------------------------------
//
// A lookup makes a value for every member it hands out, so a large tile makes about a million
// of them, nearly all released together with the document. Each comes from a 64 KiB slab,
// aligned to its size so that a value finds its slab from its own address: making one takes a
// pointer bump, releasing one a decrement of the slab's count, and a slab goes back to the
// heap as soon as its last value is released. Each thread carves its own slab; a value may
// be released by any thread.
//
// Every build carves values the same way, so the checkers see the allocator that ships. They
// are told which cells are not values: AddressSanitizer sees the cells not yet handed out and
// those released as poisoned, and memcheck, in debug builds, as not addressable, so that a
// use after release is still reported although the slab's memory stays allocated. A value
// never released keeps its slab, so the leak checkers report that slab, 64 KiB made where its
// first value was, rather than the value itself.
#if defined(__SANITIZE_ADDRESS__)
#define GLTF2TO1_JSON_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLTF2TO1_JSON_ASAN 1
#endif
#endif
#ifdef GLTF2TO1_JSON_ASAN
#include <sanitizer/asan_interface.h>
#endif
// Only debug builds take memcheck's requests: each costs a few instructions even outside it.
#if !defined(NDEBUG) && defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define GLTF2TO1_JSON_MEMCHECK 1
#endif
#endif

namespace {

constexpr size_t kSlabBytes = 64 * 1024;
constexpr size_t kCellBytes = sizeof(CMyJsonValue);
static_assert(kCellBytes == 16, "a value is 16 bytes");

// Cells that hold no value: any access to them is reported.
inline void SealCells(void* first, size_t bytes) noexcept {
#ifdef GLTF2TO1_JSON_ASAN
    ASAN_POISON_MEMORY_REGION(first, bytes);
#endif
#ifdef GLTF2TO1_JSON_MEMCHECK
    VALGRIND_MAKE_MEM_NOACCESS(first, bytes);
#endif
    (void)first;
    (void)bytes;
}

// Cells handed out (or a slab about to go back to the heap): addressable, contents undefined.
inline void OpenCells(void* first, size_t bytes) noexcept {
#ifdef GLTF2TO1_JSON_ASAN
    ASAN_UNPOISON_MEMORY_REGION(first, bytes);
#endif
#ifdef GLTF2TO1_JSON_MEMCHECK
    VALGRIND_MAKE_MEM_UNDEFINED(first, bytes);
#endif
    (void)first;
    (void)bytes;
}

struct ValueSlab {
    // Values not yet released, counting every cell the carver has not handed out yet, plus
    // one for the carver itself while it carves from this slab.
    std::atomic<size_t> live;
};
constexpr size_t kFirstCell = (sizeof(ValueSlab) + kCellBytes - 1) / kCellBytes * kCellBytes;
constexpr size_t kCellsPerSlab = (kSlabBytes - kFirstCell) / kCellBytes;

void ReleaseSlabShare(ValueSlab* slab, size_t share) noexcept {
    if (slab->live.fetch_sub(share, std::memory_order_acq_rel) == share) {
        // The heap expects its blocks unpoisoned; every cell's sealing happened before the
        // count reached zero, so none is sealed again after this.
        OpenCells(slab, kSlabBytes);
        slab->~ValueSlab();
        ::operator delete(static_cast<void*>(slab), std::align_val_t(kSlabBytes));
    }
}

// The slab the thread carves from. Trivially destructible, so that reaching it costs no check
// of the thread's initialisation; ending the thread settles it (SlabCarverAtExit).
struct SlabCarver {
    ValueSlab* slab;
    size_t next;  // byte offset of the next cell to hand out
    bool registered;
};
thread_local SlabCarver t_carver = {nullptr, 0, false};

// Gives back the cells not handed out (still sealed) and the carver's own share.
void Abandon(SlabCarver& carver) noexcept {
    if (!carver.slab) return;
    ValueSlab* left = carver.slab;
    carver.slab = nullptr;
    ReleaseSlabShare(left, (kSlabBytes - carver.next) / kCellBytes + 1);
}

struct SlabCarverAtExit {
    bool made = false;
    SlabCarverAtExit() = default;
    SlabCarverAtExit(const SlabCarverAtExit&) = delete;
    SlabCarverAtExit& operator=(const SlabCarverAtExit&) = delete;
    ~SlabCarverAtExit() { Abandon(t_carver); }
};
thread_local SlabCarverAtExit t_carverAtExit;

void* NewSlabCell(SlabCarver& carver) {
    if (!carver.registered) {
        t_carverAtExit.made = true;  // the first use registers the settlement at the thread's end
        carver.registered = true;
    }
    void* memory = ::operator new(kSlabBytes, std::align_val_t(kSlabBytes));
    ValueSlab* fresh = ::new (memory) ValueSlab{};
    fresh->live.store(kCellsPerSlab + 1, std::memory_order_relaxed);
    char* cells = static_cast<char*>(memory) + kFirstCell;
    SealCells(cells + kCellBytes, kSlabBytes - kFirstCell - kCellBytes);
    Abandon(carver);
    carver.slab = fresh;
    carver.next = kFirstCell + kCellBytes;
    return cells;
}

}  // namespace

void* CMyJsonValue::operator new(size_t size) {
    (void)size;  // the class is final: always one value
    SlabCarver& carver = t_carver;
    if (!carver.slab || carver.next + kCellBytes > kSlabBytes) return NewSlabCell(carver);
    void* cell = reinterpret_cast<char*>(carver.slab) + carver.next;
    carver.next += kCellBytes;
    OpenCells(cell, kCellBytes);
    return cell;
}

void CMyJsonValue::operator delete(void* memory) noexcept {
    if (!memory) return;
    SealCells(memory, kCellBytes);
    const uintptr_t address = reinterpret_cast<uintptr_t>(memory);
    ReleaseSlabShare(reinterpret_cast<ValueSlab*>(address & ~static_cast<uintptr_t>(kSlabBytes - 1)), 1);
}

// ---- values -----------------------------------------------------------------------------

CMyJsonValue::CMyJsonValue() : m_kind(Null), m_payload(0) {}
CMyJsonValue::CMyJsonValue(int number) : CMyJsonValue(static_cast<int64_t>(number)) {}
CMyJsonValue::CMyJsonValue(int64_t number) : m_kind(Integer), m_payload(static_cast<uint64_t>(number)) {}
CMyJsonValue::CMyJsonValue(double number) : m_kind(Number), m_payload(jsondetail::FromDouble(number)) {}
CMyJsonValue::CMyJsonValue(bool flag) : m_kind(Bool), m_payload(flag ? 1 : 0) {}
CMyJsonValue::CMyJsonValue(const char* text) : CMyJsonValue(text, text ? std::strlen(text) : 0) {}
CMyJsonValue::CMyJsonValue(const char* bytes, size_t length) : m_kind(Null), m_payload(0) {
    SetText(bytes ? bytes : "", bytes ? length : 0);
}
CMyJsonValue::CMyJsonValue(const std::string& text) : CMyJsonValue(text.data(), text.size()) {}

CMyJsonValue::CMyJsonValue(CMyJsonObj* object) : m_kind(Object), m_payload(FromPointer(object)) {
    if (!object) m_payload = FromPointer(new CMyJsonObj());
}

CMyJsonValue* CMyJsonValue::Adopting(CMyJsonObj* object) {
    std::unique_ptr<CMyJsonObj> owned(object);
    CMyJsonValue* value = new CMyJsonValue(owned.get());
    owned.release();
    return value;
}

CMyJsonValue::CMyJsonValue(CMyJsonValue** values, int count) : m_kind(Array), m_payload(0) {
    if (!values || count <= 0) return;
    JsonArrBlock* block = nullptr;
    int adopted = 0;
    try {
        block = JsonArrBlock::Make(static_cast<size_t>(count));
        for (; adopted < count; ++adopted) {
            CMyJsonValue* value = values[adopted] ? values[adopted] : new CMyJsonValue();
            block->Payloads()[adopted] = FromPointer(value);
            block->Tags()[adopted] = jsondetail::kValue;
            ++block->size;
        }
    } catch (...) {
        // The values are adopted in any case: release those not yet placed, then the block.
        for (int i = adopted; i < count; ++i) delete values[i];
        JsonTree::Release({FromPointer(block), jsondetail::kArray});
        throw;
    }
    m_payload = FromPointer(block);
}

CMyJsonValue::~CMyJsonValue() { Release(); }

CMyJsonValue* CMyJsonValue::NewArray() { return new CMyJsonValue(nullptr, 0); }

void CMyJsonValue::Release() {
    const Content content = JsonTree::Of(*this);
    JsonTree::Set(*this, {0, jsondetail::kNull});
    JsonTree::Release(content);
}

const char* CMyJsonValue::ValueStr() const {
    if (m_kind != String) return "";
    if (m_shortText) return reinterpret_cast<const char*>(&m_payload);
    return ToPointer<JsonStrBlock>(m_payload)->Text();
}

size_t CMyJsonValue::ValueStrLength() const {
    if (m_kind != String) return 0;
    if (m_shortText) {
        char bytes[8];
        return jsondetail::ShortStringBytes(m_payload, bytes);
    }
    return ToPointer<JsonStrBlock>(m_payload)->length;
}

bool CMyJsonValue::ValueBool() const { return m_kind == Bool && m_payload != 0; }

CMyJsonValue* JsonTree::MaterializeSlotSlow(uint8_t& tag, uint64_t& payload) { return Materialize(tag, payload); }

CMyJsonValue::Kind CMyJsonValue::ValueArrItemKind(int i) const {
    if (i < 0 || i >= ValueArrLength()) return Null;
    const JsonArrBlock* block = ToPointer<JsonArrBlock>(m_payload);
    const Content content = JsonTree::Resolve(block->Tags()[i], block->Payloads()[i]);
    return content.tag == jsondetail::kShortString ? String : static_cast<Kind>(content.tag);
}

CMyJsonObj* CMyJsonValue::TakeElementsAsMembers() {
    if (m_kind != Array) return nullptr;
    JsonArrBlock* block = ToPointer<JsonArrBlock>(m_payload);
    const size_t count = block ? block->size : 0;
    // The only allocation: once it succeeded nothing can fail (decimal keys of positions below
    // 2^31 have at most 10 bytes and sit in the member).
    CMyJsonObj* object = JsonTree::NewObject(count);
    for (size_t i = 0; i < count; ++i) {
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, i).ptr;
        JsonTree::MemberAt(*object, i).Init(digits, static_cast<size_t>(end - digits), block->Tags()[i],
                                            block->Payloads()[i]);
    }
    JsonTree::SetSize(*object, count);
    if (block) JsonArrBlock::Free(block);
    m_payload = 0;
    return object;
}

void CMyJsonValue::AddToArr(const CMyJsonObj* object, int pos) {
    if (m_kind != Array) return;
    ContentGuard copy(object ? Content{FromPointer(JsonTree::CopyObject(*object)), jsondetail::kObject}
                             : Content{FromPointer(new CMyJsonObj()), jsondetail::kObject});
    std::unique_ptr<CMyJsonValue> value(new CMyJsonValue());
    JsonTree::Set(*value, copy.Take());
    AddValueToArr(value.release(), pos);
}

void CMyJsonValue::AddValueToArr(CMyJsonValue* value, int pos) {
    std::unique_ptr<CMyJsonValue> owned(value ? value : new CMyJsonValue());
    if (m_kind != Array) return;  // nowhere to put it: released
    JsonArrBlock* block = ToPointer<JsonArrBlock>(m_payload);
    const size_t size = block ? block->size : 0;
    block = JsonArrBlock::Reserve(block, size + 1);
    m_payload = FromPointer(block);
    const size_t at = pos < 0 || static_cast<size_t>(pos) >= size ? size : static_cast<size_t>(pos);
    std::memmove(block->Payloads() + at + 1, block->Payloads() + at, (size - at) * 8);
    std::memmove(block->Tags() + at + 1, block->Tags() + at, size - at);
    block->Payloads()[at] = FromPointer(owned.release());
    block->Tags()[at] = jsondetail::kValue;
    ++block->size;
}

CMyJsonValue* CMyJsonValue::RemoveFromArr(int i, bool release) {
    if (i < 0 || i >= ValueArrLength()) return nullptr;
    JsonArrBlock* block = ToPointer<JsonArrBlock>(m_payload);
    const size_t at = static_cast<size_t>(i);
    Content removed{block->Payloads()[at], block->Tags()[at]};
    CMyJsonValue* handed = release ? nullptr : JsonTree::Materialize(removed.tag, removed.payload);
    const size_t later = block->size - at - 1;
    std::memmove(block->Payloads() + at, block->Payloads() + at + 1, later * 8);
    std::memmove(block->Tags() + at, block->Tags() + at + 1, later);
    --block->size;
    if (release) JsonTree::Release(removed);
    return handed;
}

void CMyJsonValue::CopyFrom(const CMyJsonValue& other) {
    if (&other == this) return;
    // Copy first: `other` may live inside this value's current content.
    const Content copy = JsonTree::Copy(JsonTree::Of(other));
    Release();
    JsonTree::Set(*this, copy);
}

void CMyJsonValue::SetText(const char* bytes, size_t length) {
    const Content text = JsonTree::ForValue(jsondetail::MakeString(bytes, length));
    Release();
    JsonTree::Set(*this, text);
}

CMyJsonValue* CMyJsonValue::Clone() const {
    ContentGuard copy(JsonTree::Copy(JsonTree::Of(*this)));
    CMyJsonValue* value = new CMyJsonValue();
    JsonTree::Set(*value, copy.Take());
    return value;
}
