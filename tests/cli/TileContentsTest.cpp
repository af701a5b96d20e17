// Contents of every kind through ConvertTileContent: what each keeps and changes, and a table
// of lying containers and damaged gzip streams, each failing with its own message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestModels.h"
#include "TestUtil.h"
#include "gzip/Gzip.h"
#include "tiles/Tiles.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A failed read is recorded with EXPECT, because ASSERT macros work only in functions returning
// void. The caller goes on with whatever was read, so BadContents checks for an empty input before
// it changes bytes.
Bytes TileFixture(const char* name) {
    Bytes bytes;
    EXPECT_TRUE(testutil::ReadFileBytes(FixturePath((std::string("tiles/") + name).c_str()), bytes)) << name;
    return bytes;
}

// Stores the value low byte first, the byte order of the tile headers: 4000000000 is 0xEE6B2800
// and goes in as 00 28 6B EE. It overwrites in place, so offset + 4 must not pass the end of the
// vector.
void PutUint32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

Bytes Gzipped(const Bytes& bytes) {
    Bytes packed;
    std::string error;
    EXPECT_TRUE(Gzip(bytes.data(), bytes.size(), packed, error)) << error;
    return packed;
}

// The default options fit tiles that carry their model. A test that expects a model URI to be
// replaced has to pass m_bModelUriKnown and m_modelUris itself.
bool Convert(const Bytes& input, ConvertedTile& result, std::string& error, const TileConversion& options = {}) {
    return ConvertTileContent(input.data(), input.size(), NoResourceReader(), options, result, error);
}

// A composite of `depth` composites around one b3dm.
Bytes Nested(unsigned depth) {
    // Depth 0 gives the bare b3dm, depth 2 a cmpt holding a cmpt holding the b3dm. The depth limit
    // is tested with kMaxCmptDepth + 1.
    Bytes tile = TileFixture("city/building0.b3dm");
    for (unsigned i = 0; i < depth; ++i) {
        std::string error;
        Bytes outer;
        EXPECT_TRUE(WriteCmpt({tile}, outer, error)) << error;
        // The composite just written becomes the inner tile of the next turn.
        tile.swap(outer);
    }
    return tile;
}

TEST(TileContents, InstancedTileKeepsItsTablesAndGetsGltf1) {
    const Bytes input = TileFixture("instanced/embedded.i3dm");
    ConvertedTile result;
    std::string error;
    ASSERT_TRUE(Convert(input, result, error)) << error;
    EXPECT_EQ(result.m_kind, ContentKind::I3dm);
    I3dmContent before, after;
    ASSERT_TRUE(ReadI3dm(input.data(), input.size(), before, error)) << error;
    ASSERT_TRUE(ReadI3dm(result.m_bytes.data(), result.m_bytes.size(), after, error)) << error;
    EXPECT_EQ(after.m_tables.m_strFeatureTableJson, before.m_tables.m_strFeatureTableJson);  // RTC_CENTER too
    EXPECT_EQ(after.m_tables.m_featureTableBinary, before.m_tables.m_featureTableBinary);
    EXPECT_EQ(after.m_tables.m_strBatchTableJson, before.m_tables.m_strBatchTableJson);
    // 3D Tiles asks for tile lengths that are multiples of 8. The glTF 1.0 model need not be as
    // long as the one it replaces, so the alignment has to be made anew.
    EXPECT_EQ(result.m_bytes.size() % 8, 0u);
    Gltf1File model;
    ASSERT_TRUE(ReadGltf1Glb(after.m_pGltf, static_cast<size_t>(after.m_nGltfLength), model, error)) << error;
    // The viewer gives instances their ids: the model declares none.
    EXPECT_EQ(model.m_pDocument->FindObj("techniques")->CreateJson(false).Bytes().find("_BATCHID"), std::string::npos);
}

