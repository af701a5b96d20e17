// Implicit tiling made explicit, over trees held in memory: generated sparse quadtrees and
// octrees in every subtree form, whose expansion must hold exactly the declared tiles and
// contents with their subdivided volumes and halved errors; and a table of broken trees.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <set>

#include "ImplicitTreeWriter.h"
#include "MemoryFileAccess.h"
#include "json/Lookup.h"
#include "tileset/Implicit.h"
#include "tileset/Tileset.h"

using namespace implicit_test;

namespace {

// A stable pseudo-random choice per tile.
bool Pick(const TileId& id, uint64_t seed, double probability) {
    // The mixing depends on nothing but the id and the seed, so a tree comes out the same on each
    // run and the expectations on its size hold. The order of the id's numbers counts too, since
    // every round works on the result of the one before it.
    uint64_t h = seed ^ 0x9E3779B97F4A7C15ull;
    for (uint64_t v : id) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    // The remainder runs from 0 to 999999, so a probability of 1.0 accepts every tile and 0
    // accepts none. At 0.6 a tile is picked when its remainder is below 600000.
    return static_cast<double>(h % 1000000) < probability * 1000000;
}

// Quadtrees need a template of their own: {z} is an unknown variable there and fails the
// expansion, as the row OctreeVariableInQuadtree checks.
const char* const kContentTemplate = "content/{level}/{x}/{y}.glb";
const char* const kOctreeContentTemplate = "content/{level}/{x}/{y}/{z}.glb";

// The volume goes in as raw JSON, so a caller can pass a region, a box or a sphere. Two fixed
// values are relied on elsewhere: ReadTile derives each expected error from the root's 256, and
// KeptTiles describes the dropping that goes with REPLACE. Change them together.
std::string ImplicitTileset(const TreeShape& shape, const std::string& volume, const std::string& contentTemplate,
                            bool extensionForm = false) {
    const std::string scheme = shape.m_nChildCount == 8 ? "OCTREE" : "QUADTREE";
    const std::string implicit = "{\"subdivisionScheme\":\"" + scheme + "\",\"subtreeLevels\":" +
                                 std::to_string(shape.m_nSubtreeLevels) + ",\"availableLevels\":" +
                                 std::to_string(shape.m_nAvailableLevels) + ",\"subtrees\":{\"uri\":\"" +
                                 SubtreeTemplate(shape) + "\"}}";
    // The same implicit object is placed either as the tile's own member or under its extensions.
    // The expansion has to accept both forms and remove whichever one it found.
    const std::string member = extensionForm ? "\"extensions\":{\"3DTILES_implicit_tiling\":" + implicit + "}"
                                             : "\"implicitTiling\":" + implicit;
    return "{\"asset\":{\"version\":\"1.1\"},\"geometricError\":512,\"root\":{\"boundingVolume\":" + volume +
           ",\"geometricError\":256,\"refine\":\"REPLACE\",\"content\":{\"uri\":\"" + contentTemplate + "\"}," +
           member + "}}";
}

// Longitude, latitude and height each span exactly 1, so a tile at level n is 2^-n wide. Powers of
// two are exact in a double, which lets IdFromRegion recover whole coordinates by division.
const char* const kUnitRegion = "{\"region\":[0,0,1,1,0,1]}";

// A tile's id read back from its region over the unit root region: the width says the level,
// the corners the coordinates (heights for octrees).
TileId IdFromRegion(const CMyJsonObj& tile, bool octree) {
    // The region lists west, south, east, north, lowest and greatest height. For [0.25, 0.5, 0.5,
    // 0.75, 0, 1] the width is 0.25, so the level is 2, x is 0.25 / 0.25 = 1 and y is 0.5 / 0.25 =
    // 2. In a quadtree z stays 0.
    const CMyJsonValue* region = MemberArray(MemberObject(tile, "boundingVolume"), "region");
    EXPECT_NE(region, nullptr);
    // The fatal ASSERT macros need a function that returns void, so a missing region is recorded
    // by the EXPECT above and the function leaves before the pointer is used.
    if (region == nullptr) return {};
    auto at = [region](int i) { return region->ValueArrItem(i)->ValueNumber(); };
    const double width = at(2) - at(0);
    const uint64_t level = static_cast<uint64_t>(std::llround(-std::log2(width)));
    // A tile must be split equally in both horizontal directions. Its height is split just as far
    // in an octree, but a quadtree tile keeps the full height of the root.
    EXPECT_DOUBLE_EQ(at(3) - at(1), width);
    const uint64_t z = octree ? static_cast<uint64_t>(std::llround(at(4) / width)) : 0;
    EXPECT_DOUBLE_EQ(at(5) - at(4), octree ? width : 1.0);
    return {level, static_cast<uint64_t>(std::llround(at(0) / width)), static_cast<uint64_t>(std::llround(at(1) / width)), z};
}

// An empty result stands for a tile without content; ReadTile relies on that to tell the two kinds
// of tile apart.
std::string ContentUri(const CMyJsonObj& tile) {
    std::string uri;
    MemberText(MemberObject(tile, "content"), "uri", uri);
    return uri;
}

// What the written files hold, read by following stubs into the files they name.
struct ReadBack {
    std::map<TileId, bool> m_tiles;  // tile -> has a template content
    std::set<std::string> m_filesReached;
};

// Walks the expanded tree depth first and gathers it in back. A tile is either a stub, whose
// content URI is the path of an expanded file and which is replaced by that file's root, or a real
// tile, which is recorded under the id read from its volume. Since a stub repeats the tile it
// leads to, recording both would count that tile twice.
void ReadTile(const std::map<std::string, const CMyJsonObj*>& files, const std::string& dir, const CMyJsonObj& tile,
              bool octree, ReadBack& back) {
    const std::string uri = ContentUri(tile);
    // URIs are relative to the tileset's directory while the map is keyed by full path, hence the
    // prefix. A template content such as content/2/1/3.glb is not in the map and so falls through
    // to the real tile below.
    const auto file = files.find(dir + uri);
    if (file != files.end()) {
        // A tile that names the file holding it again: same volume and error as that file's root.
        EXPECT_TRUE(back.m_filesReached.insert(file->first).second) << file->first;
        const CMyJsonObj* root = MemberObject(*file->second, "root");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(IdFromRegion(*root, octree), IdFromRegion(tile, octree));
        // The walk goes on in the named file and never looks at the stub's own children, so any
        // left here would go unnoticed without this check.
        EXPECT_FALSE(tile.Has("children"));
        ReadTile(files, dir, *root, octree, back);
        return;
    }
    const TileId id = IdFromRegion(tile, octree);
    // The error halves with each level: a tile at level 3 must carry 256 / 8 = 32.
    EXPECT_DOUBLE_EQ(MemberNumber(tile, "geometricError")->ValueNumber(), std::ldexp(256.0, -static_cast<int>(id[0])));
    EXPECT_TRUE(back.m_tiles.emplace(id, !uri.empty()).second) << "tile written twice";
    // The URI must be the template filled in with the id taken from the volume, so a content
    // attached to the wrong tile is caught even when the number of contents is right.
    if (!uri.empty()) {
        EXPECT_EQ(uri, Expand(octree ? kOctreeContentTemplate : kContentTemplate, id));
    }
    const CMyJsonValue* children = MemberArray(tile, "children");
    for (int i = 0; children != nullptr && i < children->ValueArrLength(); ++i) {
        ReadTile(files, dir, *children->ValueArrItem(i)->ValueObj(), octree, back);
    }
}

// The declared tiles the expanded tree keeps (the trees refine by replacement): all, but for
// the descendants of a tile with content that has a child starting a subtree from which a tile
// without content or children is reached through tiles without content.
std::map<TileId, bool> KeptTiles(const std::map<TileId, bool>& declared, bool octree, unsigned subtreeLevels) {
    // Children are grouped under their parent's id, found by halving the coordinates: in a
    // quadtree the tile at level 3, x 5, y 2 belongs to level 2, x 2, y 1. The root has no parent
    // and is skipped.
    std::map<TileId, std::vector<TileId>> children;
    for (const auto& tile : declared) {
        const TileId& id = tile.first;
        if (id[0] == 0) continue;
        children[{id[0] - 1, id[1] / 2, id[2] / 2, octree ? id[3] / 2 : 0}].push_back(id);
    }
    // Follows tiles without content downwards. A tile with content ends that path harmlessly, and
    // one with neither content nor children is the empty leaf being looked for. The lambda calls
    // itself, which is why it is held in a std::function.
    std::function<bool(const TileId&)> reachesEmptyLeaf = [&](const TileId& id) {
        if (declared.at(id)) return false;
        if (children[id].empty()) return true;
        // Looking up a leaf with [] adds an empty list to the map, even while this loop is walking
        // another list. That is fine with std::map, where an insertion leaves references to other
        // entries valid; a container that moves its entries would break the loop.
        for (const TileId& child : children[id])
            if (reachesEmptyLeaf(child)) return true;
        return false;
    };
    std::map<TileId, bool> kept;
    // The walk starts at the root, which must be among the declared tiles, as at() throws for an
    // unknown id. The order in which pending tiles are taken does not matter, because the result
    // is a map.
    std::vector<TileId> pending{TileId{0, 0, 0, 0}};
    while (!pending.empty()) {
        const TileId id = pending.back();
        pending.pop_back();
        kept[id] = declared.at(id);
        bool stops = false;
        // One such child is enough to drop all the children of the tile, including siblings that
        // have content; the tile itself is kept. With three levels per subtree, a level 2 tile
        // with content stops here if one of its level 3 children has neither content nor children.
        for (const TileId& child : children[id])
            stops = stops || (declared.at(id) && child[0] % subtreeLevels == 0 && reachesEmptyLeaf(child));
        if (!stops) pending.insert(pending.end(), children[id].begin(), children[id].end());
    }
    return kept;
}

struct ExpandRow {
    const char* name;
    TreeShape shape;
    double probability;     // of each child of an available tile
    unsigned levelsPerFile; // 0: the default
    bool extensionForm;
};

// GoogleTest finds this overload through the row's type and prints the name on a failure; without
// it the row would be shown as raw bytes.
void PrintTo(const ExpandRow& row, std::ostream* out) { *out << row.name; }

class ImplicitExpand : public testing::TestWithParam<ExpandRow> {};

// Generates a tree, recording in declared what the writer was told to make available, then expands
// it and reads the result back through ReadTile. The expected tiles come from declared by way of
// KeptTiles and not from the expander, so the two sides are worked out separately.
TEST_P(ImplicitExpand, HoldsExactlyTheDeclaredTilesAndContents) {
    const ExpandRow& row = GetParam();
    const bool octree = row.shape.m_nChildCount == 8;
    std::map<TileId, bool> declared;
    std::vector<WrittenFile> written;
    const double p = row.probability;
    // Tiles and contents use different seeds on purpose. With one seed, a tile accepted at a
    // probability of 0.6 or less would also pass the 0.6 for content, and no tile below the root
    // would be without content in such a row.
    WriteImplicitTree(
        row.shape, [p](const TileId& id) { return Pick(id, 3, p); }, [](const TileId& id) { return Pick(id, 5, 0.6); },
        [&declared](const TileId& id, bool content) { declared[id] = content; }, written);
    MemoryFileAccess files;
    // The set/ prefix puts the tree in a subdirectory, so the template URIs have to be resolved
    // against the directory of set/tileset.json and not against the top of the file access.
    for (const WrittenFile& file : written) files.AddFile("set/" + file.m_strPath, file.m_strBytes);
    const std::string text = ImplicitTileset(row.shape, kUnitRegion, octree ? kOctreeContentTemplate : kContentTemplate,
                                             row.extensionForm);
    CMyJsonObj tileset;
    ASSERT_TRUE(tileset.Load(text.c_str()));
    // This refers into tileset, and the expansion changes the tile in place, so the checks below
    // see the rewritten root.
    CMyJsonObj& root = *tileset.FindObj("root");
    ImplicitOptions options;
    options.m_nLevelsPerFile = row.levelsPerFile;
    ImplicitExpansion expansion;
    std::string error;
    ASSERT_TRUE(ExpandImplicitTile(files, "set/tileset.json", 0, root, options, expansion, error)) << error;

    EXPECT_FALSE(root.Has("implicitTiling"));
    EXPECT_FALSE(root.Has("extensions"));
    // The root tile itself becomes a stub: its template content is replaced by the name of the
    // first expanded file, relative to the tileset's directory. ReadTile can therefore start from
    // it as from any other stub.
    EXPECT_EQ(ContentUri(root), "tileset.implicit0.0_0_0" + std::string(octree ? "_0" : "") + ".json");
    std::map<std::string, const CMyJsonObj*> byPath;
    for (const ExpandedTileset& file : expansion.m_tilesets) {
        EXPECT_EQ(MemberString(MemberObject(*file.m_pDocument, "asset"), "version"), std::string("1.0"));
        EXPECT_STREQ(MemberString(MemberObject(*file.m_pDocument, "root"), "refine"), "REPLACE");
        byPath[file.m_strPath] = file.m_pDocument.get();
    }
    ReadBack back;
    ReadTile(byPath, "set/", root, octree, back);
    const std::map<TileId, bool> kept = KeptTiles(declared, octree, row.shape.m_nSubtreeLevels);
    EXPECT_EQ(back.m_tiles, kept);
    EXPECT_EQ(back.m_filesReached.size(), expansion.m_tilesets.size()) << "every file reached once";
    // The count covers the declared tiles, including those in branches that are later dropped, so
    // it is compared with declared and not with kept. The content count below follows the same
    // rule.
    EXPECT_EQ(expansion.m_nTiles, declared.size());
    size_t contents = 0;
    for (const auto& tile : declared) contents += tile.second ? 1 : 0;
    EXPECT_EQ(expansion.m_nContents, contents);
    EXPECT_GT(declared.size(), 10u) << "the generated tree is too small to show anything";
    // Each row has to drop something, or the comparison with KeptTiles would not exercise the
    // dropping at all. Whether it does depends on the seeds, shapes and probabilities, so a change
    // to any of them can fail here although the expansion is right. The full quadtree, for
    // instance, declares 1 + 4 + 16 + 64 + 256 = 341 tiles and must keep fewer.
    EXPECT_LT(kept.size(), declared.size()) << "the tree should have branches to drop";
    // Every subtree file and buffer of the tree was read, and nothing else.
    std::set<std::string> writtenFiles, readFiles(expansion.m_readFiles.begin(), expansion.m_readFiles.end());
    // The written files include the external buffers in the rows that use them, so those must be
    // reported as read along with the subtrees.
    for (const WrittenFile& file : written) writtenFiles.insert("set/" + file.m_strPath);
    EXPECT_EQ(readFiles, writtenFiles);
}

// A shape lists the child count, the levels per subtree, the available levels and the subtree
// form. {4, 5, 6} with two levels per file makes the file cuts fall inside the first subtree,
// which covers levels 0 to 4. The row names become test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Trees, ImplicitExpand,
    testing::Values(ExpandRow{"SparseQuadtreeBinarySubtrees", {4, 2, 7, SubtreeForm::BinaryInternal}, 0.6, 0, false},
                    ExpandRow{"QuadtreeExternalBuffersAndExtensionForm", {4, 3, 6, SubtreeForm::BinaryExternal}, 0.55, 0,
                              true},
                    ExpandRow{"QuadtreeJsonSubtreesFilesCutInsideSubtrees", {4, 5, 6, SubtreeForm::Json}, 0.5, 2, false},
                    ExpandRow{"FullQuadtreeConstantAvailability", {4, 3, 5, SubtreeForm::BinaryInternal}, 1.0, 0, false},
                    ExpandRow{"SparseOctreeBinarySubtrees", {8, 2, 5, SubtreeForm::BinaryInternal}, 0.35, 0, false},
                    ExpandRow{"OctreeJsonSubtreesOneLevelPerFile", {8, 3, 4, SubtreeForm::Json}, 0.3, 1, false}),
    [](const testing::TestParamInfo<ExpandRow>& info) { return std::string(info.param.name); });

