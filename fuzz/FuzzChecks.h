// Properties the fuzz targets hold every conversion to, beyond not crashing. A violation
// prints what was wrong and aborts, so libFuzzer saves the input and a replay test fails.
#ifndef GLTF2TO1_FUZZ_FUZZCHECKS_H
#define GLTF2TO1_FUZZ_FUZZCHECKS_H

#include <cstddef>
#include <cstdint>
#include <string>

// Prints "fuzz property violated: <what>" (printf-style) and aborts.
[[noreturn]] void FuzzFail(const char* what, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#define FUZZ_CHECK(condition, ...)                 \
    do {                                           \
        if (!(condition)) FuzzFail(__VA_ARGS__);   \
    } while (false)

// Splits a fuzz input into JSON text and body: a leading little-endian 32-bit length, that
// many bytes of JSON (fewer when the input ends sooner), the rest is the body. False when the
// input is shorter than the length field.
bool SplitJsonAndBody(const uint8_t* data, size_t size, std::string& json, std::string& body);

// What a successful conversion of the body overload must hand back:
// - `json` parses again;
// - every buffer view with a numeric "byteOffset" and "byteLength" has whole ones and lies
//   inside the body; when the conversion laid out a new body (`newBody`), at a multiple of 4,
//   and "buffers" "binary_glTF" "byteLength" is the new body's length;
// - every accessor that names a buffer view and has a known "type" (in any letter case) and
//   "componentType" and a "count" >= 1 has a whole "byteOffset" >= 0, a "byteStride" of 0 or
//   from the element size to 255, and elements that lie inside the view, which has both
//   numbers; numbers are taken truncated, as the library's accessor reader takes them;
// - no primitive's "indices" accessor has a "componentType" that truncates to 5125 (when
//   `sixteenBitIndices`).
void CheckConvertedOutput(const std::string& json, const unsigned char* body, uint64_t bodyLength, bool newBody,
                          bool sixteenBitIndices);

#endif
