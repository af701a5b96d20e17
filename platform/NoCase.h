// Case-insensitive byte comparison shared by the two 8-bit string stand-ins.
#ifndef GLTF2TO1_PLATFORM_NOCASE_H
#define GLTF2TO1_PLATFORM_NOCASE_H

#include <cstddef>

// Compares like strcmp while folding ASCII letters. It is aware of double-byte (GBK) text:
// a lead byte 0x81..0xFE and the byte after it compare exactly as a pair, so a trail byte
// that happens to be an ASCII letter is never folded.
inline int CompareBytesNoCase(const char* left, size_t leftLength, const char* right, size_t rightLength) {
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
    size_t i = 0;
    while (i < leftLength && i < rightLength) {
        const unsigned char a = static_cast<unsigned char>(left[i]);
        const unsigned char b = static_cast<unsigned char>(right[i]);
        if (a >= 0x81 && a <= 0xFE && i + 1 < leftLength && i + 1 < rightLength) {
            if (a != b) return a < b ? -1 : 1;
            const unsigned char a2 = static_cast<unsigned char>(left[i + 1]);
            const unsigned char b2 = static_cast<unsigned char>(right[i + 1]);
            if (a2 != b2) return a2 < b2 ? -1 : 1;
            i += 2;
            continue;
        }
        const unsigned char fa = fold(a);
        const unsigned char fb = fold(b);
        if (fa != fb) return fa < fb ? -1 : 1;
        ++i;
    }
    if (leftLength == rightLength) return 0;
    return leftLength < rightLength ? -1 : 1;
}

#endif
