#include "cli/FileIO.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason() { return std::strerror(errno); }

// Opens a temporary file next to `path` that did not exist before (O_EXCL, so nothing that
// an attacker placed there in advance is followed or overwritten).
int CreateTemporaryBeside(const std::string& path, std::string& temporaryPath) {
    std::random_device random;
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

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error,
                   uint64_t maxLength) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + Reason();
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        error = "cannot read " + path + ": " + Reason();
        close(fd);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
        close(fd);
        return false;
    }
    const std::string tooLarge = "cannot read " + path + ": larger than " + std::to_string(maxLength) + " bytes";
    if (static_cast<uint64_t>(status.st_size) > maxLength) {
        error = tooLarge;
        close(fd);
        return false;
    }
    std::vector<unsigned char> content;
    content.reserve(static_cast<size_t>(status.st_size));
    unsigned char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = "cannot read " + path + ": " + Reason();
            close(fd);
            return false;
        }
        // A file that grows while it is read is held to the same limit.
        if (static_cast<uint64_t>(got) > maxLength - content.size()) {
            error = tooLarge;
            close(fd);
            return false;
        }
        content.insert(content.end(), buffer, buffer + got);
    }
    close(fd);
    bytes.swap(content);
    return true;
}

bool WriteFileReplacing(const std::string& path, const void* data, size_t size, std::string& error) {
    std::string temporaryPath;
    const int fd = CreateTemporaryBeside(path, temporaryPath);
    if (fd < 0) {
        error = "cannot create a temporary file beside " + path + ": " + Reason();
        return false;
    }
    const unsigned char* next = static_cast<const unsigned char*>(data);
    size_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t put = write(fd, next, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            ok = false;
            break;
        }
        next += put;
        left -= static_cast<size_t>(put);
    }
    if (!ok) error = "cannot write " + temporaryPath + ": " + Reason();
    // Data that a full disk or a network folder refuses shows only at fsync or close.
    if (ok && fsync(fd) != 0) {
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
