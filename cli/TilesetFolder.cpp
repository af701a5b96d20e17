#include "cli/TilesetFolder.h"

#include <cerrno>
#include <cstring>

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

FolderFileAccess::FolderFileAccess(const fs::path& canonicalRoot, const fs::path& skipFolder,
                                   const std::string& rootTileset)
    : m_root(canonicalRoot), m_skipFolder(skipFolder), m_strRootTileset(rootTileset) {}

FolderFileAccess::~FolderFileAccess() = default;

void FolderFileAccess::PrepareLocating(const std::vector<std::string>& relativePaths) {
    m_pLocator.reset(new RootLocator(m_root, kTilesetRootName, relativePaths));
}

bool FolderFileAccess::Locate(const std::string& relativePath, fs::path& located, std::string& error) const {
    if (!m_strRootTileset.empty() && relativePath == m_strRootTileset) {
        std::error_code code;
        located = fs::canonical(m_root / fs::u8path(relativePath), code);
        if (!code) return true;
        error = "cannot open " + PrintableText(relativePath) + ": " + code.message();
        return false;
    }
    if (m_pLocator != nullptr) return m_pLocator->Locate(relativePath, located, error);
    return LocateInsideRoot(m_root, relativePath, kTilesetRootName, located, error);
}

FileClass FolderFileAccess::Classify(const fs::path& located) const {
    FileClass file;
    // Non-blocking and without following a link: a FIFO put there after locating is never
    // waited for, a link is never read through.
    const int fd = open(located.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return file;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return file;
    }
    file.m_nSize = static_cast<uint64_t>(status.st_size);
    file.m_id = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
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

uint64_t FolderFileAccess::SizeAndId(const fs::path& located, FileId& id) const {
    struct stat status;
    if (lstat(located.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    id = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return static_cast<uint64_t>(status.st_size);
}

bool FolderFileAccess::NameTaken(const std::string& relativePath) const {
    // lstat alone: whatever stat would find there is an entry lstat finds too, and a link
    // that leads nowhere still takes the name.
    struct stat status;
    const fs::path path = m_root / fs::u8path(relativePath);
    return lstat(path.c_str(), &status) == 0;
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
        pid_t pid = 0;
        if (IsLeftoverTemporary(entry.path().filename().native(), pid)) continue;
        // Every entry's path begins with the root's own: cutting it off is the relative path.
        files[entry.path().native().substr(prefixLength)] = entry.path();
    }
    return files;
}

bool FindTilesetFile(const std::string& input, fs::path& tilesetFile) {
    std::error_code code;
    const fs::path path(input);
    const fs::path file = fs::is_directory(path, code) ? path / "tileset.json" : path;
    if (!fs::is_regular_file(file, code)) return false;
    tilesetFile = file;
    return true;
}

namespace {

// Whether the open file begins as a GLB or a b3dm does, which no tileset does: told from its
// first bytes, so that a huge model is not read whole only to learn that it is no tileset.
bool StartsAsBinaryModel(int fd) {
    FileClass file;
    ClassifyOpenFile(fd, file);
    // JSON text (a model or a tileset) and gzip streams are told apart by what they hold.
    return file.m_format != FileFormat::Other && file.m_format != FileFormat::Gltf && file.m_format != FileFormat::Gzip;
}

// A regular file that is no binary model: a tileset, or a model in JSON text.
InputKind ClassifyJson(const std::string& input) {
    std::vector<unsigned char> bytes;
    std::string error;
    if (!ReadWholeFile(input, bytes, error, kMaxModelLength)) return InputKind::Model;
    CMyJsonObj document;
    if (!document.Load(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
        return EndsWithNoCase(input, ".json") ? InputKind::Tileset : InputKind::Model;
    return document.Find("root") != nullptr ? InputKind::Tileset : InputKind::Model;
}

}  // namespace

InputKind ClassifyInput(const std::string& input, std::string& error) {
    struct stat status;
    if (stat(input.c_str(), &status) != 0) {
        error = "cannot open " + PrintableText(input) + ": " + std::strerror(errno);
        return InputKind::Refused;
    }
    if (S_ISDIR(status.st_mode)) {
        struct stat inside;
        if (stat((fs::path(input) / "tileset.json").c_str(), &inside) == 0 && S_ISREG(inside.st_mode))
            return InputKind::Tileset;
        error = PrintableText(input) + " is a folder without a tileset.json file";
        return InputKind::Refused;
    }
    const int fd = open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = fd < 0 ? "cannot open " + PrintableText(input) + ": " + std::strerror(errno)
                       : "cannot read " + PrintableText(input) + ": not a regular file";
        if (fd >= 0) close(fd);
        return InputKind::Refused;
    }
    const bool binary = StartsAsBinaryModel(fd);
    close(fd);
    return binary ? InputKind::Model : ClassifyJson(input);
}
