// Binary glTF containers: reading a glTF 2.0 GLB and writing a glTF 1.0 binary glTF
// (KHR_binary_glTF) file. Pure byte work, no file access, so the b3dm and tileset code can
// reuse it on bytes that come from anywhere.
#ifndef GLTF2TO1_CLI_GLB_H
#define GLTF2TO1_CLI_GLB_H

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kGlbMagic = 0x46546C67;         // "glTF" read as little-endian
inline constexpr uint32_t kGlbChunkJson = 0x4E4F534A;     // "JSON"
inline constexpr uint32_t kGlbChunkBin = 0x004E4942;      // "BIN\0"
inline constexpr uint64_t kGlb2HeaderLength = 12;
inline constexpr uint64_t kGlb1HeaderLength = 20;

// The parts of a GLB 2 container, pointing into the bytes it was read from.
struct Glb2Content {
    const char* m_pJson = nullptr;          // the JSON chunk, trailing NUL padding removed
    uint64_t m_nJsonLength = 0;
    const unsigned char* m_pBody = nullptr; // the BIN chunk; null when there is none
    uint64_t m_nBodyLength = 0;
};

// Parses the GLB 2 container in `bytes` (`length` bytes): the 12-byte header ("glTF",
// version 2, a total length equal to `length`), a first chunk of type JSON, an optional BIN
// chunk right behind it, and any further chunks of other types, which are skipped. Every
// chunk must fit in the container; chunk lengths need not be multiples of 4. On false
// `error` says in English what is wrong and `content` is untouched.
bool ReadGlb2(const unsigned char* bytes, uint64_t length, Glb2Content& content, std::string& error);

// The bytes of a binary glTF 1.0 file: the 20-byte header ("glTF", version 1, total length,
// content length, content format 0 for JSON), the JSON padded with spaces to a multiple of 4
// so that the body starts aligned, then the body. False, with `error` set and `out`
// untouched, when the file would be longer than the header's 32-bit length can say.
bool WriteGlb1(const std::string& json, const unsigned char* body, uint64_t bodyLength,
               std::vector<unsigned char>& out, std::string& error);

// The same file without its body: the header (which counts `bodyLength` body bytes) and the
// padded JSON, for a caller that writes the body from where it lies. False, `head` untouched,
// as WriteGlb1.
bool WriteGlb1Head(const std::string& json, uint64_t bodyLength, std::vector<unsigned char>& head, std::string& error);

#endif
