// Tilesets of the newer form planned over trees held in memory: what the written tileset
// holds after the version, metadata, extension lists and several contents per tile are
// brought to the 1.0 form, the warnings given, and implicit tiles that fail.
#include <gtest/gtest.h>

#include <regex>

#include <ostream>

#include "MemoryFileAccess.h"
#include "tileset/Tileset.h"

namespace {

// A source tileset and all that planning it must yield. Both lists are compared whole and in
// order, so an empty one demands that there be no warning or no failure.
struct DowngradeRow {
    const char* name;
    std::string tileset;                // tileset.json; b3dm files a..e.b3dm exist
    // Given without the "url" keys, which the test adds before it compares.
    std::string written;                // the root tileset as written (compact), "" when kept byte for byte
    std::vector<std::string> warnings;  // "path | message"
    std::vector<std::string> failures;  // "path | message"
};

// googletest finds this through the row's namespace and prints the name when a test fails; without
// it, it would dump the bytes of the struct.
void PrintTo(const DowngradeRow& row, std::ostream* out) { *out << row.name; }

// A bare member without braces, to be placed inside an object: a box centered on the origin with
// half axes of length 1.
const std::string kBox = R"("boundingVolume":{"box":[0,0,0,1,0,0,0,1,0,0,0,1]})";
// The child without content that a split tile gets when it must vanish on refinement. It repeats
// the box of its parent, so it only fits tiles made with kBox.
const std::string kEmptyChild = R"({"boundingVolume":{"box":[0,0,0,1,0,0,0,1,0,0,0,1]},"geometricError":0})";

// `members` must not be empty, or the comma before it would leave invalid JSON. The results are
// compared as text, so the order of members matters in the expected tilesets.
std::string Tile(const std::string& members) { return "{" + kBox + "," + members + "}"; }

// With several contents, a tile becomes one sibling per content, and only the last keeps the
// source's children. Under REPLACE the others get an empty child: without it, "a.b3dm" would be a
// leaf and stay visible once "b.b3dm" gave way to "c.b3dm". Under ADD contents stay visible
// anyway, so none is added. Siblings each repeat the transform, but a split root keeps it on the
// new empty root, where repeating it below would apply it twice. That root takes the tileset's
// error, 20, while its children keep 10.
std::vector<DowngradeRow> DowngradeRows() {
    // The ending shared by the metadata warnings. Extension names dropped from the lists give no
    // warning, and a list left without names disappears whole.
    const std::string removed = ": no 3D Tiles 1.0 form, removed";
    return {
        {"OneZeroTilesetIsKeptByteForByte",
         R"({"asset":{"version":"1.0"},"geometricError":1,"root":)" +
             Tile(R"("geometricError":1,"content":{"uri":"a.b3dm","url":"a.b3dm"})") + "}",
         "",
         {},
         {}},
        {"VersionMetadataAndExtensionLists",
         R"({"asset":{"version":"1.1"},"extensionsUsed":["3DTILES_metadata","EXT_other"],"extensionsRequired":["3DTILES_content_gltf"],)"
         R"("schema":{"id":"s"},"groups":[{"class":"g"}],"statistics":{},"metadata":{"class":"t"},"geometricError":1,"root":)" +
             Tile(R"("geometricError":1,"metadata":{"class":"m"},"content":{"uri":"a.b3dm","group":0,"metadata":{}})") + "}",
         R"({"asset":{"version":"1.0"},"extensionsUsed":["EXT_other"],"geometricError":1,"root":)" +
             Tile(R"("geometricError":1,"content":{"uri":"a.b3dm"})") + "}",
         {"tileset.json | the metadata schema" + removed, "tileset.json | the tileset metadata" + removed,
          "tileset.json | the content groups" + removed, "tileset.json | the metadata statistics" + removed,
          "tileset.json | the content metadata" + removed, "tileset.json | the tile metadata" + removed},
         {}},
        {"ChildOfSeveralContentsUnderReplacementBecomesSiblings",
         R"({"asset":{"version":"1.1"},"geometricError":9,"root":)" +
             Tile(R"("geometricError":8,"refine":"REPLACE","children":[)" +
                  Tile(R"("geometricError":4,"transform":[1,0,0,0,0,1,0,0,0,0,1,0,5,0,0,1],"contents":[{"uri":"a.b3dm"},{"uri":"b.b3dm"}],"children":[)" +
                       Tile(R"("geometricError":0,"content":{"uri":"c.b3dm"})") + "]") +
                  "]") +
             "}",
         R"({"asset":{"version":"1.0"},"geometricError":9,"root":)" +
             Tile(R"("geometricError":8,"refine":"REPLACE","children":[)" +
                  Tile(R"("geometricError":4,"transform":[1,0,0,0,0,1,0,0,0,0,1,0,5,0,0,1],"refine":"REPLACE","content":{"uri":"a.b3dm"},"children":[)" +
                       kEmptyChild + "]") +
                  "," +
                  Tile(R"("geometricError":4,"transform":[1,0,0,0,0,1,0,0,0,0,1,0,5,0,0,1],"children":[)" +
                       Tile(R"("geometricError":0,"content":{"uri":"c.b3dm"})") + R"(],"refine":"REPLACE","content":{"uri":"b.b3dm"})") +
                  "]") +
             "}",
         {},
         {}},
        {"AddingTilesNeedNoEmptyChild",
         R"({"asset":{"version":"1.1"},"geometricError":9,"root":)" +
             Tile(R"("geometricError":8,"refine":"ADD","children":[)" +
                  Tile(R"("geometricError":4,"contents":[{"uri":"a.b3dm"},{"uri":"b.b3dm"}],"children":[)" +
                       Tile(R"("geometricError":0)") + "]") +
                  "]") +
             "}",
         R"({"asset":{"version":"1.0"},"geometricError":9,"root":)" +
             Tile(R"("geometricError":8,"refine":"ADD","children":[)" +
                  Tile(R"("geometricError":4,"refine":"ADD","content":{"uri":"a.b3dm"})") + "," +
                  Tile(R"("geometricError":4,"children":[)" + Tile(R"("geometricError":0)") +
                       R"(],"refine":"ADD","content":{"uri":"b.b3dm"})") +
                  "]") +
             "}",
         {},
         {}},
        {"RootOfTheExtensionFormGetsAnEmptyRootWithTheTilesetError",
         R"({"asset":{"version":"1.0"},"extensionsUsed":["3DTILES_multiple_contents"],"geometricError":20,"root":)" +
             Tile(R"("geometricError":10,"transform":[2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,1],)"
                  R"("extensions":{"3DTILES_multiple_contents":{"content":[{"uri":"a.b3dm"},{"uri":"b.b3dm"},{"uri":"c.b3dm"}]}})") +
             "}",
         R"({"asset":{"version":"1.0"},"geometricError":20,"root":)" +
             Tile(R"("geometricError":20,"refine":"REPLACE","transform":[2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,1],"children":[)" +
                  Tile(R"("geometricError":10,"refine":"REPLACE","content":{"uri":"a.b3dm"})") + "," +
                  Tile(R"("geometricError":10,"refine":"REPLACE","content":{"uri":"b.b3dm"})") + "," +
                  Tile(R"("geometricError":10,"refine":"REPLACE","content":{"uri":"c.b3dm"})") + "]") +
             "}",
         {},
         {}},
        {"FailedImplicitTileLosesItsTreeOnly",
         R"({"asset":{"version":"1.1"},"geometricError":9,"root":)" +
             Tile(R"("geometricError":8,"children":[{"boundingVolume":{"extensions":{"3DTILES_bounding_volume_S2":{}}},"geometricError":4,)"
                  R"("content":{"uri":"t/{level}/{x}/{y}.b3dm"},"implicitTiling":{"subdivisionScheme":"QUADTREE","subtreeLevels":2,)"
                  R"("availableLevels":3,"subtrees":{"uri":"s/{level}.subtree"}}},)" +
                  Tile(R"("geometricError":0,"content":{"uri":"a.b3dm"})") + "]") +
             "}",
         R"({"asset":{"version":"1.0"},"geometricError":9,"root":)" +
             Tile(R"("geometricError":8,"children":[{"boundingVolume":{"extensions":{"3DTILES_bounding_volume_S2":{}}},"geometricError":4},)" +
                  Tile(R"("geometricError":0,"content":{"uri":"a.b3dm"})") + "]") +
             "}",
         {},
         {"tileset.json | implicit tiling: the implicit tile has an S2 bounding volume, which viewers of 3D Tiles 1.0 "
          "cannot place"}},
    };
}

// The rows' tilesets as the older viewers read them: every content URI under "url" too.
std::string WithUrlKeys(const std::string& text) {
    // The group captures the value with its quotes and is written twice: "uri":"a.b3dm" becomes
    // "uri":"a.b3dm","url":"a.b3dm". It stops at the first quote, so the rows' URIs must not hold
    // an escaped one. Empty text stays empty, which keeps the mark for an unchanged tileset.
    return std::regex_replace(text, std::regex(R"re("uri":("[^"]*"))re"), R"re("uri":$1,"url":$1)re");
}

class TilesetDowngrade : public testing::TestWithParam<DowngradeRow> {};

TEST_P(TilesetDowngrade, WritesTheOneZeroForm) {
    const DowngradeRow& row = GetParam();
    MemoryFileAccess files;
    files.AddFile("tileset.json", row.tileset);
    // The bytes are no real tile; the format and version come from the arguments. All three files
    // exist for every row, so the count at the end shows that tiles are planned from what the
    // tileset refers to and not from what the folder holds.
    for (const char* name : {"a.b3dm", "b.b3dm", "c.b3dm"}) files.AddFile(name, "b3dm tile", FileFormat::B3dm, 2);
    TilesetPlan plan;
    std::string error;
    // Planning has to succeed even in the row whose implicit tile fails: such a failure is
    // reported in the plan and does not end it.
    ASSERT_TRUE(PlanTileset(files, "tileset.json", RunInOrder, plan, error)) << error;
    // An ASSERT, because the code below reads the first tileset.
    ASSERT_EQ(plan.m_tilesets.size(), 1u);
    std::string written;
    // A tileset that is not rewritten leaves `written` empty, which is what its row expects.
    if (plan.m_tilesets[0].m_bRewritten) plan.m_tilesets[0].m_pDocument->CreateJson(false, written);
    EXPECT_EQ(written, WithUrlKeys(row.written));
    std::vector<std::string> warnings, failures;
    // Path and message are joined into one string so that whole lists can be compared and a
    // difference is readable.
    for (const TileFailure& warning : plan.m_warnings) warnings.push_back(warning.m_strPath + " | " + warning.m_strMessage);
    for (const TileFailure& failure : plan.m_failures) failures.push_back(failure.m_strPath + " | " + failure.m_strMessage);
    EXPECT_EQ(warnings, row.warnings);
    EXPECT_EQ(failures, row.failures);
    // Every content of the source is still planned as a tile, one task per file.
    EXPECT_EQ(plan.m_tiles.size(), row.tileset.find("c.b3dm") != std::string::npos ? 3u
                                   : row.tileset.find("b.b3dm") != std::string::npos ? 2u
                                                                                       : 1u);
}

// A row's name ends its test's name, as in
// "Tilesets/TilesetDowngrade.WritesTheOneZeroForm/AddingTilesNeedNoEmptyChild", so one row can be
// run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Tilesets, TilesetDowngrade, testing::ValuesIn(DowngradeRows()),
                         [](const testing::TestParamInfo<DowngradeRow>& info) { return std::string(info.param.name); });

}  // namespace
