// The built program on the tileset fixtures of every content kind (tests/data/tiles), and the
// one promise that matters to a viewer of the glTF 1.0 era: after a run without failures,
// nothing the output tileset names holds glTF 2.0, followed through external tilesets,
// composites, gzip streams and the models instanced tiles name. The same walk fails tilesets
// of bad contents tile by tile.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Gltf1Invariants.h"
#include "TestModels.h"
#include "TestUtil.h"
#include "gzip/Gzip.h"
#include "json/Lookup.h"
#include "tiles/Tiles.h"
#include "uri/Uri.h"

namespace {

// Joined by the compiler from adjacent literals, so GLTF2TO1_BINARY_DIR must be defined as a
// quoted string.
const char kProgram[] = GLTF2TO1_BINARY_DIR "/cli/gltf2to1";

// Runs the tool on `input` into `output`; the exit status (-1 when it did not exit).
int RunTool(const std::string& input, const std::string& output, const std::string& messages) {
    // The paths go into the shell line unquoted, so they must hold no spaces or shell characters.
    // Standard error goes to a file, which the fixture test prints when the run fails.
    const std::string command = std::string(kProgram) + " " + input + " -o " + output + " -q 2>" + messages;
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code: on Linux an exit with 1 arrives as
    // 256, and WEXITSTATUS turns it back into 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The walk over an output folder: what each file named holds, every problem found.
class OutputWalk {
public:
    explicit OutputWalk(const std::string& root) : m_root(root) {}

    // Problems are collected rather than asserted on the spot, so one walk shows them together; an
    // empty list means the output passed.
    std::vector<std::string> m_problems;
    // A multiset, so the order of the walk does not matter but the number of each kind does.
    std::multiset<std::string> m_kinds;  // the contents met, by kind ("b3dm", "i3dm model" ...)

    void Tileset(const std::string& relative) {
        // The name is entered before the file is read, so tilesets that name each other in a
        // circle end here, and one named twice is walked once. Tile contents have no such check: a
        // b3dm named by two tiles counts twice in m_kinds.
        if (!m_tilesets.insert(relative).second) return;
        std::vector<unsigned char> bytes;
        CMyJsonObj document;
        if (!ReadExpanded(relative, bytes) || !document.Load(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
            Problem(relative, "no readable tileset");
            return;
        }
        if (StringAt(document, "asset\\version") != "1.0") Problem(relative, "asset.version is not 1.0");
        if (MemberArray(document, "extensionsRequired") != nullptr) Problem(relative, "extensions are required");
        // A missing root adds no problem, because VisitTile returns at once on null. The tests
        // therefore look at m_kinds too, to see that the walk really met contents.
        VisitTile(relative, MemberObject(document, "root"));
    }

private:
    void Problem(const std::string& where, const std::string& what) { m_problems.push_back(where + ": " + what); }

    // Gives the file's bytes with a gzip layer removed if there is one; the choice rests on the
    // bytes, not on the file name. False means either an unreadable file or a broken stream, and
    // the reason is dropped.
    bool ReadExpanded(const std::string& relative, std::vector<unsigned char>& bytes) {
        std::vector<unsigned char> raw;
        if (!testutil::ReadFileBytes(m_root + "/" + relative, raw)) return false;
        std::string error;
        if (!IsGzip(raw.data(), raw.size())) {
            bytes.swap(raw);
            return true;
        }
        return Gunzip(raw.data(), raw.size(), bytes, error);
    }

    void VisitTile(const std::string& tileset, const CMyJsonObj* tile) {
        if (tile == nullptr) return;
        if (const CMyJsonObj* content = MemberObject(tile, "content")) {
            const char* uri = MemberString(content, "uri");
            const char* url = MemberString(content, "url");
            // Both null checks come first because building a std::string from null is undefined.
            // With the left side a std::string, the last test compares the text and not the two
            // pointers.
            if (uri == nullptr || url == nullptr || std::string(uri) != url) {
                Problem(tileset, "a content without the same \"uri\" and \"url\"");
            } else {
                Content(tileset, uri);
            }
        }
        const CMyJsonValue* children = MemberArray(tile, "children");
        for (int i = 0; children != nullptr && i < children->ValueArrLength(); ++i)
            VisitTile(tileset, ObjectOf(children->ValueArrItem(i)));
    }

    void Content(const std::string& tileset, const std::string& uri) {
        std::string relative, error;
        // Resolved against the folder of the tileset that names the content, not against the
        // walk's root, so an external tileset in a subfolder finds its neighbours. A failure is
        // booked on the naming tileset, as there is no resolved path yet.
        if (!ResolveRelativeUri(uri, RelativeDirOf(tileset), "the output", relative, error)) {
            Problem(tileset, error);
            return;
        }
        // An external tileset is told by the ending of its name; anything else is read and
        // classified by its bytes in Tile.
        if (EndsWithNoCase(UriPathPart(uri), ".json")) {
            Tileset(relative);
            return;
        }
        std::vector<unsigned char> bytes;
        if (!ReadExpanded(relative, bytes)) {
            Problem(relative, "named but not readable");
            return;
        }
        Tile(relative, bytes.data(), bytes.size(), 0);
    }

    // Handles one tile, whether a whole file or a slice of a composite. The kind is counted before
    // the tile is parsed, so a broken tile appears in m_kinds as well as in m_problems.
    void Tile(const std::string& where, const unsigned char* bytes, uint64_t length, int depth) {
        const ContentKind kind = DetectContentKind(bytes, static_cast<size_t>(length));
        m_kinds.insert(ContentKindName(kind));
        std::string error;
        if (kind == ContentKind::B3dm) {
            B3dmContent tile;
            if (!ReadB3dm(bytes, length, tile, error)) return Problem(where, error);
            // A plain text search of the feature table's JSON, so the name counts wherever it
            // stands in it.
            if (tile.m_tables.m_strFeatureTableJson.find("RTC_CENTER") != std::string::npos)
                Problem(where, "RTC_CENTER left in a batched tile's feature table");
            Gltf1(where, tile.m_pGlb, tile.m_nGlbLength, true);
        } else if (kind == ContentKind::I3dm) {
            I3dmContent tile;
            if (!ReadI3dm(bytes, length, tile, error)) return Problem(where, error);
            // Format 1 means the GLB is embedded in the tile; otherwise the tile holds a URI that
            // names the model.
            if (tile.m_nGltfFormat == 1) return Gltf1(where, tile.m_pGltf, tile.m_nGltfLength);
            std::string model;
            std::vector<unsigned char> modelBytes;
            // For a tile inside a composite, `where` ends in "[inner]". The suffix follows the
            // last slash, so RelativeDirOf still yields the composite's folder. The model is read
            // without the gzip step of ReadExpanded.
            if (!ResolveRelativeUri(tile.m_strUri, RelativeDirOf(where), "the output", model, error) ||
                !testutil::ReadFileBytes(m_root + "/" + model, modelBytes))
                return Problem(where, "the model it names cannot be read: " + tile.m_strUri);
            // Counted beside the tile's own "i3dm" entry: an instanced tile that names its model
            // gives two entries, one with an embedded model gives one.
            m_kinds.insert("i3dm model");
            Gltf1(model, modelBytes.data(), modelBytes.size());
        } else if (kind == ContentKind::Cmpt) {
            std::vector<CmptInnerTile> inner;
            // The depth limit bounds the recursion: a file's own tile has depth 0, so composites
            // at depths 0 to 4 are opened and one at depth 5 is a problem. In that case ReadCmpt
            // is not called and `error` is empty.
            if (depth > 4 || !ReadCmpt(bytes, length, inner, error)) return Problem(where, "a bad cmpt " + error);
            for (const CmptInnerTile& tile : inner) Tile(where + "[inner]", tile.m_pBytes, tile.m_nLength, depth + 1);
        } else if (kind != ContentKind::Pnts) {
            Problem(where, std::string("a content that viewers of glTF 1.0 cannot draw: ") + ContentKindName(kind));
        }
    }

    // A batched tile's centre must be in its roots: the viewers of that era add a CESIUM_RTC
    // centre along the earth's axes, not the tile's.
    void Gltf1(const std::string& where, const unsigned char* bytes, uint64_t length, bool batched = false) {
        Gltf1File file;
        std::string error;
        if (!ReadGltf1Glb(bytes, static_cast<size_t>(length), file, error)) return Problem(where, "no glTF 1.0: " + error);
        if (batched && MemberObject(MemberObject(*file.m_pDocument, "extensions"), "CESIUM_RTC") != nullptr)
            Problem(where, "a CESIUM_RTC centre in a batched tile's glTF");
        for (const std::string& problem : CheckGltf1Invariants(*file.m_pDocument, file.m_body.data(), file.m_body.size(), true))
            Problem(where, problem);
    }

    std::string m_root;
    // Tilesets already entered, by path relative to m_root. It is never cleared, so each walk
    // needs a new OutputWalk.
    std::set<std::string> m_tilesets;
};

struct FixtureRow {
    const char* m_pName;
    std::multiset<std::string> m_kinds;  // what the output names
    // Searched for as text in the report. The closing comma is part of it, so that "4," does not
    // also match 40.
    const char* m_pSummary;              // the contents in the summary
};

// GoogleTest finds this by argument-dependent lookup and uses it in messages; without it a row
// would be printed as raw bytes.
void PrintTo(const FixtureRow& row, std::ostream* out) { *out << row.m_pName; }

// Empty, as it just carries the parameter type. The parameterized tests register under
// "Fixtures/LegacyTilesets", apart from the plain TEST below that uses the same suite name.
class LegacyTilesets : public ::testing::TestWithParam<FixtureRow> {};

TEST_P(LegacyTilesets, OutputNamesNoGltf2) {
    // Checked first because the shell would otherwise report a missing program merely as exit
    // status 127.
    ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built (target gltf2to1_cli)";
    const FixtureRow& row = GetParam();
    TemporaryFolder folder;
    const std::string input = FixturePath((std::string("tiles/") + row.m_pName).c_str());
    ASSERT_EQ(RunTool(input, folder / "out", folder / "stderr"), 0) << folder.Read("stderr");
    OutputWalk walk(folder / "out");
    walk.Tileset("tileset.json");
    // Compared with an empty list instead of asking empty(), so a failure prints the problems
    // themselves.
    EXPECT_EQ(walk.m_problems, std::vector<std::string>{});
    EXPECT_EQ(walk.m_kinds, row.m_kinds);
    EXPECT_NE(folder.Read("out/gltf2to1-report.json").find(row.m_pSummary), std::string::npos)
        << folder.Read("out/gltf2to1-report.json");
}

// The kinds include tiles inside composites, while the summary counts the tileset's contents:
// "nested" lists three cmpt against a summary of 2. In "composite" the summary has one gltf, yet
// the kinds show none, since a bare glTF in the output would be a problem. Row names become test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, LegacyTilesets,
    ::testing::Values(
        FixtureRow{"city", {"b3dm", "b3dm", "b3dm", "b3dm"}, "\"b3dm\": 4,"},
        FixtureRow{"instanced", {"i3dm", "i3dm", "i3dm", "i3dm model", "i3dm model"}, "\"i3dm\": 3,"},
        FixtureRow{"composite", {"cmpt", "b3dm", "i3dm", "cmpt", "b3dm", "pnts", "b3dm"}, "\"gltf\": 1,"},
        FixtureRow{"gzip", {"b3dm", "b3dm"}, "\"b3dm\": 2,"},
        FixtureRow{"nested",
                   {"cmpt", "i3dm", "i3dm model", "cmpt", "i3dm", "i3dm model", "b3dm", "i3dm", "i3dm model", "cmpt",
                    "i3dm", "i3dm model"},
                   "\"cmpt\": 2,"},
        FixtureRow{"rotated", {"b3dm", "b3dm"}, "\"b3dm\": 2,"}),
    [](const ::testing::TestParamInfo<FixtureRow>& info) { return std::string(info.param.m_pName); });

// The URI is pasted in unescaped, so it must not contain quotes or backslashes.
std::string Child(const std::string& uri) {
    return R"({"boundingVolume":{"sphere":[0,0,0,10]},"geometricError":0,"content":{"uri":")" + uri + R"("}})";
}

// The root has no content of its own, just one child per URI. `extra` lands between two members
// and must therefore bring its own trailing comma.
std::string TilesetText(const std::vector<std::string>& uris, const std::string& extra = "") {
    std::string children;
    for (const std::string& uri : uris) children += (children.empty() ? "" : ",") + Child(uri);
    return R"({"asset":{"version":"1.0"},)" + extra + R"("geometricError":8,"root":{"geometricError":8,"children":[)" +
           children + "]}}";
}

// Bad contents beside good ones: each fails on its own with its reason, the rest converts,
// nothing is written outside the output folder.
TEST(LegacyTilesets, BadContentsFailOneByOne) {
    ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built (target gltf2to1_cli)";
    TemporaryFolder folder;
    auto fixture = [](const char* name) {
        std::vector<unsigned char> bytes;
        // EXPECT, not ASSERT: a failing ASSERT expands to a bare return, which does not compile in
        // a lambda that returns bytes.
        EXPECT_TRUE(testutil::ReadFileBytes(FixturePath((std::string("tiles/") + name).c_str()), bytes)) << name;
        return bytes;
    };
    folder.Write("set/good.b3dm", fixture("city/building0.b3dm"));
    std::vector<unsigned char> escaping = fixture("instanced/by_uri_a.i3dm");
    const std::string from = "tree.glb", to = "../t.glb";  // the same length: the header stays true
    // Both names are eight characters, so no offset or length in the tile moves. The fixture must
    // contain "tree.glb", since the copy writes wherever the search ends.
    std::copy(to.begin(), to.end(), std::search(escaping.begin(), escaping.end(), from.begin(), from.end()));
    folder.Write("set/escaping.i3dm", escaping);
    // Lies beside "set", exactly where "../t.glb" leads. The model exists, so the refusal must
    // come from its place and not from a missing file.
    folder.Write("t.glb", fixture("instanced/tree.glb"));
    std::vector<unsigned char> cut = fixture("composite/composite.cmpt");
    // The header keeps the old total length, which now exceeds the file by 100 bytes.
    cut.resize(cut.size() - 100);
    folder.Write("set/cut.cmpt", cut);
    std::vector<unsigned char> packed = fixture("gzip/packed.b3dm");
    // A gzip stream ends in an eight-byte trailer, so ten bytes take the trailer and the last two
    // bytes of compressed data.
    packed.resize(packed.size() - 10);
    folder.Write("set/packed.b3dm", packed);
    folder.Write("set/needs.json", TilesetText({"good.b3dm"}, R"("extensionsRequired":["VENDOR_unknown_extension"],)"));
    // Inside a composite: a model URI that leaves the root, and one naming a missing model in
    // a gzip stream one folder down.
    std::vector<unsigned char> composite = fixture("nested/composite.cmpt");
    const std::string tree = "tree.glb", escape = "../t.glb";
    // Replaces every match, not just the first. std::copy returns the position after the written
    // name, so the search moves on by eight bytes each time and ends at end().
    for (auto at = composite.begin(); (at = std::search(at, composite.end(), tree.begin(), tree.end())) != composite.end();)
        at = std::copy(escape.begin(), escape.end(), at);
    folder.Write("set/escaping.cmpt", composite);
    std::vector<unsigned char> missing, repacked;
    std::string error;
    composite = fixture("nested/sub/packed.cmpt");
    ASSERT_TRUE(Gunzip(composite.data(), composite.size(), missing, error)) << error;
    const std::string gone = "gone";
    // Overwrites four characters of the first match, turning "tree.glb" into "gone.glb" at the
    // same length. This has to happen on the unpacked bytes, hence the Gunzip before and the Gzip
    // after.
    std::copy(gone.begin(), gone.end(), std::search(missing.begin(), missing.end(), tree.begin(), tree.end()));
    ASSERT_TRUE(Gzip(missing.data(), missing.size(), repacked, error)) << error;
    folder.Write("set/sub/missing.cmpt", repacked);
    folder.Write("set/tileset.json", TilesetText({"good.b3dm", "escaping.i3dm", "cut.cmpt", "packed.b3dm", "needs.json",
                                                  "escaping.cmpt", "sub/missing.cmpt"}));

    // Status 1 reports failed contents, yet the run must still have written the output and report
    // that the checks below read.
    EXPECT_EQ(RunTool(folder / "set", folder / "out", folder / "stderr"), 1);
    const std::string report = folder.Read("out/gltf2to1-report.json");
    // Each text is searched on its own, which proves that it is present but not which content it
    // belongs to. The two "path" entries show that the composites are listed themselves, as
    // escaping.i3dm alone would already give the "outside" reason.
    for (const char* reason : {"it leads outside the tileset root", "cmpt header declares", "gzip: the stream is cut short",
                               "requires the extension", "VENDOR_unknown_extension", "\"path\": \"escaping.cmpt\"",
                               "\"path\": \"sub/missing.cmpt\"", "cannot open gone.glb: No such file or directory"}) {
        EXPECT_NE(report.find(reason), std::string::npos) << reason << " in " << report;
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "out/good.b3dm"));
    // No converted model may appear beside t.glb, outside the output folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "t-gltf1.glb"));
    // A content refused while planning (its model lies outside the root) is withheld; one that
    // fails to convert is kept as it was, so that the tileset names no missing file.
    for (const char* name : {"escaping.i3dm", "escaping.cmpt", "sub/missing.cmpt"})
        EXPECT_FALSE(std::filesystem::exists(folder / (std::string("out/") + name))) << name;
    for (const char* name : {"cut.cmpt", "packed.b3dm"})
        EXPECT_EQ(folder.Read(std::string("out/") + name), folder.Read(std::string("set/") + name)) << name;
    OutputWalk walk(folder / "out");
    walk.Tileset("tileset.json");
    // m_problems is not compared with an empty list here: cut.cmpt and packed.b3dm stay damaged in
    // the output, and the walk reports them when the tileset names them. What counts is that it
    // still reaches a batched tile.
    EXPECT_NE(walk.m_kinds.count("b3dm"), 0u);
}

}  // namespace
