// Files written by the command-line tool: whole or not at all, never through a symbolic link
// inside an output folder, never over an existing file unless asked to replace it.
#ifndef GLTF2TO1_CLI_FILEWRITE_H
#define GLTF2TO1_CLI_FILEWRITE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// New: the name must be free when the finished file is given it; a file that appeared there
// meanwhile is left alone and the write fails. Replace: whatever has the name is replaced.
enum class WriteMode { New, Replace };

// `m_nSize` bytes at `m_pData` (which may be null only when there are none).
struct FilePiece {
    const void* m_pData = nullptr;
    size_t m_nSize = 0;
};

// What a file is filled with: pieces of memory, or the first `m_nCopyLength` bytes of the open
// file `m_nCopyFrom`, copied by the kernel (a shared extent where the file system has them,
// holes kept as holes) without passing through the tool's memory.
// With m_piecesWritten set, the pieces are written once, in order, in calls of a few megabytes,
// and after each call it is told how many pieces from the first are in the file: their owner
// may give those up, so that a huge body's memory goes back while the file is written.
struct FileContent {
    std::vector<FilePiece> m_pieces;
    int m_nCopyFrom = -1;
    uint64_t m_nCopyLength = 0;
    std::function<void(size_t written)> m_piecesWritten;
};

// An open folder, owned (closed by the destructor).
class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(int fd) : m_fd(fd) {}
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int Fd() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Opens `base` (followed as given: the user's own path) and then the "/"-separated steps of
// `relative` below it one by one, each refusing a symbolic link, creating the missing ones
// when `create`. False with an English `error` naming the step.
bool OpenFolderBelow(const std::string& base, const std::string& relative, bool create, FolderHandle& folder,
                     std::string& error);

// Writes `content` as the file `name` of the open folder `folderFd`. The bytes go into a file
// without a name, or with a temporary name (see IsLeftoverTemporary), that gets `name` only
// when complete; with `flush` they reach the disk first, so that a crash leaves the old file or
// the new one. `shownPath` names the file in messages. False with an English `error`, leaving no
// temporary file and, in New mode, any file that took the name untouched.
bool WriteFileAt(int folderFd, const std::string& name, const std::string& shownPath, const FileContent& content,
                 WriteMode mode, bool flush, std::string& error);

// WriteFileAt for a path: its folder is opened as given (links followed, as the user named it).
bool WriteFileAtPath(const std::string& path, const FileContent& content, WriteMode mode, bool flush,
                     std::string& error);

// Whole-file writes of memory through WriteFileAtPath, kept for their many callers.
bool WriteFileReplacing(const std::string& path, const void* data, size_t size, std::string& error,
                        bool flush = true);
bool WriteFilePiecesReplacing(const std::string& path, const std::vector<FilePiece>& pieces, std::string& error,
                              bool flush = true);
// New mode, not flushed.
bool WriteNewFile(const std::string& path, const void* data, size_t size, std::string& error);

// Whether `name` has the form of this tool's temporary files, "NAME.tmp-PID-XXXXXXXX" (NAME
// cut short where the whole would pass the system's limit on a name), with the PID in `pid`.
bool IsLeftoverTemporary(const std::string& name, pid_t& pid);

// Removes from the open folder the temporary files of this tool whose process is gone (killed
// before it could clean up); those of running processes are left alone. The count removed.
size_t RemoveLeftoverTemporaries(int folderFd);

#endif