TEST(TileContents, ModelUriIsReplacedUnpaddedAndTheTileEndsAligned) {
    const Bytes input = TileFixture("instanced/by_uri_a.i3dm");
    TileConversion options;
    options.m_bModelUriKnown = true;
    // The key is the URI as the tile spells it, the value is the text written in its place.
    options.m_modelUris["tree.glb"] = "tree-gltf1.glb";
    ConvertedTile result;
    std::string error;
    ASSERT_TRUE(Convert(input, result, error, options)) << error;
    EXPECT_EQ(result.m_bytes.size() % 8, 0u);
    // The new URI has 14 characters, so these 14 bytes equal it only when nothing follows. With
    // the length also a multiple of 8, the padding must sit before the URI: the header takes 32
    // bytes, 32 + 14 leaves a remainder of 6, so the tables between them must have a length of 2
    // modulo 8.
    const std::string tail(result.m_bytes.end() - 14, result.m_bytes.end());
    EXPECT_EQ(tail, "tree-gltf1.glb");  // the last bytes are the URI: no padding is read as part of it
    I3dmContent after;
    ASSERT_TRUE(ReadI3dm(result.m_bytes.data(), result.m_bytes.size(), after, error)) << error;
    EXPECT_EQ(after.m_strUri, "tree-gltf1.glb");
}

// Walks a converted content as a viewer reads it, each composite by its inner tiles' own
// lengths: the URIs its i3dm tiles name, in order; every length and alignment that is off.
void CollectModelUris(const unsigned char* bytes, uint64_t length, std::vector<std::string>& uris,
                      std::vector<std::string>& problems) {
    std::string error;
    // The recursion below comes through here with the length of each inner tile, so alignment is
    // checked at every level and not just for the outermost content.
    if (length % 8 != 0) problems.push_back("a tile of " + std::to_string(length) + " bytes");
    const ContentKind kind = DetectContentKind(bytes, static_cast<size_t>(length));
    if (kind == ContentKind::Cmpt) {
        std::vector<CmptInnerTile> inner;
        // push_back returns void, so this one statement notes the error and leaves the function.
        // The tiles around the unreadable one are still walked by the caller.
        if (!ReadCmpt(bytes, length, inner, error)) return problems.push_back(error);
        // Adds up where the last inner tile ends. With a 16-byte header and tiles of 64 and 48
        // bytes the end is 128; a composite declaring 136 would carry 8 bytes that belong to no
        // tile.
        uint64_t end = kCmptHeaderLength;
        for (const CmptInnerTile& tile : inner) {
            end += tile.m_nLength;
            // Descending at once, before the next sibling, lists the URIs depth first in file
            // order, which is the order the rows expect.
            CollectModelUris(tile.m_pBytes, tile.m_nLength, uris, problems);
        }
        if (end != length) problems.push_back("inner tiles end before the composite");
    } else if (kind == ContentKind::I3dm) {
        I3dmContent tile;
        // A gltfFormat of 0 means the bytes behind the tables are a URI, 1 means they are an
        // embedded GLB; embedded models add nothing to the list.
        if (!ReadI3dm(bytes, length, tile, error)) return problems.push_back(error);
        // The oldest viewers take every byte behind the tables as the URI.
        if (tile.m_nGltfFormat == 0) uris.emplace_back(reinterpret_cast<const char*>(tile.m_pGltf), tile.m_nGltfLength);
    } else if (kind == ContentKind::B3dm) {
        B3dmContent tile;
        if (!ReadB3dm(bytes, length, tile, error)) return problems.push_back(error);
        // Bytes 0 to 3 of a GLB are its magic and byte 4 is the low byte of the little-endian
        // version: 1 for binary glTF 1.0, 2 for a GLB of glTF 2.0.
        if (tile.m_pGlb[4] != 1) problems.push_back("a b3dm without glTF 1.0");
    }
}

// One conversion with its replacements and the URIs expected afterwards. A fixture may appear in
// several rows with different replacements.
struct NestedUriRow {
    const char* m_pFixture;
    std::map<std::string, std::string> m_renamed;  // as the planning hands them over
    std::vector<std::string> m_uris;               // what the converted content names, in order
};

// GoogleTest finds this overload by the argument's type and prints the fixture name in place of
// the raw bytes of the row.
void PrintTo(const NestedUriRow& row, std::ostream* out) { *out << row.m_pFixture; }

class NestedModelUris : public ::testing::TestWithParam<NestedUriRow> {};

