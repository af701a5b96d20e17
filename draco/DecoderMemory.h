// The memory blocks that the Draco decoder layer hands back.
//
// Each block stands in for a movable global memory handle of the platform: the decoder
// allocates it, the caller reaches its bytes between Lock and Unlock and gives it back with
// Free. The handle owns its block, so a handle that goes out of scope frees what it still
// holds and no exit leaks.
#ifndef GLTF2TO1_DRACO_DECODERMEMORY_H
#define GLTF2TO1_DRACO_DECODERMEMORY_H

#include <cstddef>
#include <memory>
#include <utility>

class CDecoderMemory {
public:
    CDecoderMemory() = default;
    // A moved-from handle is empty.
    CDecoderMemory(CDecoderMemory&& other) noexcept { *this = std::move(other); }
    CDecoderMemory& operator=(CDecoderMemory&& other) noexcept {
        if (this != &other) {
            m_pBlock = std::move(other.m_pBlock);
            m_nSize = other.m_nSize;
            m_nLocks = other.m_nLocks;
            other.m_nSize = 0;
            other.m_nLocks = 0;
        }
        return *this;
    }
    CDecoderMemory(const CDecoderMemory&) = delete;
    CDecoderMemory& operator=(const CDecoderMemory&) = delete;

    // Replaces any earlier block by `size` uninitialised bytes (a zero-byte block is still a
    // block: Lock gives a non-null address). Throws like new[] when memory runs out.
    void Allocate(size_t size) {
        m_pBlock.reset(new unsigned char[size]);
        m_nSize = size;
        m_nLocks = 0;
    }
    // First byte of the block, null when the handle holds none. Locks nest.
    unsigned char* Lock() {
        if (!m_pBlock) return nullptr;
        ++m_nLocks;
        return m_pBlock.get();
    }
    // Ends one Lock; the address stays valid until Free, the block is only read through it.
    void Unlock() {
        if (m_nLocks > 0) --m_nLocks;
    }
    // Releases the block, locked or not; nothing for an empty handle.
    void Free() {
        m_pBlock.reset();
        m_nSize = 0;
        m_nLocks = 0;
    }

    // Hands the block over to the caller (a new[] block of Size() bytes), leaving the handle
    // empty: decoded bytes move into place instead of being copied.
    std::unique_ptr<unsigned char[]> Release() {
        m_nSize = 0;
        m_nLocks = 0;
        return std::move(m_pBlock);
    }

    bool IsEmpty() const { return !m_pBlock; }
    size_t Size() const { return m_nSize; }  // bytes in the block, 0 when empty
    int LockCount() const { return m_nLocks; }

private:
    std::unique_ptr<unsigned char[]> m_pBlock;
    size_t m_nSize = 0;
    int m_nLocks = 0;
};

#endif
