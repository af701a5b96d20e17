// Builds binary glTF 2.0 containers byte by byte for the command-line tests.
#ifndef GLTF2TO1_TESTS_CLI_GLBBUILDER_H
#define GLTF2TO1_TESTS_CLI_GLBBUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/Tiles.h"

struct TestChunk {
    uint32_t type;
    std::string data;
};

inline void PutUint32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

inline void SetUint32(std::vector<unsigned char>& out, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[offset + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// A container with the given chunks, each written with its true length; the header's total
// length is the true one too. Tests then break what they test.
inline std::vector<unsigned char> BuildGlb(const std::vector<TestChunk>& chunks, uint32_t version = 2) {
    std::vector<unsigned char> bytes;
    PutUint32(bytes, kGlbMagic);
    PutUint32(bytes, version);
    PutUint32(bytes, 0);
    for (const TestChunk& chunk : chunks) {
        PutUint32(bytes, static_cast<uint32_t>(chunk.data.size()));
        PutUint32(bytes, chunk.type);
        bytes.insert(bytes.end(), chunk.data.begin(), chunk.data.end());
    }
    SetUint32(bytes, 8, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

#endif