TEST_P(NestedModelUris, AreReplacedAndTheContainersWrittenAgain) {
    const Bytes input = TileFixture(GetParam().m_pFixture);
    TileConversion options;
    options.m_bModelUriKnown = true;
    options.m_modelUris = GetParam().m_renamed;
    ConvertedTile result;
    std::string error;
    ASSERT_TRUE(Convert(input, result, error, options)) << error;
    // Guards the checks below: a result reported as unchanged would mean that no container had
    // been written again.
    ASSERT_TRUE(result.m_bChanged);
    Bytes expanded = result.m_bytes;
    // The input decides how the output is read: a fixture that came in as a gzip stream must go
    // out as one, otherwise Gunzip fails here.
    if (IsGzip(input.data(), input.size())) {
        ASSERT_TRUE(Gunzip(result.m_bytes.data(), result.m_bytes.size(), expanded, error)) << error;
    }
    std::vector<std::string> uris, problems;
    CollectModelUris(expanded.data(), expanded.size(), uris, problems);
    EXPECT_EQ(uris, GetParam().m_uris);
    // Comparing with an empty list, where empty() would do, makes a failure print the problems
    // themselves.
    EXPECT_EQ(problems, std::vector<std::string>{});
}

// The map is matched by spelling: "tree.glb" and "./tree.glb" may mean the same file, yet they
// need an entry each and keep their own form in the output.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, NestedModelUris,
    ::testing::Values(
        NestedUriRow{"nested/composite.cmpt",
                     {{"tree.glb", "tree-gltf1.glb"}, {"./tree.glb", "./tree-gltf1.glb"}},
                     {"tree-gltf1.glb", "./tree-gltf1.glb"}},
        // A model of glTF 1.0 keeps its URI beside one that is replaced.
        NestedUriRow{"nested/composite.cmpt", {{"./tree.glb", "./tree-gltf1-2.glb"}}, {"tree.glb", "./tree-gltf1-2.glb"}},
        NestedUriRow{"nested/packed.i3dm", {{"tree.glb", "tree-gltf1.glb"}}, {"tree-gltf1.glb"}},
        NestedUriRow{"nested/sub/packed.cmpt", {{"../tree.glb", "../models/tree-gltf1.glb"}}, {"../models/tree-gltf1.glb"}}),
    [](const ::testing::TestParamInfo<NestedUriRow>& info) {
        // GoogleTest allows letters, digits and underscores in these names, so other characters
        // are replaced. The index keeps the two rows of one fixture apart: nested_composite_cmpt_0
        // and nested_composite_cmpt_1.
        std::string name = info.param.m_pFixture;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name + "_" + std::to_string(info.index);
    });

TEST(TileContents, ModelUrisOfANestedContentAreListedOnceInOrder) {
    std::vector<std::string> uris;
    const Bytes composite = TileFixture("nested/composite.cmpt");
    ASSERT_TRUE(ListModelUris(composite.data(), composite.size(), uris));
    EXPECT_EQ(uris, (std::vector<std::string>{"tree.glb", "./tree.glb"}));
    const Bytes packed = TileFixture("nested/sub/packed.cmpt");
    // The vector still holds the result of the call before, so this and the next expectation also
    // show that ListModelUris replaces the contents and does not append.
    ASSERT_TRUE(ListModelUris(packed.data(), packed.size(), uris));
    EXPECT_EQ(uris, std::vector<std::string>{"../tree.glb"});
    // A gzip stream of a batched tile is not expanded whole: it names no model.
    const Bytes b3dm = TileFixture("gzip/packed.b3dm");
    ASSERT_TRUE(ListModelUris(b3dm.data(), b3dm.size(), uris));
    EXPECT_EQ(uris, std::vector<std::string>{});
    Bytes cut = composite;
    // The composite now declares 40 bytes more than it has. Listing must fail instead of returning
    // the URIs of the part that is left.
    cut.resize(cut.size() - 40);
    EXPECT_FALSE(ListModelUris(cut.data(), cut.size(), uris));
}

