// Relative URIs found in untrusted files (tileset contents, glTF buffers and images) turned
// into "/"-separated paths that stay inside a root, or into a refusal that says why. Pure
// text work: nothing here touches a file or the network; a URL of any scheme is refused,
// never fetched.
#ifndef GLTF2TO1_URI_URI_H
#define GLTF2TO1_URI_URI_H

#include <string>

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

#endif