TEST(ImplicitVolumes, BoxesSplitAlongTheirOwnAxes) {
    // A box turned 90 degrees about z: its x half axis points along world y.
    TreeShape shape{4, 2, 2, SubtreeForm::BinaryInternal};
    // At level 1 just the child with x 1 and y 0 is available, so the expanded root must have a
    // single child and there is no doubt which box is being compared.
    std::vector<WrittenFile> written;
    WriteImplicitTree(
        shape, [](const TileId& id) { return id[1] == 1 && id[2] == 0; }, [](const TileId&) { return false; },
        [](const TileId&, bool) {}, written);
    MemoryFileAccess files;
    for (const WrittenFile& file : written) files.AddFile(file.m_strPath, file.m_strBytes);
    CMyJsonObj tileset;
    ASSERT_TRUE(tileset.Load(ImplicitTileset(shape, "{\"box\":[10,20,30, 0,4,0, -2,0,0, 0,0,6]}", "c/{level}.glb").c_str()));
    ImplicitExpansion expansion;
    std::string error;
    ASSERT_TRUE(ExpandImplicitTile(files, "tileset.json", 0, *tileset.FindObj("root"), {}, expansion, error)) << error;
    // Both levels belong to one subtree and land in one file, so the child is found directly under
    // that file's root and not behind a stub.
    ASSERT_EQ(expansion.m_tilesets.size(), 1u);
    const CMyJsonValue* children = MemberArray(*expansion.m_tilesets[0].m_pDocument->FindObj("root"), "children");
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->ValueArrLength(), 1);
    const CMyJsonValue* box = MemberArray(MemberObject(*children->ValueArrItem(0)->ValueObj(), "boundingVolume"), "box");
    ASSERT_NE(box, nullptr);
    // The +x half of the x axis (world +y) and the -y half of the y axis (world +x); z whole.
    const double expected[12] = {11, 22, 30, 0, 2, 0, -1, 0, 0, 0, 0, 6};
    // The child's centre is the parent's plus half of the x half axis and minus half of the y half
    // axis: (10,20,30) + (0,2,0) - (-1,0,0) = (11,22,30). Splitting along the world axes instead
    // would give another centre.
    for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(box->ValueArrItem(i)->ValueNumber(), expected[i]) << i;
}

