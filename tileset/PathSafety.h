// Turning URIs found in untrusted files (tileset contents, glTF buffers and images) into
// paths that stay inside a given folder, or into a refusal that says why. Nothing here
// touches the network; a URL of any scheme is refused, never fetched.
#ifndef GLTF2TO1_TILESET_PATHSAFETY_H
#define GLTF2TO1_TILESET_PATHSAFETY_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The part of `uri` before its query ("?") or fragment ("#").
std::string UriPathPart(const std::string& uri);

// Replaces every "%XX" (two hexadecimal digits) by its byte. False, with `error` and
// `decoded` untouched, for a "%" without two digits behind it and for "%00", which no file
// name can hold.
bool PercentDecode(const std::string& text, std::string& decoded, std::string& error);

// True when `uri` begins with a scheme ("http:", "file:", "data:", a drive letter "C:" ...):
// letters, digits, "+", "-" or "." after a first letter, then ":".
bool HasUriScheme(const std::string& uri);

// `text` fit for a message: control characters (which could steer a terminal) become "?".
std::string PrintableText(const std::string& text);

// Resolves the relative URI `uri`, written in a file that lies in the folder `baseDir`
// (a relative folder inside the root, "/"-separated, "" for the root itself), into the
// "/"-separated path of the file it names relative to the root. The query and fragment are
// dropped, the path is percent-decoded, "/" and "\" both separate steps, "." steps vanish
// and ".." steps go up as long as they stay inside the root.
// False, with `relativePath` untouched and an English `error` that quotes the URI and names
// the reason (`rootName` says what the root is, e.g. "the tileset root"), for an empty URI,
// a URL of any scheme, a network path ("//host/..."), an absolute path, a malformed
// percent-escape, a path that leaves the root, and a path that names no file (".", "a/..").
bool ResolveRelativeUri(const std::string& uri, const std::string& baseDir, const std::string& rootName,
                        std::string& relativePath, std::string& error);

// The folder part of a "/"-separated relative path ("a/b/c.b3dm" -> "a/b", "c.b3dm" -> "").
std::string RelativeDirOf(const std::string& relativePath);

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
