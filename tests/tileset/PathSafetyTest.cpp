/*
 * Tests the two stages that turn a URI from a tileset into a file. The first works on text alone:
 * a table of URIs is resolved against a base folder, giving a relative path or a refusal. The
 * second needs a real folder, so it builds a temporary one with links that stay inside the root or
 * leave it, and looks the same paths up in two ways. Both stages also check that a refusal leaves
 * the output argument as it was.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tileset/PathSafety.h"

namespace {

struct UriRow {
    // Becomes the last part of the test's name, so it must be unique and hold only characters
    // googletest accepts there.
    const char* name;
    std::string uri;
    // The folder the URI is relative to, itself given from the root; empty for the root.
    std::string baseDir;
    bool accepted;
    std::string expected;  // the relative path, or the message
};

// The message quotes the URI as it was written, not decoded: "%2Fetc%2Fpasswd" stays encoded in
// it. The row with an escape character passes "?" in its place, because the message must not carry
// the raw byte.
std::string Refused(const std::string& uri, const std::string& reason) {
    return "refused URI \"" + uri + "\": " + reason;
}

// The encoded rows expect the checks to run on the decoded text, and the backslash rows expect "\"
// to count as "/". A single letter before the colon is a drive and reported as an absolute path; a
// longer word is a URL scheme. "../root/t.b3dm" is refused although it might lead back, since
// climbing above the root is enough. From "sub", "../up.b3dm" climbs one level and is accepted,
// while "../../t.b3dm" climbs two and is not. Positions count from 0, so the "%" of "a%2.b3dm" is
// at 1.
std::vector<UriRow> UriRows() {
    const std::string outside = "it leads outside the tileset root";
    const std::string url = "are not followed; only relative paths are";
    return {
        {"Plain", "tile.b3dm", "", true, "tile.b3dm"},
        {"InFolder", "tiles/0/1.b3dm", "", true, "tiles/0/1.b3dm"},
        {"RelativeToTileset", "1.b3dm", "sub/deep", true, "sub/deep/1.b3dm"},
        {"DotSteps", "./a/./b.glb", "", true, "a/b.glb"},
        {"DotDotInside", "../up.b3dm", "sub", true, "up.b3dm"},
        {"DotDotThroughFolders", "a/../b/../c.b3dm", "", true, "c.b3dm"},
        {"QueryAndFragmentDropped", "t.b3dm?v=2#frag", "", true, "t.b3dm"},
        {"PercentDecoded", "my%20tile%2Eb3dm", "", true, "my tile.b3dm"},
        {"BackslashSeparates", "a\\b.b3dm", "", true, "a/b.b3dm"},
        {"RepeatedSlashes", "a//b.b3dm", "", true, "a/b.b3dm"},
        {"Utf8Name", "\xE7\x93\xA6.b3dm", "", true, "\xE7\x93\xA6.b3dm"},
        {"Empty", "", "", false, "refused an empty URI"},
        {"Http", "http://example.com/t.b3dm", "", false, Refused("http://example.com/t.b3dm", "URLs (\"http:\") " + url)},
        {"Https", "HTTPS://x/t.b3dm", "", false, Refused("HTTPS://x/t.b3dm", "URLs (\"HTTPS:\") " + url)},
        {"File", "file:///etc/passwd", "", false, Refused("file:///etc/passwd", "URLs (\"file:\") " + url)},
        {"Data", "data:application/octet-stream;base64,AAAA", "", false,
         Refused("data:application/octet-stream;base64,AAAA", "URLs (\"data:\") " + url)},
        {"NetworkPath", "//host/share/t.b3dm", "", false,
         Refused("//host/share/t.b3dm", "network paths are not followed; only relative paths are")},
        {"Absolute", "/etc/passwd", "", false, Refused("/etc/passwd", "absolute paths are not allowed")},
        {"AbsoluteBackslash", "\\windows\\x", "", false, Refused("\\windows\\x", "absolute paths are not allowed")},
        {"DriveLetter", "C:/tiles/t.b3dm", "", false, Refused("C:/tiles/t.b3dm", "absolute paths are not allowed")},
        {"EncodedAbsolute", "%2Fetc%2Fpasswd", "", false, Refused("%2Fetc%2Fpasswd", "absolute paths are not allowed")},
        {"EncodedDrive", "C%3A/x", "", false, Refused("C%3A/x", "absolute paths are not allowed")},
        {"Escapes", "../t.b3dm", "", false, Refused("../t.b3dm", outside)},
        {"EscapesFromFolder", "../../t.b3dm", "sub", false, Refused("../../t.b3dm", outside)},
        {"EscapesAndReturns", "../root/t.b3dm", "", false, Refused("../root/t.b3dm", outside)},
        {"EncodedDotDot", "%2E%2E/t.b3dm", "", false, Refused("%2E%2E/t.b3dm", outside)},
        {"EncodedSlash", "..%2Ft.b3dm", "", false, Refused("..%2Ft.b3dm", outside)},
        {"BackslashDotDot", "..\\t.b3dm", "", false, Refused("..\\t.b3dm", outside)},
        {"BadEscape", "a%2.b3dm", "", false, Refused("a%2.b3dm", "malformed percent-escape at position 1")},
        {"NulEscape", "a%00.b3dm", "", false, Refused("a%00.b3dm", "percent-escape %00 at position 1 (a NUL byte)")},
        {"Folder", "tiles/", "", false, Refused("tiles/", "it does not name a file")},
        {"Dot", ".", "", false, Refused(".", "it does not name a file")},
        {"EndsInDotDot", "a/..", "", false, Refused("a/..", "it does not name a file")},
        {"ControlCharactersShownSafely", "\x1B[2J/../../x", "", false, Refused("?[2J/../../x", outside)},
    };
}

class ResolveRelativeUriRows : public testing::TestWithParam<UriRow> {};

TEST_P(ResolveRelativeUriRows, ResolvesOrRefuses) {
    const UriRow& row = GetParam();
    // A marker value, to show below that a refusal does not write to the output.
    std::string relative = "untouched";
    std::string error;
    const bool resolved = ResolveRelativeUri(row.uri, row.baseDir, "the tileset root", relative, error);
    // Stops at a wrong verdict, since the comparisons below would then look at the wrong output.
    ASSERT_EQ(resolved, row.accepted) << error;
    if (row.accepted) {
        EXPECT_EQ(relative, row.expected);
    } else {
        EXPECT_EQ(error, row.expected);
        EXPECT_EQ(relative, "untouched");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ResolveRelativeUriRows, testing::ValuesIn(UriRows()),
                         [](const testing::TestParamInfo<UriRow>& info) { return info.param.name; });

// LocateInsideRoot and RootLocator (which takes a shorter way for plain files of known
// folders) must give the same answers and messages.
TEST(LocateInsideRoot, RefusesSymbolicLinksThatLeaveTheRoot) {
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/gltf2to1-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The temporary folder may itself be reached through a link; without the canonical form, the
    // resolved paths would not compare equal to those built from `root`.
    const std::filesystem::path base = std::filesystem::canonical(pattern);
    const std::filesystem::path root = base / "root";
    std::filesystem::create_directories(root / "sub");
    std::filesystem::create_directories(base / "outside");
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // disk before anything looks at them.
    std::ofstream(base / "secret.b3dm") << "secret";
    std::ofstream(base / "outside" / "plain.b3dm") << "outside";
    std::ofstream(root / "sub" / "inside.b3dm") << "inside";
    // One link of each kind: a file outside, a file inside, a folder outside and a folder inside.
    std::filesystem::create_symlink(base / "secret.b3dm", root / "leak.b3dm");
    std::filesystem::create_symlink(root / "sub" / "inside.b3dm", root / "alias.b3dm");
    std::filesystem::create_symlink(base / "outside", root / "door");
    std::filesystem::create_symlink(root / "sub", root / "subalias");

    const struct {
        const char* path;
        const char* error;  // empty: found, at `found` below the root
        const char* found;
    } rows[] = {
        {"sub/inside.b3dm", "", "sub/inside.b3dm"},
        {"alias.b3dm", "", "sub/inside.b3dm"},
        {"subalias/inside.b3dm", "", "sub/inside.b3dm"},
        {"leak.b3dm", "refused leak.b3dm: a symbolic link leads outside the tileset root", ""},
        {"door/plain.b3dm", "refused door/plain.b3dm: a symbolic link leads outside the tileset root", ""},
        {"missing.b3dm", "cannot open missing.b3dm: No such file or directory", ""},
        {"nofolder/x.b3dm", "cannot open nofolder/x.b3dm: No such file or directory", ""},
        {"sub", "cannot read sub: not a regular file", ""},
    };
    std::vector<std::string> paths;
    for (const auto& row : rows) paths.push_back(row.path);
    // Built only after the files and links exist, and given every row's path up front, including
    // those that must be refused.
    const RootLocator locator(root, "the tileset root", paths);
    for (int way = 0; way < 2; ++way) {
        for (const auto& row : rows) {
            std::filesystem::path resolved = "kept";
            std::string error;
            const bool found = way == 0 ? LocateInsideRoot(root, row.path, "the tileset root", resolved, error)
                                        : locator.Locate(row.path, resolved, error);
            const std::string label = std::string(way == 0 ? "LocateInsideRoot " : "RootLocator ") + row.path;
            if (*row.error == '\0') {
                EXPECT_TRUE(found) << label << ": " << error;
                // The path expected is that of the link's target: "alias.b3dm" resolves to
                // "sub/inside.b3dm" below the root.
                EXPECT_EQ(resolved, root / row.found) << label;
            } else {
                EXPECT_FALSE(found) << label;
                EXPECT_EQ(error, row.error) << label;
                EXPECT_EQ(resolved, "kept") << label;
            }
        }
    }
    // The loop uses EXPECT and not ASSERT, so a failed row still reaches this cleanup. remove_all
    // deletes links themselves and does not follow them.
    std::filesystem::remove_all(base);
}

}  // namespace
