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

namespace {

std::string Reason() { return std::strerror(errno); }

// Opens a temporary file next to `path` that did not exist before (O_EXCL, so nothing that
// an attacker placed there in advance is followed or overwritten).
int CreateTemporaryBeside(const std::string& path, std::string& temporaryPath) {
    // Seeded once per thread: opening the system's random source for every file costs more
    // than writing a small tile, and O_EXCL makes any name safe.
    thread_local std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%08x", static_cast<long>(getpid()),
                      static_cast<unsigned>(random()));
        temporaryPath = path + suffix;
        const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string TooLargeMessage(const std::string& path, uint64_t maxLength) {
    return "cannot read " + path + ": larger than " + std::to_string(maxLength) + " bytes";
}

// Opens `path` for reading when it is a regular file of at most `maxLength` bytes, with what
// fstat found in `status`; otherwise -1 and the message.
int OpenRegularFile(const std::string& path, uint64_t maxLength, struct stat& status, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + Reason();
        return -1;
    }
    if (fstat(fd, &status) != 0) {
        error = "cannot read " + path + ": " + Reason();
    } else if (!S_ISREG(status.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
    } else if (static_cast<uint64_t>(status.st_size) > maxLength) {
        error = TooLargeMessage(path, maxLength);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// Writes all `size` bytes, resuming after interruptions and short writes; false with errno
// set when the file takes no more.
bool WriteAll(int fd, const void* data, size_t size) {
    const unsigned char* next = static_cast<const unsigned char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t put = write(fd, next, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        next += put;
        left -= static_cast<size_t>(put);
    }
    return true;
}

// Writes the pieces in order with as few calls as the system allows (up to IOV_MAX pieces a
// call), resuming after interruptions and short writes; false with errno set as WriteAll.
bool WriteAllPieces(int fd, const std::vector<FilePiece>& pieces) {
    std::vector<iovec> batch;
    size_t next = 0;
    while (next < pieces.size()) {
        batch.clear();
        size_t batchBytes = 0;
        for (; next < pieces.size() && batch.size() < IOV_MAX; ++next) {
            if (pieces[next].m_nSize == 0) continue;
            // One call writes at most SSIZE_MAX bytes; a larger batch is cut here.
            if (pieces[next].m_nSize > static_cast<size_t>(SSIZE_MAX) - batchBytes) break;
            batch.push_back({const_cast<void*>(pieces[next].m_pData), pieces[next].m_nSize});
            batchBytes += pieces[next].m_nSize;
        }
        if (batch.empty()) {
            if (next == pieces.size()) break;  // only empty pieces were left
            // A single piece too large for one call.
            if (!WriteAll(fd, pieces[next].m_pData, pieces[next].m_nSize)) return false;
            ++next;
            continue;
        }
        size_t first = 0;
        while (first < batch.size()) {
            const ssize_t put = writev(fd, batch.data() + first, static_cast<int>(batch.size() - first));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (put == 0) errno = EIO;
                return false;
            }
            // Skip what was written: whole pieces, then part of the next one.
            size_t done = static_cast<size_t>(put);
            while (first < batch.size() && done >= batch[first].iov_len) done -= batch[first++].iov_len;
            if (first < batch.size()) {
                batch[first].iov_base = static_cast<unsigned char*>(batch[first].iov_base) + done;
                batch[first].iov_len -= done;
            }
        }
    }
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error,
                   uint64_t maxLength) {
    struct stat status;
    const int fd = OpenRegularFile(path, maxLength, status, error);
    if (fd < 0) return false;
    const std::string tooLarge = TooLargeMessage(path, maxLength);
    // Read straight into the result, sized by fstat; a file that changes while it is read
    // still comes out whole (it grows the vector) or shorter (it is cut to what was read).
    std::vector<unsigned char> content(static_cast<size_t>(status.st_size));
    size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            unsigned char probe;
            const ssize_t more = read(fd, &probe, 1);
            if (more == 0) break;
            if (more < 0) {
                if (errno == EINTR) continue;
                error = "cannot read " + path + ": " + Reason();
                close(fd);
                return false;
            }
            // A file that grows while it is read is held to the same limit.
            if (content.size() >= maxLength) {
                error = tooLarge;
                close(fd);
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
            close(fd);
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    if (filled > maxLength) {
        error = tooLarge;
        close(fd);
        return false;
    }
    content.resize(filled);
    close(fd);
    bytes.swap(content);
    return true;
}

bool MappedFile::Open(const std::string& path, std::string& error, uint64_t maxLength) {
    Close();
    struct stat status;
    const int fd = OpenRegularFile(path, maxLength, status, error);
    if (fd < 0) return false;
    const size_t size = static_cast<size_t>(status.st_size);
    // An empty file cannot be mapped, and has nothing to map.
    void* mapping = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    close(fd);
    if (mapping != MAP_FAILED) {
        m_pMapping = mapping;
        m_pData = static_cast<const unsigned char*>(mapping);
        m_nSize = size;
        return true;
    }
    if (!ReadWholeFile(path, m_read, error, maxLength)) return false;
    m_pData = m_read.empty() ? nullptr : m_read.data();
    m_nSize = m_read.size();
    return true;
}

void MappedFile::Close() {
    if (m_pMapping) munmap(m_pMapping, m_nSize);
    m_pMapping = nullptr;
    std::vector<unsigned char>().swap(m_read);
    m_pData = nullptr;
    m_nSize = 0;
}

bool WriteFileReplacing(const std::string& path, const void* data, size_t size, std::string& error, bool flush) {
    return WriteFilePiecesReplacing(path, {FilePiece{data, size}}, error, flush);
}

bool WriteFilePiecesReplacing(const std::string& path, const std::vector<FilePiece>& pieces, std::string& error,
                              bool flush) {
    for (const FilePiece& piece : pieces) {
        if (piece.m_pData == nullptr && piece.m_nSize > 0) {
            error = "cannot write " + path + ": no bytes given for a piece of " + std::to_string(piece.m_nSize) +
                    " bytes";
            return false;
        }
    }
    std::string temporaryPath;
    const int fd = CreateTemporaryBeside(path, temporaryPath);
    if (fd < 0) {
        error = "cannot create a temporary file beside " + path + ": " + Reason();
        return false;
    }
    bool ok = WriteAllPieces(fd, pieces);
    if (!ok) error = "cannot write " + temporaryPath + ": " + Reason();
    // Data that a full disk or a network folder refuses shows only at fsync or close.
    if (ok && flush && fsync(fd) != 0) {
        ok = false;
        error = "cannot write " + temporaryPath + ": " + Reason();
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        error = "cannot write " + temporaryPath + ": " + Reason();
    }
    if (ok && std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        ok = false;
        error = "cannot replace " + path + ": " + Reason();
    }
    if (!ok) unlink(temporaryPath.c_str());
    return ok;
}

bool WriteNewFile(const std::string& path, const void* data, size_t size, std::string& error) {
#if defined(O_TMPFILE)
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (!WriteAll(fd, data, size)) {
            error = "cannot write " + path + ": " + Reason();
            close(fd);
            return false;
        }
        // The file gets its name only when complete, in one step that fails when the name
        // is taken: linked through its descriptor's entry in /proc, which needs no privilege.
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, link, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (close(fd) == 0) return true;
            error = "cannot write " + path + ": " + Reason();
            unlink(path.c_str());
            return false;
        }
        close(fd);
    }
#endif
    // No unnamed files here (an old system, a file system without them, no /proc), or the
    // name was taken meanwhile: the temporary file with a name, renamed.
    return WriteFileReplacing(path, data, size, error, false);
}

ResourceReader FolderResourceReader(const std::filesystem::path& folder) {
    return [folder](const std::string& uri, std::vector<unsigned char>& bytes, std::string& error) {
        const char* const modelFolder = "the model's folder";
        std::error_code code;
        const std::filesystem::path root = std::filesystem::canonical(folder, code);
        if (code) {
            error = "cannot open the model's folder: " + code.message();
            return false;
        }
        std::string relative;
        std::filesystem::path resolved;
        if (!ResolveRelativeUri(uri, "", modelFolder, relative, error)) return false;
        if (!LocateInsideRoot(root, relative, modelFolder, resolved, error)) return false;
        return ReadWholeFile(resolved.string(), bytes, error, UINT32_MAX);
    };
}
