// A reader over the bytes of a Draco stream that never reads past its end: every read says
// whether the bytes were there, and a failed read leaves the position where it was.
#ifndef GLTF2TO1_DRACO_DRACOSTREAMREADER_H
#define GLTF2TO1_DRACO_DRACOSTREAMREADER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

class CDracoStreamReader {
public:
    CDracoStreamReader(const unsigned char* data, size_t length) : m_pData(data), m_nLength(data ? length : 0) {}

    size_t Remaining() const { return m_nLength - m_nPos; }
    const unsigned char* Position() const { return m_pData + m_nPos; }

    bool Skip(uint64_t count) {
        if (count > Remaining()) return false;
        m_nPos += static_cast<size_t>(count);
        return true;
    }
    bool Byte(uint8_t& value) {
        if (Remaining() < 1) return false;
        value = m_pData[m_nPos++];
        return true;
    }
    bool SignedByte(int8_t& value) {
        uint8_t byte = 0;
        if (!Byte(byte)) return false;
        value = static_cast<int8_t>(byte);
        return true;
    }
    // Fixed-width values are little-endian in the stream.
    bool Uint16(uint16_t& value) {
        if (Remaining() < 2) return false;
        value = static_cast<uint16_t>(m_pData[m_nPos] | (m_pData[m_nPos + 1] << 8));
        m_nPos += 2;
        return true;
    }
    bool Int32(int32_t& value) {
        if (Remaining() < 4) return false;
        uint32_t bits = 0;
        for (int i = 3; i >= 0; --i) bits = (bits << 8) | m_pData[m_nPos + i];
        std::memcpy(&value, &bits, 4);
        m_nPos += 4;
        return true;
    }
    // Draco's varints: 7 bits a byte, lowest group first, at most 5 bytes for a 32-bit value
    // and 10 for a 64-bit one; bits above the width are dropped as Draco drops them, so both
    // read the same bytes as the same number.
    bool Varint32(uint32_t& value) { return Varint(5, value); }
    bool Varint64(uint64_t& value) { return Varint(10, value); }

private:
    template <typename T>
    bool Varint(int maxBytes, T& value) {
        T result = 0;
        for (int i = 0; i < maxBytes && static_cast<size_t>(i) < Remaining(); ++i) {
            const uint8_t byte = m_pData[m_nPos + i];
            if (7 * i < static_cast<int>(8 * sizeof(T))) result |= static_cast<T>(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80)) {
                m_nPos += static_cast<size_t>(i) + 1;
                value = result;
                return true;
            }
        }
        return false;
    }

    const unsigned char* m_pData;
    size_t m_nLength;
    size_t m_nPos = 0;
};

#endif
