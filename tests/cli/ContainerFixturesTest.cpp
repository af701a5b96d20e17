// The containers the tool reads, as public tools write them: the fixtures of tests/data/cli
// (made by tests/data/cli/make_cli_fixtures.js with glTF-Transform, the tiles checked by
// CesiumJS's b3dm parser).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestModels.h"
#include "tiles/Tiles.h"
#include "cli/Convert.h"
#include "cli/FileIO.h"
#include "support/Gltf1Invariants.h"

namespace {

std::vector<unsigned char> ReadFixture(const std::string& name) {
    std::vector<unsigned char> bytes;
    std::string error;
    EXPECT_TRUE(ReadWholeFile(FixturePath(("cli/" + name).c_str()), bytes, error)) << error;
    return bytes;
}

struct Converted {
    bool m_bOk = false;
    std::string m_strError;
    std::vector<unsigned char> m_bytes;
};

Converted ConvertFixture(const std::string& name, OutputContainer output, bool embedImages) {
    const std::vector<unsigned char> input = ReadFixture(name);
    ModelConversion options;
    options.m_strPrefix = "fixture";
    options.m_output = output;
    options.m_bEmbedImages = embedImages;
    ConvertedModel result;
    Converted converted;
    converted.m_bOk = ConvertModel(input.data(), input.size(), FolderResourceReader(FixturePath("cli")), options,
                                   result, converted.m_strError);
    converted.m_bytes = std::move(result.m_bytes);
    return converted;
}

// The four table sections and the glTF of a tile in the 28-byte layout, as stored.
struct TileSections {
    std::string m_sections[4];
    std::vector<unsigned char> m_glb;
};

bool SplitTile(const std::vector<unsigned char>& tile, uint64_t headerLength, const uint64_t lengths[4],
               TileSections& out) {
    uint64_t at = headerLength;
    for (int i = 0; i < 4; ++i) {
        if (at + lengths[i] > tile.size()) return false;
        out.m_sections[i].assign(tile.begin() + static_cast<std::ptrdiff_t>(at),
                                 tile.begin() + static_cast<std::ptrdiff_t>(at + lengths[i]));
        at += lengths[i];
    }
    out.m_glb.assign(tile.begin() + static_cast<std::ptrdiff_t>(at), tile.end());
    return true;
}

bool SplitCurrentTile(const std::vector<unsigned char>& tile, TileSections& out) {
    if (tile.size() < 28) return false;
    const uint64_t lengths[4] = {Uint32At(tile, 12), Uint32At(tile, 16), Uint32At(tile, 20), Uint32At(tile, 24)};
    return SplitTile(tile, 28, lengths, out);
}

std::string WithoutTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool Contains(const std::vector<unsigned char>& haystack, const std::vector<unsigned char>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

::testing::AssertionResult WellFormedGltf1(const unsigned char* bytes, size_t length, Gltf1File& gltf) {
    std::string error;
    if (!ReadGltf1Glb(bytes, length, gltf, error)) return ::testing::AssertionFailure() << error;
    const std::vector<std::string> problems =
        CheckGltf1Invariants(*gltf.m_pDocument, gltf.m_body.data(), gltf.m_body.size(), true);
    if (!problems.empty()) return ::testing::AssertionFailure() << problems.front();
    return ::testing::AssertionSuccess();
}

// The uri of the one image of a converted document, or "" when it has none.
std::string ImageUri(const Gltf1File& gltf) {
    CMyJsonValue* images = gltf.m_pDocument->Find("images");
    if (images == nullptr || images->ValueObj() == nullptr || images->ValueObj()->ValueCount() != 1) return "";
    CMyJsonObj* image = images->ValueObj()->ItemObj(0);
    CMyJsonValue* uri = image != nullptr ? image->Find("uri") : nullptr;
    return uri != nullptr && uri->IsStr() ? uri->ValueStr() : "";
}

// A .gltf whose accessors live in two external buffers: both files end up in the one body,
// and the external image stays a file unless asked to move in.
TEST(ContainerFixtures, GltfWithTwoExternalBuffersMergesThemAndKeepsTheImageOutside) {
    const Converted plain = ConvertFixture("two_buffers.gltf", OutputContainer::Glb, false);
    ASSERT_TRUE(plain.m_bOk) << plain.m_strError;
    Gltf1File gltf;
    ASSERT_TRUE(WellFormedGltf1(plain.m_bytes.data(), plain.m_bytes.size(), gltf));
    // Positions from the first buffer, normals and texture coordinates from the second.
    const std::vector<unsigned char> geometry = ReadFixture("two_buffers_geometry.bin");
    const std::vector<unsigned char> attributes = ReadFixture("two_buffers_attributes.bin");
    ASSERT_EQ(geometry.size(), 120u);
    EXPECT_TRUE(Contains(gltf.m_body, std::vector<unsigned char>(geometry.begin(), geometry.begin() + 96)));
    EXPECT_TRUE(Contains(gltf.m_body, attributes));
    EXPECT_EQ(ImageUri(gltf), "checker.png");

    const Converted embedded = ConvertFixture("two_buffers.gltf", OutputContainer::Glb, true);
    ASSERT_TRUE(embedded.m_bOk) << embedded.m_strError;
    Gltf1File inside;
    ASSERT_TRUE(WellFormedGltf1(embedded.m_bytes.data(), embedded.m_bytes.size(), inside));
    EXPECT_EQ(ImageUri(inside), "");
    EXPECT_TRUE(Contains(inside.m_body, ReadFixture("checker.png")));
}

// The same model with its buffers and image as data: URIs converts to the very same bytes
// once the image is embedded, and keeps the data: URI of its image otherwise.
TEST(ContainerFixtures, GltfWithDataUrisConvertsLikeItsFileTwin) {
    const Converted files = ConvertFixture("two_buffers.gltf", OutputContainer::B3dm, true);
    const Converted uris = ConvertFixture("data_uris.gltf", OutputContainer::B3dm, true);
    ASSERT_TRUE(files.m_bOk) << files.m_strError;
    ASSERT_TRUE(uris.m_bOk) << uris.m_strError;
    EXPECT_EQ(files.m_bytes, uris.m_bytes);

    const Converted kept = ConvertFixture("data_uris.gltf", OutputContainer::Glb, false);
    ASSERT_TRUE(kept.m_bOk) << kept.m_strError;
    Gltf1File gltf;
    ASSERT_TRUE(WellFormedGltf1(kept.m_bytes.data(), kept.m_bytes.size(), gltf));
    EXPECT_EQ(ImageUri(gltf).rfind("data:image/png;base64,", 0), 0u) << ImageUri(gltf);
}

// A glb with _BATCHID values 0 and 3 becomes a tile of four features whose technique
// declares the batch id; as a glb it stays as the library made it.
TEST(ContainerFixtures, GlbWithBatchIdsBecomesATileThatDeclaresThem) {
    const Converted tile = ConvertFixture("batch_ids.glb", OutputContainer::B3dm, false);
    ASSERT_TRUE(tile.m_bOk) << tile.m_strError;
    TileSections sections;
    ASSERT_TRUE(SplitCurrentTile(tile.m_bytes, sections));
    EXPECT_EQ(WithoutTrailingSpaces(sections.m_sections[0]), "{\"BATCH_LENGTH\":4}");
    EXPECT_EQ(sections.m_sections[1] + sections.m_sections[2] + sections.m_sections[3], "");
    Gltf1File gltf;
    ASSERT_TRUE(WellFormedGltf1(sections.m_glb.data(), sections.m_glb.size(), gltf));
    const std::string techniques = gltf.m_pDocument->Find("techniques")->ValueObj()->CreateJson(false).Bytes();
    EXPECT_NE(techniques.find("\"semantic\":\"_BATCHID\""), std::string::npos) << techniques;

    const Converted glb = ConvertFixture("batch_ids.glb", OutputContainer::Glb, false);
    ASSERT_TRUE(glb.m_bOk) << glb.m_strError;
    Gltf1File plain;
    ASSERT_TRUE(WellFormedGltf1(glb.m_bytes.data(), glb.m_bytes.size(), plain));
    const std::string plainTechniques = plain.m_pDocument->Find("techniques")->ValueObj()->CreateJson(false).Bytes();
    EXPECT_EQ(plainTechniques.find("_BATCHID"), std::string::npos) << plainTechniques;
}

// Feature and batch tables, JSON and binary, come through byte for byte; only the JSON
// padding may change, and the tile's centre moves from the feature table into the glTF's root.
TEST(ContainerFixtures, TileKeepsItsFeatureAndBatchTables) {
    const std::vector<unsigned char> input = ReadFixture("tables.b3dm");
    TileSections before;
    ASSERT_TRUE(SplitCurrentTile(input, before));
    ASSERT_FALSE(before.m_sections[1].empty());
    ASSERT_FALSE(before.m_sections[3].empty());

    const Converted tile = ConvertFixture("tables.b3dm", OutputContainer::B3dm, false);
    ASSERT_TRUE(tile.m_bOk) << tile.m_strError;
    TileSections after;
    ASSERT_TRUE(SplitCurrentTile(tile.m_bytes, after));
    EXPECT_EQ(WithoutTrailingSpaces(before.m_sections[0]), R"({"BATCH_LENGTH":2,"RTC_CENTER":{"byteOffset":0}})");
    EXPECT_EQ(WithoutTrailingSpaces(after.m_sections[0]), R"({"BATCH_LENGTH":2})");
    EXPECT_EQ(WithoutTrailingSpaces(after.m_sections[2]), WithoutTrailingSpaces(before.m_sections[2]));
    EXPECT_EQ(after.m_sections[1], before.m_sections[1]);
    EXPECT_EQ(after.m_sections[3], before.m_sections[3]);
    Gltf1File gltf;
    ASSERT_TRUE(WellFormedGltf1(after.m_glb.data(), after.m_glb.size(), gltf));
    // The centre (1215019.25, -4736301.5, 4081605.75) as the fixture's float32 values, z up,
    // places the y-up root.
    EXPECT_EQ(RootTranslations(*gltf.m_pDocument), (std::vector<std::vector<double>>{{1215019.25, 4081605.75, 4736301.5}}));
    EXPECT_EQ(gltf.m_pDocument->FindObj("extensions"), nullptr);
    // Its primitive carries _BATCHID: the technique must name it for the viewer to find it.
    const std::string techniques = gltf.m_pDocument->Find("techniques")->ValueObj()->CreateJson(false).Bytes();
    EXPECT_NE(techniques.find("\"semantic\":\"_BATCHID\""), std::string::npos) << techniques;
}

// Both older headers come out in the 28-byte layout with a feature table made from their
// batch length, their batch tables as they were.
TEST(ContainerFixtures, LegacyTilesKeepTheirBatchTablesInTheCurrentLayout) {
    const struct {
        const char* name;
        uint64_t headerLength;
    } rows[] = {{"legacy20.b3dm", 20}, {"legacy24.b3dm", 24}};
    for (const auto& row : rows) {
        const std::vector<unsigned char> input = ReadFixture(row.name);
        ASSERT_GE(input.size(), 28u);
        // The batch table sections of the old headers: [batchLength, json] or [json, binary, batchLength].
        const uint64_t lengths20[4] = {0, 0, Uint32At(input, 16), 0};
        const uint64_t lengths24[4] = {0, 0, Uint32At(input, 12), Uint32At(input, 16)};
        TileSections before;
        ASSERT_TRUE(SplitTile(input, row.headerLength, row.headerLength == 20 ? lengths20 : lengths24, before));

        const Converted tile = ConvertFixture(row.name, OutputContainer::B3dm, false);
        ASSERT_TRUE(tile.m_bOk) << row.name << ": " << tile.m_strError;
        TileSections after;
        ASSERT_TRUE(SplitCurrentTile(tile.m_bytes, after)) << row.name;
        EXPECT_EQ(WithoutTrailingSpaces(after.m_sections[0]), "{\"BATCH_LENGTH\":2}") << row.name;
        EXPECT_EQ(after.m_sections[1], "") << row.name;
        EXPECT_EQ(WithoutTrailingSpaces(after.m_sections[2]), before.m_sections[2]) << row.name;
        // A binary table is re-padded with zeros to 8 bytes.
        std::string binary = before.m_sections[3];
        binary.resize((binary.size() + 7) / 8 * 8, '\0');
        EXPECT_EQ(after.m_sections[3], binary) << row.name;
        Gltf1File gltf;
        EXPECT_TRUE(WellFormedGltf1(after.m_glb.data(), after.m_glb.size(), gltf)) << row.name;
    }
}

// Written in pieces (the tool's path) or joined into one block (the library's), a conversion
// gives the same file, byte for byte: for each container the fixtures come in, both outputs,
// with and without a body to lay out anew (the models with 32-bit indices or batch ids get
// new blocks; the batch ids of batch_ids.glb are read back for the tile's batch length), and a
// model of thousands of primitives whose JSON takes several blocks of the head.
struct PiecesRow {
    const char* m_name;
    const char* m_path;  // below tests/data; null for the model of many primitives
    OutputContainer m_output;
};

class PiecesTest : public ::testing::TestWithParam<PiecesRow> {};

TEST_P(PiecesTest, PiecesJoinedAreTheJoinedFile) {
    std::vector<unsigned char> input;
    std::string error;
    if (GetParam().m_path) {
        ASSERT_TRUE(ReadWholeFile(FixturePath(GetParam().m_path), input, error)) << error;
    } else {
        input = GlbOf(BuildTestModel(std::vector<TestPrimitive>(4000), 4));
    }
    ModelConversion options;
    options.m_strPrefix = "fixture";
    options.m_output = GetParam().m_output;
    ConvertedModel joined;
    ASSERT_TRUE(ConvertModel(input.data(), input.size(), FolderResourceReader(FixturePath("cli")), options, joined,
                             error))
        << error;
    EXPECT_TRUE(joined.m_bodyPieces.empty());
    options.m_bBodyApart = true;
    ConvertedModel apart;
    ASSERT_TRUE(ConvertModel(input.data(), input.size(), FolderResourceReader(FixturePath("cli")), options, apart,
                             error))
        << error;
    std::vector<unsigned char> file = apart.m_bytes;
    EXPECT_EQ(apart.m_headBlocks.empty(), GetParam().m_path != nullptr);
    for (const std::vector<unsigned char>& block : apart.m_headBlocks) file.insert(file.end(), block.begin(), block.end());
    for (const BodyPiece& piece : apart.m_bodyPieces) {
        if (piece.m_pData) {
            file.insert(file.end(), piece.m_pData, piece.m_pData + piece.m_nLength);
        } else {
            file.resize(file.size() + static_cast<size_t>(piece.m_nLength), 0);
        }
    }
    EXPECT_EQ(file, joined.m_bytes);
    EXPECT_LT(apart.m_bytes.size(), joined.m_bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PiecesTest,
    ::testing::Values(PiecesRow{"LargeUint32Glb", "large_uint32.glb", OutputContainer::Glb},
                      PiecesRow{"LargeUint32B3dm", "large_uint32.glb", OutputContainer::B3dm},
                      PiecesRow{"DracoGlb", "draco_textured.glb", OutputContainer::Glb},
                      PiecesRow{"TexturedB3dm", "textured.glb", OutputContainer::B3dm},
                      PiecesRow{"BatchIdsB3dm", "cli/batch_ids.glb", OutputContainer::B3dm},
                      PiecesRow{"TablesB3dm", "cli/tables.b3dm", OutputContainer::B3dm},
                      PiecesRow{"Legacy20Glb", "cli/legacy20.b3dm", OutputContainer::Glb},
                      PiecesRow{"TwoBuffersGltfB3dm", "cli/two_buffers.gltf", OutputContainer::B3dm},
                      PiecesRow{"ManyPrimitivesGlb", nullptr, OutputContainer::Glb},
                      PiecesRow{"ManyPrimitivesB3dm", nullptr, OutputContainer::B3dm}),
    [](const ::testing::TestParamInfo<PiecesRow>& info) { return info.param.m_name; });

}  // namespace