TEST(TileContents, CompositeConvertsEveryInnerTileByItsKind) {
    const Bytes input = TileFixture("composite/composite.cmpt");
    ConvertedTile result;
    std::string error;
    ASSERT_TRUE(Convert(input, result, error)) << error;
    std::vector<CmptInnerTile> inner;
    ASSERT_TRUE(ReadCmpt(result.m_bytes.data(), result.m_bytes.size(), inner, error)) << error;
    // Must be an ASSERT: the lines below index the first three tiles. They also pin the order,
    // since inner tiles have to come out in the order they went in.
    ASSERT_EQ(inner.size(), 3u);
    EXPECT_EQ(DetectContentKind(inner[0].m_pBytes, inner[0].m_nLength), ContentKind::B3dm);
    EXPECT_EQ(DetectContentKind(inner[1].m_pBytes, inner[1].m_nLength), ContentKind::I3dm);
    EXPECT_EQ(DetectContentKind(inner[2].m_pBytes, inner[2].m_nLength), ContentKind::Cmpt);
    for (const CmptInnerTile& tile : inner) EXPECT_EQ(tile.m_nLength % 8, 0u);
    B3dmContent house;
    ASSERT_TRUE(ReadB3dm(inner[0].m_pBytes, inner[0].m_nLength, house, error)) << error;
    EXPECT_EQ(house.m_pGlb[4], 1);
}

TEST(TileContents, PointCloudsAndGzippedTilesOfGltf1AreKept) {
    const Bytes points = TileFixture("composite/points.pnts");
    ConvertedTile result;
    std::string error;
    ASSERT_TRUE(Convert(points, result, error)) << error;
    // A point cloud holds no glTF, so there is nothing to convert and no reason to write it again.
    EXPECT_FALSE(result.m_bChanged);
    EXPECT_EQ(result.m_kind, ContentKind::Pnts);
    const Bytes packedPoints = Gzipped(points);
    ASSERT_TRUE(Convert(packedPoints, result, error)) << error;
    EXPECT_FALSE(result.m_bChanged);
    // The very same stream must come back. Expanding and packing it again could give other bytes
    // for the same tile.
    EXPECT_EQ(result.m_bytes, packedPoints);
}

TEST(TileContents, GzipStreamIsWrittenBackCompressed) {
    const Bytes input = TileFixture("gzip/packed.b3dm");
    ConvertedTile result;
    std::string error;
    ASSERT_TRUE(Convert(input, result, error)) << error;
    // The kind is that of the tile inside the stream, not of the gzip wrapping.
    EXPECT_EQ(result.m_kind, ContentKind::B3dm);
    Bytes expanded;
    ASSERT_TRUE(Gunzip(result.m_bytes.data(), result.m_bytes.size(), expanded, error)) << error;
    B3dmContent tile;
    ASSERT_TRUE(ReadB3dm(expanded.data(), expanded.size(), tile, error)) << error;
    EXPECT_EQ(tile.m_pGlb[4], 1);
}

TEST(TileContents, GunzipStopsAtItsBound) {
    // 1,048,576 zero bytes shrink to a small stream, so the size of the input says little about
    // the size of the output and the bound has to act while expanding.
    const Bytes zeros(1 << 20, 0);
    const Bytes bomb = Gzipped(zeros);
    Bytes out;
    std::string error;
    // The bound is inclusive: one byte less than the content fails, exactly its size passes below.
    EXPECT_FALSE(Gunzip(bomb.data(), bomb.size(), out, error, (1 << 20) - 1));
    EXPECT_NE(error.find("expands to more than"), std::string::npos) << error;
    EXPECT_TRUE(Gunzip(bomb.data(), bomb.size(), out, error, 1 << 20)) << error;
    // The failed call used the same vector, so equality also shows that no leftover of it stays in
    // front of the data.
    EXPECT_EQ(out, zeros);
}

// One way to damage a good fixture. The change is made in place on the loaded bytes; rows writing
// at 16 + 8 hit the byteLength of inner tile 0, which starts right behind the 16-byte cmpt header
// and keeps its length at offset 8 like the other tile formats.
struct BadContent {
    const char* m_pName;
    const char* m_pFixture;
    std::function<void(Bytes&)> m_mutate;
    const char* m_pMessage;  // a part of the error
};

void PrintTo(const BadContent& row, std::ostream* out) { *out << row.m_pName; }

class BadContents : public ::testing::TestWithParam<BadContent> {};

