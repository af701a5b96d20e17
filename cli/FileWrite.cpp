#include "cli/FileWrite.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "uri/Uri.h"

namespace {

std::string Reason() { return std::strerror(errno); }

constexpr char kTemporaryMark[] = ".tmp-";

// The temporary name for `name`: "NAME.tmp-PID-XXXXXXXX", NAME cut short when the whole would
// be longer than a name may be, so that a file of any legal name can be replaced.
std::string TemporaryName(const std::string& name, unsigned randomPart) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%s%ld-%08x", kTemporaryMark, static_cast<long>(getpid()), randomPart);
    const size_t room = NAME_MAX - std::strlen(suffix);
    return name.substr(0, name.size() < room ? name.size() : room) + suffix;
}

// Creates a temporary file in the folder that did not exist before (O_EXCL: nothing placed
// there in advance is followed or overwritten).
int CreateTemporaryIn(int folderFd, const std::string& name, std::string& temporaryName) {
    // Seeded once per thread: opening the system's random source for every file costs more
    // than writing a small tile, and O_EXCL makes any name safe.
    thread_local std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporaryName = TemporaryName(name, static_cast<unsigned>(random()));
        const int fd = openat(folderFd, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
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

// Copies [offset, end) with the kernel, falling back to a bounded buffer where it cannot
// (another file system, an old kernel).
bool CopyRange(int from, int to, off_t offset, off_t end) {
    bool kernel = true;
    while (offset < end) {
        const size_t want = static_cast<size_t>(std::min<off_t>(end - offset, off_t(1) << 30));
        if (kernel) {
            off_t in = offset, out = offset;
            const ssize_t got = copy_file_range(from, &in, to, &out, want, 0);
            if (got > 0) {
                offset += got;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got == 0) return errno = EIO, false;  // the source was cut short meanwhile
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
            kernel = false;
        }
        unsigned char buffer[1 << 16];
        const ssize_t got = pread(from, buffer, std::min(want, sizeof buffer), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0 ? (errno = EIO, false) : false;
        if (lseek(to, offset, SEEK_SET) < 0 || !WriteAll(to, buffer, static_cast<size_t>(got))) return false;
        offset += got;
    }
    return true;
}

// The first `length` bytes of `from` into the empty file `to`: one shared extent where the file
// system can (a reflink), else the parts that hold data, the holes left as holes.
bool CopyFileContent(int from, int to, uint64_t length) {
#if defined(FICLONE)
    struct stat status;
    if (fstat(from, &status) == 0 && static_cast<uint64_t>(status.st_size) == length && ioctl(to, FICLONE, from) == 0)
        return true;
#endif
    const off_t end = static_cast<off_t>(length);
    off_t offset = 0;
    while (offset < end) {
        off_t data = lseek(from, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            data = offset;              // no way to ask: copy everything
        }
        if (data >= end) break;
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = end;
        if (!CopyRange(from, to, data, hole)) return false;
        offset = hole;
    }
    return ftruncate(to, end) == 0;
}

// Bytes a call takes at most when the pieces' owner is told as they are written: small enough
// that the memory given up after one call is back before the next, large enough to cost few
// calls.
constexpr size_t kReleasingBatchBytes = size_t(8) << 20;

// Writes the pieces in order with as few calls as the system allows (up to IOV_MAX pieces a
// call, or kReleasingBatchBytes when `written` is set), resuming after interruptions and short
// writes; false with errno set as WriteAll. `written`, when set, hears after each call how
// many pieces from the first are in the file.
bool WriteAllPieces(int fd, const std::vector<FilePiece>& pieces, const std::function<void(size_t)>& written) {
    const size_t batchLimit = written ? kReleasingBatchBytes : static_cast<size_t>(SSIZE_MAX);
    std::vector<iovec> batch;
    size_t next = 0;
    while (next < pieces.size()) {
        batch.clear();
        size_t batchBytes = 0;
        for (; next < pieces.size() && batch.size() < IOV_MAX; ++next) {
            if (pieces[next].m_nSize == 0) continue;
            // One call writes at most SSIZE_MAX bytes; a larger batch is cut here.
            if (pieces[next].m_nSize > static_cast<size_t>(SSIZE_MAX) - batchBytes) break;
            if (!batch.empty() && pieces[next].m_nSize > batchLimit - std::min(batchLimit, batchBytes)) break;
            batch.push_back({const_cast<void*>(pieces[next].m_pData), pieces[next].m_nSize});
            batchBytes += pieces[next].m_nSize;
        }
        if (batch.empty()) {
            if (next == pieces.size()) break;  // only empty pieces were left
            // A single piece too large for one call.
            if (!WriteAll(fd, pieces[next].m_pData, pieces[next].m_nSize)) return false;
            ++next;
            if (written) written(next);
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
        if (written) written(next);
    }
    return true;
}

bool Fill(int fd, const FileContent& content) {
    if (content.m_nCopyFrom >= 0) return CopyFileContent(content.m_nCopyFrom, fd, content.m_nCopyLength);
    return WriteAllPieces(fd, content.m_pieces, content.m_piecesWritten);
}

// Fills, flushes when asked and closes `fd`; false with `error` (the file is then the
// caller's to remove).
bool FinishFile(int fd, const FileContent& content, bool flush, const std::string& shownPath, std::string& error) {
    bool ok = Fill(fd, content);
    // Data that a full disk or a network folder refuses shows only at fsync or close.
    if (ok && flush && fsync(fd) != 0) ok = false;
    if (!ok) error = "cannot write " + shownPath + ": " + Reason();
    if (close(fd) != 0 && ok) {
        ok = false;
        error = "cannot write " + shownPath + ": " + Reason();
    }
    return ok;
}

std::string TakenMessage(const std::string& shownPath) {
    return "cannot write " + shownPath + ": the file appeared while the tool ran (pass -f/--force to replace it)";
}

// New mode through a file without a name: linked into place once complete, which fails when
// the name is taken. False with `tried` unset (and no `error`) when the folder cannot make such
// files or there is no /proc to link them through, so that the caller takes the named way.
bool WriteUnnamed(int folderFd, const std::string& name, const std::string& shownPath, const FileContent& content,
                  bool flush, bool& tried, std::string& error) {
    tried = false;
#if defined(O_TMPFILE)
    const int fd = openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Linked through the descriptor's entry in /proc, which needs no privilege. Without one the
    // named way is taken before any byte is written: the pieces may be given up as they go, so
    // they are written once.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    struct stat entry;
    if (fstatat(AT_FDCWD, link, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        close(fd);
        return false;
    }
    tried = true;
    bool ok = Fill(fd, content) && (!flush || fsync(fd) == 0);
    if (!ok) {
        error = "cannot write " + shownPath + ": " + Reason();
        close(fd);
        return false;
    }
    if (linkat(AT_FDCWD, link, folderFd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int reason = errno;
        close(fd);
        errno = reason;
        error = reason == EEXIST ? TakenMessage(shownPath) : "cannot write " + shownPath + ": " + Reason();
        return false;
    }
    if (close(fd) != 0) {
        error = "cannot write " + shownPath + ": " + Reason();
        unlinkat(folderFd, name.c_str(), 0);
        return false;
    }
    return true;
#else
    (void)folderFd, (void)name, (void)shownPath, (void)content, (void)flush, (void)error;
    return false;
#endif
}

// Gives the finished temporary file its name: replacing what has it, or only when it is free.
bool NameTemporary(int folderFd, const std::string& temporaryName, const std::string& name, WriteMode mode) {
    if (mode == WriteMode::Replace) return renameat(folderFd, temporaryName.c_str(), folderFd, name.c_str()) == 0;
    // A hard link fails when the name is taken, on every file system that has them.
    if (linkat(folderFd, temporaryName.c_str(), folderFd, name.c_str(), 0) != 0) return false;
    unlinkat(folderFd, temporaryName.c_str(), 0);
    return true;
}

}  // namespace

FolderHandle::~FolderHandle() {
    if (m_fd >= 0) close(m_fd);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool OpenFolderBelow(const std::string& base, const std::string& relative, bool create, FolderHandle& folder,
                     std::string& error) {
    FolderHandle current(open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.IsOpen()) {
        error = "cannot open the folder " + PrintableText(base) + ": " + Reason();
        return false;
    }
    std::string shown = base;
    for (size_t start = 0; start < relative.size();) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        const std::string step = relative.substr(start, slash - start);
        start = slash + 1;
        if (step.empty() || step == ".") continue;
        shown += "/" + step;
        if (create && mkdirat(current.Fd(), step.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot create the folder " + PrintableText(shown) + ": " + Reason();
            return false;
        }
        FolderHandle next(openat(current.Fd(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.IsOpen()) {
            struct stat status;
            const bool link = fstatat(current.Fd(), step.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
            error = link ? "refused to write into " + PrintableText(shown) + ": it is a symbolic link"
                         : "cannot open the folder " + PrintableText(shown) + ": " + Reason();
            return false;
        }
        current = std::move(next);
    }
    folder = std::move(current);
    return true;
}

bool WriteFileAt(int folderFd, const std::string& name, const std::string& shownPath, const FileContent& content,
                 WriteMode mode, bool flush, std::string& error) {
    for (const FilePiece& piece : content.m_pieces) {
        if (piece.m_pData == nullptr && piece.m_nSize > 0) {
            error = "cannot write " + shownPath + ": no bytes given for a piece of " + std::to_string(piece.m_nSize) +
                    " bytes";
            return false;
        }
    }
    if (mode == WriteMode::New) {
        bool tried = false;
        if (WriteUnnamed(folderFd, name, shownPath, content, flush, tried, error)) return true;
        if (tried) return false;
    }
    std::string temporaryName;
    const int fd = CreateTemporaryIn(folderFd, name, temporaryName);
    if (fd < 0) {
        error = "cannot create a temporary file beside " + shownPath + ": " + Reason();
        return false;
    }
    bool ok = FinishFile(fd, content, flush, shownPath, error);
    if (ok && !NameTemporary(folderFd, temporaryName, name, mode)) {
        ok = false;
        error = errno == EEXIST && mode == WriteMode::New ? TakenMessage(shownPath)
                                                          : "cannot replace " + shownPath + ": " + Reason();
    }
    if (!ok) unlinkat(folderFd, temporaryName.c_str(), 0);
    return ok;
}

bool WriteFileAtPath(const std::string& path, const FileContent& content, WriteMode mode, bool flush,
                     std::string& error) {
    const size_t slash = path.find_last_of('/');
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int folderFd = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        error = "cannot write " + path + ": " + Reason();
        return false;
    }
    const FolderHandle folder(folderFd);
    if (name.empty()) {
        error = "cannot write " + path + ": it names a folder";
        return false;
    }
    return WriteFileAt(folderFd, name, path, content, mode, flush, error);
}

bool WriteFileReplacing(const std::string& path, const void* data, size_t size, std::string& error, bool flush) {
    return WriteFilePiecesReplacing(path, {FilePiece{data, size}}, error, flush);
}

bool WriteFilePiecesReplacing(const std::string& path, const std::vector<FilePiece>& pieces, std::string& error,
                              bool flush) {
    FileContent content;
    content.m_pieces = pieces;
    return WriteFileAtPath(path, content, WriteMode::Replace, flush, error);
}

bool WriteNewFile(const std::string& path, const void* data, size_t size, std::string& error) {
    FileContent content;
    content.m_pieces = {FilePiece{data, size}};
    return WriteFileAtPath(path, content, WriteMode::New, false, error);
}

bool IsLeftoverTemporary(const std::string& name, pid_t& pid) {
    // ".tmp-" digits "-" eight hexadecimal digits, at the end.
    if (name.size() < 15) return false;
    const size_t dash = name.size() - 9;
    if (name[dash] != '-') return false;
    for (size_t i = dash + 1; i < name.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    }
    const size_t mark = name.rfind(kTemporaryMark, dash);
    if (mark == std::string::npos) return false;
    const size_t digits = mark + std::strlen(kTemporaryMark);
    if (digits == dash || dash - digits > 10) return false;
    long long value = 0;
    for (size_t i = digits; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + (name[i] - '0');
    }
    if (value <= 0 || value > INT_MAX) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

size_t RemoveLeftoverTemporaries(int folderFd) {
    const int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return 0;
    DIR* folder = fdopendir(listFd);
    if (folder == nullptr) {
        close(listFd);
        return 0;
    }
    std::vector<std::string> gone;
    while (const dirent* entry = readdir(folder)) {
        pid_t pid = 0;
        if (!IsLeftoverTemporary(entry->d_name, pid)) continue;
        // Only files of processes that no longer run: another run may be writing its own now.
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat status;
        if (fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            gone.push_back(entry->d_name);
    }
    closedir(folder);
    size_t removed = 0;
    for (const std::string& name : gone) removed += unlinkat(folderFd, name.c_str(), 0) == 0 ? 1 : 0;
    return removed;
}
