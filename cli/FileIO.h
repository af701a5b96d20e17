// Whole-file reading and writing for the command-line tool.
#ifndef GLTF2TO1_CLI_FILEIO_H
#define GLTF2TO1_CLI_FILEIO_H

#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "model/Model.h"

// Reads the whole file at `path` into `bytes`. False, with an English `error` naming the path
// and the reason, when it cannot be opened or read or holds more than `maxLength` bytes (so a
// huge file is refused before it is loaded); `bytes` is then untouched.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error,
                   uint64_t maxLength = UINT64_MAX);

// The bytes of one whole file, read-only, for as long as the object lives or until Close.
// A regular file is mapped into memory instead of read: its bytes are the system's cached
// pages themselves, so a huge model is neither copied nor zero-filled first, and pages that
// are never looked at are never loaded. Where a file cannot be mapped it is read whole
// (ReadWholeFile). While mapped, the file must keep its length: another program that cuts it
// short makes reading the lost part end the process (SIGBUS), as with any mapped file.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { Close(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Opens `path` (closing what was open before). False, with the errors of ReadWholeFile
    // and nothing open, when it cannot be opened or read, is not a regular file or holds
    // more than `maxLength` bytes.
    bool Open(const std::string& path, std::string& error, uint64_t maxLength = UINT64_MAX);
    // Gives the memory back; Data() is null and Size() 0 afterwards.
    void Close();

    // Null for an empty file.
    const unsigned char* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    const unsigned char* m_pData = nullptr;
    size_t m_nSize = 0;
    void* m_pMapping = nullptr;        // the mapping, when the file is mapped
    std::vector<unsigned char> m_read;  // the bytes, when it had to be read
};

// Writes `size` bytes to `path` through a new temporary file in the same folder that is
// renamed over `path` once complete, so a reader never sees a half-written file and a failed
// write leaves any old file as it was. The file gets the usual permissions (0666 less the
// umask). With `flush` the data reaches the disk (fsync) before the rename, so that a crash
// leaves the old file or the new one; without, the new file is left to the system to write
// back, as a copy's would be. False, with an English `error`, removes the temporary file.
bool WriteFileReplacing(const std::string& path, const void* data, size_t size, std::string& error,
                        bool flush = true);

// `m_nSize` bytes at `m_pData` (which may be null only when there are none).
struct FilePiece {
    const void* m_pData = nullptr;
    size_t m_nSize = 0;
};

// WriteFileReplacing for a file whose bytes are `pieces`, one after the other: a huge file is
// written from where its parts lie, never assembled in memory. The same temporary file,
// rename, flush and errors; a piece without data but with a size is refused before anything
// is created.
bool WriteFilePiecesReplacing(const std::string& path, const std::vector<FilePiece>& pieces, std::string& error,
                              bool flush = true);

// Writes a file at `path` that does not exist yet, as WriteFileReplacing does but cheaper
// when many threads write into one folder: the bytes go into an unnamed file of that folder
// (O_TMPFILE) that is given its name once complete, a single change of the folder instead of
// a creation and a rename. Where that cannot be done, or when `path` exists after all, it is
// WriteFileReplacing without the flush. False, with an English `error`, leaves no file.
bool WriteNewFile(const std::string& path, const void* data, size_t size, std::string& error);

// A reader of the files beside a model, limited to `folder` and what lies below it: URIs go
// through ResolveRelativeUri and LocateInsideRoot, so nothing outside the folder is ever
// opened.
ResourceReader FolderResourceReader(const std::filesystem::path& folder);

#endif
