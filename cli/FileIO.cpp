/*
 * Opens regular files for reading and hands their bytes out as a vector, as a memory mapping or
 * through a callback that takes a URI. The reads all start in OpenInputFile, which checks type,
 * identity and size on the open descriptor, so the file checked is the file read. The URI readers
 * first settle the path and note the device and inode behind it, then open that path again without
 * following links and compare the two. Failures come back as false or -1 with a message, often
 * built from errno, so the text has to be made before another call can change it.
 */
#include "cli/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "cli/PathSafety.h"
#include "tileset/Tileset.h"

namespace {

std::string Reason() { return std::strerror(errno); }

std::string TooLargeMessage(const std::string& path, uint64_t maxLength) {
    return "cannot read " + path + ": larger than " + std::to_string(maxLength) + " bytes";
}

// Opens `path` with every step refusing symbolic links.
int OpenWithoutLinks(const std::string& path, int flags) {
    // The walk holds one folder descriptor at a time and opens the next step relative to it. For
    // "/a/b.glb" it opens "/", then "a" as a folder, then "b.glb" with the caller's flags.
    // O_NOFOLLOW covers just the last component of a path, which is why the path can't be opened
    // in one call.
    int folder = path.size() > 0 && path[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    if (path.size() > 0 && path[0] == '/' && folder < 0) return -1;
    size_t start = 0;
    for (;;) {
        while (start < path.size() && path[start] == '/') ++start;
        const size_t slash = path.find('/', start);
        const std::string step = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Slashes at the end don't count as a further step: in "a/b/" the step "b" is already the
        // last.
        const bool last = slash == std::string::npos || path.find_first_not_of('/', slash) == std::string::npos;
        const int next = last ? openat(folder, step.c_str(), flags | O_NOFOLLOW | O_CLOEXEC)
                              : openat(folder, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The close below may overwrite errno, and the caller builds its message from it.
        const int reason = errno;
        if (folder != AT_FDCWD) close(folder);
        errno = reason;
        if (next < 0 || last) return next;
        folder = next;
        start = slash + 1;
    }
}

}  // namespace

// On failure `identity` keeps its old value and errno still tells why, which ReadUnderRoot puts in
// its message.
bool IdentityOfPath(const std::string& path, FileIdentity& identity) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return true;
}

int OpenInputFile(const std::string& path, const FileIdentity* planned, uint64_t maxLength, struct stat& status,
                  std::string& error) {
    // Non-blocking, so that a FIFO does not wait for a writer before it can be refused.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    const int fd = planned != nullptr ? OpenWithoutLinks(path, flags) : open(path.c_str(), flags);
    if (fd < 0) {
        // In the step-by-step walk, a link as the last step fails with ELOOP, while a link in a
        // folder's place fails with ENOTDIR because O_DIRECTORY is asked of the link itself.
        error = errno == ELOOP || errno == ENOTDIR
                    ? "refused " + path + ": it became a symbolic link after it was located"
                    : "cannot open " + path + ": " + Reason();
        return -1;
    }
    if (fstat(fd, &status) != 0) {
        error = "cannot read " + path + ": " + Reason();
    } else if (!S_ISREG(status.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
    } else if (planned != nullptr && !(FileIdentity{static_cast<uint64_t>(status.st_dev),
                                                    static_cast<uint64_t>(status.st_ino)} == *planned)) {
        error = "refused " + path + ": another file took its place after it was located";
    } else if (static_cast<uint64_t>(status.st_size) > maxLength) {
        // A file of exactly `maxLength` bytes passes. ReadOpenFile applies the limit again to what
        // it really reads.
        error = TooLargeMessage(path, maxLength);
    } else if (fcntl(fd, F_SETFL, O_RDONLY) != 0) {
        // Takes O_NONBLOCK off again, now that the file is known to be a regular one. F_SETFL
        // ignores the access mode, so the descriptor stays read-only.
        error = "cannot read " + path + ": " + Reason();
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

namespace {

// Closes a descriptor however its reader leaves (a failed allocation included).
struct FdCloser {
    int m_fd;
    ~FdCloser() { close(m_fd); }
};

// Reads the open file whole.
bool ReadOpenFile(int fd, const struct stat& status, const std::string& path, std::vector<unsigned char>& bytes,
                  std::string& error, uint64_t maxLength) {
    const std::string tooLarge = TooLargeMessage(path, maxLength);
    // Read straight into the result, sized by fstat; a file that changes while it is read
    // still comes out whole (it grows the vector) or shorter (it is cut to what was read).
    std::vector<unsigned char> content(static_cast<size_t>(status.st_size));
    size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            // The buffer is full, which is the normal end: one more byte is asked for to tell the
            // end of the file from growth. A file of 4 bytes that has grown yields a fifth here;
            // the buffer becomes 5, then 10 bytes, with 5 filled. The doubling stops at 1 MiB a
            // time.
            unsigned char probe;
            const ssize_t more = read(fd, &probe, 1);
            if (more == 0) break;
            if (more < 0) {
                if (errno == EINTR) continue;
                error = "cannot read " + path + ": " + Reason();
                return false;
            }
            // A file that grows while it is read is held to the same limit.
            if (content.size() >= maxLength) {
                error = tooLarge;
                return false;
            }
            content.push_back(probe);
            content.resize(content.size() + std::min<size_t>(content.size(), size_t(1) << 20));
            ++filled;
            continue;
        }
        const ssize_t got = read(fd, content.data() + filled, content.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = "cannot read " + path + ": " + Reason();
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    // The growth step can make the buffer larger than the limit. With a limit of 6 and a buffer
    // grown from 4 to 10, up to 10 bytes may have been read by now.
    if (filled > maxLength) {
        error = tooLarge;
        return false;
    }
    content.resize(filled);
    // The caller's vector changes only here, after the last check, so a failed read leaves it
    // untouched.
    bytes.swap(content);
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error,
                   uint64_t maxLength) {
    struct stat status;
    const int fd = OpenInputFile(path, nullptr, maxLength, status, error);
    if (fd < 0) return false;
    // Declared after the check for -1, so it only ever closes a real descriptor.
    const FdCloser closer{fd};
    return ReadOpenFile(fd, status, path, bytes, error, maxLength);
}

bool ReadPlannedFile(const std::string& path, const FileIdentity& planned, std::vector<unsigned char>& bytes,
                     std::string& error, uint64_t maxLength) {
    struct stat status;
    const int fd = OpenInputFile(path, &planned, maxLength, status, error);
    if (fd < 0) return false;
    const FdCloser closer{fd};
    return ReadOpenFile(fd, status, path, bytes, error, maxLength);
}


bool MappedFile::Open(const std::string& path, std::string& error, uint64_t maxLength) {
    Close();
    struct stat status;
    const int fd = OpenInputFile(path, nullptr, maxLength, status, error);
    if (fd < 0) return false;
    const size_t size = static_cast<size_t>(status.st_size);
    // An empty file cannot be mapped, and has nothing to map.
    void* mapping = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    // The mapping stays valid without its descriptor.
    close(fd);
    if (mapping != MAP_FAILED) {
        m_pMapping = mapping;
        m_pData = static_cast<const unsigned char*>(mapping);
        m_nSize = size;
        return true;
    }
    // Reached for an empty file or a failed mapping. The path is opened a second time and goes
    // through the same checks again.
    if (!ReadWholeFile(path, m_read, error, maxLength)) return false;
    m_pData = m_read.empty() ? nullptr : m_read.data();
    m_nSize = m_read.size();
    return true;
}

void MappedFile::Release(const unsigned char* bytes, size_t length) {
    // `length` is compared with the size first, so that the subtraction in the last test cannot
    // wrap around.
    if (!m_pMapping || !bytes || bytes < m_pData || length > m_nSize ||
        static_cast<size_t>(bytes - m_pData) > m_nSize - length) {
        return;
    }
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down, so bytes that share a page with the range stay
    // loaded. With 4096-byte pages, 10000 bytes from address 5000 give 8192 to 12288, one page; a
    // range within a single page gives nothing to drop.
    const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t first = (start + page - 1) / page * page;
    const uintptr_t end = (start + length) / page * page;
    // A private mapping that was never written: dropped pages come back from the file as they were.
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

void MappedFile::Close() {
    // Unmapping needs the old size, so this comes before the reset.
    if (m_pMapping) munmap(m_pMapping, m_nSize);
    m_pMapping = nullptr;
    // Swapping with an empty vector frees the memory, whereas clear() would keep the capacity.
    std::vector<unsigned char>().swap(m_read);
    m_pData = nullptr;
    m_nSize = 0;
}

namespace {

// Reads the file a URI names, resolved against `baseDir` under the canonical `root`: located
// with the links followed and checked to stay inside, then opened refusing links.
bool ReadUnderRoot(const std::filesystem::path& root, const std::string& baseDir, const char* rootName,
                   const std::string& uri, std::vector<unsigned char>& bytes, std::string& error,
                   std::vector<FileIdentity>* read) {
    std::string relative;
    std::filesystem::path resolved;
    if (!ResolveRelativeUri(uri, baseDir, rootName, relative, error)) return false;
    if (!LocateInsideRoot(root, relative, rootName, resolved, error)) return false;
    FileIdentity identity;
    if (!IdentityOfPath(resolved.string(), identity)) {
        error = "cannot open " + PrintableText(relative) + ": " + Reason();
        return false;
    }
    if (!ReadPlannedFile(resolved.string(), identity, bytes, error, UINT32_MAX)) return false;
    // Noted only after a successful read. A file read twice is listed twice.
    if (read != nullptr) read->push_back(identity);
    return true;
}

}  // namespace

ResourceReader FolderResourceReader(const std::filesystem::path& folder) {
    return RecordingFolderResourceReader(folder, nullptr);
}

// The reader keeps a copy of `folder` but only the pointer `read`, so that vector must outlive it.
// The folder is made canonical at each call, so a missing folder shows up as an error of the read,
// not here.
ResourceReader RecordingFolderResourceReader(const std::filesystem::path& folder, std::vector<FileIdentity>* read) {
    return [folder, read](const std::string& uri, std::vector<unsigned char>& bytes, std::string& error) {
        std::error_code code;
        const std::filesystem::path root = std::filesystem::canonical(folder, code);
        if (code) {
            error = "cannot open the model's folder: " + code.message();
            return false;
        }
        return ReadUnderRoot(root, "", "the model's folder", uri, bytes, error, read);
    };
}

ResourceReader RootResourceReader(const std::filesystem::path& canonicalRoot, const std::string& tileFolder,
                                  std::vector<FileIdentity>* read) {
    // The root is used as given, without the canonical step of the folder reader, so the caller
    // must pass it in canonical form. `read` must outlive this reader too.
    return [canonicalRoot, tileFolder, read](const std::string& uri, std::vector<unsigned char>& bytes,
                                             std::string& error) {
        return ReadUnderRoot(canonicalRoot, tileFolder, kTilesetRootName, uri, bytes, error, read);
    };
}
