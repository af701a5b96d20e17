// Whole-file reading for the command-line tool (writing: cli/FileWrite.h).
#ifndef GLTF2TO1_CLI_FILEIO_H
#define GLTF2TO1_CLI_FILEIO_H

#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cli/FileWrite.h"
#include "model/Model.h"

// Which file a path leads to: its device and inode.
struct FileIdentity {
    uint64_t m_nDevice = 0;
    uint64_t m_nInode = 0;
    bool IsSet() const { return m_nDevice != 0 || m_nInode != 0; }
    bool operator==(const FileIdentity& other) const {
        return m_nDevice == other.m_nDevice && m_nInode == other.m_nInode;
    }
    bool operator<(const FileIdentity& other) const {
        return m_nDevice != other.m_nDevice ? m_nDevice < other.m_nDevice : m_nInode < other.m_nInode;
    }
};

// The identity of the file `path` leads to, links followed; false when there is none.
bool IdentityOfPath(const std::string& path, FileIdentity& identity);

// Opens the regular file `path` for reading, with what fstat found in `status`. A FIFO or a
// device is refused without waiting for a writer. With `planned` set, `path` is taken for a
// path without links (as located before): each of its steps is opened refusing symbolic
// links, and the file must be the planned one, so that a file swapped for a link or for
// another file after planning is refused. -1 with an English `error` otherwise.
int OpenInputFile(const std::string& path, const FileIdentity* planned, uint64_t maxLength, struct stat& status,
                  std::string& error);

// ReadWholeFile for a file located while planning: opened as OpenInputFile does with `planned`.
bool ReadPlannedFile(const std::string& path, const FileIdentity& planned, std::vector<unsigned char>& bytes,
                     std::string& error, uint64_t maxLength = UINT64_MAX);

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

    // Lets the pages that lie wholly inside [bytes, bytes + length) go from memory when the
    // file is mapped: they are read from the file again should anyone look at them. Nothing for
    // a range outside the file's bytes or a file that was read.
    void Release(const unsigned char* bytes, size_t length);

    // Null for an empty file.
    const unsigned char* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    const unsigned char* m_pData = nullptr;
    size_t m_nSize = 0;
    void* m_pMapping = nullptr;        // the mapping, when the file is mapped
    std::vector<unsigned char> m_read;  // the bytes, when it had to be read
};

// A reader of the files beside a model, limited to `folder` and what lies below it: URIs go
// through ResolveRelativeUri and LocateInsideRoot, so nothing outside the folder is ever
// opened.
ResourceReader FolderResourceReader(const std::filesystem::path& folder);

// The same for a tile of a tileset: URIs resolve against `tileFolder` (relative to the root,
// "/"-separated) and may reach anywhere inside `canonicalRoot`. Every file read is opened
// refusing links after it was located, and its identity is added to `read` when given.
ResourceReader RootResourceReader(const std::filesystem::path& canonicalRoot, const std::string& tileFolder,
                                  std::vector<FileIdentity>* read = nullptr);

// FolderResourceReader that also adds the identity of every file read to `read`.
ResourceReader RecordingFolderResourceReader(const std::filesystem::path& folder, std::vector<FileIdentity>* read);

#endif
