#include "cli/TilesetFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tiles/Tiles.h"
#include "cli/FileIO.h"
#include "cli/PathSafety.h"
#include "tileset/Tileset.h"

namespace fs = std::filesystem;

namespace {

// Reads up to `count` bytes at `offset`; the number read.
size_t ReadAt(int fd, uint64_t offset, unsigned char* out, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t n = pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// The version of the binary glTF at `offset`; 0 when there is none.
uint32_t GlbVersionAt(int fd, uint64_t offset) {
    unsigned char header[8];
    if (ReadAt(fd, offset, header, sizeof header) != sizeof header || ReadUint32(header) != kGlbMagic) return 0;
    return ReadUint32(header + 4);
}

void ClassifyOpenFile(int fd, FileClass& file) {
    unsigned char header[kB3dmHeaderLength];
    const size_t got = ReadAt(fd, 0, header, sizeof header);
    if (got >= 4 && ReadUint32(header) == kGlbMagic) {
        file.m_format = FileFormat::Glb;
        if (got >= 8) file.m_nGltfVersion = ReadUint32(header + 4);
        return;
    }
    if (got < 4 || ReadUint32(header) != kB3dmMagic) {
        file.m_format = DetectContentKind(header, got);
        return;
    }
    file.m_format = FileFormat::B3dm;
    B3dmHeader tile;
    std::string ignored;
    // A malformed tile has no version: it is converted all the same, so that the conversion
    // reports why.
    if (ParseB3dmHeader(header, got, tile, ignored)) file.m_nGltfVersion = GlbVersionAt(fd, tile.GlbOffset());
}

}  // namespace

FolderFileAccess::FolderFileAccess(const fs::path& canonicalRoot, const fs::path& skipFolder)
    : m_root(canonicalRoot), m_skipFolder(skipFolder) {}

FolderFileAccess::~FolderFileAccess() = default;

void FolderFileAccess::PrepareLocating(const std::vector<std::string>& relativePaths) {
    m_pLocator.reset(new RootLocator(m_root, kTilesetRootName, relativePaths));
}

bool FolderFileAccess::Locate(const std::string& relativePath, fs::path& located, std::string& error) const {
    if (m_pLocator != nullptr) return m_pLocator->Locate(relativePath, located, error);
    return LocateInsideRoot(m_root, relativePath, kTilesetRootName, located, error);
}

FileClass FolderFileAccess::Classify(const fs::path& located) const {
    FileClass file;
    const int fd = open(located.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file;
    struct stat status;
    if (fstat(fd, &status) == 0) file.m_nSize = static_cast<uint64_t>(status.st_size);
    ClassifyOpenFile(fd, file);
    close(fd);
    return file;
}

bool FolderFileAccess::Read(const fs::path& located, std::vector<unsigned char>& bytes, std::string& error,
                            uint64_t maxLength) const {
    return ReadWholeFile(located.string(), bytes, error, maxLength);
}

uint64_t FolderFileAccess::Size(const fs::path& located) const {
    std::error_code code;
    const uintmax_t size = fs::file_size(located, code);
    return code ? 0 : static_cast<uint64_t>(size);
}

std::map<std::string, fs::path> FolderFileAccess::List() const {
    std::map<std::string, fs::path> files;
    const std::string& root = m_root.native();
    const size_t prefixLength = root.size() + (!root.empty() && root.back() == '/' ? 0 : 1);
    std::error_code code;
    fs::recursive_directory_iterator walk(m_root, fs::directory_options::skip_permission_denied, code);
    for (const fs::recursive_directory_iterator end; !code && walk != end; walk.increment(code)) {
        const fs::directory_entry& entry = *walk;
        // A link is asked about as a link, never followed.
        std::error_code typeCode;
        if (entry.is_symlink(typeCode) || typeCode) continue;
        if (entry.is_directory(typeCode)) {
            if (!m_skipFolder.empty() && entry.path() == m_skipFolder) walk.disable_recursion_pending();
            continue;
        }
        if (!entry.is_regular_file(typeCode)) continue;
        // Every entry's path begins with the root's own: cutting it off is the relative path.
        files[entry.path().native().substr(prefixLength)] = entry.path();
    }
    return files;
}

bool FindTilesetFile(const std::string& input, fs::path& tilesetFile) {
    std::error_code code;
    const fs::path path(input);
    if (fs::is_directory(path, code)) {
        const fs::path inside = path / "tileset.json";
        if (!fs::is_regular_file(inside, code)) return false;
        tilesetFile = inside;
        return true;
    }
    if (!fs::is_regular_file(path, code)) return false;
    std::vector<unsigned char> bytes;
    std::string error;
    if (!ReadWholeFile(input, bytes, error)) return false;
    CMyJsonObj document;
    if (!LoadTilesetDocument(bytes, document, error)) return false;
    tilesetFile = path;
    return true;
}
