#include <cstdint>
#include <string>

#include "platform/NoCase.h"
#include "rename/Rename.h"

std::string FoldIdentifier(const char* bytes, size_t length) {
    std::string folded(bytes, length);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return folded;
}

void CRenameTable::Add(const std::string& oldId, const std::string& newId) {
    m_byFoldedId[FoldIdentifier(oldId.data(), oldId.size())].push_back(m_renames.size());
    m_renames.push_back(Rename{oldId, newId});
}

size_t CRenameTable::FindAfter(const char* reference, size_t length, size_t after) const {
    const auto found = m_byFoldedId.find(FoldIdentifier(reference, length));
    if (found == m_byFoldedId.end()) return SIZE_MAX;
    for (const size_t position : found->second) {
        if (after != SIZE_MAX && position <= after) continue;
        const std::string& oldId = m_renames[position].oldId;
        if (CompareBytesNoCase(reference, length, oldId.data(), oldId.size()) == 0) return position;
    }
    return SIZE_MAX;
}

const std::string* CRenameTable::Resolve(const char* reference, size_t length) const {
    // Renaming one entry after the other, a reference that a rename has rewritten is seen again
    // by every later rename, so follow the chain; positions only grow, so it ends. With digest
    // identifiers a chain longer than one needs an old identifier that equals a digest.
    const std::string* result = nullptr;
    size_t position = FindAfter(reference, length, SIZE_MAX);
    while (position != SIZE_MAX) {
        result = &m_renames[position].newId;
        position = FindAfter(result->data(), result->size(), position);
    }
    return result;
}