// ---- Broken trees ----

std::string BinarySubtree(const std::string& json, const std::string& binary, uint64_t jsonLength, uint64_t binaryLength) {
    // The header takes 24 bytes: the magic, a 4-byte version and two 8-byte lengths. The lengths
    // are parameters apart from the data so that a row can declare false ones. With 2 bytes of
    // JSON and a binary length of UINT64_MAX, a plain 64-bit sum wraps round to 1 and would seem
    // to fit in the 2 bytes present.
    std::string file = "subt";
    AppendLe(file, 1, 4);
    AppendLe(file, jsonLength, 8);
    AppendLe(file, binaryLength, 8);
    return file + json + binary;
}

// Declares the true lengths, for rows whose fault lies in the JSON or the buffers and must not be
// masked by a header error.
std::string Subtree(const std::string& json, const std::string& binary = "") {
    return BinarySubtree(json, binary, json.size(), binary.size());
}

// Has no enclosing braces, so that a test can append further members before closing the object.
// The tiles are available, but they have no content and no child subtrees.
const char* const kAllAvailable =
    R"("tileAvailability":{"constant":1},"contentAvailability":[{"constant":0}],"childSubtreeAvailability":{"constant":0})";

// The root tile is loaded and expanded on its own, without a tileset around it. The limit comes
// last and has a default, so that rows not concerned with it can leave it out.
struct BrokenRow {
    const char* name;
    std::string tilesetRoot;                                 // the root tile's JSON
    std::vector<std::pair<std::string, std::string>> files;  // path, bytes
    std::string message;                                     // a part of the error
    uint64_t maxTiles = kDefaultMaxImplicitTiles;
};

