#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "binary/Binary.h"

namespace {

// One word of identifier bytes with bit 0x20 set in every byte, mixed into the hash.
uint64_t MixWord(uint64_t hash, uint64_t word) {
    hash = (hash ^ (word | 0x2020202020202020ull)) * 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
}

// The index hash, eight bytes at a time. Setting bit 0x20 of every byte maps both letter
// cases of an ASCII letter to the lower one and so is coarser than CompareNoCase (which also
// leaves the trail byte of a double-byte character alone): two identifiers that compare
// equal always hash alike. The reverse does not hold ("@" and "`" collide), hence the
// confirmation at every hit.
uint64_t FoldedHash(const char* id) {
    const size_t length = std::strlen(id);
    uint64_t hash = static_cast<uint64_t>(length) * 0xD6E8FEB86659FD93ull;
    size_t at = 0;
    for (; length - at >= 8; at += 8) {
        uint64_t word;
        std::memcpy(&word, id + at, 8);
        hash = MixWord(hash, word);
    }
    if (at < length) {
        uint64_t word = 0;
        std::memcpy(&word, id + at, length - at);
        hash = MixWord(hash, word);
    }
    // The index takes the low bits, which the multiplications fill only from below.
    hash *= 0xD6E8FEB86659FD93ull;
    return hash ^ (hash >> 32);
}

}  // namespace

void AppendedDataList::Append(std::unique_ptr<AppendedData> record) {
    if (!record) return;
    // Slots are 32-bit in the index; every record holds an allocation, so no real list nears it.
    if (m_records.size() >= kGone) throw std::length_error("too many appended blocks");
    const uint64_t hash = FoldedHash(record->m_strBufferViewId);
    if ((m_nTaken + 1) * 2 > m_index.size()) {
        std::vector<Entry> index = EmptyIndex(m_records.size() + 1);
        Reindex(index);
    }
    m_records.push_back(std::move(record));
    AddEntry(hash, m_records.size() - 1);
}

AppendedData* AppendedDataList::At(int i) const {
    CloseHoles();
    if (i < 0 || static_cast<size_t>(i) >= m_records.size()) return nullptr;
    return m_records[static_cast<size_t>(i)].get();
}

AppendedData* AppendedDataList::Find(const char* bufferViewId) const {
    const ptrdiff_t place = FindEntry(bufferViewId);
    return place < 0 ? nullptr : m_records[m_index[static_cast<size_t>(place)].m_slot].get();
}

void AppendedDataList::Remove(const char* bufferViewId) {
    const ptrdiff_t place = FindEntry(bufferViewId);
    if (place < 0) return;
    // Leave a hole instead of shifting the later records: removals during a pass over many
    // primitives stay O(1), and the next ordered read closes the holes at once.
    Entry& entry = m_index[static_cast<size_t>(place)];
    m_records[entry.m_slot].reset();
    entry.m_slot = kGone;
    ++m_nHoles;
}

void AppendedDataList::Clear() {
    m_index.clear();
    m_nTaken = 0;
    m_records.clear();
    m_nHoles = 0;
}

ptrdiff_t AppendedDataList::FindEntry(const char* id) const {
    if (!id || m_index.empty()) return -1;
    const uint64_t hash = FoldedHash(id);
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = m_index.size() - 1;
    for (size_t place = static_cast<size_t>(hash) & mask;; place = (place + 1) & mask) {
        const Entry& entry = m_index[place];
        if (entry.m_slot == kFree) return -1;
        if (entry.m_slot == kGone || entry.m_tag != tag) continue;
        if (m_records[entry.m_slot]->m_strBufferViewId.CompareNoCase(id) == 0) return static_cast<ptrdiff_t>(place);
    }
}

void AppendedDataList::AddEntry(uint64_t hash, size_t slot) const {
    const size_t mask = m_index.size() - 1;
    size_t place = static_cast<size_t>(hash) & mask;
    while (m_index[place].m_slot != kFree) place = (place + 1) & mask;
    m_index[place] = Entry{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(slot)};
    ++m_nTaken;
}

std::vector<AppendedDataList::Entry> AppendedDataList::EmptyIndex(size_t slots) {
    // Sized by the slots, holes included, which a rebuild walks: at least as many appends as
    // there are slots come before the next one, so rebuilding stays O(1) per append.
    size_t places = 16;
    while (places < slots * 4) places *= 2;
    return std::vector<Entry>(places, Entry{0, kFree});
}

void AppendedDataList::Reindex(std::vector<Entry>& empty) const {
    m_index.swap(empty);
    m_nTaken = 0;
    for (size_t slot = 0; slot < m_records.size(); ++slot) {
        if (m_records[slot]) AddEntry(FoldedHash(m_records[slot]->m_strBufferViewId), slot);
    }
}

void AppendedDataList::CloseHoles() const {
    if (m_nHoles == 0) return;
    // Allocated before anything moves, so that running out of memory leaves the list as it was.
    std::vector<Entry> index = EmptyIndex(m_records.size() - m_nHoles);
    size_t kept = 0;
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (!m_records[i]) continue;
        if (kept != i) m_records[kept] = std::move(m_records[i]);
        ++kept;
    }
    m_records.resize(kept);
    m_nHoles = 0;
    // The slots moved: the index is built again, in the same list order.
    Reindex(index);
}

AppendedData* FindAppendedData(const AppendedDataList& list, const char* bufferViewId) {
    return list.Find(bufferViewId);
}

void RemoveAppendedData(AppendedDataList& list, const char* bufferViewId) {
    list.Remove(bufferViewId);
}
