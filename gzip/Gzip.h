// gzip streams: tilesets and tiles kept compressed on disk, as many servers and tools store
// them. Pure byte work over zlib; sizes are bounded before anything is allocated for them.
#ifndef GLTF2TO1_GZIP_GZIP_H
#define GLTF2TO1_GZIP_GZIP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The most a gzip stream may expand to by default: far beyond any tile or tileset file met in
// practice, and low enough that a small file expanding without end fails long before the
// machine runs out of memory.
inline constexpr uint64_t kMaxGunzippedLength = uint64_t(1) << 30;

// Whether `bytes` start with the gzip magic (1F 8B).
bool IsGzip(const unsigned char* bytes, size_t length);

// Expands the single gzip member in `bytes` into `out`. False with an English `error` and
// `out` untouched when the stream is damaged or cut short, when anything but zero padding
// follows the member (a second member: concatenated streams are refused, since a file that
// seems whole may then hold two), or when it would expand beyond `maxLength` bytes, which is
// told as soon as that many are produced: a small file that expands without end costs no
// more than the bound.
bool Gunzip(const unsigned char* bytes, size_t length, std::vector<unsigned char>& out, std::string& error,
            uint64_t maxLength = kMaxGunzippedLength);

// The first `count` bytes (at most 64 KiB) that the gzip stream in `bytes` expands to into `out`, or all of
// them when it expands to fewer, without expanding the rest: enough to tell what a stream
// holds. False, `out` untouched, when the stream is no gzip or is damaged before them.
bool GunzipStart(const unsigned char* bytes, size_t length, size_t count, std::vector<unsigned char>& out);

// `bytes` as one gzip member (best compression, no file name, time stamp 0, so that the same
// input gives the same output). False with `error` when zlib fails or the input is over 4 GiB.
bool Gzip(const unsigned char* bytes, size_t length, std::vector<unsigned char>& out, std::string& error);

#endif
