/*
 * Keeps files, links and folders in one map keyed by their path below the root, and answers the
 * tileset walk from it. Paths are handled as lists of steps. Locate walks a relative path step by
 * step, resolving links itself, and yields an absolute path; Classify, Read and Size take such a
 * path back and look the file up without following links. The tree is filled through AddFile and
 * AddLink before it is asked.
 */
#include "MemoryFileAccess.h"

#include <algorithm>
#include <deque>

namespace {

// Empty steps are dropped, so "/memory//root/" gives "memory" and "root". An absolute path thus
// gives the same steps as a relative one, and a caller that needs the difference has to test the
// first character itself.
std::vector<std::string> SplitSteps(const std::string& path) {
    std::vector<std::string> steps;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) steps.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return steps;
}

std::string JoinSteps(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end) {
    std::string joined;
    for (auto step = begin; step != end; ++step) joined += (joined.empty() ? "" : "/") + *step;
    return joined;
}

}  // namespace

MemoryFileAccess::MemoryFileAccess(const std::string& root) : m_root(SplitSteps(root)) {}

void MemoryFileAccess::AddNode(const std::string& path, const Node& node) {
    const std::vector<std::string> steps = SplitSteps(path);
    // Each folder above the node gets an entry: "a/b/c.b3dm" adds "a" and "a/b". emplace leaves an
    // existing entry alone, while the assignment below replaces one, so the last node added under
    // a path wins.
    for (size_t i = 1; i < steps.size(); ++i) m_nodes.emplace(JoinSteps(steps.begin(), steps.begin() + i), Node());
    m_nodes[JoinSteps(steps.begin(), steps.end())] = node;
}

void MemoryFileAccess::AddFile(const std::string& path, const std::string& bytes, FileFormat format,
                               uint32_t gltfVersion) {
    Node node;
    node.m_kind = NodeKind::File;
    node.m_strBytes = bytes;
    node.m_class.m_format = format;
    node.m_class.m_nGltfVersion = gltfVersion;
    node.m_class.m_nSize = bytes.size();
    AddNode(path, node);
}

void MemoryFileAccess::AddLink(const std::string& path, const std::string& target) {
    Node node;
    node.m_kind = NodeKind::Link;
    node.m_strTarget = target;
    AddNode(path, node);
}

// Null outside the root and for what the tree does not hold; the root is a folder.
const MemoryFileAccess::Node* MemoryFileAccess::FindNode(const std::vector<std::string>& absolute) const {
    // The root has no entry in m_nodes, so this default node stands for it; being static, it
    // outlives the call that returns its address.
    static const Node folder;
    // The length is tested first because std::equal would otherwise read past the end of a shorter
    // path.
    if (absolute.size() < m_root.size() || !std::equal(m_root.begin(), m_root.end(), absolute.begin())) return nullptr;
    if (absolute.size() == m_root.size()) return &folder;
    const auto found = m_nodes.find(JoinSteps(absolute.begin() + m_root.size(), absolute.end()));
    return found != m_nodes.end() ? &found->second : nullptr;
}

const MemoryFileAccess::Node* MemoryFileAccess::FindLocated(const std::filesystem::path& located) const {
    const Node* node = FindNode(SplitSteps(located.generic_string()));
    return node != nullptr && node->m_kind == NodeKind::File ? node : nullptr;
}

bool MemoryFileAccess::Locate(const std::string& relativePath, std::filesystem::path& located,
                              std::string& error) const {
    std::vector<std::string> at = m_root;
    const std::vector<std::string> steps = SplitSteps(relativePath);
    std::deque<std::string> pending(steps.begin(), steps.end());
    int links = 0;
    while (!pending.empty()) {
        const std::string step = pending.front();
        pending.pop_front();
        if (step == ".") continue;
        if (step == "..") {
            if (!at.empty()) at.pop_back();
            continue;
        }
        at.push_back(step);
        // Only steps strictly below the root are checked. The root and places outside it pass,
        // which lets an absolute link target such as "/memory/root/a.b3dm" start from "/" and come
        // back into the tree.
        const bool inside = at.size() > m_root.size() && std::equal(m_root.begin(), m_root.end(), at.begin());
        const Node* node = FindNode(at);
        if (!inside) continue;
        // The null test must come first, as the others read the node. The counter goes up only for
        // links, so the 41st link ends a cycle.
        const char* problem = node == nullptr                                        ? "No such file or directory"
                              : node->m_kind == NodeKind::File && !pending.empty()   ? "Not a directory"
                              : node->m_kind == NodeKind::Link && ++links > 40       ? "Too many levels of symbolic links"
                                                                                     : nullptr;
        if (problem != nullptr) {
            error = "cannot open " + relativePath + ": " + problem;
            return false;
        }
        if (node->m_kind != NodeKind::Link) continue;
        // The link's text replaces it, from its folder or from "/".
        at.pop_back();
        if (!node->m_strTarget.empty() && node->m_strTarget[0] == '/') at.clear();
        const std::vector<std::string> target = SplitSteps(node->m_strTarget);
        // The target's steps go before those still to be walked: with "door" linking to "sub",
        // "door/x" leaves "sub" and "x" pending.
        pending.insert(pending.begin(), target.begin(), target.end());
    }
    const Node* node = FindNode(at);
    // A missing node inside the root has already ended the walk, so null here means that the path
    // ended outside.
    if (node == nullptr) {
        error = "refused " + relativePath + ": a symbolic link leads outside the tileset root";
        return false;
    }
    if (node->m_kind != NodeKind::File) {
        error = "cannot read " + relativePath + ": not a regular file";
        return false;
    }
    located = "/" + JoinSteps(at.begin(), at.end());
    return true;
}

FileClass MemoryFileAccess::Classify(const std::filesystem::path& located) const {
    const Node* node = FindLocated(located);
    return node != nullptr ? node->m_class : FileClass();
}

bool MemoryFileAccess::Read(const std::filesystem::path& located, std::vector<unsigned char>& bytes,
                            std::string& error, uint64_t maxLength) const {
    const Node* node = FindLocated(located);
    // A file of exactly maxLength bytes is still read; on failure `bytes` keeps what it held.
    if (node == nullptr || node->m_strBytes.size() > maxLength) {
        error = "cannot read " + located.generic_string();
        return false;
    }
    bytes.assign(node->m_strBytes.begin(), node->m_strBytes.end());
    return true;
}

uint64_t MemoryFileAccess::Size(const std::filesystem::path& located) const {
    const Node* node = FindLocated(located);
    return node != nullptr ? node->m_strBytes.size() : 0;
}

std::map<std::string, std::filesystem::path> MemoryFileAccess::List() const {
    std::map<std::string, std::filesystem::path> files;
    const std::string root = "/" + JoinSteps(m_root.begin(), m_root.end());
    for (const auto& node : m_nodes) {
        // Links and folders are left out, so a file is listed once, under its own path and not
        // under its aliases.
        if (node.second.m_kind == NodeKind::File) files[node.first] = root + "/" + node.first;
    }
    return files;
}
