#include <algorithm>
#include <cstring>

#include "binary/Binary.h"

namespace {

// The index key. Folding every ASCII letter is coarser than CompareNoCase (which leaves the
// trail byte of a double-byte character alone), so two identifiers that compare equal always
// share a key; the reverse does not hold, hence the confirmation at every hit.
std::string LowerKey(const char* id) {
    std::string key(id);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

}  // namespace

void AppendedDataList::Append(std::unique_ptr<AppendedData> record) {
    if (!record) return;
    const size_t slot = m_records.size();
    m_records.push_back(std::move(record));
    const auto placed = m_byId.try_emplace(LowerKey(m_records.back()->m_strBufferViewId), Slots{slot, {}});
    if (!placed.second) placed.first->second.m_more.push_back(slot);
}

AppendedData* AppendedDataList::At(int i) const {
    CloseHoles();
    if (i < 0 || static_cast<size_t>(i) >= m_records.size()) return nullptr;
    return m_records[static_cast<size_t>(i)].get();
}

AppendedData* AppendedDataList::Find(const char* bufferViewId) const {
    if (!bufferViewId) return nullptr;
    if (m_byId.empty()) return nullptr;
    const auto bucket = m_byId.find(LowerKey(bufferViewId));
    if (bucket == m_byId.end()) return nullptr;
    // Slots in a bucket are in list order, so the first confirmed one is the first record.
    AppendedData* first = m_records[bucket->second.m_first].get();
    if (first->m_strBufferViewId.CompareNoCase(bufferViewId) == 0) return first;
    for (const size_t slot : bucket->second.m_more) {
        AppendedData* record = m_records[slot].get();
        if (record->m_strBufferViewId.CompareNoCase(bufferViewId) == 0) return record;
    }
    return nullptr;
}

void AppendedDataList::Remove(const char* bufferViewId) {
    if (!bufferViewId) return;
    const auto bucket = m_byId.find(LowerKey(bufferViewId));
    if (bucket == m_byId.end()) return;
    Slots& slots = bucket->second;
    // Leave a hole instead of shifting the later records: removals during a pass over many
    // primitives stay O(1), and the next ordered read closes the holes at once.
    const auto release = [&](size_t slot) {
        m_records[slot].reset();
        ++m_nHoles;
    };
    const auto matches = [&](size_t slot) { return m_records[slot]->m_strBufferViewId.CompareNoCase(bufferViewId) == 0; };
    if (matches(slots.m_first)) {
        release(slots.m_first);
        if (slots.m_more.empty()) {
            m_byId.erase(bucket);
            return;
        }
        slots.m_first = slots.m_more.front();
        slots.m_more.erase(slots.m_more.begin());
        return;
    }
    for (auto it = slots.m_more.begin(); it != slots.m_more.end(); ++it) {
        if (!matches(*it)) continue;
        release(*it);
        slots.m_more.erase(it);
        return;
    }
}

void AppendedDataList::Clear() {
    m_byId.clear();
    m_records.clear();
    m_nHoles = 0;
}

void AppendedDataList::CloseHoles() const {
    if (m_nHoles == 0) return;
    std::vector<size_t> newSlot(m_records.size(), 0);
    size_t kept = 0;
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (!m_records[i]) continue;
        newSlot[i] = kept;
        if (kept != i) m_records[kept] = std::move(m_records[i]);
        ++kept;
    }
    m_records.resize(kept);
    m_nHoles = 0;
    // Every slot left in the index belongs to a live record, and the renumbering keeps order.
    for (auto& entry : m_byId) {
        entry.second.m_first = newSlot[entry.second.m_first];
        for (size_t& slot : entry.second.m_more) slot = newSlot[slot];
    }
}

AppendedData* FindAppendedData(const AppendedDataList& list, const char* bufferViewId) {
    return list.Find(bufferViewId);
}

void RemoveAppendedData(AppendedDataList& list, const char* bufferViewId) {
    list.Remove(bufferViewId);
}