void PrintTo(const BrokenRow& row, std::ostream* out) { *out << row.name; }

std::string RootTile(const std::string& implicit, const std::string& volume = kUnitRegion,
                     const std::string& content = "c/{level}/{x}/{y}.glb") {
    return "{\"boundingVolume\":" + volume + ",\"geometricError\":8,\"content\":{\"uri\":\"" + content +
           "\"},\"implicitTiling\":" + implicit + "}";
}

// The URI need not contain variables. With s/all.subtree, every subtree of the tree resolves to
// the same file, so one that declares child subtrees everywhere describes a tree 62 levels deep,
// and the tile limit has to end the expansion.
std::string Quadtree(unsigned subtreeLevels, unsigned availableLevels, const std::string& uri = "s/{level}.{x}.{y}.subtree") {
    return "{\"subdivisionScheme\":\"QUADTREE\",\"subtreeLevels\":" + std::to_string(subtreeLevels) +
           ",\"availableLevels\":" + std::to_string(availableLevels) + ",\"subtrees\":{\"uri\":\"" + uri + "\"}}";
}

// The tile availability reads buffer view 0, so an empty views list leaves it pointing at nothing.
// Two levels of a quadtree hold 1 + 4 = 5 tiles and fit in one byte; three levels hold 21 and need
// 3 bytes, so a view of 2 is too short even over a buffer of 8. A view at offset 6 with length 4
// ends at 10, beyond that buffer.
std::string WithStream(const std::string& views, const std::string& buffer) {
    return R"({"buffers":[)" + buffer + R"(],"bufferViews":[)" + views +
           R"(],"tileAvailability":{"bitstream":0},"childSubtreeAvailability":{"constant":0}})";
}

