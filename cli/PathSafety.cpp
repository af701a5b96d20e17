/*
 * Turns relative file names into canonical paths and refuses those that lead outside a root
 * folder. The free function resolves a name from scratch, links included, before it compares
 * paths. The class resolves the folders in advance, answers from that table when one lstat settles
 * the matter, and otherwise hands the name to the free function. Its table is filled in the
 * constructor and only read afterwards, so lookups take no lock.
 */
#include "cli/PathSafety.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

namespace {

// True when every component of `root` starts `path`.
bool IsWithin(const std::filesystem::path& root, const std::filesystem::path& path) {
    // Compares whole steps, not characters: /data/tiles holds /data/tiles/a.b3dm but not
    // /data/tiles-old/a.b3dm. Both paths must be canonical already, since a ".." step would pass
    // as an ordinary name.
    auto rootStep = root.begin();
    auto pathStep = path.begin();
    for (; rootStep != root.end(); ++rootStep, ++pathStep) {
        // A trailing separator shows as an empty last step of the root.
        if (rootStep->empty()) continue;
        if (pathStep == path.end() || *rootStep != *pathStep) return false;
    }
    return true;
}

}  // namespace

bool LocateInsideRoot(const std::filesystem::path& canonicalRoot, const std::string& relativePath,
                      const std::string& rootName, std::filesystem::path& resolved, std::string& error) {
    std::error_code code;
    const std::filesystem::path candidate = canonicalRoot / std::filesystem::u8path(relativePath);
    // Resolved before the root check, so that the check sees where links and ".." steps lead. An
    // absolute name replaces the root in the join above and meets the same check.
    const std::filesystem::path canonical = std::filesystem::canonical(candidate, code);
    if (code) {
        error = "cannot open " + PrintableText(relativePath) + ": " + code.message();
        return false;
    }
    if (!IsWithin(canonicalRoot, canonical)) {
        error = "refused " + PrintableText(relativePath) + ": a symbolic link leads outside " + rootName;
        return false;
    }
    if (!std::filesystem::is_regular_file(canonical, code)) {
        error = "cannot read " + PrintableText(relativePath) + ": not a regular file";
        return false;
    }
    resolved = canonical;
    return true;
}

RootLocator::RootLocator(const std::filesystem::path& canonicalRoot, const std::string& rootName,
                         const std::vector<std::string>& relativePaths)
    : m_root(canonicalRoot), m_strRootName(rootName) {
    for (const std::string& relativePath : relativePaths) {
        const std::string folder = RelativeDirOf(relativePath);
        if (m_folders.count(folder) != 0) continue;
        std::error_code code;
        const std::filesystem::path canonical = std::filesystem::canonical(m_root / std::filesystem::u8path(folder), code);
        // A folder that cannot be used here is left out: its files take the whole way.
        if (!code && IsWithin(m_root, canonical)) m_folders.emplace(folder, canonical);
    }
}

bool RootLocator::Locate(const std::string& relativePath, std::filesystem::path& resolved, std::string& error) const {
    const auto folder = m_folders.find(RelativeDirOf(relativePath));
    if (folder != m_folders.end()) {
        const size_t slash = relativePath.find_last_of('/');
        const std::filesystem::path candidate =
            folder->second / std::filesystem::u8path(slash == std::string::npos ? relativePath : relativePath.substr(slash + 1));
        struct stat status;
        // lstat does not follow a link, so a regular file found here lies directly in a folder
        // known to be inside the root, and the joined path is already canonical.
        if (lstat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            resolved = candidate;
            return true;
        }
    }
    return LocateInsideRoot(m_root, relativePath, m_strRootName, resolved, error);
}