TEST_P(BadContents, FailWithTheirReason) {
    Bytes input = TileFixture(GetParam().m_pFixture);
    // The changes write at fixed offsets or search the bytes, so they need a fixture that was
    // really read.
    ASSERT_FALSE(input.empty());
    GetParam().m_mutate(input);
    ConvertedTile result;
    std::string error;
    EXPECT_FALSE(Convert(input, result, error));
    // Comparing a part of the message proves that the intended check refused the input and not an
    // earlier one, while the sizes in the text stay free to change with the fixture.
    EXPECT_NE(error.find(GetParam().m_pMessage), std::string::npos) << error;
}

// Offsets of the i3dm header: 8 byteLength, 12 feature JSON, 16 feature binary, 20 batch
// JSON, 24 batch binary, 28 gltfFormat; of the cmpt header: 8 byteLength, 12 tilesLength.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadContents,
    ::testing::Values(
        BadContent{"I3dmByteLengthLies", "instanced/embedded.i3dm", [](Bytes& b) { PutUint32(b, 8, b.size() + 8); },
                   "i3dm header declares"},
        BadContent{"I3dmTablesOverrun", "instanced/embedded.i3dm", [](Bytes& b) { PutUint32(b, 16, 0xFFFFFF00u); },
                   "i3dm tables declare"},
        BadContent{"I3dmUnknownFormat", "instanced/embedded.i3dm", [](Bytes& b) { PutUint32(b, 28, 2); },
                   "unknown i3dm gltfFormat 2"},
        BadContent{"InstancesBeyondTheTable", "instanced/embedded.i3dm",
                   [](Bytes& b) {
                       // The fixture must contain exactly this text, with no space after the colon
                       // and a count of 4.
                       const std::string count = "\"INSTANCES_LENGTH\":4";
                       // The search yields the position of the opening quote, and index 19 from
                       // there is the digit. Swapping 4 for 9 keeps the JSON as long as before, so
                       // the header lengths stay true and the instance count alone is wrong.
                       std::search(b.begin(), b.end(), count.begin(), count.end())[count.size() - 1] = '9';
                   },
                   "the i3dm POSITION of 9 instances needs"},
        BadContent{"UriOfANestedI3dmIsRefused", "instanced/by_uri_a.i3dm",
                   [](Bytes& b) {
                       // Wraps the tile in a composite. Convert runs with default options here, so
                       // no replacement for the URI is supplied, and the refusal must also reach a
                       // tile that lies inside another.
                       Bytes outer;
                       std::string error;
                       WriteCmpt({b}, outer, error);
                       b.swap(outer);
                   },
                   "names its model by URI"},
        BadContent{"CmptByteLengthLies", "composite/composite.cmpt", [](Bytes& b) { PutUint32(b, 8, b.size() - 8); },
                   "cmpt header declares"},
        BadContent{"CmptTileCountLies", "composite/composite.cmpt", [](Bytes& b) { PutUint32(b, 12, 4000000000u); },
                   "inner tiles, more than"},
        BadContent{"CmptInnerTileOverruns", "composite/composite.cmpt",
                   [](Bytes& b) { PutUint32(b, 16 + 8, b.size()); }, "inner tile 0 of the cmpt declares"},
        BadContent{"CmptInnerTileTooShort", "composite/composite.cmpt", [](Bytes& b) { PutUint32(b, 16 + 8, 4); },
                   "inner tile 0 of the cmpt declares 4 bytes"},
        BadContent{"CmptNestsWithoutEnd", "city/building0.b3dm", [](Bytes& b) { b = Nested(kMaxCmptDepth + 1); },
                   "nest deeper than"},
        BadContent{"GzipCutShort", "gzip/packed.b3dm", [](Bytes& b) { b.resize(b.size() / 2); }, "cut short"},
        BadContent{"GzipConcatenated", "gzip/packed.b3dm", [](Bytes& b) { const Bytes copy = b; b.insert(b.end(), copy.begin(), copy.end()); },
                   "more data follows"},
        BadContent{"GzipDamaged", "gzip/packed.b3dm", [](Bytes& b) { for (size_t i = 20; i < 60; ++i) b[i] ^= 0x5A; },
                   "gzip: the stream"},
        BadContent{"NoTileAtAll", "city/tileset.json", [](Bytes& b) { b.assign(b.size(), 'x'); },
                   "not a tile this tool reads"}),
    [](const ::testing::TestParamInfo<BadContent>& info) { return std::string(info.param.m_pName); });

}  // namespace