// Each row pairs a fault with the part of the message that identifies it. Rows without files fail
// before a subtree is needed, or because the first one is absent. When adding a row, keep the rest
// of the tree valid, or another error may be reported first.
std::vector<BrokenRow> BrokenRows() {
    // A valid subtree for rows whose fault lies elsewhere: in the volume, in the number of tiles
    // or in a file name that is already taken.
    const std::string good = Subtree("{" + std::string(kAllAvailable) + "}");
    return {
        {"S2VolumesCannotBePlaced",
         RootTile(Quadtree(2, 2), R"({"extensions":{"3DTILES_bounding_volume_S2":{"tokens":"1"}}})"),
         {{"s/0.0.0.subtree", good}},
         "an S2 bounding volume, which viewers of 3D Tiles 1.0 cannot place"},
        {"SpheresCannotBeSubdivided", RootTile(Quadtree(2, 2), R"({"sphere":[0,0,0,1]})"), {}, "bounding sphere"},
        {"UnknownScheme", RootTile(R"({"subdivisionScheme":"BINARY","subtreeLevels":1,"availableLevels":1,"subtrees":{"uri":"a"}})"),
         {}, "subdivisionScheme \"BINARY\" is neither QUADTREE nor OCTREE"},
        {"SubtreeLevelsBeyondIndices", RootTile(Quadtree(40, 41)), {}, "subtreeLevels must be a whole number from 1 to 31"},
        {"AvailableLevelsBeyondIndices", RootTile(Quadtree(2, 100)), {}, "availableLevels must be a whole number from 1 to 62"},
        {"UnknownTemplateVariable", RootTile(Quadtree(2, 2, "s/{level}/{u}.subtree")), {}, "unknown variable \"u\""},
        {"OctreeVariableInQuadtree", RootTile(Quadtree(2, 2), kUnitRegion, "c/{z}.glb"), {}, "unknown variable \"z\""},
        {"UnclosedTemplateVariable", RootTile(Quadtree(2, 2, "s/{level.subtree")), {}, "unknown variable \"{level.subtree\""},
        {"SubtreeTemplateLeavesTheRoot", RootTile(Quadtree(2, 2, "../../s/{level}.subtree")), {},
         "it leads outside the tileset root"},
        {"MissingSubtree", RootTile(Quadtree(2, 2)), {}, "cannot open s/0.0.0.subtree"},
        {"HeaderCutShort", RootTile(Quadtree(2, 2)), {{"s/0.0.0.subtree", "subt\1\0\0\0\4"}}, "its header is cut short"},
        {"JsonLengthLies", RootTile(Quadtree(2, 2)),
         {{"s/0.0.0.subtree", BinarySubtree("{}", "", 1000, 0)}},
         "it declares 1000 bytes of JSON and 0 binary bytes but holds 2 after its header"},
        {"BinaryLengthWrapsAround", RootTile(Quadtree(2, 2)),
         {{"s/0.0.0.subtree", BinarySubtree("{}", "", 2, UINT64_MAX)}}, "binary bytes but holds 2"},
        {"BitstreamShorterThanItsTiles", RootTile(Quadtree(3, 3)),
         {{"s/0.0.0.subtree",
           Subtree(WithStream(R"({"buffer":0,"byteLength":2})", R"({"byteLength":8})"), std::string(8, '\xFF'))}},
         "tileAvailability bitstream holds 2 bytes, fewer than its 21 bits"},
        {"BufferViewLeavesItsBuffer", RootTile(Quadtree(2, 2)),
         {{"s/0.0.0.subtree",
           Subtree(WithStream(R"({"buffer":0,"byteOffset":6,"byteLength":4})", R"({"byteLength":8})"), std::string(8, '\1'))}},
         "the buffer view of its tileAvailability leaves its buffer"},
        {"InternalBufferLongerThanTheChunk", RootTile(Quadtree(2, 2)),
         {{"s/0.0.0.subtree", Subtree(WithStream(R"({"buffer":0,"byteLength":1})", R"({"byteLength":64})"), std::string(8, '\1'))}},
         "buffer 0 has no URI and is longer than the binary chunk"},
        {"ExternalBufferShorterThanDeclared", RootTile(Quadtree(2, 2)),
         {{"s/0.0.0.subtree", Subtree(WithStream(R"({"buffer":0,"byteLength":1})", R"({"uri":"b.bin","byteLength":64})"))},
          {"s/b.bin", "\x1F"}},
         "buffer 0 declares 64 bytes but b.bin holds 1"},
        {"ExternalBufferLeavesTheRoot", RootTile(Quadtree(2, 2)),
         {{"s/0.0.0.subtree", Subtree(WithStream(R"({"buffer":0,"byteLength":1})", R"({"uri":"../../b.bin","byteLength":1})"))}},
         "it leads outside the tileset root"},
        {"MissingBufferView", RootTile(Quadtree(2, 2)), {{"s/0.0.0.subtree", Subtree(WithStream("", R"({"byteLength":1})"))}},
         "the buffer view of its tileAvailability does not exist"},
        {"ConstantNeitherZeroNorOne", RootTile(Quadtree(2, 2)),
         {{"s/0.0.0.subtree", Subtree(R"({"tileAvailability":{"constant":2},"childSubtreeAvailability":{"constant":0}})")}},
         "its tileAvailability constant is neither 0 nor 1"},
        {"NoChildSubtreeAvailability", RootTile(Quadtree(2, 2)),
         {{"s/0.0.0.subtree", Subtree(R"({"tileAvailability":{"constant":1}})")}},
         "its childSubtreeAvailability is missing"},
        {"RootTileNotAvailable", RootTile(Quadtree(2, 2)),
         {{"s/0.0.0.subtree", Subtree(R"({"tileAvailability":{"constant":0},"childSubtreeAvailability":{"constant":0}})")}},
         "its root tile is not available"},
        {"JsonSubtreeNotJson", RootTile(Quadtree(2, 2, "s/{level}.json")), {{"s/0.json", "{\"tileAvailability\":"}},
         "its JSON is not valid"},
        {"ExpansionAboveTheLimitNamesItAndTheOption", RootTile(Quadtree(20, 62)),
         {{"s/0.0.0.subtree", good}},
         "more than 1000 available tiles, the limit (raise it with --max-implicit-tiles)",
         1000},
        {"ChildSubtreesEverywhereStopAtTheLimit", RootTile(Quadtree(1, 62, "s/all.subtree")),
         {{"s/all.subtree",
           Subtree(R"({"tileAvailability":{"constant":1},"childSubtreeAvailability":{"constant":1}})")}},
         "more than 1000 available tiles, the limit",
         1000},
        {"ExpandedNameTaken", RootTile(Quadtree(2, 2)),
         {{"s/0.0.0.subtree", good}, {"tileset.implicit0.0_0_0.json", "{}"}},
         "the file tileset.implicit0.0_0_0.json for the expanded tiles exists already"},
    };
}

