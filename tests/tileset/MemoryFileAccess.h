// A folder tree held in memory for the tileset walk: files with the format they claim, links
// (to files or folders, staying inside the root or leaving it) and folders, so that every
// case of the walk is set up without touching the disk. The messages are those of the
// folder implementation.
#ifndef GLTF2TO1_TESTS_TILESET_MEMORYFILEACCESS_H
#define GLTF2TO1_TESTS_TILESET_MEMORYFILEACCESS_H

#include <map>
#include <string>
#include <vector>

#include "tileset/FileAccess.h"

class MemoryFileAccess final : public FileAccess {
public:
    // Located paths are `root` followed by the file's path inside the tree.
    explicit MemoryFileAccess(const std::string& root = "/memory/root");

    // A file of `bytes` whose first bytes say `format` and `gltfVersion`; its folders appear
    // with it.
    void AddFile(const std::string& path, const std::string& bytes, FileFormat format = FileFormat::Other,
                 uint32_t gltfVersion = 0);
    // A link holding `target`: a path relative to the link's folder, or an absolute one.
    // Whatever lies outside the root counts as existing.
    void AddLink(const std::string& path, const std::string& target);

    bool Locate(const std::string& relativePath, std::filesystem::path& located, std::string& error) const override;
    FileClass Classify(const std::filesystem::path& located) const override;
    bool Read(const std::filesystem::path& located, std::vector<unsigned char>& bytes, std::string& error,
              uint64_t maxLength) const override;
    uint64_t Size(const std::filesystem::path& located) const override;
    std::map<std::string, std::filesystem::path> List() const override;

private:
    enum class NodeKind { File, Link, Folder };
    struct Node {
        NodeKind m_kind = NodeKind::Folder;
        std::string m_strBytes;
        FileClass m_class;
        std::string m_strTarget;  // a link's
    };

    void AddNode(const std::string& path, const Node& node);
    const Node* FindNode(const std::vector<std::string>& absolute) const;
    const Node* FindLocated(const std::filesystem::path& located) const;

    std::vector<std::string> m_root;      // the root's steps from "/"
    std::map<std::string, Node> m_nodes;  // by path inside the tree
};

#endif
