// Whole-file reading and writing for the command-line tool.
#ifndef GLTF2TO1_CLI_FILEIO_H
#define GLTF2TO1_CLI_FILEIO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads the whole file at `path` into `bytes`. False, with an English `error` naming the path
// and the reason, when it cannot be opened or read or holds more than `maxLength` bytes (so a
// huge file is refused before it is loaded); `bytes` is then untouched.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error,
                   uint64_t maxLength = UINT64_MAX);

// Writes `size` bytes to `path` through a new temporary file in the same folder that is
// renamed over `path` once complete, so a reader never sees a half-written file and a failed
// write leaves any old file as it was. The file gets the usual permissions (0666 less the
// umask). False, with an English `error`, removes the temporary file.
bool WriteFileReplacing(const std::string& path, const void* data, size_t size, std::string& error);

#endif