class ImplicitBroken : public testing::TestWithParam<BrokenRow> {};

TEST_P(ImplicitBroken, FailsTheTileWithAClearMessage) {
    const BrokenRow& row = GetParam();
    MemoryFileAccess files;
    for (const auto& file : row.files) files.AddFile(file.first, file.second);
    CMyJsonObj tile;
    ASSERT_TRUE(tile.Load(row.tilesetRoot.c_str())) << row.tilesetRoot;
    std::string before;
    // The tile is compared as serialized text before and after the call, which reveals a change to
    // any member, not just to the ones the expansion is expected to touch.
    tile.CreateJson(false, before);
    ImplicitOptions options;
    // A limit of 1000 lets the rows about huge trees fail after little work, while the others keep
    // the default.
    options.m_nMaxTiles = row.maxTiles;
    ImplicitExpansion expansion;
    std::string error;
    EXPECT_FALSE(ExpandImplicitTile(files, "tileset.json", 0, tile, options, expansion, error));
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
    std::string after;
    tile.CreateJson(false, after);
    EXPECT_EQ(after, before) << "a failed expansion leaves the tile as it was";
    // No file may be handed over from a tree that was abandoned part of the way.
    EXPECT_TRUE(expansion.m_tilesets.empty());
}

INSTANTIATE_TEST_SUITE_P(Trees, ImplicitBroken, testing::ValuesIn(BrokenRows()),
                         [](const testing::TestParamInfo<BrokenRow>& info) { return std::string(info.param.name); });

