// The files a tileset walk may look at: one folder tree, the root, whose files are named by
// "/"-separated paths relative to it. The walk knows nothing else of where the files lie, so
// that it runs the same over a real folder and over a tree held in memory.
#ifndef GLTF2TO1_TILESET_FILEACCESS_H
#define GLTF2TO1_TILESET_FILEACCESS_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tiles/ContentKind.h"

// Which file a located path was when it was looked at (device and inode; both 0 when the
// implementation does not tell), so that the file used later can be checked to be that one.
struct FileId {
    uint64_t m_nDevice = 0;
    uint64_t m_nInode = 0;
};

// What a file's first bytes say it is.
using FileFormat = ContentKind;

struct FileClass {
    FileFormat m_format = FileFormat::Other;
    // Glb: the version in its header. B3dm: the version of the binary glTF the tile holds;
    // 0 for the other kinds.
    // 0 when the bytes do not tell (a header cut short, a tile whose header cannot be read).
    uint32_t m_nGltfVersion = 0;
    uint64_t m_nSize = 0;
    FileId m_id;
};

// Every operation may be called from many threads at once, except PrepareLocating.
class FileAccess {
public:
    virtual ~FileAccess() = default;

    // Tells which files Locate is about to be asked for, before the threads ask, so that an
    // implementation can prepare what they share. Answers never depend on it.
    virtual void PrepareLocating(const std::vector<std::string>& relativePaths) { (void)relativePaths; }

    // Locates the existing regular file `relativePath` (already free of "." and ".." steps)
    // with every link followed. True with `located`, the file's own path, which the other
    // operations take; false with an English `error` that names the path when the file is
    // missing, is no regular file, or lies outside the root once the links are followed.
    virtual bool Locate(const std::string& relativePath, std::filesystem::path& located, std::string& error) const = 0;

    // The format of the located file from its first bytes, and its size. A file that cannot
    // be read is Other.
    virtual FileClass Classify(const std::filesystem::path& located) const = 0;

    // The whole located file into `bytes`. False with an English `error`, `bytes` untouched,
    // when it cannot be read or holds more than `maxLength` bytes.
    virtual bool Read(const std::filesystem::path& located, std::vector<unsigned char>& bytes, std::string& error,
                      uint64_t maxLength) const = 0;

    // The located file's size; 0 when it cannot be asked.
    virtual uint64_t Size(const std::filesystem::path& located) const = 0;

    // Size, and the file's identity into `id` where the implementation tells it.
    virtual uint64_t SizeAndId(const std::filesystem::path& located, FileId& id) const {
        id = FileId();
        return Size(located);
    }

    // Whether anything at all stands at `relativePath` once links are followed (a file, a
    // folder, a file reached through a folder link), so that no new name is given to a file
    // that would land on it.
    virtual bool NameTaken(const std::string& relativePath) const {
        std::filesystem::path located;
        std::string error;
        return Locate(relativePath, located, error);
    }

    // Every regular file below the root, sorted by relative path, each with the path the
    // other operations take. Links are neither followed nor listed.
    virtual std::map<std::string, std::filesystem::path> List() const = 0;
};

#endif
