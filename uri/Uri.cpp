/*
 * Turns a URI into a path below a root by text work alone. ResolveRelativeUri first checks the
 * form of the raw URI, then cuts the query and fragment, decodes, checks again for absolute paths,
 * and walks the steps of the base folder and the path on one stack. For example
 * "../m/a%20b.glb?v=2" in "x/y" becomes "x/m/a b.glb". Outputs are swapped in at the end, so a
 * refusal leaves them as they were.
 */
#include "uri/Uri.h"

#include <cctype>
#include <vector>

namespace {

// The value 0 to 15 of a hexadecimal digit of either case, or -1 for any other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Refusal(const std::string& uri, const std::string& reason) {
    return "refused URI \"" + PrintableText(uri) + "\": " + reason;
}

// No separator is needed after the colon, so "C:a.glb" counts too. The cast matters: std::isalpha
// is undefined for negative char values.
bool IsDriveLetterPath(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// False with `error` for the forms of URI that are no relative path, before any decoding:
// empty, a URL of any scheme, a network path, an absolute path.
bool CheckUriForm(const std::string& uri, std::string& error) {
    if (uri.empty()) {
        error = "refused an empty URI";
        return false;
    }
    // Before the scheme check, which "C:" would pass as well; the message would then speak of a
    // URL.
    if (IsDriveLetterPath(uri)) {
        error = Refusal(uri, "absolute paths are not allowed");
        return false;
    }
    if (HasUriScheme(uri)) {
        error = Refusal(uri, "URLs (\"" + PrintableText(uri.substr(0, uri.find(':') + 1)) +
                                 "\") are not followed; only relative paths are");
        return false;
    }
    // Before the test for one leading separator, which "//host/a" would also meet. The two may
    // differ, as in "/\\host".
    if (uri.size() >= 2 && (uri[0] == '/' || uri[0] == '\\') && (uri[1] == '/' || uri[1] == '\\')) {
        error = Refusal(uri, "network paths are not followed; only relative paths are");
        return false;
    }
    if (uri[0] == '/' || uri[0] == '\\') {
        error = Refusal(uri, "absolute paths are not allowed");
        return false;
    }
    return true;
}

// Adds the steps of `path` ("/" and "\\" both separate them) to `steps`: "." and empty steps
// vanish, ".." takes the last one back. False when a ".." finds no step to take back.
bool AddSteps(const std::string& path, std::vector<std::string>& steps) {
    size_t start = 0;
    // With "<=" a path that ends in a separator gives one last empty step, which is dropped. For
    // "a/b" the steps end at 1 and 3, and `start` becomes 4, past the size of 3.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        const std::string step = path.substr(start, end - start);
        if (step == "..") {
            if (steps.empty()) return false;
            steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string UriPathPart(const std::string& uri) {
    const size_t end = uri.find_first_of("?#");
    return end == std::string::npos ? uri : uri.substr(0, end);
}

bool PercentDecode(const std::string& text, std::string& decoded, std::string& error) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A missing digit at the end of the text gives -1 too, so "%4" is refused like "%4G".
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            error = "malformed percent-escape at position " + std::to_string(i);
            return false;
        }
        // "%2F" gives 2 * 16 + 15 = 47, a "/". The result is not decoded again: "%252F" becomes
        // "%2F" and stays so.
        const int byte = high * 16 + low;
        if (byte == 0) {
            error = "percent-escape %00 at position " + std::to_string(i) + " (a NUL byte)";
            return false;
        }
        out += static_cast<char>(byte);
        i += 2;
    }
    decoded.swap(out);
    return true;
}

bool HasUriScheme(const std::string& uri) {
    if (uri.empty() || !std::isalpha(static_cast<unsigned char>(uri[0]))) return false;
    for (size_t i = 1; i < uri.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(uri[i]);
        if (c == ':') return true;
        // A "/" before the first colon ends the search, so "a/b:c" has no scheme.
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

std::string PrintableText(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept, so UTF-8 names stay readable.
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return out;
}

bool ResolveRelativeUri(const std::string& uri, const std::string& baseDir, const std::string& rootName,
                        std::string& relativePath, std::string& error) {
    if (!CheckUriForm(uri, error)) return false;
    std::string decoded;
    std::string decodeError;
    // The query is cut before decoding, so an escaped "%3F" stays in the file name as a "?".
    if (!PercentDecode(UriPathPart(uri), decoded, decodeError)) {
        error = Refusal(uri, decodeError);
        return false;
    }
    // A decoded path is checked again: "%2Fetc" must not become absolute, "..%2F" must not
    // slip past the step check.
    if (!decoded.empty() && (decoded[0] == '/' || decoded[0] == '\\' || IsDriveLetterPath(decoded))) {
        error = Refusal(uri, "absolute paths are not allowed");
        return false;
    }
    std::vector<std::string> steps;
    // Both go onto the same stack, so ".." may climb out of baseDir but not past the root: from
    // "a/b", "../../c" gives "c" and "../../../c" is refused.
    if (!AddSteps(baseDir, steps) || !AddSteps(decoded, steps)) {
        error = Refusal(uri, "it leads outside " + rootName);
        return false;
    }
    // Taken from the decoded text because AddSteps drops such endings: in folder "x", "a/.."
    // leaves the step "x", which is a folder and no file. A URI of only "?v=1" is caught here by
    // its empty last step.
    const size_t lastSeparator = decoded.find_last_of("/\\");
    const std::string lastStep = lastSeparator == std::string::npos ? decoded : decoded.substr(lastSeparator + 1);
    if (steps.empty() || lastStep.empty() || lastStep == "." || lastStep == "..") {
        error = Refusal(uri, "it does not name a file");
        return false;
    }
    std::string joined;
    for (const std::string& step : steps) {
        if (!joined.empty()) joined += '/';
        joined += step;
    }
    relativePath.swap(joined);
    return true;
}

// Looks for "/" alone, the one separator ResolveRelativeUri writes.
std::string RelativeDirOf(const std::string& relativePath) {
    const size_t slash = relativePath.find_last_of('/');
    return slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
}