// Metadata does not fail the tile. The warnings are compared as a list, so their number and order
// count as well as their text. One level in one subtree gives the single tile expected at the end.
TEST(ImplicitSubtrees, MetadataIsDroppedWithAWarning) {
    MemoryFileAccess files;
    files.AddFile("s/0.0.0.subtree", Subtree("{" + std::string(kAllAvailable) +
                                             R"(,"tileMetadata":0,"propertyTables":[{"class":"c","count":1}]})"));
    CMyJsonObj tile;
    ASSERT_TRUE(tile.Load(RootTile(Quadtree(1, 1)).c_str()));
    ImplicitExpansion expansion;
    std::string error;
    ASSERT_TRUE(ExpandImplicitTile(files, "tileset.json", 0, tile, {}, expansion, error)) << error;
    EXPECT_EQ(expansion.m_warnings,
              (std::vector<std::string>{"subtree s/0.0.0.subtree: its tileMetadata has no 3D Tiles 1.0 form and is dropped",
                                        "subtree s/0.0.0.subtree: its propertyTables has no 3D Tiles 1.0 form and is dropped"}));
    EXPECT_EQ(expansion.m_nTiles, 1u);
}

// The plan copies no subtree file of an expanded tree (the 1.0 tree names none), but one that a
// content of the tileset names, and every other file.
struct SubtreeCopyRow {
    const char* name;
    SubtreeForm form;
    bool contentNamesASubtree;  // a tile beside the implicit one names the first subtree file
    bool expansionFails;        // the implicit tile is refused: its files stay ordinary files
};

