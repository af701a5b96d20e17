// Files named by relative URIs, located under a root folder with every symbolic link
// followed, or refused when they lie outside it.
#ifndef GLTF2TO1_CLI_PATHSAFETY_H
#define GLTF2TO1_CLI_PATHSAFETY_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "uri/Uri.h"

// Locates the existing regular file `relativePath` under `canonicalRoot` (a path made
// canonical by the caller) and checks that, with every symbolic link followed, it is still
// inside that root. True with `resolved` set to the file's canonical path; false with an
// English `error` when the file is missing, is not a regular file, or lies outside the root.
bool LocateInsideRoot(const std::filesystem::path& canonicalRoot, const std::string& relativePath,
                      const std::string& rootName, std::filesystem::path& resolved, std::string& error);

// LocateInsideRoot for the many files of a few folders, as a tileset's contents are: each
// folder is made canonical once (by the constructor, before any thread asks), after which a
// file that is no symbolic link costs one look at the file itself. A file that is a link, or
// whose folder is missing or leads outside the root, goes the whole way of LocateInsideRoot,
// with its answers and messages. Locate may be called from many threads at once.
class RootLocator {
public:
    RootLocator(const std::filesystem::path& canonicalRoot, const std::string& rootName,
                const std::vector<std::string>& relativePaths);
    bool Locate(const std::string& relativePath, std::filesystem::path& resolved, std::string& error) const;

private:
    std::filesystem::path m_root;
    std::string m_strRootName;
    std::map<std::string, std::filesystem::path> m_folders;  // relative folder -> canonical, when inside
};

#endif