void PrintTo(const SubtreeCopyRow& row, std::ostream* out) { *out << row.name; }

class ExpandedSubtrees : public testing::TestWithParam<SubtreeCopyRow> {};

TEST_P(ExpandedSubtrees, AreNotCopiedUnlessSomethingNamesThem) {
    const SubtreeCopyRow& row = GetParam();
    // Six levels in subtrees of two put subtree roots at levels 0, 2 and 4, so a sparse tree still
    // has several subtree files to look for among the copies.
    const TreeShape shape{4, 2, 6, row.form};
    std::vector<WrittenFile> written;
    // No tile has content, so the plan has no template contents to look for and the copies concern
    // the subtree files and the readme alone.
    WriteImplicitTree(
        shape, [](const TileId& id) { return Pick(id, 7, 0.6); }, [](const TileId&) { return false; },
        [](const TileId&, bool) {}, written);
    MemoryFileAccess files;
    std::set<std::string> subtreeFiles;
    for (const WrittenFile& file : written) {
        files.AddFile(file.m_strPath, file.m_strBytes);
        // Holds every file the writer produced, so with external buffers the buffer files are
        // covered by the same expectations as the subtrees.
        subtreeFiles.insert(file.m_strPath);
    }
    // An ordinary file that nothing names. It must be copied in every row, which shows that the
    // plan leaves out the subtree files and not unnamed files in general.
    files.AddFile("readme.txt", "copied");
    CMyJsonObj implicitSet;
    // A bounding sphere cannot be subdivided, so it makes the expansion refuse the tile while the
    // subtree files themselves stay valid.
    ASSERT_TRUE(implicitSet.Load(ImplicitTileset(shape, row.expansionFails ? "{\"sphere\":[0,0,0,1]}" : kUnitRegion,
                                                 kContentTemplate).c_str()));
    // Just the root tile of this tileset is used: it is embedded as a child of another root, so
    // the implicit tile is not the root and can have a sibling beside it.
    std::string implicitRoot;
    implicitSet.FindObj("root")->CreateJson(false, implicitRoot);
    const std::string& named = written.front().m_strPath;
    // The text begins with a comma because it continues the children array after the implicit
    // tile; when empty, that tile is the only child. The raw literal ends with the opening quote
    // of the URI, which the last piece closes.
    const std::string beside =
        row.contentNamesASubtree ? R"(,{"boundingVolume":{"region":[0,0,1,1,0,1]},"geometricError":0,"content":{"uri":")" + named + "\"}}" : "";
    files.AddFile("tileset.json", R"({"asset":{"version":"1.1"},"geometricError":512,"root":{"boundingVolume":)"
                                  R"({"region":[0,0,1,1,0,1]},"geometricError":512,"children":[)" + implicitRoot + beside + "]}}");
    TilesetPlan plan;
    std::string error;
    // Planning succeeds even when the implicit tile is refused. The refusal shows up in
    // m_failures, and the remaining files are still planned.
    ASSERT_TRUE(PlanTileset(files, "tileset.json", RunInOrder, plan, error)) << error;
    EXPECT_EQ(plan.m_failures.empty(), !row.expansionFails);
    std::set<std::string> copied;
    for (const TileTask& copy : plan.m_copies) copied.insert(copy.m_strSource);
    // Begins with the file copied in every row, then adds what the row's two flags call for. The
    // sets are compared for equality, so an extra copy fails the test just as a missing one does.
    std::set<std::string> expected{"readme.txt"};
    if (row.expansionFails) expected.insert(subtreeFiles.begin(), subtreeFiles.end());
    if (row.contentNamesASubtree) expected.insert(named);
    EXPECT_EQ(copied, expected);
    EXPECT_GT(subtreeFiles.size(), 2u) << "the generated tree should have child subtrees";
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ExpandedSubtrees,
    testing::Values(SubtreeCopyRow{"BinarySubtrees", SubtreeForm::BinaryInternal, false, false},
                    SubtreeCopyRow{"ExternalBuffersToo", SubtreeForm::BinaryExternal, false, false},
                    SubtreeCopyRow{"JsonSubtrees", SubtreeForm::Json, false, false},
                    SubtreeCopyRow{"OneNamedByAContent", SubtreeForm::BinaryInternal, true, false},
                    SubtreeCopyRow{"TreeThatFailedKeepsItsFiles", SubtreeForm::BinaryExternal, false, true}),
    [](const testing::TestParamInfo<SubtreeCopyRow>& info) { return std::string(info.param.name); });

}  // namespace
